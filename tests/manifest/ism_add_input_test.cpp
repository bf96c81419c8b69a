// Adding inputs to a server manifest: MP4 files made by ffmpeg (tracks,
// filters, brands, codecs and bitrates against ffprobe and mp4box.js),
// hand-built movies for what ffmpeg does not write (embedded manifests,
// asset information, base locations, protection headers, subtitle
// bitrates), images and subtitle files.

#include "manifest/ism_add_input.h"

#include "core/mp4_memory_writer.h"
#include "core/mp4_util.h"
#include "io/output_buckets_file.h"
#include "manifest/codec_string.h"
#include "manifest/ism_add_input_media.h"
#include "manifest/track_type.h"
#include "mp4/model/mp4_movie.h"
#include "mp4/mp4_records.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_views_asset.h"
#include "mp4/mp4_writer.h"
#include "mp4/write/mp4_writer_movie.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/mp4_track_media.h"
#include "mp4/mp4_writer_movie_media.h"
#include "mp4/mp4_writer_test_util.h"
#include "mp4/scheme_id.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace trov;
using namespace trov_test;

// The parameter is a reference to an array of exactly five characters, four plus the closing zero,
// so a code of any other length does not compile. Shorter codes have to be padded by hand, as in
// "png " with its trailing space.
constexpr uint32_t fcc(char const (&code)[5]) { return trov::make_fourcc(code); }

// Only the source is set here. A test that wants a filter assigns track_type_, track_id_ or
// expression_ on the returned input before adding it; left alone, they let each track of the file
// through.
ism_input_t input_of(std::string const& path)
{
  return ism_input_t(trov::smil_attributes_t(url_of(path)));
}

// The tracks of one input added to a new manifest for `path`.
std::vector<smil_switch_t> tracks_of(test_context_t& t, ism_input_t const& input,
                                     uint32_t flags = 0)
{
  // Each call starts from an empty manifest, so the returned tracks come from this one input and
  // nothing carries over between calls. Tests that look at the manifest's own fields, or add
  // several inputs in turn, build their ism_t themselves.
  ism_t ism(input.attributes_.src);
  ism_add_input(t.context, ism, input, flags);
  return ism.tracks_;
}

// Reads the first sample entry only. The at() call throws for a record without entries, so a track
// that lost its sample description fails the test instead of reading out of bounds.
uint32_t avg_bitrate(smil_switch_t const& record)
{
  return record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.at(0)->avg_bitrate_;
}

uint32_t max_bitrate(smil_switch_t const& record)
{
  return record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.at(0)->max_bitrate_;
}

uint32_t first_fourcc(smil_switch_t const& record)
{
  return record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.at(0)->fourcc_;
}

// ---------------------------------------------------------------------------
// MP4 files made by ffmpeg

TEST(ism_add_input, mp4_gives_one_record_per_track_as_the_peers_see_it)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  test_context_t t;
  std::string const path = input_media_t::get().path("movie.mp4");
  std::vector<smil_switch_t> const tracks = tracks_of(t, input_of(path));
  // A fatal check, because the code below indexes both tracks; a plain EXPECT would go on and read
  // past the end of a shorter list.
  ASSERT_EQ(tracks.size(), 2u);

  std::vector<trov_test::ptree> const streams =
    trov_test::ffprobe_streams(trov_test::ffprobe(path));
  ASSERT_EQ(streams.size(), 2u);
  for(std::size_t i = 0; i != 2; ++i)
  {
    smil_switch_t const& record = tracks[i];
    EXPECT_EQ(record.src, url_of(path));
    // The records keep the order of the tracks in the file, so index 0 has track ID 1 and index 1
    // has track ID 2. The same index picks the matching ffprobe stream.
    EXPECT_EQ(record.trak_.tkhd_.track_id_, i + 1);
    EXPECT_EQ(record.type_, streams[i].get<std::string>("codec_type"));
    // The sample entry's own bitrate, as ffmpeg wrote it, within 2% of
    // what ffprobe measures over the samples.
    double const measured = streams[i].get<double>("bit_rate");
    EXPECT_NEAR(avg_bitrate(record), measured, measured * 0.02) << i;
  }
  EXPECT_EQ(tracks[1].trak_.mdia_.get_language(), "eng");

  // The checks against ffprobe are already done at this point. Without mp4box.js only the codec
  // string comparison is left out, and the reason is noted so that the gap is visible.
  if(!trov_test::mp4box_unavailable_reason().empty())
  {
    trov_test::note_missing_peer(trov_test::mp4box_unavailable_reason());
    return;
  }
  // Hexadecimal digits in either case mean the same.
  std::map<uint32_t, std::string> const codecs = mp4box_codecs(path);
  // The map is keyed by track ID, not by position, so tracks[0] is compared with entry 1 and
  // tracks[1] with entry 2.
  EXPECT_EQ(lower(trov::get_codecs(tracks[0].trak_, trov::playout_format_mpd, 0)), codecs.at(1));
  EXPECT_EQ(lower(trov::get_codecs(tracks[1].trak_, trov::playout_format_mpd, 0)), codecs.at(2));
  // Main profile (77) at the level ffprobe reports.
  char level[3];
  // ffprobe gives the level as a plain number while the codec string holds it as two hexadecimal
  // digits: a level of 30 becomes "1e". The buffer has room for just those two digits and the
  // closing zero.
  std::snprintf(level, sizeof level, "%02x", streams[0].get<unsigned>("level"));
  // The string is "avc1." followed by three pairs of digits. The first seven characters cover the
  // name and the profile, 0x4d being 77. Characters 7 and 8 are the constraint flags, which are
  // not checked separately here, and the level starts at character 9.
  EXPECT_EQ(codecs.at(1).substr(0, 7), "avc1.4d");
  EXPECT_EQ(codecs.at(1).substr(9), level);
}

