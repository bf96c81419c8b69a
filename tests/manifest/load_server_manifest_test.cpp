// Loading the server manifest of a request: a SMIL manifest naming
// ffmpeg-made inputs (names, bitrates, languages and codecs against ffprobe
// and mp4box.js), a media file as the manifest, the request's filter and
// option pairs, the preset of the zave brand, and inputs that fail; what
// the process keeps of a presentation between requests (never a manifest
// or source that has changed since, within its one bound).

#include "manifest/load_server_manifest.h"

#include "core/mp4_util.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "manifest/client_manifest.h"
#include "manifest/codec_string.h"
#include "manifest/ism_add_input.h"
#include "manifest/ism_add_input_media.h"
#include "manifest/output_ism.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/fresh_process_cache.h"
#include "mp4/cache/track_index_cache.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using trov::ism_t;
using trov::smil_switch_t;
using namespace trov_test;

void write_text(std::string const& path, std::string const& text)
{
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::string> names_of(ism_t const& ism)
{
  std::vector<std::string> names;
  for(smil_switch_t const& record : ism.tracks_)
    names.push_back(trov::get_track_name(record));
  return names;
}

std::string const smil_head =
  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
  "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\">\n";

std::string param(std::string const& name, std::string const& value)
{
  return "<param name=\"" + name + "\" value=\"" + value + "\" valuetype=\"data\"/>";
}

// The media element a packager writes for the first track of a file: the
// element, its bitrate and language, and the params that describe its
// codec (read here from the file itself).
std::string media_element(std::string const& file, std::string const& track_name = "")
{
  test_context_t t;
  std::string const path = input_media_t::get().path(file);
  ism_t ism(url_of(path));
  trov::ism_input_t input(trov::smil_attributes_t(url_of(path)));
  trov::ism_add_input(t.context, ism, input, 0);
  EXPECT_FALSE(ism.tracks_.empty());
  smil_switch_t const& record = ism.tracks_.at(0);
  trov::sample_entry_t const& entry =
    *record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.at(0);
  bool const video = trov::is_video(record.trak_);
  std::string element = video ? "video" : "audio";
  std::string text = "<" + element + " src=\"" + file + "\" systemBitrate=\"" +
                     std::to_string(entry.avg_bitrate_) + "\"";
  std::string const language = record.trak_.mdia_.get_language();
  if(language != "und")
    text += " systemLanguage=\"" + language + "\"";
  if(!track_name.empty())
    text += " trackName=\"" + track_name + "\"";
  text += ">" + param("trackID", "1") +
          param("CodecPrivateData",
                trov_test::hex_of_bytes(trov::get_codec_private_data(entry)));
  if(video)
  {
    auto const& v = dynamic_cast<trov::video_sample_entry_t const&>(entry);
    text += param("FourCC", "AVC1") + param("MaxWidth", std::to_string(v.width_)) +
            param("MaxHeight", std::to_string(v.height_));
  }
  else
  {
    auto const& a = dynamic_cast<trov::audio_sample_entry_t const&>(entry);
    text += param("FourCC", "AACL") + param("SamplingRate", std::to_string(a.samplerate_)) +
            param("Channels", std::to_string(a.channel_count_));
  }
  return text + "</" + element + ">\n";
}

TEST(load_server_manifest, smil_manifest_naming_the_inputs)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  input_media_t const& media = input_media_t::get();
  // Three renditions of one video, audio in two languages, and a second
  // English audio (mono, from movie.mp4) whose name must differ.
  std::vector<std::string> const files = {"video_100k.mp4", "video_200k.mp4",
                                          "video_400k.mp4", "audio_eng.mp4",
                                          "audio_nld.mp4"};
  std::string smil = smil_head + "<head/><body><switch>\n";
  for(std::string const& file : files)
    smil += media_element(file);
  std::string movie_audio = media_element("movie.mp4");
  // The movie's second track is its audio.
  {
    test_context_t t;
    ism_t ism(url_of(media.path("movie.mp4")));
    trov::ism_input_t input(trov::smil_attributes_t(url_of(media.path("movie.mp4"))));
    input.track_type_ = "audio";
    trov::ism_add_input(t.context, ism, input, 0);
    ASSERT_EQ(ism.tracks_.size(), 1u);
    auto const& a = dynamic_cast<trov::audio_sample_entry_t const&>(
      *ism.tracks_[0].trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.at(0));
    movie_audio = "<audio src=\"movie.mp4\" systemBitrate=\"" +
                  std::to_string(a.avg_bitrate_) + "\" systemLanguage=\"eng\">" +
                  param("trackID", "2") + param("FourCC", "AACL") +
                  param("CodecPrivateData", trov_test::hex_of_bytes(
                                              trov::get_codec_private_data(a))) +
                  param("SamplingRate", std::to_string(a.samplerate_)) +
                  param("Channels", std::to_string(a.channel_count_)) + "</audio>\n";
  }
  smil += movie_audio + "</switch></body></smil>\n";
  std::string const ism_path = media.path("presentation.ism");
  write_text(ism_path, smil);

  test_context_t t;
  ism_t ism(url_of(ism_path));
  trov::load_server_manifest_from_url(t.context, ism);
  ASSERT_EQ(ism.tracks_.size(), 6u);

  EXPECT_EQ(names_of(ism), (std::vector<std::string>{"video", "video", "video", "audio_eng",
                                                     "audio_nld", "audio_eng_1"}));
  // A track is addressed by name and bitrate: no two are the same.
  std::set<std::pair<std::string, uint32_t>> identities;
  for(smil_switch_t const& record : ism.tracks_)
    identities.emplace(trov::get_track_name(record), trov::get_bitrate(record));
  EXPECT_EQ(identities.size(), ism.tracks_.size());

  bool const have_mp4box = trov_test::mp4box_unavailable_reason().empty();
  if(!have_mp4box)
    trov_test::note_missing_peer(trov_test::mp4box_unavailable_reason());
  for(std::size_t i = 0; i != files.size(); ++i)
  {
    smil_switch_t const& record = ism.tracks_[i];
    std::string const path = media.path(files[i]);
    EXPECT_EQ(record.src, url_of(path)) << files[i];
    trov_test::ptree const stream =
      trov_test::ffprobe_streams(trov_test::ffprobe(path)).at(0);
    double const measured = stream.get<double>("bit_rate");
    EXPECT_NEAR(trov::get_bitrate(record), measured, measured * 0.02) << files[i];
    EXPECT_EQ(record.trak_.mdia_.get_language(),
              stream.get<std::string>("tags.language", "und"))
      << files[i];
    if(have_mp4box)
    {
      EXPECT_EQ(lower(trov::get_codecs(record.trak_, trov::playout_format_mpd, 0)),
                mp4box_codecs(path).at(1))
        << files[i];
    }
  }
  EXPECT_LT(trov::get_bitrate(ism.tracks_[0]), trov::get_bitrate(ism.tracks_[1]));
  EXPECT_LT(trov::get_bitrate(ism.tracks_[1]), trov::get_bitrate(ism.tracks_[2]));
  EXPECT_EQ(ism.tracks_[5].trak_.tkhd_.track_id_, 2u);

  // Written as a stored manifest, it is well-formed XML and reads back to
  // the same tracks.
  trov::unique_buckets_ptr written =
    trov::output_ism(t.context, ism, trov::ism_output_t::for_storage);
  uint8_t const* bytes = trov::buckets_flatten(written.get());
  std::string const text(reinterpret_cast<char const*>(bytes),
                         buckets_size(written.get()));
  std::string const written_path = media.path("written.ism");
  write_text(written_path, text);
  if(!trov_test::have_program("xmllint"))
    trov_test::note_missing_peer("xmllint is not installed");
  else
    EXPECT_EQ(trov_test::run_command("xmllint --noout '" + written_path + "' 2>&1"), "");

  test_context_t again_context;
  ism_t again(url_of(written_path));
  trov::load_server_manifest_from_url(again_context.context, again);
  ASSERT_EQ(again.tracks_.size(), ism.tracks_.size()) << text;
  EXPECT_EQ(names_of(again), names_of(ism));
  for(std::size_t i = 0; i != ism.tracks_.size(); ++i)
  {
    smil_switch_t const& a = ism.tracks_[i];
    smil_switch_t const& b = again.tracks_[i];
    EXPECT_EQ(b.src, a.src) << i;
    EXPECT_EQ(trov::get_bitrate(b), trov::get_bitrate(a)) << i;
    EXPECT_EQ(b.trak_.mdia_.get_language(), a.trak_.mdia_.get_language()) << i;
    EXPECT_EQ(b.trak_.tkhd_.track_id_, a.trak_.tkhd_.track_id_) << i;
    EXPECT_EQ(trov::get_codecs(b.trak_, trov::playout_format_mpd, 0),
              trov::get_codecs(a.trak_, trov::playout_format_mpd, 0))
      << i;
  }
}

