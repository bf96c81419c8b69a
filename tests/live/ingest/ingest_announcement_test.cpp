// The tracks an ingest stream announces. From the moov of ffmpeg's
// fragmented-MP4 and Smooth Streaming bodies: one record per track with
// the IDs, types and timescales ffprobe reads, the stream's media file as
// source, the bitrate of the stream name where the moov has none, the first
// of a repeated track ID, the protection headers, the edit-list note. From a
// stream box with hand-written SMIL: sources replaced and names completed.

#include "live/ingest/ingest_announcement.h"

#include "core/mp4_exception.h"
#include "io/process_context_life.h"
#include "live/ingest_test_boxes.h"
#include "live/ingest_test_media.h"
#include "manifest/smil_switch.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"
#include "support/test_util.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov::ism_t;
using trov::smil_switch_t;
using trov::url_t;
using trov_test::be32;
using trov_test::ingest_bytes_t;
using trov_test::ingest_media_t;
using trov_test::join;
using trov_test::make_box;

// A processing context whose log lines are kept.
struct announce_context_t : trov_test::context_holder_t
{
  // Switches on log capture for every context built here, so that a test can compare what was
  // logged through the inherited `lines`.
  announce_context_t() { keep_log_lines(context.log_level_); }
};

url_t const manifest_url("file:///srv/live/channel1.isml");

// Hands over the whole box, its 8-byte header included, as a begin and end pointer. The default
// name carries a number, so tests that give no name see 1500000 as the video bitrate.
std::unique_ptr<ism_t> from_moov(announce_context_t& t, ingest_bytes_t const& moov,
                                 std::string const& stream_name = "video-1500.ismv")
{
  return trov::announcement_from_moov(t.context, manifest_url, stream_name, moov.data(),
                                      moov.data() + moov.size());
}

// Unlike from_moov this takes a payload without box header: four bytes of version and flags, then
// the SMIL text. The pointers go into `payload`, which must live until the call returns.
std::unique_ptr<ism_t> from_stream_box(announce_context_t& t, std::string const& payload,
                                       std::string const& stream_name = "cam-800.ismv")
{
  auto const* first = reinterpret_cast<uint8_t const*>(payload.data());
  return trov::announcement_from_stream_box(t.context, manifest_url, stream_name, first,
                                            first + payload.size());
}

struct probed_stream_t
{
  std::string type_;
  uint32_t timescale_;
};

// Track ID to codec type and timescale, as ffprobe reads the file.
std::map<uint32_t, probed_stream_t> probe_streams(std::string const& path)
{
  // The path stands in single quotes for the shell, so it must not contain one itself.
  std::istringstream lines(trov_test::run_command(
    "ffprobe -v error -of csv=p=0 -show_entries stream=id,codec_type,time_base '" + path + "'"));
  std::map<uint32_t, probed_stream_t> streams;
  for(std::string line; std::getline(lines, line);)
  {
    // codec_type,id,time_base (ffprobe's order of the section's fields).
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for(std::string part; std::getline(parts, part, ',');)
      fields.push_back(part);
    // A wrong field count is recorded with the offending line, which is then skipped: gtest's
    // ASSERT macros need a function returning void, and the indexing below needs three fields.
    EXPECT_EQ(fields.size(), 3u) << line;
    if(fields.size() != 3)
      continue;
    // ffprobe prints the ID in hexadecimal, such as 0x1; base 16 accepts the 0x prefix.
    uint32_t const id = static_cast<uint32_t>(std::stoul(fields[1], nullptr, 16));
    // The time base is a fraction such as 1/90000. Skipping the two characters "1/" leaves the
    // timescale, which holds only for a numerator of 1.
    uint32_t const timescale = static_cast<uint32_t>(std::stoul(fields[2].substr(2)));
    streams[id] = {fields[0], timescale};
  }
  return streams;
}

// The moov with `extra` boxes appended to its children.
ingest_bytes_t with_children(ingest_bytes_t const& moov, std::vector<ingest_bytes_t> const& extra)
{
  // Drops the old 8-byte header and keeps the children. make_box then writes a new header, whose
  // size must cover the appended boxes too. They come last, so the moov's own traks are met first.
  ingest_bytes_t payload(moov.begin() + 8, moov.end());
  for(ingest_bytes_t const& box : extra)
    payload.insert(payload.end(), box.begin(), box.end());
  return make_box("moov", payload);
}

