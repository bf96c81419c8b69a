// The whole fragmented file of a presentation built from ffmpeg-made
// progressive files (H.264 with B-frames and AAC, HEVC, AV1): read by
// ffprobe without a complaint, decoded by ffmpeg to the source's frames,
// every random-access entry pointing at a moof, the same codec strings for
// mp4box.js; where fragments are cut (aligned video, all-sync audio with
// and without an agreed minimum fragment length), the edit list of a late
// start, skipped tracks, and the fragments of the fragment serializer.
#include "progressive/mp4_fragment_file.h"
#include "progressive/mp4_fragment_file_keys.h"
#include "mp4/mp4_test_media.h"
#include "drm/piff_test_reader.h"

#include "input/fragment_stream.h"
#include "input/sample_source_media.h"
#include "manifest/ism_add_input_media.h"
#include "manifest/load_server_manifest.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/load/mp4_load_samples.h"
#include "mp4/mp4_fragment_media.h"
#include "mp4/mp4_track_media.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_index.h"
#include "mp4/playready_header.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

constexpr uint32_t piff_timescale = 10000000;

// The sources, made once: "avc" 4 s of H.264 (B-frames, keyframe every
// second, 25 kHz track clock) and AAC; "hevc" and "av1" 2 s of video;
// "late" H.264 whose presentation starts 80 ms (2000 ticks) late; "audio"
// 10 s of two AAC tracks (48 and 44.1 kHz).
class fragfile_media_t : public trov_test::ffmpeg_media_t<fragfile_media_t>
{
private:
  friend class trov_test::ffmpeg_media_t<fragfile_media_t>;

  fragfile_media_t()
  {
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const video = "-f lavfi -i testsrc=size=160x96:rate=25 ";
    std::string const clock = " -video_track_timescale 25000";
    files_.add("avc", video + "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 "
                              "-c:v libx264 -g 25 -bf 2 -c:a aac -b:a 64k" + clock);
    files_.add("hevc", video + "-t 2 -c:v libx265 -tag:v hvc1 "
                               "-x265-params log-level=error:keyint=25:min-keyint=25:bframes=2" +
                         clock);
    files_.add("av1", video + "-t 2 -c:v libaom-av1 -cpu-used 8 -crf 50 -b:v 0 -g 25" + clock);
    files_.add("late", video + "-t 3 -c:v libx264 -g 25 -bf 0 -output_ts_offset 0.08" + clock);
    files_.add("audio", "-f lavfi -i sine=frequency=440:sample_rate=48000 "
                        "-f lavfi -i sine=frequency=880:sample_rate=44100 -t 10 "
                        "-map 0 -map 1 -c:a aac -b:a 64k");
    files_.make();
  }
};

class mp4_fragment_file_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!fragfile_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }

  static std::string source(std::string const& name) { return fragfile_media_t::get().path(name); }

  // The server manifest of the source's tracks, as the request loads it.
  ism_t manifest(std::string const& name)
  {
    ism_t ism(url_of(dir.file(name + ".ism")));
    load_server_manifest(holder.context, ism,
                         {ism_input_t(smil_attributes_t(url_of(source(name))))});
    return ism;
  }

  // The whole file of `ism` as the .ismv road asks for it.
  std::vector<uint8_t> fragment_file(ism_t& ism)
  {
    mp4_writer_options_t options;
    options.brands_.push_back(make_fourcc("piff"));
    mp4_fragment_file(holder.context, ism, options, trov::playout_format_iss, false);
    return chain_bytes(holder.context.buckets_);
  }

  std::string write(std::string const& name, std::vector<uint8_t> const& bytes)
  {
    std::string const path = dir.file(name + ".ismv");
    write_bytes(path, bytes);
    return path;
  }

  test_context_t holder;
  temp_dir_t dir;
};