// A manifest with one video and one timed-metadata track; `head` goes into
// its head element.
std::string video_and_metadata(std::string const& head)
{
  return smil_head + "<head>" + head + "</head><body><switch>\n" +
         "<video src=\"v.mp4\" systemBitrate=\"100000\">" + param("trackID", "1") +
         "</video>\n" +
         "<meta src=\"events.mp4\" systemBitrate=\"1000\">" + param("trackID", "1") +
         param("FourCC", "metx") + "</meta>\n</switch></body></smil>\n";
}

TEST(load_server_manifest, filter_keeps_what_it_selects_and_timed_metadata_when_on)
{
  trov_test::temp_dir_t dir;
  std::string const on = dir.file("on.ism");
  std::string const off = dir.file("off.ism");
  write_text(on, video_and_metadata("<meta name=\"timed_metadata\" content=\"true\"/>"));
  write_text(off, video_and_metadata(""));
  struct
  {
    std::string path;
    std::string filter;
    std::vector<std::string> types;
  } const cases[] = {
    {off, "", {"video", "meta"}},
    {off, "type == \"video\"", {"video"}},
    {on, "type == \"video\"", {"video", "meta"}},
    {off, "type == \"audio\"", {}},
    {on, "type == \"audio\"", {"meta"}},
  };
  for(auto const& c : cases)
  {
    test_context_t t;
    t.context.options_->filter = c.filter;
    ism_t ism(url_of(c.path));
    trov::load_server_manifest_from_url(t.context, ism);
    std::vector<std::string> types;
    for(smil_switch_t const& record : ism.tracks_)
      types.push_back(record.type_);
    EXPECT_EQ(types, c.types) << c.path << " " << c.filter;
  }
}