TEST(ism_add_input, mp4_filters_take_the_tracks_they_name)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  std::string const path = input_media_t::get().path("movie.mp4");
  // An empty text or a track ID of 0 means that this filter is not set, which is why {"audio", 0,
  // ""} still finds track 2. Filters that are set must all match: track 2 is the audio track, so
  // asking for video with ID 2 takes nothing.
  struct
  {
    char const* type;
    uint32_t track_id;
    char const* expression;
    std::vector<uint32_t> taken;
  } const cases[] = {
    {"", 2, "", {2}},
    {"", 1, "", {1}},
    {"audio", 0, "", {2}},
    {"video", 0, "", {1}},
    {"", 0, "type == \"audio\" && channels == 1", {2}},
    {"video", 2, "", {}},
  };
  for(auto const& c : cases)
  {
    test_context_t t;
    ism_input_t input = input_of(path);
    input.track_type_ = c.type;
    input.track_id_ = c.track_id;
    input.expression_ = c.expression;
    std::vector<uint32_t> taken;
    for(smil_switch_t const& record : tracks_of(t, input))
      taken.push_back(record.trak_.tkhd_.track_id_);
    EXPECT_EQ(taken, c.taken) << c.type << " " << c.track_id << " " << c.expression;
  }
}

TEST(ism_add_input, input_that_matches_nothing_warns_once_and_adds_nothing)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  test_context_t t;
  std::string const path = input_media_t::get().path("movie.mp4");
  ism_input_t input = input_of(path);
  // The movie has tracks 1 and 2 only, so no track can match this ID.
  input.track_id_ = 9;
  // One manifest is kept through the whole test, because whether the warning is given depends on
  // the tracks it already holds.
  ism_t ism(url_of(path));
  ism_add_input(t.context, ism, input, 0);
  EXPECT_TRUE(ism.tracks_.empty());
  std::string const warning =
    "Input file " + url_of(path).to_string() + " has no tracks matching the input filter";
  EXPECT_EQ(t.count(trov::log_level_warning, warning), 1);

  // Once the manifest holds a track, a later input that adds nothing is not
  // worth a warning.
  ism_add_input(t.context, ism, input_of(path), 0);
  ism_add_input(t.context, ism, input, 0);
  // The two tracks come from the unfiltered call; the filtered one after it added none. The
  // warning count below therefore still stands at the one from the first call on the empty
  // manifest.
  EXPECT_EQ(ism.tracks_.size(), 2u);
  EXPECT_EQ(t.count(trov::log_level_warning, warning), 1);
}

TEST(ism_add_input, brands_decide_captions_and_the_preset)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  input_media_t const& media = input_media_t::get();
  // movie.mp4 lists isom, iso2, avc1, mp41: the second is replaced.
  std::string const ccea = media.with_brand("movie.mp4", "movie_ccea.mp4", 1, "ccea");
  std::string const zave = media.with_brand("movie.mp4", "movie_zave.mp4", 1, "zave");
  std::string const plain = media.path("movie.mp4");

  test_context_t t;
  std::vector<smil_switch_t> const tracks = tracks_of(t, input_of(ccea));
  // The brand alone adds a third record: the media is the same movie.mp4 that gives two tracks
  // elsewhere, and no caption scan was asked for.
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].type_, "video");
  EXPECT_EQ(tracks[1].type_, "textstream");
  EXPECT_EQ(tracks[1].trak_.mdia_.hdlr_.handler_type_, fcc("sbtl"));
  EXPECT_EQ(first_fourcc(tracks[1]), fcc("csei"));
  // The caption record has the track ID and source of the video it belongs to, since the captions
  // travel inside the video samples. It is listed straight after that video and before the audio,
  // so a track ID alone does not identify a record here.
  EXPECT_EQ(tracks[1].trak_.tkhd_.track_id_, 1u);
  EXPECT_EQ(tracks[1].src, url_of(ccea));
  EXPECT_EQ(tracks[2].type_, "audio");

  // An audio filter leaves the captions out; a textstream filter takes
  // only them.
  ism_input_t audio = input_of(ccea);
  audio.track_type_ = "audio";
  EXPECT_EQ(tracks_of(t, audio).size(), 1u);

  // The flag follows the input added last. With {zave, plain} the first file sets it and the
  // second clears it again; with {plain, zave} it ends up set. Code that only ever raised the flag
  // would fail the third case.
  struct
  {
    std::vector<std::string> inputs;
    bool preset;
  } const cases[] = {
    {{zave}, true},
    {{plain}, false},
    {{zave, plain}, false},
    {{plain, zave}, true},
  };
  for(auto const& c : cases)
  {
    ism_t ism(url_of(c.inputs[0]));
    for(std::string const& path : c.inputs)
      ism_add_input(t.context, ism, input_of(path), 0);
    EXPECT_EQ(ism.preset_input_, c.preset) << c.inputs.size() << " " << c.inputs[0];
    // Two records for each file show that the zave brand, unlike ccea, adds no caption track.
    EXPECT_EQ(ism.tracks_.size(), 2 * c.inputs.size());
  }
}