// The tfra entries by track id, read with the index views.
std::map<uint32_t, std::vector<tfra_t::entry_t>> random_access(std::vector<uint8_t> const& bytes)
{
  std::map<uint32_t, std::vector<tfra_t::entry_t>> tables;
  std::vector<top_box_t> const boxes = top_boxes(bytes);
  EXPECT_FALSE(boxes.empty());
  if(boxes.empty() || boxes.back().type_ != "mfra")
  {
    ADD_FAILURE() << "the file does not end with an mfra";
    return tables;
  }
  box_reader const top(bytes.data() + boxes.back().offset_, boxes.back().size_);
  mfra_i const mfra(*top.begin());
  for(box_reader::box_t const box : mfra.reader_)
  {
    if(box.type() != make_fourcc("tfra"))
      continue;
    tfra_i const tfra(box);
    for(tfra_t::entry_t const entry : tfra)
      tables[tfra.get_track_id()].push_back(entry);
  }
  return tables;
}

// The durations between the random-access times of a track, in seconds.
std::vector<double> fragment_seconds(std::vector<tfra_t::entry_t> const& entries, uint64_t end)
{
  std::vector<double> seconds;
  for(std::size_t i = 0; i != entries.size(); ++i)
  {
    uint64_t const next = i + 1 == entries.size() ? end : entries[i + 1].time_;
    seconds.push_back(double(next - entries[i].time_) / piff_timescale);
  }
  return seconds;
}

uint32_t track_id_of(std::vector<uint8_t> const& file, uint32_t handler_type)
{
  for(trak_t const& trak : read_traks(file))
    if(trak.mdia_.hdlr_.handler_type_ == handler_type)
      return trak.tkhd_.track_id_;
  ADD_FAILURE() << "no track of the handler";
  return 0;
}

std::vector<std::string> all_frame_hashes(std::string const& path, std::string const& map)
{
  // Both sides decode every frame: the priming that an edit list hides is
  // counted on both.
  return frame_hash_column("-nostdin -ignore_editlist 1 -i '" + path + "'", map);
}

uint32_t read_u32(uint8_t const* p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::vector<std::string> sorted(std::map<uint32_t, std::string> const& codecs)
{
  std::vector<std::string> out;
  for(auto const& c : codecs)
    out.push_back(c.second);
  std::sort(out.begin(), out.end());
  return out;
}

struct media_case_t
{
  char const* name;
  std::vector<char const*> maps;
  char const* brand;
};

TEST_F(mp4_fragment_file_test, files_play_as_their_sources)
{
  std::vector<media_case_t> const cases = {
    {"avc", {"0:v:0", "0:a:0"}, nullptr},
    {"hevc", {"0:v:0"}, nullptr},
    {"av1", {"0:v:0"}, "av01"},
  };
  for(media_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    ism_t ism = manifest(c.name);
    buckets_clear(holder.context.buckets_);
    std::vector<uint8_t> const bytes = fragment_file(ism);
    std::string const out = write(c.name, bytes);

    EXPECT_EQ(run_command("ffprobe -v error -show_packets '" + out + "' 2>&1 >/dev/null"), "");
    for(char const* map : c.maps)
    {
      std::vector<std::string> const want = all_frame_hashes(source(c.name), map);
      ASSERT_FALSE(want.empty()) << map;
      EXPECT_EQ(all_frame_hashes(out, map), want) << map;
    }

    // ftyp (padded), moov, then moof/mdat pairs, then the index.
    std::vector<top_box_t> const boxes = top_boxes(bytes);
    ASSERT_GE(boxes.size(), 5u);
    EXPECT_EQ(boxes[0].type_, "ftyp");
    std::string const ftyp(bytes.begin() + 8, bytes.begin() + long(boxes[0].size_));
    EXPECT_EQ(ftyp.substr(0, 4), "piff");
    EXPECT_NE(ftyp.find("iso2"), std::string::npos);
    if(c.brand != nullptr)
    {
      EXPECT_NE(ftyp.find(c.brand), std::string::npos);
    }
    // An open-ended movie: no fragment duration, one set of defaults per
    // track.
    EXPECT_EQ(boxes[1].type_, "free") << "the ftyp's padding";
    ASSERT_EQ(boxes[2].type_, "moov");
    std::string const moov(bytes.begin() + long(boxes[2].offset_),
                           bytes.begin() + long(boxes[2].offset_ + boxes[2].size_));
    EXPECT_EQ(moov.find("mehd"), std::string::npos);
    std::size_t trexs = 0;
    for(std::size_t at = moov.find("trex"); at != std::string::npos; at = moov.find("trex", at + 1))
      ++trexs;
    EXPECT_EQ(trexs, c.maps.size());

    // Numbered from 1 in file order.
    std::vector<uint64_t> moofs;
    for(top_box_t const& box : boxes)
    {
      if(box.type_ != "moof")
        continue;
      moofs.push_back(box.offset_);
      box_reader::box_t const moof = *box_reader(bytes.data() + box.offset_, box.size_).begin();
      EXPECT_EQ(read_u32(child_box(moof, "mfhd").data() + 12), moofs.size());
    }

    // Every moof is indexed once, at its own offset; in file order the
    // fragments run in time order across the tracks, movie order on equal
    // times.
    std::map<uint64_t, std::pair<uint64_t, uint32_t>> indexed;
    for(auto const& table : random_access(bytes))
    {
      for(tfra_t::entry_t const& entry : table.second)
      {
        ASSERT_LT(entry.moof_offset_ + 8, bytes.size());
        EXPECT_EQ(std::string(bytes.begin() + long(entry.moof_offset_) + 4,
                              bytes.begin() + long(entry.moof_offset_) + 8),
                  "moof");
        indexed[entry.moof_offset_] = {entry.time_, table.first};
      }
    }
    std::vector<uint64_t> offsets;
    std::vector<std::pair<uint64_t, uint32_t>> times;
    for(auto const& entry : indexed)
    {
      offsets.push_back(entry.first);
      times.push_back(entry.second);
    }
    EXPECT_EQ(offsets, moofs);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));

    if(!mp4box_unavailable_reason().empty())
      trov_test::note_missing_peer(mp4box_unavailable_reason());
    else
      EXPECT_EQ(sorted(mp4box_codecs(out)), sorted(mp4box_codecs(source(c.name))));
  }
}