TEST(load_server_manifest, filter_that_fails_keeps_the_tracks)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("p.ism");
  // Audio first: a filter on an audio value selects it, then fails on the
  // video, which has no such value.
  write_text(path, smil_head + "<body><switch>\n" +
                     "<audio src=\"a.mp4\" systemBitrate=\"64000\">" +
                     param("trackID", "1") + param("FourCC", "AACL") +
                     param("SamplingRate", "48000") + param("Channels", "2") +
                     "</audio>\n<video src=\"v.mp4\" systemBitrate=\"100000\">" +
                     param("trackID", "1") + "</video>\n</switch></body></smil>\n");
  struct
  {
    char const* filter;
    char const* text;
  } const cases[] = {
    {"type ==", "type =="},
    {"channels == 2", "channels == 2"},
  };
  for(auto const& c : cases)
  {
    test_context_t t;
    t.context.options_->filter = c.filter;
    ism_t ism(url_of(path));
    trov_test::expect_failure_containing(
      [&] { trov::load_server_manifest_from_url(t.context, ism); }, TROV_400, c.text);
    EXPECT_EQ(ism.tracks_.size(), 2u) << c.filter;
  }
}

TEST(load_server_manifest, media_file_is_its_own_manifest)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  std::string const path = input_media_t::get().path("movie.mp4");
  test_context_t t;
  t.context.options_->filter = "type == \"audio\"";
  ism_t ism(url_of(path));
  trov::load_server_manifest_from_url(t.context, ism);
  ASSERT_EQ(ism.tracks_.size(), 1u);
  EXPECT_EQ(ism.tracks_[0].type_, "audio");
  EXPECT_EQ(ism.tracks_[0].src, url_of(path));
  EXPECT_EQ(trov::get_track_name(ism.tracks_[0]), "audio_eng");
}