TEST(ism_add_input, cmaf_video_without_sync_table_is_a_trick_play_track)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  input_media_t const& media = input_media_t::get();
  std::string const cmaf = media.path("cmaf.mp4");
  // cmaf.mp4 lists iso6, cmfc, mp41.
  std::string const not_cmaf = media.with_brand("cmaf.mp4", "not_cmaf.mp4", 1, "iso5");

  test_context_t t;
  std::vector<smil_switch_t> const tracks = tracks_of(t, input_of(cmaf));
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_TRUE(trov::is_trickmode(tracks[0].trak_));
  // The track is marked through a kind in its user data, the same place where a file's own kinds
  // are held.
  EXPECT_EQ(tracks[0].trak_.udta_.kinds_.count(trov::dashif_trickmode), 1u);
  // In MP4 a track without a sync sample table has only sync samples. That makes each picture
  // decodable by itself, which is what a trick play track needs.
  EXPECT_TRUE(tracks[0].trak_.mdia_.minf_.stbl_.stss_.all_sync_);

  // The counterpart has the same samples and also lacks the table; only the cmfc brand is gone. A
  // missing table is therefore not enough by itself to make a track a trick play track.
  std::vector<smil_switch_t> const plain = tracks_of(t, input_of(not_cmaf));
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(trov::is_trickmode(plain[0].trak_));
}

TEST(ism_add_input, caption_scan_of_clear_video_without_captions)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  std::string const path = input_media_t::get().path("movie.mp4");
  test_context_t t;
  // Scanning the first fragment finds no caption SEI: video and audio only.
  std::vector<smil_switch_t> tracks =
    tracks_of(t, input_of(path), trov::ism_add_input_scan_captions);
  ASSERT_EQ(tracks.size(), 2u);
  // The number after the colon is the track ID. The message proves that the scan really ran, since
  // a scan that was skipped would also leave two tracks.
  EXPECT_EQ(t.count(trov::log_level_debug,
                    "scanning for subtitles in " + url_of(path).to_string() + ":1"),
            1);
  EXPECT_FALSE(trov::scan_for_captions(t.context,
                                       trov::mp4_scanner_t(t.context,
                                         trov::buckets_file_create(
                                           &t.context, url_of(path), 0, UINT64_MAX)),
                                       url_of(path), 1));

  // A textstream filter with the scan takes the video to look for captions
  // but does not list the video itself.
  ism_input_t text = input_of(path);
  text.track_type_ = "textstream";
  // The video has to be let past the text filter so that it can be scanned, and must then be
  // dropped again. As no captions are found, nothing at all may remain.
  EXPECT_TRUE(tracks_of(t, text, trov::ism_add_input_scan_captions).empty());
}

TEST(ism_add_input, bitrates_from_samples_when_nothing_else_knows_them)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  std::string const path = input_media_t::get().path("video_200k.mp4");
  test_context_t t;
  // The range runs from offset 0 with the largest possible size, so the scanner can reach the
  // whole file.
  trov::mp4_scanner_t const scanner(
    t.context, trov::buckets_file_create(&t.context, url_of(path), 0, UINT64_MAX));
  // The first value of the pair is the average and the second the maximum, both for the track
  // whose ID is the last argument. These values are not rounded to thousands here, unlike the ones
  // ism_add_input stores after falling back to the samples.
  std::pair<uint32_t, uint32_t> const bitrates =
    trov::get_bitrates_from_samples(t.context, scanner, url_of(path), 1);
  double const measured = trov_test::ffprobe_streams(trov_test::ffprobe(path))
                            .at(0).get<double>("bit_rate");
  EXPECT_NEAR(bitrates.first, measured, measured * 0.02);
  EXPECT_GE(bitrates.second, bitrates.first);
  EXPECT_EQ(t.count(trov::log_level_debug, "calculating bitrate info from samples " +
                                             url_of(path).to_string() + ":1"),
            1);
  // The file has no track 9. The call has to fail and name the ID it looked for, not return a pair
  // of zeros that would look like an unknown bitrate.
  trov_test::expect_failure(
    [&] { trov::get_bitrates_from_samples(t.context, scanner, url_of(path), 9); },
    TROV_MISSING_TRAK, "TrackBox:9");
}

// ---------------------------------------------------------------------------
// Hand-built movies

// ftyp, the boxes of `before_moov`, then the movie.
std::vector<uint8_t> make_file(trov::ftyp_t const& ftyp, trov::moov_t const& moov,
                               std::vector<uint8_t> const& before_moov = {})
{
  // The writers fill a buffer of fixed size, so each size is worked out first, and with the same
  // arguments as the write that follows. No mdat box is written: the sample sizes in such a file
  // describe data that is not there, so it only suits tests that need the movie box and not the
  // samples.
  uint64_t const ftyp_bytes = trov::ftyp_size(ftyp, false);
  uint64_t const moov_bytes = trov::moov_size(ftyp, moov);
  std::vector<uint8_t> file(ftyp_bytes);
  trov::memory_writer ftyp_writer(file.data(), file.size());
  trov::ftyp_write(ftyp, ftyp_writer, false);
  file.insert(file.end(), before_moov.begin(), before_moov.end());
  std::vector<uint8_t> movie(moov_bytes);
  trov::memory_writer moov_writer(movie.data(), movie.size());
  trov::moov_write(ftyp, moov, moov_writer);
  file.insert(file.end(), movie.begin(), movie.end());
  return file;
}

// A track of `handler` with one entry and samples of `sizes` over
// `duration` units of a timescale of 1000.
trov::trak_t make_trak(uint32_t track_id, uint32_t handler,
                       std::shared_ptr<trov::sample_entry_t> entry,
                       std::vector<uint32_t> const& sizes, uint64_t duration)
{
  trov::trak_t trak(0, handler);
  trak.tkhd_.track_id_ = track_id;
  trak.mdia_.mdhd_.timescale_ = 1000;
  trak.mdia_.mdhd_.duration_ = duration;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(std::move(entry));
  // Every sample gets an equal share of the duration: two samples over 1000 units last 500 each.
  // The division drops a remainder, so pick a duration that the number of samples divides. With no
  // sizes the loop is not entered, and there is no division by zero.
  for(uint32_t size : sizes)
  {
    trak.mdia_.minf_.stbl_.stts_.add_sample(
      static_cast<uint32_t>(duration / sizes.size()));
    trak.mdia_.minf_.stbl_.stsz_.add_sample(size);
  }
  return trak;
}