// With a PlayReady key in the manifest the whole file is protected: every
// sample decrypts with the content key to the source's packet, and the
// content key itself is nowhere in the file.
TEST_F(mp4_fragment_file_test, a_keyed_manifest_gives_a_file_that_decrypts_to_its_source)
{
  ism_t ism = manifest("avc");
  ism_drm_group_t& group = ism.drm_.groups[drm_type_iss];
  group.key_id = trov_test::cenc::test_kid();
  group.content_key = trov_test::cenc::value_of_hex(trov_test::cenc::key_hex);
  buckets_clear(holder.context.buckets_);
  std::vector<uint8_t> const bytes = fragment_file(ism);

  std::map<uint32_t, std::vector<std::vector<uint8_t>>> const tracks = trov_test::piff::decrypted_samples(bytes);
  for(auto const& [map, handler] : {std::pair<char const*, uint32_t>{"0:v:0", make_fourcc("vide")},
                                    std::pair<char const*, uint32_t>{"0:a:0", make_fourcc("soun")}})
  {
    SCOPED_TRACE(map);
    std::vector<std::string> const want =
      trov_test::cenc::packet_md5s("-i '" + source("avc") + "'", map);
    ASSERT_FALSE(want.empty());
    auto const found = tracks.find(track_id_of(bytes, handler));
    ASSERT_NE(found, tracks.end());
    std::vector<std::string> got;
    for(std::vector<uint8_t> const& sample : found->second)
      got.push_back(" " + trov_test::piff::md5_hex(sample));
    EXPECT_EQ(got, want);
  }
  std::vector<uint8_t> const cek = trov_test::bytes_of_hex(trov_test::cenc::key_hex);
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), cek.begin(), cek.end()), bytes.end())
    << "the content key travels in the file";
}

// A key id whose content key the manifest leaves out (its PlayReady header
// given whole, so that nothing else needs the key) is the manifest's fault.
TEST_F(mp4_fragment_file_test, a_key_id_without_its_content_key_is_refused)
{
  ism_t ism = manifest("avc");
  ism_drm_group_t& group = ism.drm_.groups[drm_type_iss];
  group.key_id = trov_test::cenc::test_kid();
  group.drm_specific_data = {'<', 'W', 'R', 'M'};
  trov_test::expect_failure([&] { fragment_file(ism); }, TROV_400,
                            "No CEK specified for KID " +
                              trov::uint128_to_uuid(trov_test::cenc::test_kid()));
}

