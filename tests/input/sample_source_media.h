#ifndef QUILLON_TESTS_INPUT_SAMPLE_SOURCE_MEDIA_H
#define QUILLON_TESTS_INPUT_SAMPLE_SOURCE_MEDIA_H

// Small ffmpeg-made files for the sample sources and the fragment
// serializer, made once per test binary: one encode (testsrc 160x120 at
// 25 fps with B-frames, a keyframe every second, and a sine; 3 s; libx264
// and AAC) and its remuxes into fragmented layouts, so every file holds the
// same samples. Beside them: ffprobe's packets, and the samples a source
// hands out, collected with their bytes.

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "input/mp4_full_sample.h"
#include "input/mp4_sample_source.h"
#include "io/output_buckets.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace trov_test {

class source_media_t : public trov_test::ffmpeg_media_t<source_media_t>
{
public:
  /// "prog": progressive; "frag": frag_keyframe+empty_moov+default_base_moof;
  /// "separate": like "frag" with a moof of its own per track.
  std::vector<uint8_t> bytes(std::string const& name) const
  {
    return read_bytes(path(name));
  }

  static constexpr uint32_t video_track_id = 1;
  static constexpr uint32_t audio_track_id = 2;

private:
  friend class trov_test::ffmpeg_media_t<source_media_t>;

  source_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    encode_.add("prog", "-f lavfi -i testsrc=size=160x120:rate=25 "
                        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 "
                        "-c:v libx264 -g 25 -bf 2 -c:a aac -b:a 64k");
    encode_.make();
    std::string const in = "-i '" + encode_.path("prog") + "' -c copy ";
    std::string const frag = "-movflags frag_keyframe+empty_moov+default_base_moof";
    files_.add("prog", in);
    files_.add("frag", in + frag);
    files_.add("separate", in + frag + "+separate_moof");
    files_.make();
  }

  ffmpeg_files_t encode_;
};

/// One packet as ffprobe reports it (stored times, without the edit list).
struct probed_packet_t
{
  uint64_t pos;
  uint32_t size;
  int64_t dts;
  int64_t pts;
  bool key;
};

/// ffprobe's packets of one stream (0-based), in decode order.
inline std::vector<probed_packet_t> probe_packets(std::string const& path, int stream)
{
  std::string const text = run_command(
    "ffprobe -v error -ignore_editlist 1 -select_streams " + std::to_string(stream) +
    " -show_entries packet=pos,size,dts,pts,flags -of csv=p=0 '" + path + "'");
  std::vector<probed_packet_t> packets;
  std::istringstream in(text);
  std::string line;
  while(std::getline(in, line))
  {
    if(line.empty())
      continue;
    std::istringstream fields(line);
    std::string pts, dts, size, pos, flags;
    std::getline(fields, pts, ',');
    std::getline(fields, dts, ',');
    std::getline(fields, size, ',');
    std::getline(fields, pos, ',');
    std::getline(fields, flags, ',');
    packets.push_back({std::stoull(pos), static_cast<uint32_t>(std::stoul(size)),
                       std::stoll(dts), std::stoll(pts), flags.find('K') != std::string::npos});
  }
  return packets;
}

/// The bytes of a chain, copied out.
inline std::vector<uint8_t> chain_bytes(buckets_t* buckets)
{
  uint64_t const size = buckets_size(buckets);
  uint8_t const* data = trov::buckets_flatten(buckets);
  return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
}

/// A chain holding a copy of the bytes in one heap link.
inline trov::unique_buckets_ptr chain_of(std::vector<uint8_t> const& bytes)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  if(!bytes.empty())
    buckets_insert_tail(buckets.get(), ::bucket_heap_create(bytes.data(), bytes.size()));
  return buckets;
}

/// A sample as a source handed it out, with its decode time (the running
/// sum of durations from the source's base) and its bytes.
struct pulled_sample_t
{
  uint64_t dts;
  uint32_t duration;
  int32_t cto;
  uint32_t description;
  uint32_t flags;
  bool has_subsamples;
  std::vector<uint8_t> data;
  std::vector<uint8_t> aux_data;
};

/// Every sample of a source, until it reports the end.
inline std::vector<pulled_sample_t> pull_all(trov::sample_source_t& source)
{
  std::vector<pulled_sample_t> samples;
  uint64_t dts = source.base_media_decode_time();
  while(trov::optional_full_sample_t sample = source.next_sample())
  {
    samples.push_back({dts, sample->duration_, sample->cto_, sample->sample_description_index_,
                       sample->flags_, sample->subsamples_.has_value(),
                       chain_bytes(sample->data()), chain_bytes(sample->aux_data())});
    dts += sample->duration_;
  }
  return samples;
}

/// The samples of a track of a whole file, as the loader gives them.
inline trov::sample_table_t load_whole(mp4_process_context_t& context,
                                       std::vector<uint8_t> const& file, uint32_t track_id)
{
  trov::mp4_scanner_t const scanner(context, chain_of(file));
  return trov::load_track_samples(context, scanner, track_id, trov::url_t(),
                                  {0, UINT64_MAX});
}

} // namespace trov_test

#endif