// The first entry of an ffmpeg-made file, without its bitrates.
std::shared_ptr<trov::sample_entry_t> entry_of(std::string const& name)
{
  std::vector<trov::trak_t> const traks = trov_test::read_traks(
    trov_test::read_bytes(input_media_t::get().path(name)));
  // The clone gives the caller an entry of its own, which it may change or protect without
  // affecting the tracks it was read from.
  std::shared_ptr<trov::sample_entry_t> entry(
    traks.at(0).mdia_.minf_.stbl_.stsd_.sample_entries_.at(0)->clone());
  // Zero means that the bitrate is not known. Real files carry bitrates in the entry, and these
  // would be used first and hide the fallbacks that the tests are after.
  entry->avg_bitrate_ = 0;
  entry->max_bitrate_ = 0;
  return entry;
}

std::shared_ptr<trov::sample_entry_t> stpp_entry(std::string const& mime_types)
{
  auto entry = trov::create_sample_entry(fcc("subt"), fcc("stpp"));
  // The cast is to a reference, so it throws if the factory ever returns another entry type for
  // stpp. The MIME types matter because the bitrate fallback for subtitles depends on them.
  dynamic_cast<trov::xml_subtitle_sample_entry_t&>(*entry).auxiliary_mime_types_ =
    mime_types;
  return entry;
}

// Writes 16 bytes at p, the high half first and each half as two 32-bit words. A high_ of
// 0x0123456789abcdef gives 0x01234567 and then 0x89abcdef; the casts keep the low 32 bits. The
// caller provides the space.
void write_user_type(uint8_t* p, trov::uint128_t const& value)
{
  trov::write_32(p, static_cast<uint32_t>(value.high_ >> 32));
  trov::write_32(p + 4, static_cast<uint32_t>(value.high_));
  trov::write_32(p + 8, static_cast<uint32_t>(value.low_ >> 32));
  trov::write_32(p + 12, static_cast<uint32_t>(value.low_));
}

// The size in the header counts the header itself: a payload of 4 bytes gives a box of 12. Only
// the 32-bit form of the size is written, which is ample for the small boxes here.
std::vector<uint8_t> box_of(char const (&type)[5], std::vector<uint8_t> const& payload)
{
  std::vector<uint8_t> box(8);
  trov::write_32(box.data(), static_cast<uint32_t>(8 + payload.size()));
  trov::write_32(box.data() + 4, fcc(type));
  box.insert(box.end(), payload.begin(), payload.end());
  return box;
}

// Puts four zero bytes, version 0 and no flags, in front of the payload. The payload is taken by
// value because it is changed. A test that needs another version, or a header cut short, has to
// call box_of and spell out those bytes.
std::vector<uint8_t> full_box_of(char const (&type)[5], std::vector<uint8_t> payload)
{
  payload.insert(payload.begin(), 4, 0);
  return box_of(type, payload);
}