TEST_F(mp4_fragment_file_test, a_late_start_is_an_empty_edit)
{
  struct edit_case_t
  {
    char const* name;
    uint64_t empty_edit;
  };
  // 2000 ticks of 25 kHz are 800000 of the 10 MHz movie clock.
  edit_case_t const cases[] = {{"late", 800000}, {"avc", 0}};
  for(edit_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    ism_t ism = manifest(c.name);
    buckets_clear(holder.context.buckets_);
    std::vector<uint8_t> const bytes = fragment_file(ism);
    std::vector<trak_t> const traks = read_traks(bytes);
    ASSERT_FALSE(traks.empty());
    std::vector<edit_t> const& edits = traks.front().edts_.edits_;
    if(c.empty_edit == 0)
    {
      EXPECT_LE(edits.size(), 1u);
      for(edit_t const& edit : edits)
        EXPECT_NE(edit.media_time_, -1);
      continue;
    }
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].media_time_, -1);
    EXPECT_EQ(edits[0].segment_duration_, c.empty_edit);
    EXPECT_EQ(edits[1].media_time_, 0);
    // ffmpeg reads the start where the source has it.
    std::string const out = write(c.name, bytes);
    EXPECT_EQ(run_command("ffprobe -v error -select_streams v -show_entries stream=start_time "
                          "-of csv=p=0 '" + out + "'"),
              run_command("ffprobe -v error -select_streams v -show_entries stream=start_time "
                          "-of csv=p=0 '" + source(c.name) + "'"));
  }
}

TEST_F(mp4_fragment_file_test, all_sync_tracks_are_cut_on_the_target)
{
  struct target_case_t
  {
    char const* name;
    frac32_t iss, hls, hds, mpd;
    double seconds;
  };
  // Without a minimum fragment length that every format agrees on, and
  // nothing to align on, the fragments last about 2 s.
  target_case_t const cases[] = {
    {"none", {}, {}, {}, {}, 2},
    {"all four agree", {4, 1}, {4, 1}, {4, 1}, {4, 1}, 4},
    {"one differs", {4, 1}, {4, 1}, {4, 1}, {3, 1}, 2},
  };
  for(target_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    ism_t ism = manifest("audio");
    ism.iss_minimum_fragment_length = c.iss;
    ism.hls_minimum_fragment_length = c.hls;
    ism.hds_minimum_fragment_length = c.hds;
    ism.mpd_minimum_fragment_length = c.mpd;
    buckets_clear(holder.context.buckets_);
    std::vector<uint8_t> const bytes = fragment_file(ism);
    auto const tables = random_access(bytes);
    ASSERT_EQ(tables.size(), 2u);
    for(auto const& table : tables)
    {
      SCOPED_TRACE(table.first);
      // The end: the track's last fragment runs to the file's end.
      std::vector<double> const seconds = fragment_seconds(table.second, 10 * piff_timescale);
      ASSERT_GE(seconds.size(), 2u);
      // Each cut lies on the first audio frame at or after the grid point.
      for(std::size_t i = 0; i + 1 < seconds.size(); ++i)
        EXPECT_NEAR(seconds[i], c.seconds, 0.03) << i;
      EXPECT_LE(seconds.back(), c.seconds + 0.1);
    }
    std::string const out = write("audio", bytes);
    EXPECT_EQ(run_command("ffprobe -v error -show_packets '" + out + "' 2>&1 >/dev/null"), "");
  }
}

