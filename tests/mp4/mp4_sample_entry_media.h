#ifndef QUILLON_TESTS_MP4_MP4_SAMPLE_ENTRY_MEDIA_H
#define QUILLON_TESTS_MP4_MP4_SAMPLE_ENTRY_MEDIA_H

// Test helpers for the sample-entry classes: one short MP4 file per codec,
// made once per test binary by ffmpeg, the codec configuration payloads of
// their first sample entry taken out with the library's box reader and
// stsd views, and ffprobe's answers (stream fields and extradata bytes).

#include "codec/codec_test_media.h"
#include "core/mp4_util.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_views_movie.h"
#include "mp4/mp4_views_stsd.h"
#include "support/test_util.h"

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace trov_test {

/// The code of a four-character text ("wma " keeps its blank).
inline uint32_t code_of(char const* text)
{
  return trov::fourcc_from_string(std::string(text));
}

/// A ddts payload: 48000 Hz, maxBitrate 1536000, avgBitrate 768000, 24-bit,
/// FrameDuration 1 (1024 samples), StreamConstruction 2, core LFE,
/// CoreLayout 9, CoreSize 1000, the ChannelLayout given (4 hex digits),
/// LBRDurationMod set (flags 0x40).
inline std::vector<uint8_t> make_ddts(char const* channel_layout_hex)
{
  return trov_test::bytes_of_hex(std::string("0000bb80" "00177000" "000bb800"
                                              "18" "45" "243e80") +
                                  channel_layout_hex + "40");
}

/// The files, each with one stream:
///  - "avc":  libx264 352x288 with sample aspect ratio 12:11;
///  - "hevc": libx265 320x240 with sample aspect ratio 4:3, tagged hvc1;
///  - "av1":  libaom 160x90;
///  - "vp9":  libvpx-vp9 160x90;
///  - "aac":  AAC LC, 44100 Hz mono;
///  - "aac_stereo": AAC LC, 48000 Hz stereo;
///  - "ac3":  AC-3 5.1 at 48000 Hz;
///  - "eac3": E-AC-3 stereo at 48000 Hz.
class sample_entry_media_t : public trov_test::ffmpeg_media_t<sample_entry_media_t>
{
private:
  friend class trov_test::ffmpeg_media_t<sample_entry_media_t>;

  sample_entry_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const video = "-f lavfi -i testsrc2=rate=25:size=";
    std::string const audio = "-f lavfi -i sine=frequency=440:sample_rate=";
    files_.add("avc", video + "352x288 -t 0.2 -vf setsar=12/11 -c:v libx264");
    files_.add("hevc", video + "320x240 -t 0.2 -vf setsar=4/3 -c:v libx265 "
                               "-tag:v hvc1 -x265-params log-level=error");
    files_.add("av1", video + "160x90 -t 0.12 -c:v libaom-av1 -cpu-used 8");
    files_.add("vp9", video + "160x90 -t 0.2 -c:v libvpx-vp9 -deadline "
                              "realtime -cpu-used 8");
    files_.add("aac", audio + "44100 -t 0.2 -ac 1 -c:a aac");
    files_.add("aac_stereo", audio + "48000 -t 0.2 -ac 2 -c:a aac");
    files_.add("ac3", audio + "48000 -t 0.2 -ac 6 -c:a ac3");
    files_.add("eac3", audio + "48000 -t 0.2 -ac 2 -c:a eac3");
    files_.make();
  }
};

/// The first sample entry of the first track of a file, with its child
/// boxes, read by the library's views. Holds the file's bytes.
class first_entry_t
{
public:
  explicit first_entry_t(std::string const& path) : bytes_(read_bytes(path))
  {
    trov::box_reader const file(bytes_.data(), bytes_.size());
    trov::box_reader const moov(*file.find(trov::make_fourcc("moov")));
    trov::mdia_i const mdia(*trov::trak_i(*moov.find(trov::make_fourcc("trak"))).mdia_);
    handler_type_ = trov::hdlr_i(*mdia.hdlr_).get_handler_type();
    trov::minf_i const minf(*mdia.minf_);
    trov::stsd_i const stsd(*trov::stbl_i(*minf.stbl_).stsd_);
    entry_ = *stsd.begin();
    bool const video = handler_type_ == trov::make_fourcc("vide");
    // After the 8-byte header, the 8 bytes of every sample entry and the
    // visual (70) or audio (20) fields.
    children_ = std::make_unique<trov::sample_description_i>(
      entry_.data() + 16 + (video ? 70 : 20), entry_.data() + entry_.size());
  }