std::vector<uint8_t> concat(std::vector<std::vector<uint8_t>> const& parts)
{
  std::vector<uint8_t> out;
  for(auto const& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Adds no closing zero. Boxes whose text must end in one append it themselves, which also lets a
// test leave it out on purpose.
std::vector<uint8_t> bytes_of(std::string const& text)
{
  return std::vector<uint8_t>(text.begin(), text.end());
}

// An embedded manifest box holding `smil`.
std::vector<uint8_t> lsmb_box(std::string const& smil)
{
  // The payload is the 16-byte user type that a uuid box needs, then four zero bytes of version
  // and flags, then the text and a closing zero. The user type must come first, because it is what
  // tells this box from other uuid boxes.
  std::vector<uint8_t> payload(16);
  write_user_type(payload.data(), trov::mp4_uuid_lsmb);
  payload.insert(payload.end(), 4, 0);
  std::vector<uint8_t> const text = bytes_of(smil);
  payload.insert(payload.end(), text.begin(), text.end());
  payload.push_back(0);
  return box_of("uuid", payload);
}

// adkm > ahdr > aprm > (aeib, akey > flxs) around a base64 text.
std::vector<uint8_t> adkm_box(std::string const& base64)
{
  std::vector<uint8_t> flxs_text = bytes_of(base64);
  // The parser insists on this last zero; the "flxs without zero" case in
  // damaged_key_management_boxes shows the failure when it is missing.
  flxs_text.push_back(0);
  std::vector<uint8_t> const akey = full_box_of("akey", box_of("flxs", flxs_text));
  std::vector<uint8_t> const aeib = full_box_of("aeib", {0, 0, 0, 0});
  std::vector<uint8_t> const aprm = full_box_of("aprm", concat({aeib, akey}));
  std::vector<uint8_t> const ahdr = full_box_of("ahdr", aprm);
  std::vector<uint8_t> const adaf = full_box_of("adaf", {0, 0, 0, 0});
  // The header box and adaf are siblings, and the parser wants exactly one of each.
  return full_box_of("adkm", concat({ahdr, adaf}));
}

// GoogleTest makes a new fixture object for each test, so directory and context, with its counted
// log messages, are not shared between tests. Within one test they are.
class built_files_t : public ::testing::Test
{
protected:
  // All files of a test land in the same directory, so names must differ within a test or the
  // later file takes the place of the earlier one. The returned path is what input_of expects.
  std::string write(std::string const& name, std::vector<uint8_t> const& bytes)
  {
    std::string const path = dir_.file(name);
    trov_test::write_bytes(path, bytes);
    return path;
  }

  trov_test::temp_dir_t dir_;
  test_context_t t_;
};

TEST_F(built_files_t, average_bitrate_fallbacks)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  constexpr uint32_t subt = fcc("subt");
  constexpr uint32_t vide = fcc("vide");
  // None of the entries has a bitrate, so each case falls back. Sample sizes over the duration
  // come first, rounded up to whole thousands: 95008 becomes 96000, while an exact 96000 stays.
  // Subtitles without samples get 64000 if an image type is anywhere in the MIME list, otherwise
  // 1000; "imag" is shorter than the prefix and counts as text. Video with neither sizes nor
  // duration stays at 0.
  struct
  {
    char const* name;
    uint32_t handler;
    std::shared_ptr<trov::sample_entry_t> entry;
    std::vector<uint32_t> sizes;
    uint64_t duration;
    uint32_t average;
  } const cases[] = {
    // 11876 bytes in one second are 95008 bits per second.
    {"sizes_round_up", vide, entry_of("video_100k.mp4"),
     {5938, 5938}, 1000, 96000},
    {"sizes_exact", vide, entry_of("video_100k.mp4"),
     {6000, 6000}, 1000, 96000},
    {"stpp_image", subt, stpp_entry("image/png"), {}, 0, 64000},
    {"stpp_image_second", subt, stpp_entry("application/ttml+xml image/jpeg"), {}, 0, 64000},
    {"stpp_text", subt, stpp_entry("application/ttml+xml"), {}, 0, 1000},
    {"stpp_short", subt, stpp_entry("imag"), {}, 0, 1000},
    {"video_unknown", vide, entry_of("video_100k.mp4"), {}, 0, 0},
  };
  for(auto const& c : cases)
  {
    trov::moov_t moov(0);
    moov.mvhd_.timescale_ = 1000;
    moov.traks_.push_back(make_trak(1, c.handler, c.entry, c.sizes, c.duration));
    std::string const path =
      write(std::string(c.name) + ".mp4", make_file(trov_test::brands({"isom", "iso2"}), moov));
    std::vector<smil_switch_t> const tracks = tracks_of(t_, input_of(path));
    ASSERT_EQ(tracks.size(), 1u) << c.name;
    EXPECT_EQ(avg_bitrate(tracks[0]), c.average) << c.name;
  }
}

TEST_F(built_files_t, bitrates_from_samples_when_nothing_else_says)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  std::string const source = input_media_t::get().path("video_200k.mp4");
  std::vector<uint8_t> const file = trov_test::read_bytes(source);
  // Neither the entry nor the media header says anything: no btrt bitrates,
  // no media duration.
  trov::moov_t moov = trov_test::read_movie(file);
  trov::trak_t& trak = moov.traks_.at(0);
  // With a duration the average would be worked out from the sample size table, as in
  // average_bitrate_fallbacks. Zero closes that way, so the samples themselves have to be read.
  trak.mdia_.mdhd_.duration_ = 0;
  for(auto& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
    entry->avg_bitrate_ = entry->max_bitrate_ = 0;
  // The real media data is kept here, unlike in make_file, because this fallback needs samples it
  // can read.
  std::string const path = write(
    "unknown.mp4", trov_test::rewrite_moov_first(file, moov, trov_test::brands({"isom", "iso2"})));

  std::vector<smil_switch_t> const tracks = tracks_of(t_, input_of(path));
  ASSERT_EQ(tracks.size(), 1u);
  double const measured =
    trov_test::ffprobe_streams(trov_test::ffprobe(source)).at(0).get<double>("bit_rate");
  // The stored value is rounded to whole thousands, which can move it by almost 1000. That is
  // added to the 2% by which the measurement itself may differ.
  EXPECT_NEAR(avg_bitrate(tracks[0]), measured, measured * 0.02 + 1000);
  EXPECT_EQ(avg_bitrate(tracks[0]) % 1000, 0u);
  EXPECT_EQ(max_bitrate(tracks[0]) % 1000, 0u);
  EXPECT_GE(max_bitrate(tracks[0]), avg_bitrate(tracks[0]));
}

// An H.264 SEI NAL unit (4-byte length) of one registered ITU-T T.35
// message: ATSC A/53 cc_data with one CEA-608 pair. ffmpeg cannot write one.
std::vector<uint8_t> const caption_sei = {0x00, 0x00, 0x00, 0x0f, 0x06, 0x04, 0x0b,
                                          0xb5, 0x00, 0x31, 'G',  'A',  '9',  '4',
                                          0x03, 0xc1, 0xff, 0xfc, 0x80};

// Inserting bytes into the media data makes several numbers wrong, and each is put right below:
// the size of mdat, the size of the first sample and the offsets of all chunks but the first. If
// one is missed, the samples are cut at the wrong places and the scan reads garbage.
TEST_F(built_files_t, caption_scan_finds_captions_in_the_first_fragment)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  // video_100k.mp4 with the caption SEI put in front of its first sample.
  std::vector<uint8_t> file =
    trov_test::read_bytes(input_media_t::get().path("video_100k.mp4"));
  trov::moov_t moov = trov_test::read_movie(file);
  trov::stbl_t& stbl = moov.traks_.at(0).mdia_.minf_.stbl_;
  ASSERT_FALSE(stbl.stsz_.entries_.empty());
  // The first chunk starts with the first sample, so its offset is where the caption data has to
  // go.
  uint64_t const first = stbl.stco_.offsets_.at(0);
  trov::box_reader const top(file.data(), file.size());
  // The offset is taken as a plain number before the insertion. Growing the vector can move its
  // memory, after which the reader would point at the old buffer.
  uint64_t const mdat = top.find(fcc("mdat")).offset();
  // The mdat header must lie before the insertion point. Only then does its size field stay where
  // it is, and only then do the new bytes fall inside the box.
  ASSERT_LT(mdat, first);
  trov::write_32(file.data() + mdat,
                 trov::read_32(file.data() + mdat) +
                   static_cast<uint32_t>(caption_sei.size()));
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(first), caption_sei.begin(),
              caption_sei.end());
  // The 19 new bytes become part of the first sample, so a reader gets them together with the
  // picture they precede.
  stbl.stsz_.entries_[0] += static_cast<uint32_t>(caption_sei.size());
  // Starts at 1 because the first chunk still begins at the same offset, now with the caption
  // data. Later chunks move back by the inserted length: one at 5000 is afterwards at 5019.
  for(std::size_t i = 1; i < stbl.stco_.offsets_.size(); ++i)
    stbl.stco_.offsets_[i] += caption_sei.size();
  std::string const path = write(
    "captions.mp4", trov_test::rewrite_moov_first(file, moov, trov_test::brands({"isom", "iso2"})));

  trov::mp4_scanner_t const scanner(
    t_.context, trov::buckets_file_create(&t_.context, url_of(path), 0, UINT64_MAX));
  EXPECT_TRUE(trov::scan_for_captions(t_.context, scanner, url_of(path), 1));

  // Without the scan the captions go unnoticed.
  EXPECT_EQ(tracks_of(t_, input_of(path)).size(), 1u);
  // Same file, now with the flag: the caption record appears behind the video, just as the ccea
  // brand makes it do without a scan.
  std::vector<smil_switch_t> const tracks =
    tracks_of(t_, input_of(path), trov::ism_add_input_scan_captions);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].type_, "video");
  EXPECT_EQ(tracks[1].type_, "textstream");
  EXPECT_EQ(first_fourcc(tracks[1]), fcc("csei"));

  // Asked for text only, the video is scanned but not listed.
  ism_input_t text = input_of(path);
  text.track_type_ = "textstream";
  std::vector<smil_switch_t> const captions =
    tracks_of(t_, text, trov::ism_add_input_scan_captions);
  // The single record is the caption one. The video was let through the filter for the scan only.
  ASSERT_EQ(captions.size(), 1u);
  EXPECT_EQ(captions[0].trak_.mdia_.hdlr_.handler_type_, fcc("sbtl"));
}