TEST_F(mp4_fragment_file_test, child_tracks_are_left_out_and_languages_kept)
{
  ism_t ism = manifest("avc");
  ASSERT_EQ(ism.tracks_.size(), 2u);
  for(smil_switch_t& record : ism.tracks_)
  {
    if(record.trak_.mdia_.hdlr_.is_audio())
      record.parent_track_name = "video";
    else
      // A language with a region needs the extended language tag.
      record.trak_.mdia_.set_language("pt-BR");
  }
  std::vector<uint8_t> const bytes = fragment_file(ism);
  std::vector<trak_t> const traks = read_traks(bytes);
  ASSERT_EQ(traks.size(), 1u);
  EXPECT_TRUE(traks.front().mdia_.hdlr_.is_video());
  EXPECT_EQ(traks.front().mdia_.get_language(), "pt-BR");
  std::string const ftyp(bytes.begin() + 8, bytes.begin() + long(top_boxes(bytes).front().size_));
  EXPECT_NE(ftyp.find("iso9"), std::string::npos);
  EXPECT_EQ(traks.front().tkhd_.track_id_, 1u);
  EXPECT_EQ(random_access(bytes).size(), 1u);
}

TEST_F(mp4_fragment_file_test, a_record_without_its_track_in_the_file_is_refused)
{
  // A manifest that names a track its file does not (or no longer) hold.
  ism_t ism = manifest("avc");
  ism.tracks_.front().trak_.tkhd_.track_id_ = 99;
  trov_test::expect_failure_containing([&] { fragment_file(ism); }, TROV_500,
                                        "No media loaded");
}

TEST_F(mp4_fragment_file_test, a_file_without_tracks_is_refused)
{
  ism_t ism = manifest("avc");
  for(smil_switch_t& record : ism.tracks_)
    record.parent_track_name = "other";
  trov_test::expect_failure([&] { fragment_file(ism); }, TROV_400,
                             "Output file " + ism.url_.to_string() +
                               " must have at least one track");
  EXPECT_EQ(buckets_size(holder.context.buckets_), 0u) << "nothing is written before the ftyp";
}

// ---------------------------------------------------------------------------
// Protection headers of tracks with their own keys

// A PlayReady header object whose one rights-management record is `text`.
std::vector<uint8_t> playready_object(std::string const& text)
{
  playready_header_object_t object;
  playready_record_t record;
  record.type_ = 1;
  for(char c : text)
  {
    record.value_.push_back(uint8_t(c));
    record.value_.push_back(0);
  }
  object.records_.push_back(record);
  std::vector<uint8_t> bytes(playready_header_object_size(object));
  memory_writer writer(bytes.data(), bytes.size());
  playready_header_object_write(object, writer);
  return bytes;
}

cpix::cpix_result_t key_with(uint128_t const& kid, std::vector<uint8_t> const& header)
{
  cpix::cpix_result_t key;
  key.kid_ = kid;
  cpix::drm_system_t widevine(uint128_t(0xedef8ba979d64aceull, 0xa3c827dcd51d21edull), kid);
  widevine.pssh_ = pssh_t(widevine.system_id_, {kid}, {1, 2, 3});
  key.drm_systems_.push_back(widevine);
  cpix::drm_system_t playready(playready_system_id, kid);
  playready.pssh_ = pssh_t(playready_system_id, {kid}, header);
  key.drm_systems_.push_back(playready);
  return key;
}

TEST(mp4_fragment_file_keys, every_keyed_track_keeps_its_playready_header)
{
  uint128_t const video_kid(1, 1);
  uint128_t const audio_kid(2, 2);
  std::vector<uint8_t> const video_header = playready_object("<WRMHEADER>video</WRMHEADER>");
  std::vector<uint8_t> const audio_header = playready_object("<WRMHEADER>audio</WRMHEADER>");

  // Different headers: both stay, the later key does not replace the first.
  std::vector<pssh_t> psshs;
  add_key_pssh(psshs, key_with(video_kid, video_header));
  add_key_pssh(psshs, key_with(audio_kid, audio_header));
  ASSERT_EQ(psshs.size(), 2u);
  std::vector<std::vector<uint8_t>> datas;
  for(pssh_t const& pssh : psshs)
  {
    EXPECT_TRUE(pssh.system_id_ == playready_system_id) << "other systems are not used";
    datas.push_back(pssh.data_);
  }
  EXPECT_NE(std::find(datas.begin(), datas.end(), video_header), datas.end());
  EXPECT_NE(std::find(datas.begin(), datas.end(), audio_header), datas.end());

  // One header for both keys: one record announcing both key ids; the
  // same key twice adds nothing.
  std::vector<pssh_t> shared;
  add_key_pssh(shared, key_with(video_kid, video_header));
  add_key_pssh(shared, key_with(audio_kid, video_header));
  add_key_pssh(shared, key_with(audio_kid, video_header));
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared.front().kids_.size(), 2u);

  // A key without a PlayReady header leaves the list alone.
  cpix::cpix_result_t bare;
  bare.kid_ = uint128_t(3, 3);
  add_key_pssh(shared, bare);
  EXPECT_EQ(shared.size(), 1u);
}