TEST(load_server_manifest, request_options_then_the_preset)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  input_media_t const& media = input_media_t::get();
  std::string const plain = media.path("movie.mp4");
  std::string const zave = media.with_brand("movie.mp4", "preset.mp4", 1, "zave");
  trov::url_args_t const args = {
    {"hls_client_manifest_version", "5"},
    {"hls_no_multiplex", "false"},
    {"iss_client_manifest_version", "20"},
    {"no_such_option", "1"},
    {"mpd_profile", "urn:mpeg:dash:profile:isoff-live:2011"},
  };

  // Without the brand the query decides; with it the preset wins.
  struct
  {
    std::string path;
    bool preset;
    uint32_t hls_version;
    bool no_multiplex_and_audio_only;
    uint32_t iss_version;
    trov::mpd_profile_t profile;
    bool progressive_and_timed_metadata;
  } const cases[] = {
    {plain, false, 5, false, 20, trov::mpd_profile_live, false},
    {zave, true, 4, true, 22, trov::mpd_profile_dvb_dash, true},
  };
  for(auto const& c : cases)
  {
    test_context_t t;
    t.context.options_->args = args;
    ism_t ism(url_of(c.path));
    trov::load_server_manifest_from_url(t.context, ism);
    EXPECT_EQ(ism.tracks_.size(), 2u);
    EXPECT_EQ(ism.preset_input_, c.preset);
    EXPECT_EQ(ism.hls_client_manifest_version, c.hls_version);
    EXPECT_EQ(ism.hls_no_multiplex, c.no_multiplex_and_audio_only);
    EXPECT_EQ(ism.hls_no_audio_only, c.no_multiplex_and_audio_only);
    EXPECT_EQ(ism.iss_client_manifest_version, c.iss_version);
    EXPECT_EQ(ism.mpd_profile, c.profile);
    EXPECT_EQ(ism.progressive_playout, c.progressive_and_timed_metadata);
    EXPECT_EQ(ism.timed_metadata, c.progressive_and_timed_metadata);
  }
}

TEST(load_server_manifest, smil_already_in_the_response_is_read_from_there)
{
  trov_test::temp_dir_t dir;
  test_context_t t;
  std::string const text = video_and_metadata("");
  {
    trov::bucket_writer writer(t.context.buckets_, 0);
    writer.write_range(text.begin(), text.end());
  }
  // Nothing is stored under this name: the text comes from the buckets.
  ism_t ism(url_of(dir.file("fetched.ism")));
  trov::load_server_manifest_from_url(t.context, ism);
  EXPECT_EQ(ism.tracks_.size(), 2u);
  EXPECT_TRUE(buckets_empty(t.context.buckets_));
  EXPECT_EQ(ism.tracks_[0].src, url_of(dir.file("v.mp4")));
}

TEST(load_server_manifest, stored_smil_raises_the_last_modified_time)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("p.ism");
  write_text(path, video_and_metadata(""));
  test_context_t t;
  ism_t ism(url_of(path));
  trov::load_server_manifest_from_url(t.context, ism);
  EXPECT_NE(t.context.buckets_->last_modified_, 0u);
  // The file's time in microseconds: within a day of now.
  uint64_t const now_us = static_cast<uint64_t>(std::time(nullptr)) * 1000000;
  EXPECT_LT(t.context.buckets_->last_modified_, now_us + 86400000000ull);
  EXPECT_GT(t.context.buckets_->last_modified_ + 86400000000ull, now_us);
}

TEST(load_server_manifest, inputs_that_fail)
{
  trov_test::temp_dir_t dir;
  std::string const broken = dir.file("broken.ism");
  write_text(broken, smil_head + "<body><switch><video src=\"a.mp4\">");
  std::string const bad_track = dir.file("bad_track.ism");
  write_text(bad_track, smil_head + "<body><switch><video src=\"a.mp4\">" +
                          param("trackID", "x") + "</video></switch></body></smil>");
  struct
  {
    std::string path;
    trov_result code;
    std::string text;
  } const cases[] = {
    {dir.file("missing.ism"), TROV_IO_NO_SUCH_FILE_OR_DIRECTORY, dir.file("missing.ism")},
    {dir.file("missing.mp4"), TROV_IO_NO_SUCH_FILE_OR_DIRECTORY, dir.file("missing.mp4")},
    {broken, TROV_400, " (ism_t::open " + url_of(broken).to_string() + ")"},
    {bad_track, TROV_415, "in trackID"},
  };
  for(auto const& c : cases)
  {
    test_context_t t;
    ism_t ism(url_of(c.path));
    trov_test::expect_failure_containing(
      [&] { trov::load_server_manifest_from_url(t.context, ism); }, c.code, c.text);
  }

  // A media file without the track a manifest asks for adds nothing; the
  // manifest stays empty and says why.
  QUILLON_REQUIRE_INPUT_MEDIA();
  std::string const movie = input_media_t::get().path("movie.mp4");
  test_context_t t;
  ism_t ism(url_of(movie));
  trov::ism_input_t input(trov::smil_attributes_t(url_of(movie)));
  input.track_id_ = 7;
  trov::load_server_manifest(t.context, ism, {input});
  EXPECT_TRUE(ism.tracks_.empty());
  EXPECT_EQ(t.count(trov::log_level_warning, "Input file " + url_of(movie).to_string() +
                                               " has no tracks matching the input filter"),
            1);
}