// The n-th child of `type` of a box (whole box).
ingest_bytes_t child(ingest_bytes_t const& box, std::string const& type, int n = 0)
{
  // Starts behind the parent's own 8-byte header, so the parent must use the 32-bit size form.
  std::size_t offset = 8;
  while(offset + 8 <= box.size())
  {
    uint32_t const size = trov::read_32(box.data() + offset);
    // The && evaluates n-- only when the type matches, so n counts matching children alone. With
    // type "trak" and n = 1 the first trak lowers n to 0 and the second one is returned.
    if(std::string(box.begin() + offset + 4, box.begin() + offset + 8) == type && n-- == 0)
      return ingest_bytes_t(box.begin() + offset, box.begin() + offset + size);
    offset += size;
  }
  // An empty result means there is no such child; callers have to check for it before they index
  // into the bytes.
  return {};
}

// ffprobe serves as the independent reader here. Records are matched to its streams by track ID,
// not by position, so a wrong ID shows up as a missing entry.
TEST(ingest_announcement, moov_of_encoder_bodies_announces_each_track)
{
  QUILLON_NEED_INGEST_MEDIA();
  for(std::string const name : {"fmp4", "ismv"})
  {
    SCOPED_TRACE(name);
    announce_context_t t;
    auto const probed = probe_streams(ingest_media_t::get().path(name));
    ASSERT_EQ(probed.size(), 2u);
    auto const ism = from_moov(t, ingest_media_t::get().first_box(name, "moov"));
    ASSERT_EQ(ism->tracks_.size(), 2u);
    for(smil_switch_t const& record : ism->tracks_)
    {
      uint32_t const track_id = record.trak_.tkhd_.track_id_;
      SCOPED_TRACE(track_id);
      // Must stay an ASSERT: the at() calls below would throw for an ID that ffprobe did not
      // report.
      ASSERT_EQ(probed.count(track_id), 1u);
      EXPECT_EQ(record.type_, probed.at(track_id).type_);
      EXPECT_EQ(record.trak_.mdia_.mdhd_.timescale_, probed.at(track_id).timescale_);
      EXPECT_EQ(record.src.to_string(), "file:///srv/live/video-1500.ismv");
      // The encoder's moov states the audio bitrate it was given, none for
      // the video: that comes from the stream name.
      EXPECT_EQ(trov::get_bitrate(record), record.type_ == "audio" ? 64000u : 1500000u);
    }
    EXPECT_TRUE(ism->drm_.pssh.empty());
    // No line at all may be logged for these bodies, so an edit-list note here would fail the test
    // as well.
    EXPECT_TRUE(t.lines.empty());
  }
}

// The same moov is announced under different names, so any difference in the video bitrate comes
// from the name alone.
TEST(ingest_announcement, bitrate_from_the_number_after_the_first_dash)
{
  QUILLON_NEED_INGEST_MEDIA();
  ingest_bytes_t const moov = ingest_media_t::get().first_box("fmp4", "moov");
  // The number counts thousands: 1500 gives 1500000. Leading blanks and a plus sign are skipped
  // and reading stops at the first other character, so "+7k" gives 7000. Only the first dash
  // counts, so "cam-a-300" gives 0, and so does the negative "cam--5". The result must fit 32
  // bits: 4294967 * 1000 = 4294967000 is the highest multiple of 1000 below 2^32, and larger
  // numbers end there.
  std::vector<std::pair<std::string, uint32_t>> const cases = {
    {"video-1500.ismv", 1500000},
    {"video.ismv", 0},
    {"cam-a-300.ismv", 0},
    {"cam-300-400.ismv", 300000},
    {"cam- 42.ismv", 42000},
    {"cam-+7k.ismv", 7000},
    {"cam--5.ismv", 0},
    {"cam-4294967.ismv", 4294967000u},
    {"cam-99999999999999999999999.ismv", 4294967000u},
    {"events/cam-250.ismv", 250000},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.first);
    announce_context_t t;
    auto const ism = from_moov(t, moov, c.first);
    ASSERT_EQ(ism->tracks_.size(), 2u);
    for(smil_switch_t const& record : ism->tracks_)
    {
      // The audio bitrate stated in the moov wins over the name, so it stays 64000 in every case.
      if(record.type_ == "video")
        EXPECT_EQ(trov::get_bitrate(record), c.second);
      else
        EXPECT_EQ(trov::get_bitrate(record), 64000u);
    }
  }
}

