// HDS presentations as inputs: ffmpeg's hds muxer output, its fragments
// stored here as one segment file with an index (the form a local F4M
// names), and bootstraps written here byte by byte for the cases ffmpeg
// does not make.

#include "input/client_manifest_create.h"
#include "input/f4m_input.h"
#include "input/ism_add_readers.h"
#include "input/mp4_backend_client_manifest.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "manifest/track_description.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace trov_test {
namespace {

using bytes_t = std::vector<uint8_t>;
using trov::url_t;

// Feeds F4M manifests to the input code and checks the tracks, fragments and timelines that come
// out, or the error that refuses them. The byte helpers build bootstrap and index boxes, the text
// helpers wrap them in manifests, and hds_media_t keeps it all in one temporary folder shared by
// the tests. A test writes its manifest there, loads it with add_input, and then opens fragments
// with open_fragment or asks a manifest builder for timelines. Fragments are numbered from 1 in
// the files and the bootstrap, but from 0 in the index passed to open_fragment.
constexpr unsigned fragment_count = 4;

// Appends the low `size` bytes of value, most significant first, as the boxes store numbers:
// put(out, 0x1234, 4) adds 00 00 12 34. Higher bytes are dropped without notice, and size must not
// exceed 8, the width of value.
void put(bytes_t& out, uint64_t value, unsigned size)
{
  for(unsigned i = size; i != 0; --i)
    out.push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
}

// The size field counts its own 4 bytes and the 4 of the type, so a payload of 5 bytes gives a box
// of size 13. The type must have at least four characters, as exactly four are copied.
bytes_t box(char const* type, bytes_t const& payload)
{
  bytes_t out;
  put(out, payload.size() + 8, 4);
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// One entry of the fragment run table. It stands for consecutive fragments of equal duration,
// beginning with number `first` at `time`: {1, 0, 2000, 0} puts fragment 3 at 4000.
struct fragment_run_t
{
  uint32_t first;
  uint64_t time;
  uint32_t duration;
  // Written only when duration is 0; for other runs the value is ignored.
  uint8_t discontinuity;
};

// An abst box with one segment run table and one fragment run table, of
// the form HDS packagers write.
bytes_t abst_of(bool live, std::vector<std::pair<uint32_t, uint32_t>> const& segments,
                std::vector<fragment_run_t> const& fragments, uint32_t timescale = 1000)
{
  bytes_t asrt = {0, 0, 0, 0, 0};
  put(asrt, segments.size(), 4);
  for(auto const& [first, count] : segments)
  {
    put(asrt, first, 4);
    put(asrt, count, 4);
  }
  bytes_t afrt = {0, 0, 0, 0};
  put(afrt, timescale, 4);
  afrt.push_back(0);
  put(afrt, fragments.size(), 4);
  for(fragment_run_t const& run : fragments)
  {
    put(afrt, run.first, 4);
    put(afrt, run.time, 8);
    put(afrt, run.duration, 4);
    // The entry's length depends on its duration: 16 bytes normally, 17 when the duration is 0.
    // Writing the extra byte for other runs would shift whatever follows.
    if(run.duration == 0)
      afrt.push_back(run.discontinuity);
  }
  bytes_t abst = {0, 0, 0, 0};
  put(abst, 1, 4);
  abst.push_back(live ? 0x20 : 0);
  put(abst, timescale, 4);
  put(abst, 0, 8);
  put(abst, 0, 8);
  abst.insert(abst.end(), {0, 0, 0, 0, 0});
  bytes_t const asrt_box = box("asrt", asrt);
  bytes_t const afrt_box = box("afrt", afrt);
  // A count of tables precedes the tables themselves. With no runs the count is 0 and the box is
  // left out altogether, which is how the refusal test gets a bootstrap lacking one table.
  abst.push_back(segments.empty() ? 0 : 1);
  if(!segments.empty())
    abst.insert(abst.end(), asrt_box.begin(), asrt_box.end());
  abst.push_back(fragments.empty() ? 0 : 1);
  if(!fragments.empty())
    abst.insert(abst.end(), afrt_box.begin(), afrt_box.end());
  return box("abst", abst);
}

// An afra index of segment 1 whose fragments start at `offsets`.
bytes_t afra_of(std::vector<uint64_t> const& offsets)
{
  bytes_t afra = {0, 0, 0, 0, 0xE0};
  put(afra, 1000, 4);
  put(afra, 0, 4);
  put(afra, offsets.size(), 4);
  for(std::size_t k = 0; k != offsets.size(); ++k)
  {
    // Times are in units of 1/1000 s and fragments last 2 s, so the fourth entry, k = 3, reads
    // time 6000, segment 1, fragment 4.
    put(afra, 2000 * k, 8);
    put(afra, 1, 4);
    put(afra, k + 1, 4);
    put(afra, offsets[k], 8);
    put(afra, 0, 8);
  }
  return box("afra", afra);
}

// The media refers to its bootstrap by the id "b", which both bootstrap helpers below use. `extra`
// lands inside the media tag, so it must begin with a space, and nothing is escaped.
std::string f4m_of(std::string const& bootstrap, std::string const& media,
                   std::string const& extra = "")
{
  return "<manifest xmlns=\"http://ns.adobe.com/f4m/1.0\">" + bootstrap +
         "<media url=\"" + media + "\" bootstrapInfoId=\"b\" bitrate=\"300\"" + extra +
         "/></manifest>";
}

// Carries the bootstrap within the manifest as base64, so a test can vary it without writing a
// separate file.
std::string inline_bootstrap(bytes_t const& abst)
{
  return "<bootstrapInfo id=\"b\" profile=\"named\">" + trov::base64_encode_to_string(abst) +
         "</bootstrapInfo>";
}

std::string bootstrap_at(std::string const& url)
{
  return "<bootstrapInfo id=\"b\" profile=\"named\" url=\"" + url + "\"/>";
}

// ffmpeg's hds output of 8 s of 25 fps H.264 (a key frame every 2 s) and
// AAC in four 2-second fragments, and the same fragments stored as one
// segment file "storedSeg1.f4f" with its index "storedSeg1.f4x".
class hds_media_t
{
public:
  // The media is made on the first call and kept until the program ends, so ffmpeg runs once for
  // all tests. The folder is shared too: a test that reuses a file name replaces what an earlier
  // one wrote.
  static hds_media_t& get()
  {
    static hds_media_t media;
    return media;
  }

  bool available() const { return available_; }
  std::string path(std::string const& name) const { return dir_.file(name); }
  url_t url(std::string const& name) const { return trov::create_url_from_path(path(name)); }
  std::string write(std::string const& name, std::string const& text)
  {
    return dir_.write_file(name, text);
  }
  std::string fragment(unsigned k) const
  {
    return read_text_file(path("hds/stream0Seg1-Frag" + std::to_string(k)));
  }

private:
  hds_media_t()
  {
    // Returning here leaves available_ false, and the tests then skip instead of failing.
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    std::string const d = dir_.path() + "/";
    // A fragment can start only at a key frame. 50 frames at 25 fps make 2 s, the same as the
    // minimum fragment duration of 2000000 microseconds, and scene-cut key frames are turned off,
    // so 8 s give exactly fragment_count fragments.
    run_command("ffmpeg -nostdin -hide_banner -loglevel error -y"
                " -f lavfi -i testsrc2=size=320x180:rate=25"
                " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 8"
                " -c:v libx264 -b:v 300k -g 50 -keyint_min 50 -sc_threshold 0 -bf 2"
                " -pix_fmt yuv420p -c:a aac -b:a 64k -f hds -min_frag_duration 2000000 '" +
                d + "hds'");
    std::string segment;
    std::vector<uint64_t> offsets;
    for(unsigned k = 1; k <= fragment_count; ++k)
    {
      // Taken before the fragment is appended, so it is where that fragment starts; the first
      // offset is 0.
      offsets.push_back(segment.size());
      segment += fragment(k);
    }
    // The name is the media url "stored" followed by the segment number, so any manifest here with
    // that media url reads these fragments, whatever its bootstrap says.
    write("storedSeg1.f4f", segment);
    bytes_t const afra = afra_of(offsets);
    write("storedSeg1.f4x", std::string(afra.begin(), afra.end()));
    write("stored.f4m", f4m_of(bootstrap_at("hds/stream0.abst"), "stored"));
    // Set last, once the files the tests depend on have been written.
    available_ = true;
  }

  temp_dir_t dir_;
  bool available_ = false;
};

// Comes first in each test, ahead of any use of the folder, because without the tools the media
// files do not exist.
#define REQUIRE_MEDIA()                                                        \
  if(!hds_media_t::get().available())                                          \
  QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe")

// Returns a presentation holding the tracks found in the named manifest, which may be none. Its
// own address, p.ism, lies in the same folder, but no such file is written.
trov::ism_t add_input(prep_context_t& holder, std::string const& name)
{
  trov::ism_t ism{hds_media_t::get().url("p.ism")};
  trov::ism_input_t input{trov::smil_attributes_t(hds_media_t::get().url(name))};
  trov::ism_add_f4m(holder.context, ism, input);
  return ism;
}

// What a test needs after the output track, a local of open_fragment, is gone.
struct opened_t
{
  trov::sample_table_t table;
  bool last;
  trov::fragment_timeline_t timeline;
};

// The record is passed separately from the presentation, so a test can open a track whose src it
// has changed. The index counts from 0: index 4 asks for fragment 5 of a bootstrap that starts at
// 1.
opened_t open_fragment(prep_context_t& holder, trov::ism_t& ism,
                       trov::smil_switch_t const& record, uint64_t index,
                       trov::delivery_request_t kind = trov::playout_format_hls)
{
  trov::output_track_t track(kind, record);
  auto backend =
    trov::create_fragment_backend_f4m(kind, ism, record.src, record.trak_, holder.context);
  trov::sample_table_t table = backend->fragment_by_index(track, index);
  // The track is read only after fragment_by_index has run, since the flag and the timeline wanted
  // are those it leaves there.
  return {std::move(table), track.is_last_fragment_, track.fragment_timeline_};
}

// ffprobe's video packet times (ms) of fragment k, which ffmpeg's FLV
// demuxer reads from the fragment's mdat behind an FLV header.
std::vector<uint64_t> probe_video_times(unsigned k)
{
  // The length is given because the header contains zero bytes; without it the string would end at
  // the first of them.
  std::string const flv_header("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);
  std::string const fragment = hds_media_t::get().fragment(k);
  // The mdat is the fragment's last box.
  std::size_t at = 0;
  std::string tags;
  while(at + 8 <= fragment.size())
  {
    // Each char goes through uint8_t first: where char is signed, a byte of 0x80 or more would
    // otherwise turn negative and spoil the size.
    uint32_t const size = (uint32_t(uint8_t(fragment[at])) << 24) |
                          (uint32_t(uint8_t(fragment[at + 1])) << 16) |
                          (uint32_t(uint8_t(fragment[at + 2])) << 8) | uint8_t(fragment[at + 3]);
    // The size includes the 8-byte box header, so the payload is 8 bytes shorter.
    if(fragment.compare(at + 4, 4, "mdat") == 0)
      tags = fragment.substr(at + 8, size - 8);
    at += size;
  }
  std::string const file =
    hds_media_t::get().write("probe" + std::to_string(k) + ".flv", flv_header + tags);
  std::string out;
  // An EXPECT, as the fatal ASSERT form cannot be used in a function that returns a value.
  EXPECT_TRUE(run_capturing("ffprobe -v error -select_streams v -show_entries packet=dts"
                            " -of csv=p=0 '" + file + "'",
                            out));
  std::vector<uint64_t> times;
  std::istringstream lines(out);
  // Each line is one packet's time. Blank lines are skipped because stoull throws on an empty
  // string.
  for(std::string line; std::getline(lines, line);)
    if(!line.empty())
      times.push_back(std::stoull(line));
  return times;
}

TEST(backend_f4m, a_stored_presentation_adds_its_audio_and_video_tracks)
{
  REQUIRE_MEDIA();
  prep_context_t holder(0);
  trov::ism_t const ism = add_input(holder, "stored.f4m");
  ASSERT_EQ(ism.tracks_.size(), 2u);
  // Audio comes first and video second; the other tests rely on this when they take tracks_[1] as
  // the video.
  trov::trak_t const& audio = ism.tracks_[0].trak_;
  trov::trak_t const& video = ism.tracks_[1].trak_;
  EXPECT_EQ(audio.tkhd_.track_id_, 1u);
  EXPECT_EQ(video.tkhd_.track_id_, 2u);
  EXPECT_EQ(audio.mdia_.mdhd_.timescale_, 1000u);
  auto const& audio_entry = *audio.mdia_.minf_.stbl_.stsd_.sample_entries_.front();
  // A cast to a reference throws if the entry is of another type, so a wrong entry fails the test
  // here.
  auto const& video_entry = dynamic_cast<trov::video_sample_entry_t const&>(
    *video.mdia_.minf_.stbl_.stsd_.sample_entries_.front());
  EXPECT_EQ(audio_entry.get_original_fourcc(), trov::make_fourcc("mp4a"));
  EXPECT_EQ(video_entry.get_original_fourcc(), trov::make_fourcc("avc1"));
  EXPECT_EQ(video_entry.get_width(), 320u);
  EXPECT_EQ(video_entry.get_height(), 180u);
  // The media's bitrate for video, the metadata's audio data rate for audio.
  EXPECT_EQ(video_entry.avg_bitrate_, 300000u);
  EXPECT_EQ(audio_entry.avg_bitrate_, 64000u);
}

TEST(backend_f4m, stored_fragments_hold_the_samples_ffprobe_sees)
{
  REQUIRE_MEDIA();
  prep_context_t holder(0);
  trov::ism_t ism = add_input(holder, "stored.f4m");
  ASSERT_EQ(ism.tracks_.size(), 2u);
  for(unsigned index = 0; index != fragment_count; ++index)
  {
    SCOPED_TRACE(index);
    opened_t const video = open_fragment(holder, ism, ism.tracks_[1], index);
    std::vector<uint64_t> times;
    for(trov::sample_t const& sample : video.table.fragment_samples_)
      times.push_back(sample.dts_);
    // Both sides are in milliseconds, so the times compare without conversion. The probe takes the
    // fragment's number in the file, one more than the index.
    EXPECT_EQ(times, probe_video_times(index + 1));
    EXPECT_EQ(video.last, index + 1 == fragment_count);
    // The fragment served and the next as far as the manifest looks ahead.
    EXPECT_EQ(video.timeline.get_start_time(), 2000u * index);
    EXPECT_EQ(video.timeline.first_sequence_number_, index);
    opened_t const audio = open_fragment(holder, ism, ism.tracks_[0], index);
    EXPECT_FALSE(audio.table.fragment_samples_.empty());
  }
  // Index 4 would be fragment 5, which this bootstrap does not list, so the request is refused as
  // not available.
  failure_text([&] { open_fragment(holder, ism, ism.tracks_[1], fragment_count); }, TROV_FRAGMENT_NOT_AVAILABLE);
  // By time, in the output's timescale, the same fragment as by index.
  trov::output_track_t track(trov::playout_format_iss, ism.tracks_[1]);
  auto backend = trov::create_fragment_backend_f4m(trov::playout_format_iss, ism, ism.tracks_[1].src,
                                                   ism.tracks_[1].trak_, holder.context);
  uint32_t const out = trov::get_output_timescale(ism.tracks_[1].trak_, trov::playout_format_iss);
  // The product is formed in 64 bits: with an output timescale of 10000000, for example, 4000
  // times it is 40000000000, too large for 32 bits.
  trov::sample_table_t const by_time = backend->fragment_by_time(track, uint64_t(4000) * out / 1000);
  // The request was in the output's timescale, but the samples keep the track's own, 1000.
  EXPECT_EQ(by_time.fragment_samples_.begin()->dts_, 4000u);
  // 4000 ms is the start of the third 2-second fragment: index 2 when counting from 0, but
  // fragment_index_ holds 3, the bootstrap's number.
  EXPECT_EQ(track.fragment_index_, 3u);
}

TEST(backend_f4m, the_client_manifest_lists_the_bootstrap_fragments)
{
  REQUIRE_MEDIA();
  prep_context_t holder(0);
  trov::ism_t ism = add_input(holder, "stored.f4m");
  auto builder = trov::create_client_manifest_f4m(holder.context, ism, trov::playout_format_hls);
  trov::fragment_timelines_t const timelines =
    builder->get_fragment_timelines(ism.tracks_[1]);
  ASSERT_EQ(timelines.timelines_.size(), 1u);
  trov::fragment_timeline_t const& timeline = timelines.timelines_.front();
  EXPECT_EQ(timeline.size(), fragment_count);
  EXPECT_EQ(timeline.first_sequence_number_, 0u);
  EXPECT_EQ(timeline.get_start_time(), 0u);
  EXPECT_FALSE(builder->is_live_);
}

// A live bootstrap lists the fragment being written: Smooth leaves it out
// (unless the manifest's option says how many), other outputs keep it.
TEST(backend_f4m, a_live_bootstrap_drops_its_last_fragment_for_smooth_only)
{
  REQUIRE_MEDIA();
  // One segment of four fragments, the first at 0 and each 2000 long, to match the stored media.
  bytes_t const live = abst_of(true, {{1, 4}}, {{1, 0, 2000, 0}});
  hds_media_t::get().write("live.f4m", f4m_of(inline_bootstrap(live), "stored"));
  prep_context_t holder(0);
  trov::ism_t ism = add_input(holder, "live.f4m");
  ASSERT_EQ(ism.tracks_.size(), 2u);
  struct row_t
  {
    trov::playout_format_t kind;
    uint32_t offset_end;
    uint32_t offset_begin;
    uint32_t fragments;
  };
  // Of the four fragments, Smooth keeps 4 - 1 = 3 by default. Offsets of 2 and 1 leave 4 - 2 - 1 =
  // 1, so the option replaces the default drop and does not add to it. HLS keeps 4, or 4 - 2 = 2
  // with an end offset of 2.
  for(row_t const& row : {row_t{trov::playout_format_iss, 0, 0, 3}, row_t{trov::playout_format_hls, 0, 0, 4},
                          row_t{trov::playout_format_iss, 2, 1, 1}, row_t{trov::playout_format_hls, 2, 0, 2}})
  {
    SCOPED_TRACE(row.kind);
    // Both offsets are set for every row, as the presentation is reused and would otherwise keep
    // the previous row's values.
    ism.f4m_dvr_offset_end = row.offset_end;
    ism.f4m_dvr_offset_begin = row.offset_begin;
    auto builder = trov::create_client_manifest_f4m(
      holder.context, ism, row.kind);
    trov::fragment_timelines_t const timelines =
      builder->get_fragment_timelines(ism.tracks_[1]);
    EXPECT_EQ(timelines.timelines_.front().size(), row.fragments);
    EXPECT_TRUE(builder->is_live_);
    EXPECT_NE(builder->expires_, 0u);
  }
}

TEST(backend_f4m, bootstraps_without_runs_are_refused)
{
  REQUIRE_MEDIA();
  struct row_t
  {
    char const* name;
    bytes_t abst;
    char const* text;
  };
  // Each row is a valid bootstrap but for one empty table, so the message must name that table.
  std::vector<row_t> const rows = {
    {"no-segments", abst_of(false, {}, {{1, 0, 2000, 0}}), "abst: no segment runs"},
    {"no-fragments", abst_of(false, {{1, 4}}, {}), "abst: no fragment runs"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    hds_media_t::get().write(std::string(row.name) + ".f4m",
                             f4m_of(inline_bootstrap(row.abst), "stored"));
    prep_context_t holder(0);
    // The refusal comes while the input is being added, before any fragment is asked for.
    expect_failure_containing([&] { add_input(holder, std::string(row.name) + ".f4m"); }, TROV_404,
                      row.text);
  }
}

// A local manifest names only files in its own folder; a remote one only
// remote resources.
TEST(backend_f4m, references_outside_the_manifests_location_are_refused)
{
  REQUIRE_MEDIA();
  struct row_t
  {
    char const* name;
    std::string f4m;
  };
  // The first four rows vary only the bootstrap's address. The last has a good bootstrap and a
  // media url that leaves the folder, so both kinds of reference are covered.
  std::vector<row_t> const rows = {
    {"parent", f4m_of(bootstrap_at("../stream0.abst"), "stored")},
    {"absolute", f4m_of(bootstrap_at("/etc/hosts"), "stored")},
    {"file", f4m_of(bootstrap_at("file:///etc/hosts"), "stored")},
    {"http", f4m_of(bootstrap_at("http://127.0.0.1:1/stream0.abst"), "stored")},
    {"media", f4m_of(bootstrap_at("hds/stream0.abst"), "../stored")},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    hds_media_t::get().write(std::string("ref-") + row.name + ".f4m", row.f4m);
    prep_context_t holder(0);
    // Checking the text as well as the code shows that the location was the reason, and not a file
    // or host that could not be reached.
    expect_failure_containing([&] { add_input(holder, std::string("ref-") + row.name + ".f4m"); },
                      TROV_415, "Reference outside the manifest's location");
  }
}

// A set-level document names the stream-level ones; the media's bitrate
// becomes the video bitrate of a stream that gives none. Documents that
// name each other end in a refusal, not in endless reading.
TEST(backend_f4m, set_level_documents_name_their_streams)
{
  REQUIRE_MEDIA();
  // Written out by hand because f4m_of always adds a bitrate, and this stream must have none for
  // the set's 450 to be used.
  hds_media_t::get().write("stream.f4m",
                           "<manifest xmlns=\"http://ns.adobe.com/f4m/2.0\">" +
                             bootstrap_at("hds/stream0.abst") +
                             "<media url=\"stored\" bootstrapInfoId=\"b\"/></manifest>");
  hds_media_t::get().write("set.f4m", "<manifest xmlns=\"http://ns.adobe.com/f4m/2.0\">"
                                      "<media href=\"stream.f4m\" bitrate=\"450\"/></manifest>");
  // This document names itself, the shortest possible cycle.
  hds_media_t::get().write("loop.f4m", "<manifest xmlns=\"http://ns.adobe.com/f4m/2.0\">"
                                       "<media href=\"loop.f4m\" bitrate=\"1\"/></manifest>");
  prep_context_t holder(0);
  trov::ism_t const ism = add_input(holder, "set.f4m");
  ASSERT_EQ(ism.tracks_.size(), 2u);
  // The track points at the stream's document, not at the set, so a later request starts from the
  // manifest that has the bootstrap.
  EXPECT_EQ(ism.tracks_[1].src, hds_media_t::get().url("stream.f4m"));
  EXPECT_EQ(ism.tracks_[1].trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.front()->avg_bitrate_,
            450000u);
  expect_failure_containing([&] { add_input(holder, "loop.f4m"); }, TROV_415,
                    "F4M documents nested too deeply");
}

// A stream whose last fragment cannot be had is passed over; a fragment
// the bootstrap lists but the index lacks is missing, not a server fault.
TEST(backend_f4m, missing_fragments_are_passed_over_or_missing)
{
  REQUIRE_MEDIA();
  // Six fragments are listed while the stored index has four, so 5 and 6 cannot be found.
  bytes_t const longer = abst_of(false, {{1, 6}}, {{1, 0, 2000, 0}});
  hds_media_t::get().write("longer.f4m", f4m_of(inline_bootstrap(longer), "stored"));
  prep_context_t holder(0);
  EXPECT_TRUE(add_input(holder, "longer.f4m").tracks_.empty());

  trov::ism_t ism = add_input(holder, "stored.f4m");
  ASSERT_EQ(ism.tracks_.size(), 2u);
  // longer.f4m yields no tracks of its own, so a track of the complete presentation is copied and
  // pointed at it.
  trov::smil_switch_t record = ism.tracks_[1];
  record.src = hds_media_t::get().url("longer.f4m");
  // Index 4 is fragment 5: within the bootstrap's six, but past the index's four. With stored.f4m
  // the same index gives TROV_FRAGMENT_NOT_AVAILABLE, since there the bootstrap itself ends at 4.
  expect_failure_containing([&] { open_fragment(holder, ism, record, 4); }, TROV_FRAGMENT_MISSING,
                    "Missing segment 1 fragment 5");
}

} // namespace
} // namespace trov_test