// Every file a manifest names on this machine is checked when the manifest
// is read, before any of them is opened: a source, a key document, the
// stored client manifest and the database.
TEST(load_server_manifest, local_references_outside_the_tree_are_refused)
{
  trov_test::temp_dir_t dir;
  ::mkdir(dir.file("vod").c_str(), 0755);
  write_text(dir.file("secret.mp4"), "x");
  ASSERT_EQ(::symlink(dir.file("secret.mp4").c_str(), dir.file("vod/link.mp4").c_str()), 0);
  auto manifest = [](std::string const& head, std::string const& src) {
    return smil_head + "<head>" + head + "</head><body><switch>\n<video src=\"" + src +
           "\" systemBitrate=\"100000\">" + param("trackID", "1") +
           "</video>\n</switch></body></smil>\n";
  };
  auto meta = [](char const* name, std::string const& value) {
    return "<meta name=\"" + std::string(name) + "\" content=\"" + value + "\"/>";
  };
  struct
  {
    std::string text;
    std::string refused;
  } const cases[] = {
    {manifest("", "v.mp4"), ""},
    {manifest("", "http://origin/secret.mp4"), ""},
    {manifest(meta("cpix", "keys.cpix"), "v.mp4"), ""},
    {manifest("", "../secret.mp4"), "secret.mp4"},
    {manifest("", dir.file("secret.mp4")), "secret.mp4"},
    {manifest("", "file://" + dir.file("secret.mp4")), "secret.mp4"},
    {manifest("", "link.mp4"), "link.mp4"},
    {manifest(meta("decrypt_cpix", "../keys.cpix"), "v.mp4"), "keys.cpix"},
    {manifest(meta("hls_cpix", "file://" + dir.file("k.cpix")), "v.mp4"), "k.cpix"},
    {manifest(meta("clientManifestRelativePath", "../c.ismc"), "v.mp4"), "c.ismc"},
    {manifest(meta("database_path", dir.file("p.db3")), "v.mp4"), "p.db3"},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.text);
    write_text(dir.file("vod/p.ism"), c.text);
    test_context_t t;
    ism_t ism(url_of(dir.file("vod/p.ism")));
    if(c.refused.empty())
    {
      EXPECT_NO_THROW(trov::load_server_manifest_from_url(t.context, ism));
      continue;
    }
    std::string const text = trov_test::failure_text(
      [&] { trov::load_server_manifest_from_url(t.context, ism); }, TROV_403);
    EXPECT_NE(text.find("Reference outside the manifest's directory: "), std::string::npos)
      << text;
    EXPECT_NE(text.find(c.refused), std::string::npos) << text;
  }
}

// What one request reads of a stored presentation, with the process's
// cache as it is: the manifest's track names, and each record's track as
// its source gives it (bitrate, width).
struct presentation_read_t
{
  std::vector<std::string> names;
  std::vector<uint32_t> bitrates;
  std::vector<uint32_t> widths;

  bool operator==(presentation_read_t const& o) const
  {
    return names == o.names && bitrates == o.bitrates && widths == o.widths;
  }
};

std::ostream& operator<<(std::ostream& os, presentation_read_t const& r)
{
  for(std::size_t i = 0; i != r.names.size(); ++i)
    os << r.names[i] << ' ' << r.bitrates.at(i) << ' ' << r.widths.at(i) << "; ";
  return os;
}

presentation_read_t read_presentation(std::string const& path)
{
  test_context_t t;
  ism_t ism(url_of(path));
  trov::load_server_manifest_from_url(t.context, ism);
  trov::update_smil_switches(t.context, ism);
  presentation_read_t read;
  for(smil_switch_t const& record : ism.tracks_)
  {
    read.names.push_back(trov::get_track_name(record));
    read.bitrates.push_back(
      record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.at(0)->avg_bitrate_);
    read.widths.push_back(record.trak_.tkhd_.width_ >> 16);
  }
  return read;
}