TEST_F(built_files_t, movie_level_boxes_fill_the_manifest)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  constexpr uint32_t vide = fcc("vide");
  constexpr uint32_t soun = fcc("soun");
  trov::moov_t moov(0);
  moov.mvhd_.timescale_ = 1000;
  moov.ainf_.apid_ = "urn:asset:42";
  trov::uint128_t const widevine(0xedef8ba979d64aceull, 0xa3c827dcd51d21edull);
  trov::uint128_t const kid(0x0123456789abcdefull, 0x0123456789abcdefull);
  moov.psshs_.push_back(trov::pssh_t(widevine, {kid}, {1, 2, 3}));
  // Video without bitrates of its own: the embedded manifest supplies them.
  moov.traks_.push_back(make_trak(1, vide, entry_of("video_100k.mp4"), {}, 0));
  // Audio with a bitrate of its own keeps it.
  auto audio = entry_of("audio_eng.mp4");
  audio->avg_bitrate_ = 128000;
  moov.traks_.push_back(make_trak(2, soun, audio, {}, 0));

  // The entries are tied to the file's tracks by the trackID parameter and not by src, whose names
  // match no file here. For track 1, systemBitrate is expected as the average and NominalBitrate
  // as the maximum. The 64000 for track 2 must lose against the entry's own bitrate.
  std::string const smil =
    "<?xml version=\"1.0\"?><smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\">"
    "<body><switch>"
    "<video src=\"a.ismv\" systemBitrate=\"700000\">"
    "<param name=\"trackID\" value=\"1\" valuetype=\"data\"/>"
    "<param name=\"NominalBitrate\" value=\"900000\" valuetype=\"data\"/></video>"
    "<audio src=\"a.isma\" systemBitrate=\"64000\">"
    "<param name=\"trackID\" value=\"2\" valuetype=\"data\"/></audio>"
    "</switch></body></smil>";
  trov::bloc_t bloc;
  bloc.base_location_ = "http://example.com/base";
  // A long value that has to come back complete, next to a base location that is much shorter.
  bloc.purchase_location_ = std::string(256, 'p');
  std::vector<uint8_t> bloc_bytes(trov::bloc_size(bloc));
  trov::memory_writer bloc_writer(bloc_bytes.data(), bloc_bytes.size());
  trov::bloc_write(bloc, bloc_writer);

  // An earlier embedded manifest is replaced by the later one.
  std::vector<uint8_t> const before =
    concat({lsmb_box(std::string(smil).replace(smil.find("700000"), 6, "111000")),
            bloc_bytes, lsmb_box(smil)});
  std::string const path = write(
    "movie.mp4", make_file(trov_test::brands({"iso6", "ccff"}), moov, before));

  ism_t ism(url_of(path));
  ism_add_input(t_.context, ism, input_of(path), 0);
  ASSERT_EQ(ism.tracks_.size(), 2u);
  // An average of 111000 here would mean that the first embedded manifest had won over the second.
  EXPECT_EQ(avg_bitrate(ism.tracks_[0]), 700000u);
  EXPECT_EQ(max_bitrate(ism.tracks_[0]), 900000u);
  // The entry's own 128000 is kept; the embedded manifest only fills in what is missing.
  EXPECT_EQ(avg_bitrate(ism.tracks_[1]), 128000u);
  // The embedded manifest's tracks are not the file's.
  EXPECT_EQ(ism.tracks_[0].src, url_of(path));
  EXPECT_EQ(ism.apid, "urn:asset:42");
  EXPECT_EQ(ism.base_location, "http://example.com/base");
  EXPECT_EQ(ism.purchase_location, std::string(256, 'p'));
  // The protection header moves from the movie box to the manifest, with its system ID and key IDs
  // unchanged.
  ASSERT_EQ(ism.drm_.pssh.size(), 1u);
  EXPECT_EQ(ism.drm_.pssh[0].system_id_, widevine);
  EXPECT_EQ(ism.drm_.pssh[0].kids_, std::vector<trov::uint128_t>{kid});
}