  uint32_t handler_type() const { return handler_type_; }
  uint32_t fourcc() const { return entry_.type(); }

  /// The 16-bit field at `offset` of the entry box (the width of a visual
  /// entry is at 32, its height at 34; an audio entry's channel count at
  /// 24, its sample size at 26 and the integer part of its rate at 32).
  uint32_t field16(std::size_t offset) const
  {
    return trov::read_16(entry_.data() + offset);
  }

  /// The payload of the child box that `which` points at; throws when the
  /// entry has none.
  std::vector<uint8_t> payload(
    trov::box_reader::const_iterator trov::sample_description_i::*which) const
  {
    trov::box_reader::const_iterator const it = (*children_).*which;
    if(it == children_->end())
      throw std::runtime_error("the sample entry lacks the box");
    trov::box_reader::box_t const box = *it;
    return std::vector<uint8_t>(box.get_payload_data(),
                                box.get_payload_data() + box.get_payload_size());
  }

  /// The whole child box (header included) that `which` points at.
  std::vector<uint8_t> whole_box(
    trov::box_reader::const_iterator trov::sample_description_i::*which) const
  {
    trov::box_reader::box_t const box = *((*children_).*which);
    return std::vector<uint8_t>(box.data(), box.data() + box.size());
  }

private:
  std::vector<uint8_t> bytes_;
  uint32_t handler_type_ = 0;
  trov::box_reader::box_t entry_;
  std::unique_ptr<trov::sample_description_i> children_;
};

/// The bytes of a hexdump that ffprobe -show_data prints ("00000000: 0164
/// 000d ...  .d.."): the 39 columns after each offset hold the hex groups.
inline std::vector<uint8_t> bytes_of_ffprobe_dump(std::string const& dump)
{
  std::vector<uint8_t> out;
  std::istringstream lines(dump);
  std::string line;
  while(std::getline(lines, line))
  {
    std::size_t const colon = line.find(": ");
    if(colon == std::string::npos)
      continue;
    std::string hex;
    for(char c : line.substr(colon + 2, 39))
    {
      if(std::isxdigit(static_cast<unsigned char>(c)))
        hex += c;
    }
    for(std::size_t i = 0; i + 1 < hex.size(); i += 2)
      out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

/// ffprobe's first stream of a file, with its extradata dump.
inline ptree ffprobe_stream_with_data(std::string const& path)
{
  return ffprobe_first_stream(path, "-show_data");
}

/// ffprobe's extradata bytes of the first stream.
inline std::vector<uint8_t> ffprobe_extradata(ptree const& stream)
{
  return bytes_of_ffprobe_dump(stream.get<std::string>("extradata", ""));
}

/// The duration of the second audio packet in samples (the first may be
/// shortened by encoder priming): the samples of one coded frame.
inline uint32_t ffprobe_frame_samples(std::string const& path)
{
  std::istringstream lines(run_command(
    "ffprobe -v error -select_streams a:0 -show_entries packet=duration "
    "-of csv=p=0 -read_intervals %+#2 '" + path + "'"));
  // One line per packet, some with a trailing separator, and blank lines
  // between them.
  std::vector<uint32_t> durations;
  std::string line;
  while(std::getline(lines, line))
  {
    std::size_t const digits = line.find_first_not_of("0123456789");
    if(digits != 0 && !line.empty())
      durations.push_back(static_cast<uint32_t>(std::stoul(line.substr(0, digits))));
  }
  if(durations.size() < 2)
    throw std::runtime_error("ffprobe gave fewer than two packets of " + path);
  return durations[1];
}

/// An "x:y" text of ffprobe (sample or display aspect ratio) as two numbers.
inline std::pair<uint32_t, uint32_t> ffprobe_ratio(std::string const& text)
{
  std::size_t const colon = text.find(':');
  return {static_cast<uint32_t>(std::stoul(text.substr(0, colon))),
          static_cast<uint32_t>(std::stoul(text.substr(colon + 1)))};
}

} // namespace trov_test

#endif