// A manifest changed on disk is read afresh on the next request, whether
// another file was renamed over it or it was rewritten in place with as
// many bytes; unchanged, it comes from the cache.
TEST(load_server_manifest, a_changed_manifest_is_read_afresh)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  fresh_process_cache_t const cache;
  trov_test::temp_dir_t dir;
  dir.write_file("v.mp4", trov_test::read_text_file(input_media_t::get().path("video_100k.mp4")));
  auto const smil = [](std::string const& name) {
    return "<smil><body><switch><video src=\"v.mp4\" trackName=\"" + name +
           "\"/></switch></body></smil>";
  };
  std::string const path = dir.write_file("p.ism", smil("aaaa"));

  EXPECT_EQ(read_presentation(path).names, std::vector<std::string>{"aaaa"});
  uint64_t const hits = process_cache().get_statistics().hits_;
  EXPECT_EQ(read_presentation(path).names, std::vector<std::string>{"aaaa"});
  EXPECT_GT(process_cache().get_statistics().hits_, hits) << "the second read is cached";

  rewrite_in_place(path, smil("bbbb"), 10);
  EXPECT_EQ(read_presentation(path).names, std::vector<std::string>{"bbbb"});
  dir.rename_over("p.ism", smil("cccc"));
  EXPECT_EQ(read_presentation(path).names, std::vector<std::string>{"cccc"});
  EXPECT_EQ(read_presentation(path).names, std::vector<std::string>{"cccc"});
}

// A source replaced behind an unchanged manifest gives its own track on
// the next request: another rendition renamed over it, then one written
// into it in place.
TEST(load_server_manifest, a_changed_source_is_read_afresh)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  input_media_t const& media = input_media_t::get();
  trov_test::temp_dir_t dir;
  std::string const path = dir.write_file(
    "p.ism", "<smil><body><switch><video src=\"v.mp4\"/></switch></body></smil>");
  std::vector<std::string> const renditions = {"video_100k.mp4", "video_400k.mp4",
                                               "video_200k.mp4"};
  // What each rendition gives without the cache.
  std::vector<presentation_read_t> expected;
  {
    fresh_process_cache_t const cache;
    process_cache().set_limits(0, 0);
    for(std::string const& file : renditions)
    {
      dir.write_file("v.mp4", trov_test::read_text_file(media.path(file)));
      expected.push_back(read_presentation(path));
    }
    ASSERT_FALSE(expected[0] == expected[1]) << expected[0];
    ASSERT_FALSE(expected[1] == expected[2]) << expected[1];
  }

  fresh_process_cache_t const cache;
  dir.write_file("v.mp4", trov_test::read_text_file(media.path(renditions[0])));
  EXPECT_EQ(read_presentation(path), expected[0]);
  EXPECT_EQ(read_presentation(path), expected[0]);
  dir.rename_over("v.mp4", trov_test::read_text_file(media.path(renditions[1])));
  EXPECT_EQ(read_presentation(path), expected[1]);
  EXPECT_EQ(read_presentation(path), expected[1]);
  rewrite_in_place(dir.file("v.mp4"), trov_test::read_text_file(media.path(renditions[2])), 20);
  EXPECT_EQ(read_presentation(path), expected[2]);
}

// What one request reads of a presentation's HLS DRM group: its content
// key and its system data as hex ("-" when absent).
std::string read_hls_group(std::string const& path)
{
  test_context_t t;
  ism_t ism(url_of(path));
  trov::load_server_manifest_from_url(t.context, ism);
  auto const group = ism.drm_.groups.find(trov::drm_type_hls);
  if(group == ism.drm_.groups.end())
    return "no group";
  std::string const key =
    group->second.content_key ? trov::uint128_to_hex(*group->second.content_key, trov::encode_lower_case) : "-";
  std::vector<uint8_t> const& data = group->second.drm_specific_data;
  return key + " " + (data.empty() ? "-" : trov_test::hex_of_bytes(data));
}

std::string drm_manifest(std::string const& option, std::string const& value)
{
  return "<smil><head><paramGroup id=\"hls\">"
         "<meta name=\"key_id\" content=\"000102030405060708090a0b0c0d0e0f\"/>"
         "<meta name=\"" + option + "\" content=\"" + value + "\"/>"
         "</paramGroup></head><body><switch><video src=\"v.mp4\"/></switch></body></smil>";
}