TEST_F(built_files_t, adobe_key_management_gives_an_adobe_access_header)
{
  constexpr uint32_t vide = fcc("vide");
  auto entry = entry_of("video_100k.mp4");
  // The base64 text stands for the bytes 1, 2, 3, 4, the same data the expected header is made
  // from below.
  entry->add_sinf(vide, trov::schm_t(fcc("adkm"), 2, 0), adkm_box("AQIDBA=="));
  trov::moov_t moov(0);
  moov.mvhd_.timescale_ = 1000;
  moov.traks_.push_back(make_trak(1, vide, entry, {}, 0));
  std::string const path = write("adkm.mp4", make_file(trov_test::brands({"isom"}), moov));

  ism_t ism(url_of(path));
  ism_add_input(t_.context, ism, input_of(path), 0);
  ASSERT_EQ(ism.tracks_.size(), 1u);
  ASSERT_EQ(ism.drm_.pssh.size(), 1u);
  // The expected header has no key IDs, only the decoded data. A compare result of 0 means equal.
  trov::pssh_t const expected = trov::create_adobe_access_pssh({}, {1, 2, 3, 4});
  EXPECT_EQ(ism.drm_.pssh[0].compare(expected), 0);

  // An audio filter passes the track over, and its header with it.
  ism_t audio_only(url_of(path));
  ism_input_t audio = input_of(path);
  audio.track_type_ = "audio";
  ism_add_input(t_.context, audio_only, audio, 0);
  EXPECT_TRUE(audio_only.drm_.pssh.empty());
}

TEST(ism_add_input, damaged_key_management_boxes)
{
  using trov::box_reader;
  // The undamaged box is checked first. This shows that the helpers build something the parser
  // accepts, so the failures below come from the damage and not from the way the boxes are put
  // together.
  std::vector<uint8_t> const good = adkm_box("AQID");
  EXPECT_EQ(trov::create_adkm_pssh(box_reader::box_t(good.data(), good.size()))
              .compare(trov::create_adobe_access_pssh({}, {1, 2, 3})),
            0);

  std::vector<uint8_t> no_zero = bytes_of("AQID");
  std::vector<uint8_t> const aeib = full_box_of("aeib", {});
  // Each case is complete down to the level it damages, so the named check is the first to fail.
  // In "two adaf" the ahdr is empty as well, yet the adaf count is reported: the boxes at one
  // level are counted before any is opened. "empty flxs" must fail on the size, since looking for
  // the last byte of nothing would read before the data.
  struct
  {
    char const* name;
    std::vector<uint8_t> box;
    char const* condition;
  } const cases[] = {
    {"no ahdr", full_box_of("adkm", full_box_of("adaf", {})),
     "has_ahdr == 1 && \"Need exactly one ahdr box\""},
    {"two adaf", full_box_of("adkm", concat({full_box_of("ahdr", {}), full_box_of("adaf", {}),
                                             full_box_of("adaf", {})})),
     "has_adaf == 1 && \"Need exactly one adaf box\""},
    {"no aprm", full_box_of("adkm", concat({full_box_of("ahdr", {}), full_box_of("adaf", {})})),
     "has_aprm == 1 && \"Need exactly one aprm box\""},
    {"no akey", full_box_of("adkm", concat({full_box_of("ahdr", full_box_of("aprm", aeib)),
                                            full_box_of("adaf", {})})),
     "has_akey == 1 && \"Need exactly one akey box\""},
    {"no flxs",
     full_box_of("adkm", concat({full_box_of("ahdr", full_box_of("aprm", concat({aeib,
                                   full_box_of("akey", {})}))),
                                 full_box_of("adaf", {})})),
     "has_flxs == 1 && \"Need exactly one flxs box\""},
    {"flxs without zero",
     full_box_of("adkm", concat({full_box_of("ahdr", full_box_of("aprm", concat({aeib,
                                   full_box_of("akey", box_of("flxs", no_zero))}))),
                                 full_box_of("adaf", {})})),
     "data_[size_ - 1] == 0x00 && \"Invalid flxs box\""},
    {"empty flxs",
     full_box_of("adkm", concat({full_box_of("ahdr", full_box_of("aprm", concat({aeib,
                                   full_box_of("akey", box_of("flxs", {}))}))),
                                 full_box_of("adaf", {})})),
     "size_ >= 1 && \"Invalid flxs box\""},
    {"adkm without version", box_of("adkm", {0, 0}), "size_ >= 4 && \"Invalid adkm box\""},
  };
  for(auto const& c : cases)
  {
    std::string const text = trov_test::failure_text(
      [&] { trov::create_adkm_pssh(box_reader::box_t(c.box.data(), c.box.size())); },
      TROV_415);
    // The message quotes the failed condition between single quotes, so the text must match the
    // parser's check letter for letter. Rewording a check there means changing it here too.
    EXPECT_NE(text.find(std::string("'") + c.condition + "'"), std::string::npos)
      << c.name << ": " << text;
  }
}

