// The master playlist printers: variant and rendition lines (and the own
// one-line forms of both), key tags, the FRAME-RATE text, and the whole
// playlist with its session keys printed once each.

#include "hls/master_playlist.h"

#include "hls/playlist_tags.h"
#include "input/m3u8_reader.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "support/request_context.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace trov;
using namespace trov::hls;

namespace {

// Runs a printer on fresh output buckets and returns the bytes it wrote as one string, so a test
// can compare exact text, including attribute order and newlines. The tests fill the playlist
// structs, often starting from video_variant or audio_rendition and changing a copy, then hand a
// write function to this helper in a lambda. Expected strings are literal, so a change in the
// printers' order or quoting shows up here. The last test sends the printed text on to the
// playlist loader and compares the structs field by field.
std::string printed(std::function<void(bucket_writer&)> const& print)
{
  unique_buckets_ptr buckets = buckets_create();
  {
    // The inner scope ends the writer's life before the buckets are measured, so nothing it does
    // on destruction can come after the size is taken.
    bucket_writer writer(buckets.get(), 0);
    print(writer);
  }
  uint64_t const size = buckets_size(buckets.get());
  // The string gets its full length first because the flatten call receives a bare pointer and no
  // size. When nothing was printed the call is skipped and the result is an empty string.
  std::string text(size, '\0');
  if(size != 0)
    buckets_flatten_to_buffer(buckets.get(), reinterpret_cast<uint8_t*>(&text[0]));
  return text;
}

// A variant with nearly every attribute filled in. Tests that need less clear fields on their
// copy, since zero numbers and empty strings or lists leave most attributes out of the line.
stream_inf_t video_variant()
{
  stream_inf_t s;
  s.bandwidth_ = 1196000;
  s.average_bandwidth_ = 1100000;
  s.codecs_ = {"mp4a.40.2", "avc1.64001F"};
  s.width_ = 1280;
  s.height_ = 720;
  s.frame_rate_ = frac32_t(25, 1);
  // Group ids are printed in quotes, but the empty id here comes out as the bare word in
  // CLOSED-CAPTIONS=NONE.
  s.groups_ = {{"AUDIO", "audio-aacl-128"}, {"CLOSED-CAPTIONS", ""}};
  s.url_ = url_t("movie-audio=128000-video=1000000.m3u8");
  // Printed ahead of the tag as an empty line and "# variants"; a variant with an empty comment
  // gets neither line.
  s.comment_ = "variants";
  return s;
}

// An audio rendition without bandwidth or codecs, which is enough for an EXT-X-MEDIA line;
// rendition_lines adds both to a copy for the longer form.
media_t audio_rendition()
{
  media_t m;
  m.type_ = "AUDIO";
  m.group_id_ = "audio-aacl-128";
  m.language_ = "en";
  m.name_ = "English";
  m.default_ = "YES";
  m.autoselect_ = "YES";
  m.channels_ = "2";
  m.uri_ = url_t("movie-audio_eng=128000.m3u8");
  return m;
}

TEST(master_playlist, frame_rate_text)
{
  struct case_t
  {
    frac32_t rate;
    char const* text;
  };
  // Rates are printed with at most three decimals and no trailing zeros: 30000/1001 is
  // 29.97002..., in thousandths 29970, so "29.97", while 24000/1001 keeps all three digits as
  // "23.976".
  case_t const cases[] = {
    {frac32_t(25, 1), "25"},
    {frac32_t(30000, 1001), "29.97"},
    {frac32_t(24000, 1001), "23.976"},
    {frac32_t(60000, 1001), "59.94"},
    {frac32_t(1, 3), "0.333"},
  };
  for(case_t const& c : cases)
    EXPECT_EQ(format_frame_rate(c.rate), c.text);
  // Thousandths of a frame per second beyond 32 bits.
  trov_test::expect_failure_containing(
    [] { format_frame_rate(frac32_t(4294968, 1)); }, TROV_500,
    "r <= std::numeric_limits<uint32_t>::max()");
}

TEST(master_playlist, variant_lines)
{
  // Sets bandwidth and URL alone, to show that the average bandwidth, resolution, frame rate,
  // groups and comment disappear when left at their defaults.
  stream_inf_t plain;
  plain.bandwidth_ = 64000;
  plain.url_ = url_t("a.m3u8");

  // Starts from the full variant and keeps its frame rate of 25, so the missing FRAME-RATE in the
  // expected line comes from the printer's I-frame form and not from an unset field.
  stream_inf_t iframe = video_variant();
  iframe.i_frame_ = true;
  iframe.comment_.clear();
  iframe.groups_.clear();
  // Zero means not known here, and AVERAGE-BANDWIDTH is left out.
  iframe.average_bandwidth_ = 0;
  iframe.codecs_ = {"avc1.64001F"};
  iframe.video_range_ = "SDR";
  iframe.url_ = url_t("keyframes/movie-video=1000000.m3u8");

  struct case_t
  {
    stream_inf_t stream_inf;
    char const* text;
  };
  case_t const cases[] = {
    {video_variant(),
     "\n# variants\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=1196000,AVERAGE-BANDWIDTH=1100000,"
     "CODECS=\"mp4a.40.2,avc1.64001F\",RESOLUTION=1280x720,FRAME-RATE=25,"
     "AUDIO=\"audio-aacl-128\",CLOSED-CAPTIONS=NONE\n"
     "movie-audio=128000-video=1000000.m3u8\n"},
    // CODECS is always there, even empty.
    {plain, "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"\"\na.m3u8\n"},
    // No FRAME-RATE on I-frame variants; the URI is an attribute.
    {iframe,
     "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1196000,CODECS=\"avc1.64001F\","
     "RESOLUTION=1280x720,VIDEO-RANGE=SDR,"
     "URI=\"keyframes/movie-video=1000000.m3u8\"\n"},
  };
  for(case_t const& c : cases)
  {
    EXPECT_EQ(printed([&](bucket_writer& w) { write_stream_inf(w, c.stream_inf); }),
              c.text);
  }

  // An I-frame variant carries its address only in the URI attribute, so printing one without a
  // URL has to fail with a 500 that names the broken condition.
  iframe.url_ = url_t();
  trov_test::expect_failure_containing(
    [&] { printed([&](bucket_writer& w) { write_stream_inf(w, iframe); }); },
    TROV_500, "!stream_inf.url_.empty()");
}

TEST(master_playlist, rendition_lines)
{
  // Leaves default_ and autoselect_ unset: the expected line has no DEFAULT, yet AUTOSELECT=NO is
  // still written out.
  media_t subtitles;
  subtitles.type_ = "SUBTITLES";
  subtitles.group_id_ = "textstream";
  subtitles.name_ = "Deutsch";
  subtitles.language_ = "de";
  subtitles.forced_ = "YES";
  subtitles.subformat_ = "WebVTT";
  subtitles.uri_ = url_t("movie-textstream_deu=1000.m3u8");

  // Has an INSTREAM-ID and no uri_, so the line ends without a URI attribute.
  media_t captions;
  captions.type_ = "CLOSED-CAPTIONS";
  captions.group_id_ = "cc";
  captions.name_ = "English";
  captions.instream_id_ = "CC1";
  captions.channels_ = "2"; // only AUDIO carries CHANNELS
  captions.characteristics_ =
    "public.accessibility.describes-music-and-sound";

  media_t full = audio_rendition();
  full.bandwidth_ = 136000;
  full.codecs_ = {"mp4a.40.2"};

  // Type, group and name are set on purpose: the expected #KVX-X-STREAM-INF line shows none of
  // them, just bandwidth, URI, codecs, resolution, frame rate and range.
  media_t video;
  video.type_ = "VIDEO";
  video.group_id_ = "video";
  video.name_ = "video";
  video.bandwidth_ = 1000;
  video.codecs_ = {"avc1.64001F"};
  video.width_ = 640;
  video.height_ = 360;
  video.frame_rate_ = frac32_t(30000, 1001);
  video.video_range_ = "PQ";
  video.uri_ = url_t("v.m3u8");

  // The tag stands beside the media because write_media_tag takes it as an argument, and the
  // expected attributes and their order differ between tags.
  struct case_t
  {
    char const* tag;
    media_t media;
    char const* text;
  };
  case_t const cases[] = {
    {"#EXT-X-MEDIA", audio_rendition(),
     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio-aacl-128\",LANGUAGE=\"en\","
     "NAME=\"English\",DEFAULT=YES,AUTOSELECT=YES,CHANNELS=\"2\","
     "URI=\"movie-audio_eng=128000.m3u8\"\n"},
    {"#EXT-X-MEDIA", subtitles,
     "#EXT-X-MEDIA:TYPE=SUBTITLES,SUBFORMAT=WebVTT,GROUP-ID=\"textstream\","
     "LANGUAGE=\"de\",NAME=\"Deutsch\",AUTOSELECT=NO,FORCED=YES,"
     "URI=\"movie-textstream_deu=1000.m3u8\"\n"},
    // DEFAULT=NO and FORCED=NO are left out.
    {"#EXT-X-MEDIA", captions,
     "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"English\","
     "AUTOSELECT=NO,INSTREAM-ID=\"CC1\","
     "CHARACTERISTICS=\"public.accessibility.describes-music-and-sound\"\n"},
    {"#KVX-X-MEDIA", full,
     "#KVX-X-MEDIA:BANDWIDTH=136000,TYPE=AUDIO,GROUP-ID=\"audio-aacl-128\","
     "LANGUAGE=\"en\",NAME=\"English\",DEFAULT=YES,AUTOSELECT=YES,"
     "CHANNELS=\"2\",URI=\"movie-audio_eng=128000.m3u8\","
     "CODECS=\"mp4a.40.2\"\n"},
    {"#KVX-X-STREAM-INF", video,
     "#KVX-X-STREAM-INF:BANDWIDTH=1000,URI=\"v.m3u8\",CODECS=\"avc1.64001F\","
     "RESOLUTION=640x360,FRAME-RATE=29.97,VIDEO-RANGE=PQ\n"},
  };
  for(case_t const& c : cases)
  {
    EXPECT_EQ(printed([&](bucket_writer& w) { write_media_tag(w, c.tag, c.media); }),
              c.text) << c.tag;
  }
}

TEST(master_playlist, key_tag)
{
  hls_signaling_data_t signaling;
  signaling.key_.tag_ = "#EXT-X-SESSION-KEY";
  signaling.key_.method_ = "SAMPLE-AES";
  // Extra attribute values are written as they stand, so the quotes belong to the value and the
  // comma inside them must survive.
  signaling.key_.attributes_ = {{"X-EXTRA", "\"quoted,value\""}};
  signaling.key_.uri_ = url_t("skd://key-1");
  // The high half is printed first, as 32 upper-case hex digits with the leading zero kept.
  signaling.key_.iv_ = uint128_t(0x0123456789abcdefull, 0xfedcba9876543210ull);
  signaling.key_.keyformat_ = "com.apple.streamingkeydelivery";
  // No versions were set, yet KEYFORMATVERSIONS="1" follows the KEYFORMAT. The tag ends without a
  // newline; in a whole playlist each key line does have one.
  EXPECT_EQ(printed([&](bucket_writer& w) { write_key_tag(w, signaling); }),
            "#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,X-EXTRA=\"quoted,value\","
            "URI=\"skd://key-1\",IV=0x0123456789ABCDEFFEDCBA9876543210,"
            "KEYFORMAT=\"com.apple.streamingkeydelivery\",KEYFORMATVERSIONS=\"1\"");
}

// A key read from a playlist prints back as it was read, with every
// version of its KEYFORMATVERSIONS list.
TEST(master_playlist, key_tag_prints_back_as_read)
{
  // "5/1" would catch a list that gets sorted, and 4294967295 is the largest value that fits 32
  // bits.
  for(char const* versions : {"1", "1/2/5", "5/1", "4294967295/0"})
  {
    SCOPED_TRACE(versions);
    // The attributes are in the printer's own order, because the comparison is on exact text.
    std::string const attributes =
      std::string("METHOD=SAMPLE-AES,URI=\"skd://k\",KEYFORMAT=\"com.apple.streamingkeydelivery\","
                  "KEYFORMATVERSIONS=\"") + versions + "\"";
    hls_signaling_data_t signaling;
    signaling.key_ = parse_ext_x_key("#EXT-X-KEY", attributes.data(),
                                     attributes.data() + attributes.size());
    EXPECT_EQ(printed([&](bucket_writer& w) { write_key_tag(w, signaling); }),
              "#EXT-X-KEY:" + attributes);
  }
}

TEST(master_playlist, whole_playlist_prints_each_session_key_once)
{
  trov_test::request_context_t request;
  master_playlist_t playlist{url_t()};
  playlist.version_ = 4;
  playlist.independent_segments_ = true;
  playlist.other_tags_ = {"#EXT-X-START:TIME-OFFSET=0"};

  hls_signaling_data_t key;
  key.key_.tag_ = "#EXT-X-SESSION-KEY";
  key.key_.method_ = "AES-128";
  key.key_.uri_ = url_t("https://keys/k1");
  // All three keys below carry this line, and the expected text has it once, ahead of the key
  // tags.
  key.extra_tags_ = {"#EXT-X-SESSION-DATA:DATA-ID=\"x\",VALUE=\"1\""};
  hls_signaling_data_t other = key;
  other.key_.uri_ = url_t("https://keys/k2");
  // The same key for two tracks, and another key with the same extra line.
  playlist.session_keys_ = {key, key, other};

  // Shares the group id of the first rendition, so both stand under one "# AUDIO groups" heading;
  // its DEFAULT=NO is not printed.
  media_t second = audio_rendition();
  second.name_ = "Deutsch";
  second.language_ = "de";
  second.default_ = "NO";
  second.uri_ = url_t("movie-audio_deu=128000.m3u8");
  media_t subtitles;
  subtitles.type_ = "SUBTITLES";
  subtitles.group_id_ = "textstream";
  subtitles.name_ = "English";
  playlist.medias_ = {audio_rendition(), second, subtitles};

  playlist.stream_infs_ = {video_variant()};
  // Has no comment_, so the "# keyframes" heading in the expected text comes from the playlist
  // writer, unlike "# variants", which is the variant's own comment.
  stream_inf_t iframe;
  iframe.i_frame_ = true;
  iframe.bandwidth_ = 100000;
  iframe.url_ = url_t("keyframes/movie-video=1000000.m3u8");
  playlist.i_frame_stream_infs_ = {iframe};

  std::string const text = printed([&](bucket_writer& w) {
    write_master_playlist(request.context, w, playlist);
  });
  // The order is fixed by the writer, not by the assignments above: other tags, extra key lines,
  // keys, independent segments, renditions by type, variants, I-frame variants. The creator text
  // is taken from the context to avoid a literal.
  EXPECT_EQ(text,
            "#EXTM3U\n"
            "#EXT-X-VERSION:4\n"
            "## Created with " + request.context.created_with_text() + "\n"
            "#EXT-X-START:TIME-OFFSET=0\n"
            "#EXT-X-SESSION-DATA:DATA-ID=\"x\",VALUE=\"1\"\n"
            "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"https://keys/k1\"\n"
            "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"https://keys/k2\"\n"
            "#EXT-X-INDEPENDENT-SEGMENTS\n"
            "\n"
            "# AUDIO groups\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio-aacl-128\",LANGUAGE=\"en\","
            "NAME=\"English\",DEFAULT=YES,AUTOSELECT=YES,CHANNELS=\"2\","
            "URI=\"movie-audio_eng=128000.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio-aacl-128\",LANGUAGE=\"de\","
            "NAME=\"Deutsch\",AUTOSELECT=YES,CHANNELS=\"2\","
            "URI=\"movie-audio_deu=128000.m3u8\"\n"
            "\n"
            "# SUBTITLES groups\n"
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"textstream\",NAME=\"English\","
            "AUTOSELECT=NO\n"
            "\n"
            "# variants\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=1196000,AVERAGE-BANDWIDTH=1100000,"
            "CODECS=\"mp4a.40.2,avc1.64001F\",RESOLUTION=1280x720,FRAME-RATE=25,"
            "AUDIO=\"audio-aacl-128\",CLOSED-CAPTIONS=NONE\n"
            "movie-audio=128000-video=1000000.m3u8\n"
            "\n"
            "# keyframes\n"
            "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=100000,CODECS=\"\","
            "URI=\"keyframes/movie-video=1000000.m3u8\"\n");
}

TEST(master_playlist, playlist_urls)
{
  trov_test::request_context_t request;
  request.set_request("movie.ism", "vbegin=10&vend=70.5");
  ism_t ism{url_t("http://origin/movie.ism")};
  ism.event_id = "42";
  // The base holds what surrounds the file name: the event becomes the directory "events(42)/" and
  // the request's query is kept. make_playlist_url then puts name, "-", track spec and ".m3u8"
  // between them.
  url_t const base = get_playlist_base_url(request.context, ism, url_t());
  EXPECT_EQ(make_playlist_url(base, "movie", "audio=128000").to_string(),
            "events(42)/movie-audio=128000.m3u8?vbegin=10&vend=70.5");
  // Without a name the track spec starts the file name.
  EXPECT_EQ(make_playlist_url(url_t(), "", "audio=128000-video=2000000").to_string(),
            "audio=128000-video=2000000.m3u8");

  // The request still has its query, so its absence from the next URL is due to this flag;
  // clearing the event id removes the directory.
  ism.suppress_query_parameters = true;
  ism.event_id.clear();
  EXPECT_EQ(make_playlist_url(get_playlist_base_url(request.context, ism, url_t()),
                              "movie", "audio=128000-video=2000000")
              .to_string(),
            "movie-audio=128000-video=2000000.m3u8");
}

TEST(master_playlist, reader_reads_back_what_the_writer_prints)
{
  trov_test::request_context_t request;
  master_playlist_t playlist{url_t()};
  playlist.version_ = 4;
  stream_inf_t ntsc = video_variant();
  ntsc.frame_rate_ = frac32_t(30000, 1001);
  ntsc.video_range_ = "PQ";
  ntsc.hdcp_level_ = "TYPE-0";
  ntsc.url_ = url_t("movie-audio=128000-video=2000000.m3u8");
  playlist.stream_infs_ = {video_variant(), ntsc};
  stream_inf_t iframe;
  iframe.i_frame_ = true;
  iframe.bandwidth_ = 100000;
  iframe.codecs_ = {"avc1.64001F"};
  iframe.width_ = 1280;
  iframe.height_ = 720;
  iframe.url_ = url_t("keyframes/movie-video=1000000.m3u8");
  playlist.i_frame_stream_infs_ = {iframe};
  hls_signaling_data_t key;
  key.key_.tag_ = "#EXT-X-SESSION-KEY";
  key.key_.method_ = "SAMPLE-AES";
  key.key_.uri_ = url_t("skd://key-1");
  key.key_.keyformat_ = "com.apple.streamingkeydelivery";
  // Two equal keys go in and one is expected back, since the writer prints a repeated key once.
  playlist.session_keys_ = {key, key};

  std::string const text = printed([&](bucket_writer& w) {
    write_master_playlist(request.context, w, playlist);
  });
  // The loader takes ownership of its input buckets, so the text is written into a new set and
  // moved in.
  unique_buckets_ptr buckets = buckets_create();
  {
    bucket_writer writer(buckets.get(), 0);
    writer.write_string(text);
  }
  url_t const url("http://origin/vod/movie.ism/movie.m3u8");
  master_playlist_t const read =
    load_master_playlist(request.context, url, std::move(buckets));

  // Stops the test on a wrong count, because the loop below indexes both variants.
  ASSERT_EQ(read.stream_infs_.size(), 2u) << text;
  // Frame rates are left out of this loop: the second one does not return as the fraction that was
  // written, so both are checked separately afterwards.
  for(std::size_t i = 0; i != 2; ++i)
  {
    stream_inf_t const& w = playlist.stream_infs_[i];
    stream_inf_t const& r = read.stream_infs_[i];
    EXPECT_EQ(r.bandwidth_, w.bandwidth_);
    EXPECT_EQ(r.average_bandwidth_, w.average_bandwidth_);
    EXPECT_EQ(r.codecs_, w.codecs_);
    EXPECT_EQ(r.width_, w.width_);
    EXPECT_EQ(r.height_, w.height_);
    EXPECT_EQ(r.video_range_, w.video_range_);
    EXPECT_EQ(r.hdcp_level_, w.hdcp_level_);
    // Resolving changes the URL in place, so it is done on a copy of the written one.
    url_t resolved = w.url_;
    resolved.resolve(url);
    EXPECT_EQ(r.url_, resolved);
  }
  // The frame rate as printed: 29.97 reads back as 2997/100.
  EXPECT_EQ(read.stream_infs_[0].frame_rate_, frac32_t(25, 1));
  EXPECT_EQ(read.stream_infs_[1].frame_rate_, frac32_t(2997, 100));
  ASSERT_EQ(read.i_frame_stream_infs_.size(), 1u) << text;
  EXPECT_EQ(read.i_frame_stream_infs_[0].bandwidth_, 100000u);
  EXPECT_EQ(read.i_frame_stream_infs_[0].width_, 1280u);
  ASSERT_EQ(read.session_keys_.size(), 1u) << text;
  EXPECT_EQ(read.session_keys_[0].key_, key.key_);
}

} // namespace