// A manifest whose DRM group holds its keys in the document is kept like
// any other (the next read costs no lookup that misses) and read afresh
// when the document changes; one that names a file for a key or for system
// data is read again on every request, so that a changed file gives its
// new bytes at once.
TEST(load_server_manifest, drm_keys_in_the_document_are_kept_and_key_files_read_afresh)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  fresh_process_cache_t const cache;
  trov_test::temp_dir_t dir;
  dir.write_file("v.mp4", trov_test::read_text_file(input_media_t::get().path("video_100k.mp4")));

  std::string const path =
    dir.write_file("inline.ism", drm_manifest("content_key", "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf"));
  EXPECT_EQ(read_hls_group(path), "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf -");
  uint64_t const misses = process_cache().get_statistics().misses_;
  EXPECT_EQ(read_hls_group(path), "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf -");
  EXPECT_EQ(process_cache().get_statistics().misses_, misses) << "the second read is kept";
  rewrite_in_place(path, drm_manifest("content_key", "d0d1d2d3d4d5d6d7d8d9dadbdcdddedf"), 10);
  EXPECT_EQ(read_hls_group(path), "d0d1d2d3d4d5d6d7d8d9dadbdcdddedf -");

  struct file_case_t
  {
    std::string option;
    std::string before, after; // the file's bytes
    std::string read_before, read_after;
  };
  std::vector<file_case_t> const cases = {
    {"content_key", "0123456789abcdef", "fedcba9876543210",
     "30313233343536373839616263646566 -", "66656463626139383736353433323130 -"},
    {"drm_specific_data", "one", "two", "- 6f6e65", "- 74776f"},
  };
  for(file_case_t const& c : cases)
  {
    std::string const file = dir.write_file(c.option + ".bin", c.before);
    std::string const manifest =
      dir.write_file(c.option + ".ism", drm_manifest(c.option, c.option + ".bin"));
    EXPECT_EQ(read_hls_group(manifest), c.read_before) << c.option;
    EXPECT_EQ(read_hls_group(manifest), c.read_before) << c.option;
    rewrite_in_place(file, c.after, 10);
    EXPECT_EQ(read_hls_group(manifest), c.read_after) << c.option;
    dir.rename_over(c.option + ".bin", c.before);
    EXPECT_EQ(read_hls_group(manifest), c.read_before) << c.option;
  }
}

// Many presentations under a small bound: the cache never holds more bytes
// than allowed, the presentations read last are kept and the first ones
// dropped, and every read gives what the files say.
TEST(load_server_manifest, many_presentations_stay_within_the_bound)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  fresh_process_cache_t const cache;
  trov_test::temp_dir_t dir;
  dir.write_file("v.mp4", trov_test::read_text_file(input_media_t::get().path("video_100k.mp4")));
  std::size_t const bound = std::size_t(256) << 10;
  process_cache().set_limits(trov::track_index_cache_t::default_max_entries, bound);
  std::size_t const count = 60;
  std::vector<std::string> paths;
  for(std::size_t i = 0; i != count; ++i)
  {
    std::string const name = "t" + std::to_string(i);
    paths.push_back(dir.write_file(name + ".ism",
                                   "<smil><body><switch><video src=\"v.mp4\" trackName=\"" +
                                     name + "\"/></switch></body></smil>"));
    EXPECT_EQ(read_presentation(paths.back()).names, std::vector<std::string>{name});
    trov::track_index_cache_t::statistics_t const stats = process_cache().get_statistics();
    EXPECT_LE(stats.bytes_, bound) << i;
  }
  EXPECT_GT(process_cache().get_statistics().evictions_, 0u);

  // The last one read is a hit; the first one was dropped long ago.
  uint64_t hits = process_cache().get_statistics().hits_;
  uint64_t misses = process_cache().get_statistics().misses_;
  read_presentation(paths.back());
  EXPECT_GT(process_cache().get_statistics().hits_, hits);
  misses = process_cache().get_statistics().misses_;
  EXPECT_EQ(read_presentation(paths.front()).names, std::vector<std::string>{"t0"});
  EXPECT_GT(process_cache().get_statistics().misses_, misses);
}

} // namespace