TEST(ism_add_input, damaged_asset_boxes)
{
  using trov::box_reader;
  // The payload is four bytes of version and flags, four more bytes that are not part of the ID,
  // then the text with its closing zero. That makes 9 bytes the least possible, with an empty ID.
  std::vector<uint8_t> ainf = full_box_of("ainf", concat({{0, 0, 0, 1}, bytes_of("id"), {0}}));
  EXPECT_EQ(trov::ainf_i(box_reader::box_t(ainf.data(), ainf.size())).get_apid(), "id");
  // The short box has 8 payload bytes, one below the minimum. The version 1 box has exactly 9, so
  // it passes the size check and fails on the version; it uses box_of because full_box_of can only
  // write version 0.
  struct
  {
    char const* name;
    std::vector<uint8_t> box;
    char const* condition;
  } const cases[] = {
    {"short ainf", full_box_of("ainf", {0, 0, 0, 1}), "size_ >= 9 && \"Invalid ainf box\""},
    {"ainf version 1", box_of("ainf", {1, 0, 0, 0, 0, 0, 0, 1, 0}),
     "version < 1 && \"Unsupported ainf version\""},
  };
  for(auto const& c : cases)
    trov_test::expect_failure_containing(
      [&] { trov::ainf_i(box_reader::box_t(c.box.data(), c.box.size())); }, TROV_415,
      std::string("'") + c.condition + "'");

  // After the 16 bytes of user type just one byte follows, where four of version and flags are
  // needed. The payload is 17 bytes in all, so the expected failure also shows that the size is
  // counted after the user type.
  std::vector<uint8_t> short_lsmb(16);
  write_user_type(short_lsmb.data(), trov::mp4_uuid_lsmb);
  short_lsmb.push_back(0);
  std::vector<uint8_t> const lsmb = box_of("uuid", short_lsmb);
  trov_test::expect_failure_containing(
    [&] { trov::lsmb_i(box_reader::box_t(lsmb.data(), lsmb.size())); }, TROV_415,
    "'size_ >= 4 && \"Invalid lsmb box\"'");
}

// ---------------------------------------------------------------------------
// Images and subtitle files

TEST_F(built_files_t, images_are_told_apart_by_their_signatures)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  input_media_t const& media = input_media_t::get();
  struct
  {
    std::string path;
    uint32_t format;
  } const images[] = {
    {media.path("image.png"), fcc("png ")},
    {media.path("image.jpg"), fcc("jpeg")},
    // A PNG named as a JPEG is still a PNG: the bytes decide.
    {write("png_named.jpg", trov_test::read_bytes(media.path("image.png"))), fcc("png ")},
  };
  for(auto const& image : images)
  {
    std::vector<smil_switch_t> const tracks = tracks_of(t_, input_of(image.path));
    ASSERT_EQ(tracks.size(), 1u) << image.path;
    EXPECT_EQ(tracks[0].type_, "img");
    // An image is listed with type "img" but has a video handler, so code that goes by the handler
    // alone does not tell it from video.
    EXPECT_EQ(tracks[0].trak_.mdia_.hdlr_.handler_type_, fcc("vide"));
    EXPECT_EQ(first_fourcc(tracks[0]), image.format);
    EXPECT_EQ(tracks[0].src, url_of(image.path));
  }

  // Only the last byte is removed, so the start is still that of a JPEG. The file must be refused
  // all the same, which means the end has to be looked at too.
  std::vector<uint8_t> jpeg_cut = trov_test::read_bytes(media.path("image.jpg"));
  jpeg_cut.pop_back();
  // These cover an image name on plain text, a JPEG without its proper end, the first byte of the
  // PNG signature alone, and no bytes at all. The last two are shorter than any signature, so a
  // comparison must check the length first.
  std::string const not_images[] = {
    write("text.jpg", bytes_of("this is not an image\n")),
    write("cut.jpg", jpeg_cut),
    write("one.png", {0x89}),
    write("empty.png", {}),
  };
  for(std::string const& path : not_images)
    trov_test::expect_failure_containing(
      [&] { tracks_of(t_, input_of(path)); }, TROV_500,
      "'!\"Unrecognized image type\"'");
}

TEST(ism_add_input, subtitle_files_give_a_text_track_without_being_read)
{
  test_context_t t;
  // The directory does not exist, so opening any of these files would fail as in
  // missing_media_file_fails_with_the_file_layer_code. Getting a track shows that the file
  // extension alone decides.
  for(char const* name : {"/nowhere/sub.vtt", "/nowhere/sub.srt", "/nowhere/sub.ttml",
                          "/nowhere/sub.dfxp", "/nowhere/sub.webvtt"})
  {
    std::vector<smil_switch_t> const tracks = tracks_of(t, input_of(name));
    ASSERT_EQ(tracks.size(), 1u) << name;
    EXPECT_EQ(tracks[0].type_, "textstream");
    EXPECT_EQ(tracks[0].trak_.mdia_.hdlr_.handler_type_, fcc("text"));
    EXPECT_EQ(tracks[0].src, url_of(name));
  }
  // The type filter applies to subtitle files as well: the text track does not match, and the
  // result is empty without an error.
  ism_input_t audio = input_of("/nowhere/sub.vtt");
  audio.track_type_ = "audio";
  EXPECT_TRUE(tracks_of(t, audio).empty());
}

TEST(ism_add_input, missing_media_file_fails_with_the_file_layer_code)
{
  test_context_t t;
  // Media files and images have to be opened to learn what they hold, so a missing one fails at
  // once. The error keeps the code of the file layer and names the path, and is not turned into an
  // unrecognized image type or an empty result.
  trov_test::expect_failure_containing(
    [&] { tracks_of(t, input_of("/nowhere/missing.mp4")); },
    TROV_IO_NO_SUCH_FILE_OR_DIRECTORY, "/nowhere/missing.mp4");
  trov_test::expect_failure_containing(
    [&] { tracks_of(t, input_of("/nowhere/missing.png")); },
    TROV_IO_NO_SUCH_FILE_OR_DIRECTORY, "/nowhere/missing.png");
}

} // namespace