// The name holds ':', '?', '=' and '#', which would split off a scheme, a query and a fragment if
// it were parsed as a URL. All of them have to end up in the path, with arguments and fragment
// empty.
TEST(ingest_announcement, the_stream_name_is_a_path_beside_the_manifest)
{
  QUILLON_NEED_INGEST_MEDIA();
  announce_context_t t;
  auto const ism =
    from_moov(t, ingest_media_t::get().first_box("fmp4", "moov"), "x:y?z=1#f-10.ismv");
  ASSERT_EQ(ism->tracks_.size(), 2u);
  url_t const& src = ism->tracks_[0].src;
  EXPECT_EQ(src.scheme_, "file");
  EXPECT_EQ(src.path_, "/srv/live/x:y?z=1#f-10.ismv");
  EXPECT_TRUE(src.args_.empty());
  EXPECT_TRUE(src.fragment_.empty());
}

// Appends four boxes to a good moov: a trak repeating an ID, a trak without children and the same
// pssh twice. Two tracks and one protection header must remain.
TEST(ingest_announcement, first_of_a_track_id_empty_traks_and_protection_headers)
{
  QUILLON_NEED_INGEST_MEDIA();
  ingest_bytes_t const moov = ingest_media_t::get().first_box("fmp4", "moov");
  // The audio trak again, now claiming the video's track ID 1.
  ingest_bytes_t again = child(moov, "trak", 1);
  ASSERT_FALSE(again.empty());
  ingest_bytes_t const tkhd = child(again, "tkhd");
  // child() returns a copy, so the position of the tkhd inside `again` is found by searching for
  // its bytes; the ID has to be patched in `again` itself.
  std::size_t const tkhd_at =
    static_cast<std::size_t>(std::search(again.begin(), again.end(), tkhd.begin(), tkhd.end()) - again.begin());
  // tkhd version 0: version and flags, two times, then the track ID.
  ASSERT_EQ(tkhd[8], 0);
  // Skips the 8-byte box header, then 12 bytes: 4 of version and flags and two 4-byte times.
  trov::write_32(again.data() + tkhd_at + 8 + 12, 1);

  ingest_bytes_t const widevine = trov_test::hex_bytes("edef8ba979d64acea3c827dcd51d21ed");
  ingest_bytes_t const kid = trov_test::hex_bytes("0123456789abcdef0123456789abcdef");
  // A version 1 pssh lists key IDs between the system ID and the data: 16 bytes of system ID, a
  // count of 1, one 16-byte key ID, a data size of 3 and the data itself.
  ingest_bytes_t const pssh = make_box(
    "pssh", trov_test::full_box_payload(1, 0, join({widevine, be32(1), kid, be32(3), {1, 2, 3}})));

  announce_context_t t;
  auto const ism = from_moov(t, with_children(moov, {again, make_box("trak", {}), pssh, pssh}));
  ASSERT_EQ(ism->tracks_.size(), 2u);
  // Type and ID together show which trak survived: had the later one replaced the first, track 1
  // would be audio.
  EXPECT_EQ(ism->tracks_[0].type_, "video");
  EXPECT_EQ(ism->tracks_[0].trak_.tkhd_.track_id_, 1u);
  EXPECT_EQ(ism->tracks_[1].type_, "audio");
  EXPECT_EQ(ism->tracks_[1].trak_.tkhd_.track_id_, 2u);
  ASSERT_EQ(ism->drm_.pssh.size(), 1u);
  EXPECT_EQ(trov_test::hex_of_bytes(ism->drm_.pssh[0].data_), "010203");
  ASSERT_EQ(ism->drm_.pssh[0].kids_.size(), 1u);
  // The 16 key ID bytes are read as two big-endian 64-bit halves, which are equal for this key.
  EXPECT_EQ(ism->drm_.pssh[0].kids_[0], trov::uint128_t(0x0123456789abcdefull, 0x0123456789abcdefull));
}

// Runs the same moov at two log levels: the note must appear at info and vanish at notice, while
// both tracks are announced either way.
TEST(ingest_announcement, an_edit_list_is_noted_at_info_level)
{
  QUILLON_NEED_INGEST_MEDIA();
  ingest_bytes_t const moov = ingest_media_t::get().first_box("plain", "moov");
  for(int level : {trov::log_level_info, trov::log_level_notice})
  {
    announce_context_t t;
    // Has to be set before the moov is read, as the note is logged during that call.
    t.context.log_level_ = level;
    auto const ism = from_moov(t, moov);
    EXPECT_EQ(ism->tracks_.size(), 2u);
    std::vector<trov_test::context_holder_t::line_t> expected;
    if(level == trov::log_level_info)
    {
      for(uint32_t id : {1u, 2u})
        expected.push_back({ trov::log_level_info,
                             "Streams(file:///srv/live/video-1500.ismv): track_id=" +
                               std::to_string(id) + " Ignoring editlist" });
    }
    // Compares the full list, so order, level and wording count, and at notice level the log must
    // be empty.
    EXPECT_EQ(t.lines, expected);
  }
}