// ---------------------------------------------------------------------------
// Against the fragment serializer

struct loaded_sample_t
{
  uint64_t dts;
  uint32_t duration;
  std::vector<uint8_t> bytes;
};

std::vector<loaded_sample_t> samples_of(mp4_process_context_t& context,
                                        std::vector<uint8_t> const& file, uint32_t track_id,
                                        uint64_t scale)
{
  sample_table_t table = load_whole(context, file, track_id);
  std::vector<std::vector<uint8_t>> const bytes = sample_bytes(table);
  std::vector<loaded_sample_t> samples;
  std::size_t i = 0;
  for(sample_t const& s : table.fragment_samples_)
    samples.push_back({s.dts_ * scale, uint32_t(s.duration_ * scale), bytes.at(i++)});
  return samples;
}

TEST_F(mp4_fragment_file_test, fragments_match_the_fragment_serializer)
{
  // Agreed 2 s fragments in both: the cuts fall on the same keyframes.
  ism_t ism = manifest("avc");
  ism.iss_minimum_fragment_length = ism.hls_minimum_fragment_length =
    ism.hds_minimum_fragment_length = ism.mpd_minimum_fragment_length = frac32_t(2, 1);
  std::vector<uint8_t> const whole = fragment_file(ism);
  uint32_t const whole_id = track_id_of(whole, make_fourcc("vide"));
  std::vector<uint64_t> whole_starts;
  auto const index = random_access(whole);
  for(tfra_t::entry_t const& entry : index.at(whole_id))
    whole_starts.push_back(entry.time_);

  std::vector<uint8_t> const stored = read_bytes(source("avc"));
  uint32_t const stored_id = track_id_of(stored, make_fourcc("vide"));
  fragment_serializer_t serializer(
    create_fragment_samples_source_from_sample_table(load_whole(holder.context, stored, stored_id)),
    frac64_t(2, 1));
  std::vector<uint8_t> serialized = chain_bytes(serializer.get_init_segment().get());
  std::vector<uint64_t> serialized_starts;
  // The stored track runs at 25 kHz, the whole file at 10 MHz.
  uint64_t const scale = piff_timescale / 25000;
  while(unique_buckets_ptr fragment = serializer.next_fragment())
  {
    std::vector<uint8_t> const chunk = chain_bytes(fragment.get());
    box_reader::box_t const moof = *box_reader(chunk.data(), chunk.size()).begin();
    serialized_starts.push_back(
      tfdt_i(child_box(child_box(moof, "traf"), "tfdt")).get_base_media_decode_time() * scale);
    serialized.insert(serialized.end(), chunk.begin(), chunk.end());
  }
  ASSERT_EQ(serialized_starts.size(), 2u);
  EXPECT_EQ(whole_starts, serialized_starts);

  std::vector<loaded_sample_t> const ours = samples_of(holder.context, whole, whole_id, 1);
  std::vector<loaded_sample_t> const theirs =
    samples_of(holder.context, serialized, track_id_of(serialized, make_fourcc("vide")), scale);
  ASSERT_EQ(ours.size(), 100u);
  ASSERT_EQ(ours.size(), theirs.size());
  for(std::size_t i = 0; i != ours.size(); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(ours[i].dts, theirs[i].dts);
    EXPECT_EQ(ours[i].duration, theirs[i].duration);
    EXPECT_EQ(ours[i].bytes, theirs[i].bytes);
  }
}

} // namespace
