// The EXT-X-MEDIA attributes of a track: codecs, display size, frame rate,
// channels and video range of ffmpeg-made files against what mp4box.js and
// ffprobe read from the same files; names, languages, groups and
// characteristics of hand-made track records.

#include "hls/hls_attributes.h"

#include "core/mp4_read.h"
#include "manifest/track_records_fixture.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "hls/hls_test_media.h"
#include "mp4/scheme_id.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <string>

namespace {

using trov::hls::media_t;
using trov_test::make_record;
using trov_test::ptree;
using trov_test::track_t;

// ---------------------------------------------------------------------------
// ffmpeg-made tracks

// The files of the shared set, by name.
char const* const media_names[] = {"avc_sdr", "hevc_pq", "hevc_hlg",
                                   "aac_stereo", "ac3_51", "eac3_stereo"};

// Gives the codec string of the first track that the mp4box_codecs.mjs script reports for `path`.
// The caller compares it with create_media's own string, so the two must come from separate
// parsers. Throws when the npm package is missing, which the test avoids by asking
// mp4box_unavailable_reason first.
std::string mp4box_codec(std::string const& path)
{
  std::string const dir = trov_test::mp4box_tool_dir();
  // Opening package.json is only a test of presence; nothing is read from it.
  std::ifstream installed(dir + "/node_modules/mp4box/package.json");
  if(!installed)
    throw std::runtime_error("the mp4box npm package is not installed in " + dir +
                             " (run scripts/setup-node-tools)");
  // The script's output becomes the value of a "tracks" member, so that the result is one object
  // whose list can be fetched by name.
  ptree const tracks = trov_test::parse_json(
    "{\"tracks\":" +
    trov_test::run_command("node '" + dir + "/mp4box_codecs.mjs' '" + path + "'") + "}");
  // The elements of a JSON array have no names in a property tree, so the first one is reached by
  // position.
  return tracks.get_child("tracks").begin()->second.get<std::string>("codec");
}

// Case and leading zeros of hexadecimal fields do not matter to players.
std::string lower(std::string text)
{
  // The cast to unsigned char matters: std::tolower is undefined for a negative value other than
  // EOF, which a plain char above 0x7f can be.
  for(char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// RFC 8216bis VIDEO-RANGE by ffprobe's name of the transfer function.
std::map<std::string, std::string> const video_range_by_transfer = {
  {"bt709", "SDR"}, {"smpte2084", "PQ"}, {"arib-std-b67", "HLG"}};

// Runs its test once for each name in media_names. The parameter is the key under which
// hls_media_t gives out both the file's path and the track record read from it, so the peers and
// the module look at the same file.
class hls_attributes_media : public ::testing::TestWithParam<char const*>
{
protected:
  void SetUp() override
  {
    // Tested here and not in the body, because the body's first lines already need the generated
    // file and ffprobe.
    if(!trov_test::hls_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }

  std::string path() const { return trov_test::hls_media_t::get().path(GetParam()); }
};

// Builds the media entry from the file's record and checks it in two stages: against ffprobe's
// first stream, with a branch for video and one for audio, then its codec string against
// mp4box.js. The second stage can drop out without losing the first.
TEST_P(hls_attributes_media, values_agree_with_ffprobe_and_mp4box)
{
  trov::smil_switch_t const record = trov_test::hls_media_t::get().record(GetParam());
  media_t const media = trov::hls::create_media(record);
  ptree const stream = trov_test::ffprobe_streams(trov_test::ffprobe(path())).at(0);
  std::string const codec_type = stream.get<std::string>("codec_type");

  EXPECT_EQ(media.autoselect_, "YES");
  if(codec_type == "video")
  {
    EXPECT_EQ(media.type_, "VIDEO");
    // Display size: the coded size scaled by the sample aspect ratio.
    uint32_t width = stream.get<uint32_t>("width");
    uint32_t const height = stream.get<uint32_t>("height");
    // Without a stated ratio the pixels count as square, and 1:1 leaves the width as it is.
    std::string const sar = stream.get<std::string>("sample_aspect_ratio", "1:1");
    uint32_t const sar_x = std::stoul(sar.substr(0, sar.find(':')));
    uint32_t const sar_y = std::stoul(sar.substr(sar.find(':') + 1));
    // The product comes before the division because these are integers: a width of 720 at 16:15
    // gives 11520 / 15 = 768, while 16 / 15 taken first would be 1 and leave 720.
    width = width * sar_x / sar_y;
    EXPECT_EQ(media.width_, width);
    EXPECT_EQ(media.height_, height);

    // The frame rate, when the codec configuration states one, is ffprobe's.
    if(media.frame_rate_.x_ != 0)
    {
      // ffprobe writes the rate as a fraction, such as 30000/1001. Both halves are kept as
      // integers so that no rounding enters the comparison.
      std::string const rate = stream.get<std::string>("r_frame_rate");
      trov::frac32_t const theirs(std::stoul(rate.substr(0, rate.find('/'))),
                                  std::stoul(rate.substr(rate.find('/') + 1)));
      EXPECT_EQ(media.frame_rate_, theirs) << rate;
    }
    else
    {
      // Every video file of the set has to yield a rate, so a zero numerator fails the test. The
      // failure is not fatal, and the checks below still run.
      ADD_FAILURE() << "no frame rate from the codec configuration of " << GetParam();
    }

    // at() throws for a transfer name that the table lacks, so a file with an unexpected transfer
    // fails here and is not compared with an empty range.
    EXPECT_EQ(media.video_range_,
              video_range_by_transfer.at(stream.get<std::string>("color_transfer")));
    EXPECT_TRUE(media.channels_.empty());
  }
  else
  {
    // Whatever is not video is taken as audio, which holds as long as media_names lists only these
    // two kinds.
    EXPECT_EQ(media.type_, "AUDIO");
    EXPECT_EQ(media.channels_, std::to_string(stream.get<uint32_t>("channels")));
    EXPECT_EQ(media.width_, 0u);
    EXPECT_TRUE(media.video_range_.empty());
  }

  // Asked only after the ffprobe checks, so a machine without mp4box.js still runs those and
  // leaves out just the codec comparison. An empty reason means that the tool can be used.
  std::string const reason = trov_test::mp4box_unavailable_reason();
  if(!reason.empty())
  {
    trov_test::note_missing_peer(reason);
    return;
  }
  // Has to be an ASSERT: the next line indexes the first element, which an empty list does not
  // have.
  ASSERT_EQ(media.codecs_.size(), 1u);
  EXPECT_EQ(lower(media.codecs_[0]), lower(mp4box_codec(path())));
}

// The file name becomes the last part of the test's name, so names in media_names must be unique
// and hold only letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(files, hls_attributes_media, ::testing::ValuesIn(media_names),
                         [](auto const& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------
// Hand-made records

void add_kind(trov::smil_switch_t& record, trov::scheme_id_value_pair_t const& kind)
{
  record.trak_.udta_.kinds_.insert(kind);
}

// Handlers that HLS has no rendition type for, here "meta" and "data", give an empty string and no
// error.
TEST(hls_attributes, media_type_by_handler)
{
  struct row_t
  {
    char const* handler;
    char const* type;
  };
  row_t const rows[] = {{"sbtl", "CLOSED-CAPTIONS"}, {"soun", "AUDIO"}, {"subt", "SUBTITLES"},
                        {"text", "SUBTITLES"},       {"vide", "VIDEO"}, {"meta", ""},
                        {"data", ""}};
  for(row_t const& row : rows)
  {
    trov::trak_t const trak(0, trov_test::code_of(row.handler));
    EXPECT_EQ(trov::hls::get_media_type(trak), row.type) << row.handler;
  }
}

// An audio or video group id is built from the kind, the sample entry code and the bitrate in
// whole kilobits, cut and not rounded: 96999 gives 96. The code mp4a is spelled aacl, while the
// other codes stand unchanged. A non-empty extra_text replaces the whole id, bitrate included.
TEST(hls_attributes, group_ids)
{
  struct row_t
  {
    track_t track;
    char const* group_text;
    char const* group_id;
  };
  row_t const rows[] = {
    {{"soun", "en", "mp4a", "", 128000}, "", "audio-aacl-128"},
    {{"soun", "en", "ec-3", "", 96999}, "", "audio-ec-3-96"},
    {{"vide", "und", "avc1", "", 2000000}, "", "video-avc1-2000"},
    {{"vide", "und", "hvc1", "", 1500000}, "", "video-hvc1-1500"},
    // Text tracks have no bitrate in their group.
    {{"text", "en", "wvtt", "", 1000}, "", "textstream"},
    {{"soun", "en", "mp4a", "", 128000}, "audio-main", "audio-main"},
  };
  for(row_t const& row : rows)
  {
    trov::smil_switch_t record = make_record(row.track);
    record.extra_text = row.group_text;
    EXPECT_EQ(trov::hls::get_group_id(record), row.group_id) << row.track.code;
  }
}

// The name starts from the language's English name and gets the role, the region tag or
// describes-video in parentheses. A description replaces all of that, the role suffix too. With
// "und" the language is empty and the track's own name is used. Characteristics follow the role or
// kind separately: caption and easyreader have one, commentary has none.
TEST(hls_attributes, names_and_languages)
{
  struct row_t
  {
    char const* label;
    track_t track;
    char const* description;
    bool describes_video;
    char const* language;
    char const* name;
    char const* characteristics;
  };
  row_t const rows[] = {
    {"language name", {"soun", "en", "mp4a"}, "", false, "en", "English", ""},
    {"three-letter code", {"soun", "fra", "mp4a"}, "", false, "fr", "French", ""},
    {"role", {"soun", "en", "mp4a", "", 0, "http://a/b.mp4", "", "commentary"}, "", false,
     "en", "English (commentary)", ""},
    {"described", {"soun", "en", "mp4a"}, "", true, "en", "English (describes-video)",
     "public.accessibility.describes-video"},
    {"description wins", {"soun", "en", "mp4a", "", 0, "http://a/b.mp4", "", "commentary"},
     "Director", false, "en", "Director", ""},
    {"region", {"soun", "en-GB", "mp4a"}, "", false, "en-GB", "English (en-GB)", ""},
    {"undetermined", {"soun", "und", "mp4a", "narration"}, "", false, "", "narration", ""},
    {"caption role", {"text", "de", "wvtt", "", 0, "http://a/b.mp4", "", "caption"}, "",
     false, "de", "German (caption)", "public.accessibility.describes-music-and-sound"},
    {"easy reader", {"subt", "sv", "stpp", "", 0, "http://a/b.mp4", "", "easyreader"}, "",
     false, "sv", "Swedish (easyreader)", "public.easy-to-read"},
  };
  for(row_t const& row : rows)
  {
    trov::smil_switch_t record = make_record(row.track);
    record.description = row.description;
    // The kind has to be in the record before create_media runs, since both the name suffix and
    // the characteristics derive from it.
    if(row.describes_video)
      add_kind(record, trov::audio_purpose_cs_2007_1);
    media_t const media = trov::hls::create_media(record);
    EXPECT_EQ(media.language_, row.language) << row.label;
    EXPECT_EQ(media.name_, row.name) << row.label;
    EXPECT_EQ(media.characteristics_, row.characteristics) << row.label;
  }
}

TEST(hls_attributes, every_audio_description_kind_describes_video)
{
  for(trov::scheme_id_value_pair_t const& kind :
      {trov::audio_purpose_cs_2007_1, trov::audio_purpose_cs_2007_2, trov::html_kind_main_desc})
  {
    // A new record each time round, so that each kind has to produce the characteristic by itself.
    trov::smil_switch_t record = make_record({"soun", "en", "mp4a"});
    add_kind(record, kind);
    EXPECT_EQ(trov::hls::get_characteristics(record.trak_),
              "public.accessibility.describes-video")
      << kind.scheme_id_uri;
  }
  // Only audio describes video.
  trov::smil_switch_t video = make_record({"vide", "en", "avc1"});
  add_kind(video, trov::audio_purpose_cs_2007_1);
  EXPECT_EQ(trov::hls::get_characteristics(video.trak_), "");
}

// A forced-subtitle role turns forced_ to "YES", and a text track without it says "NO" and not an
// empty string. Closed captions are carried inside the video, so they are named by an instream id
// and list no codecs.
TEST(hls_attributes, subtitle_and_caption_attributes)
{
  trov::smil_switch_t forced =
    make_record({"subt", "en", "stpp", "", 0, "http://a/b.mp4", "", "forced-subtitle"});
  media_t const forced_media = trov::hls::create_media(forced);
  EXPECT_EQ(forced_media.type_, "SUBTITLES");
  EXPECT_EQ(forced_media.forced_, "YES");
  EXPECT_EQ(trov::hls::create_media(make_record({"text", "en", "wvtt"})).forced_, "NO");

  media_t const captions = trov::hls::create_media(make_record({"sbtl", "en", "c608"}));
  EXPECT_EQ(captions.type_, "CLOSED-CAPTIONS");
  EXPECT_EQ(captions.instream_id_, "CC1");
  EXPECT_TRUE(captions.codecs_.empty());
  EXPECT_EQ(captions.default_, "NO");
}

// A dec3 payload: one independent substream of 2/0 E-AC-3 at 48 kHz, no
// dependent substreams, then flag_ec3_extension_type_a and the complexity
// index.
std::vector<uint8_t> dec3(bool joc, uint8_t complexity)
{
  // The complexity index is appended only with `joc`: dec3(true, 16) has seven bytes, and
  // dec3(false, 0) ends after these five.
  std::vector<uint8_t> bytes = {0x0c, 0x00, 0x20, 0x04, 0x00};
  if(joc)
  {
    bytes.push_back(0x01);
    bytes.push_back(complexity);
  }
  return bytes;
}

TEST(hls_attributes, channels)
{
  trov::smil_switch_t record = make_record({"soun", "en", "ec-3"});
  // A reference into the record, so each payload assigned below is what the next get_channels call
  // parses.
  auto& entry = *record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.front();
  entry.codec_config_ = dec3(true, 16);
  EXPECT_EQ(trov::hls::get_channels(record.trak_), "16/JOC");
  entry.codec_config_ = dec3(false, 0);
  EXPECT_EQ(trov::hls::get_channels(record.trak_), "2");

  // A dec3 with more than one independent substream is refused.
  entry.codec_config_ = {0x0c, 0x01, 0x20, 0x04, 0x00};
  // The payload differs from dec3(false, 0) in its second byte only, so the refusal can be put
  // down to that change.
  EXPECT_EQ(trov_test::thrown_by([&] { trov::hls::get_channels(record.trak_); }).get_result(),
            TROV_415);

  EXPECT_EQ(trov::hls::get_channels(make_record({"soun", "en", "mp4a"}).trak_), "2");

  // Calling this for a track that is not audio is a caller's error, reported as a failed check.
  // The condition's text and the function's name are compared too, so rewording the check in
  // get_channels means changing these strings.
  trov_test::expect_check(
    [] { trov::hls::get_channels(make_record({"vide", "en", "avc1"}).trak_); }, TROV_500,
    "trak.mdia_.hdlr_.handler_type_ == fourcc::soun", "trov::hls::get_channels");
}

TEST(hls_attributes, video_range_of_entries_without_transfer)
{
  // No colour information: Dolby Vision entries are PQ, others say nothing.
  struct row_t
  {
    char const* code;
    uint32_t transfer;
    char const* range;
  };
  // A recognised transfer decides before the entry code does: dvh1 with 18 is HLG, and only with 2
  // or 0 do the Dolby Vision codes fall back to PQ. A transfer with no matching range, such as 4,
  // gives an empty string.
  row_t const rows[] = {{"hvc1", 2, ""}, {"dvh1", 2, "PQ"}, {"dvhe", 0, "PQ"},
                        {"avc1", 1, "SDR"}, {"avc1", 6, "SDR"}, {"hvc1", 14, "SDR"},
                        {"hvc1", 16, "PQ"}, {"dvh1", 18, "HLG"}, {"avc1", 4, ""}};
  for(row_t const& row : rows)
  {
    trov::smil_switch_t record = make_record({"vide", "und", row.code});
    // colr_ is reached through the video entry type. The cast to a reference throws std::bad_cast
    // if make_record built another type for the code, so a wrong fixture cannot pass unnoticed.
    auto& entry = dynamic_cast<trov::video_sample_entry_t&>(
      *record.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.front());
    entry.colr_.transfer_characteristics_ = row.transfer;
    EXPECT_EQ(trov::hls::get_video_range(record.trak_), row.range)
      << row.code << " " << row.transfer;
  }
  trov_test::expect_check(
    [] { trov::hls::get_video_range(make_record({"soun", "en", "mp4a"}).trak_); }, TROV_500,
    "trak.mdia_.hdlr_.handler_type_ == fourcc::vide", "trov::hls::get_video_range");
}

} // namespace