TEST(ingest_announcement, damaged_moovs_fail)
{
  QUILLON_NEED_INGEST_MEDIA();
  ingest_bytes_t const moov = ingest_media_t::get().first_box("fmp4", "moov");
  ingest_bytes_t trak = child(moov, "trak");
  // Half of a trak, its old header included. Wrapped in a new trak below, it becomes a child whose
  // size field claims about twice the bytes that are there.
  ingest_bytes_t const cut(trak.begin(), trak.begin() + trak.size() / 2);
  announce_context_t t;
  // Three kinds of damage: a buffer too short for a box header, a child cut in the middle one
  // level down, and a direct child claiming 100 bytes where only its 8-byte header exists.
  for(ingest_bytes_t const& bad : {ingest_bytes_t{0, 0, 0, 8}, with_children(moov, {make_box("trak", cut)}),
                                   make_box("moov", join({be32(100), {'t', 'r', 'a', 'k'}}))})
  {
    trov::exception const e = trov_test::thrown_by([&] { from_moov(t, bad); });
    EXPECT_EQ(trov_result_to_http_status(e.get_result()), 415u) << e.what();
  }
}

std::string param(std::string const& name, std::string const& value)
{
  // The value goes into the XML unescaped, so callers must pass text without quotes or markup.
  return "<param name=\"" + name + "\" value=\"" + value + "\" valuetype=\"data\"/>";
}

TEST(ingest_announcement, stream_box_smil_gets_the_streams_source_and_names)
{
  // The first source is an absolute URL on another host, the second a relative path climbing out
  // of the folder; neither may survive. Only the second track brings a trackName, so the first has
  // to get one made for it.
  std::string const smil =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><body><switch>"
    "<audio src=\"http://elsewhere.example/other.isma\" systemBitrate=\"64000\" "
    "systemLanguage=\"deu\">" +
    param("trackID", "2") + param("FourCC", "AACL") + param("CodecPrivateData", "1188") +
    param("SamplingRate", "48000") + param("Channels", "1") + param("BitsPerSample", "16") +
    "</audio>"
    "<audio src=\"../../etc/passwd\" systemBitrate=\"128000\" trackName=\"commentary\">" +
    param("trackID", "3") + param("FourCC", "AACL") + param("CodecPrivateData", "1190") +
    param("SamplingRate", "48000") + param("Channels", "2") + param("BitsPerSample", "16") +
    "</audio></switch></body></smil>";
  announce_context_t t;
  // The explicit length 4 is needed: built from the literal alone, the string would end at the
  // first zero byte and the version and flags would be lost.
  auto const ism = from_stream_box(t, std::string("\0\0\0\0", 4) + smil);
  ASSERT_EQ(ism->tracks_.size(), 2u);
  EXPECT_EQ(ism->url_, manifest_url);
  for(smil_switch_t const& record : ism->tracks_)
    EXPECT_EQ(record.src.to_string(), "file:///srv/live/cam-800.ismv");
  EXPECT_EQ(ism->tracks_[0].trak_.tkhd_.track_id_, 2u);
  // Without a trackName the name is put together from type and language, "audio" and "deu"; the
  // second track keeps the name it was given.
  EXPECT_EQ(ism->tracks_[0].track_name, "audio_deu");
  EXPECT_EQ(trov::get_bitrate(ism->tracks_[0]), 64000u);
  EXPECT_EQ(ism->tracks_[1].trak_.tkhd_.track_id_, 3u);
  EXPECT_EQ(ism->tracks_[1].track_name, "commentary");
}

TEST(ingest_announcement, short_or_damaged_stream_boxes_fail)
{
  announce_context_t t;
  // Zero and three bytes cannot hold the four bytes of version and flags, so both fail before any
  // SMIL is looked at.
  for(std::string const& payload : {std::string(), std::string(3, '\0')})
    trov_test::expect_failure([&] { from_stream_box(t, payload); }, TROV_415, "Invalid stream box");
  // Version and flags alone: no SMIL to read.
  for(std::string const& payload :
      {std::string(4, '\0'), std::string(4, '\0') + "<smil><body><switch>"})
  {
    trov::exception const e = trov_test::thrown_by([&] { from_stream_box(t, payload); });
    uint32_t const status = trov_result_to_http_status(e.get_result());
    // Any client error status will do here, unlike the exact code and text demanded for short
    // payloads.
    EXPECT_TRUE(status >= 400 && status < 500) << e.what();
  }
}

} // namespace
