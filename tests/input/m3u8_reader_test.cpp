// The playlist reader over playlists that ffmpeg writes at test time, the
// examples of RFC 8216, the tags ffmpeg does not write and the own
// "#KVX-X-..." tags; failures name the playlist line.

#include "input/m3u8_reader.h"

#include "support/request_context.h"
#include "support/temp_files.h"
#include "io/output_bucket.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using trov_test::expect_check;
using trov_test::expect_failure_containing;
using trov_test::failure_text;

constexpr char media_url[] = "http://origin/vod/a/playlist.m3u8";
constexpr char master_url[] = "http://origin/vod/master.m3u8";

// Empty text gives a list without a bucket rather than one with an empty bucket, so the tests of
// empty playlists run on a truly empty list. The text is the caller's and outlives the load in
// each helper below.
trov::unique_buckets_ptr buckets_of(std::string const& text)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  if(!text.empty())
    buckets_insert_tail(buckets.get(),
                        bucket_heap_create(text.data(), text.size()));
  return buckets;
}

// Each load gets its own request context, which is gone when the function returns. The tests read
// the result after that, so the loaded playlist must stand on its own. A failure passes through to
// the caller, where the failure tests look for it.
trov::hls::loaded_media_playlist_t media(std::string const& text,
                                         std::string const& url = media_url)
{
  trov_test::request_context_t context;
  return trov::hls::load_media_playlist(context.context, trov::url_t(url),
                                        buckets_of(text));
}

trov::hls::master_playlist_t master(std::string const& text,
                                    std::string const& url = master_url)
{
  trov_test::request_context_t context;
  return trov::hls::load_master_playlist(context.context, trov::url_t(url),
                                         buckets_of(text));
}

// Checks on every use that asking leaves the buckets at their full size, because a caller asks
// first and then passes the same buckets to a loader.
bool is_master(std::string const& text)
{
  trov::unique_buckets_ptr buckets = buckets_of(text);
  bool const answer = trov::hls::is_master_playlist(buckets.get());
  // The test does not consume the text.
  EXPECT_EQ(buckets_size(buckets.get()), text.size());
  return answer;
}

// Binary mode keeps the line endings as they were written. A file that cannot be opened gives an
// empty string, not an error, so a missing playlist shows up in the checks on its content.
std::string read_file(std::string const& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// UINT64_MAX stands for a file that cannot be examined, since 0 is a possible size. The tests
// compare with it to check that a URI read from a playlist names a file that ffmpeg wrote.
uint64_t file_size(std::string const& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size)
                                        : UINT64_MAX;
}

std::vector<std::string> uris_of(trov::hls::media_playlist_t const& playlist)
{
  std::vector<std::string> uris;
  for(auto const& segment : playlist.extinfs_)
    uris.push_back(segment.uri_);
  return uris;
}

// ---------------------------------------------------------------------------
// Playlists written by ffmpeg
// ---------------------------------------------------------------------------

class m3u8_reader_ffmpeg : public ::testing::Test
{
protected:
  // Runs once for the whole suite, because encoding is slow next to parsing. The tests share the
  // files and only read them.
  static void SetUpTestSuite()
  {
    // The shell returns a non-zero status when it finds no ffmpeg. Returning here leaves dir_
    // null, which SetUp takes as the sign to skip.
    if(std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
      return;
    dir_ = std::make_unique<trov_test::temp_dir_t>();
    std::string const d = dir_->path();
    // Three seconds at 25 frames per second with a key frame every 25 frames let ffmpeg cut at
    // each full second. The tests rely on the three one-second segments this gives.
    std::string const video =
      " -f lavfi -i testsrc=size=160x90:rate=25:duration=3"
      " -c:v libx264 -g 25 -f hls -hls_time 1";
    {
      // The block closes both streams, and so flushes them, before ffmpeg starts and reads the
      // files. The key is exactly 16 bytes, the size AES-128 needs.
      std::ofstream key(d + "/key.bin", std::ios::binary);
      key << "0123456789abcdef";
      std::ofstream info(d + "/key.info");
      // ffmpeg reads three lines here: the URI to write into the playlist, the path it loads the
      // key from, and the IV. The query in the first line lets a test check that the arguments of
      // a key URI are split off.
      info << "key.bin?token=abc\n" << d << "/key.bin\n" << iv_hex << "\n";
    }
    std::string const commands[] = {
      // Encrypted, numbered from 7, VOD.
      "ffmpeg -v error -y" + video +
        " -hls_playlist_type vod -start_number 7"
        " -hls_key_info_file " + d + "/key.info"
        " -hls_segment_filename " + d + "/enc%d.ts " + d + "/enc.m3u8",
      // One file with byte ranges and dates.
      "ffmpeg -v error -y" + video +
        " -hls_flags single_file+program_date_time+independent_segments " +
        d + "/single.m3u8",
      // Fragmented MP4 with an initialization segment.
      "ffmpeg -v error -y" + video +
        " -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 " + d +
        "/fmp4.m3u8",
      // A master playlist: two video variants sharing one audio group.
      "ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25:duration=2"
      " -f lavfi -i sine=duration=2 -map 0:v -map 0:v -map 1:a"
      " -c:v libx264 -g 25 -s:v:1 160x90 -b:v:0 300k -b:v:1 100k"
      " -c:a aac -b:a 64k -f hls -hls_time 1"
      " -var_stream_map 'v:0,agroup:aud,name:hi v:1,agroup:aud,name:lo"
      " a:0,agroup:aud,name:audio,language:en,default:yes'"
      " -master_pl_name master.m3u8 " + d + "/out_%v.m3u8",
    };
    // The commands run one after the other and write under different playlist and segment names,
    // so no output replaces another in the shared directory.
    for(auto const& command : commands)
      trov_test::run_command(command);
  }

  // Drops the directory holder after the last test of the suite instead of at program exit.
  static void TearDownTestSuite() { dir_.reset(); }

  // path() dereferences dir_ without a check, so a test body must not run while it is null.
  void SetUp() override
  {
    if(dir_ == nullptr)
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg");
  }

  static std::string path(std::string const& name)
  {
    return dir_->file(name);
  }

  static std::string text(std::string const& name)
  {
    return read_file(path(name));
  }

  // Goes into the key info file and is compared with the IV read back from the playlist, so both
  // ends use one value.
  static constexpr char iv_hex[] = "000102030405060708090a0b0c0d0e0f";
  static std::unique_ptr<trov_test::temp_dir_t> dir_;
};

std::unique_ptr<trov_test::temp_dir_t> m3u8_reader_ffmpeg::dir_;

TEST_F(m3u8_reader_ffmpeg, encrypted_vod_playlist)
{
  std::string const playlist_text = text("enc.m3u8");
  EXPECT_FALSE(is_master(playlist_text));
  auto const loaded = media(playlist_text);
  auto const& p = loaded.playlist_;

  // The start number given to ffmpeg shows up twice: as the media sequence and in the names
  // enc7.ts to enc9.ts.
  EXPECT_EQ(p.media_sequence_, 7u);
  EXPECT_EQ(p.target_duration_, 1u);
  EXPECT_TRUE(p.endlist_);
  EXPECT_EQ(uris_of(p), (std::vector<std::string>{"enc7.ts", "enc8.ts",
                                                  "enc9.ts"}));
  // Durations are in microseconds, so one second is 1000000. A size of 0 means that the segment
  // has no byte range and is the whole file.
  for(auto const& segment : p.extinfs_)
  {
    EXPECT_EQ(segment.duration_, 1000000u) << segment.uri_;
    EXPECT_NE(file_size(path(segment.uri_)), UINT64_MAX) << segment.uri_;
    EXPECT_EQ(segment.size_, 0u);
  }
  // Header lines the reader does not interpret stay, verbatim.
  EXPECT_EQ(p.other_tags_,
            (std::vector<std::string>{"#EXTM3U", "#EXT-X-VERSION:3",
                                      "#EXT-X-PLAYLIST-TYPE:VOD"}));
  // The type is not interpreted: its line is among the verbatim tags above, and the field stays
  // empty.
  EXPECT_TRUE(p.playlist_type_.empty());

  // ffmpeg writes the key once: it belongs to the first segment only.
  ASSERT_EQ(p.extinfs_[0].keys_.size(), 1u);
  EXPECT_TRUE(p.extinfs_[1].keys_.empty());
  EXPECT_TRUE(p.extinfs_[2].keys_.empty());
  auto const& key = p.extinfs_[0].keys_[0];
  EXPECT_TRUE(key.extra_tags_.empty());
  EXPECT_EQ(key.key_.tag_, "#EXT-X-KEY");
  EXPECT_EQ(key.key_.method_, "AES-128");
  // As written, not resolved against the playlist.
  EXPECT_EQ(key.key_.uri_.path_, "key.bin");
  // The query is kept as name and value pairs apart from the path, so "key.bin?token=abc" leaves
  // only "key.bin" in path_.
  EXPECT_EQ(key.key_.uri_.args_,
            (trov::url_args_t{{"token", "abc"}}));
  EXPECT_TRUE(key.key_.uri_.scheme_.empty());
  // The IV is optional, and reading it without a value would be undefined, hence the assertion
  // before the dereference.
  ASSERT_TRUE(key.key_.iv_.has_value());
  EXPECT_EQ(trov::uint128_to_hex(*key.key_.iv_, 1), iv_hex);
  EXPECT_TRUE(key.key_.keyformat_.empty());
  EXPECT_TRUE(key.key_.attributes_.empty());
}

TEST_F(m3u8_reader_ffmpeg, byte_ranges_tile_the_single_file)
{
  std::string const playlist_text = text("single.m3u8");
  // Binding a reference to a member of the temporary keeps the whole loaded result alive until the
  // end of the test.
  auto const& p = media(playlist_text).playlist_;
  EXPECT_TRUE(p.independent_segments_);
  ASSERT_EQ(p.extinfs_.size(), 3u);

  // Holds the end of the previous range. Each segment must start there, and the last end must
  // equal the file size, so the ranges leave no gap, overlap or remainder.
  uint64_t end = 0;
  for(auto const& segment : p.extinfs_)
  {
    EXPECT_EQ(segment.uri_, "single.ts");
    EXPECT_EQ(segment.offset_, end);
    EXPECT_NE(segment.size_, 0u);
    end = segment.offset_ + segment.size_;
  }
  EXPECT_EQ(end, file_size(path("single.ts")));

  // ffmpeg counts each date on from the one before by the duration.
  EXPECT_GT(p.extinfs_[0].program_date_time_, 1600000000000000);
  // Starts at 1 because each date is compared with the one before it. Dates are signed and
  // durations unsigned, so the duration is cast before the comparison.
  for(std::size_t i = 1; i != p.extinfs_.size(); ++i)
    EXPECT_EQ(p.extinfs_[i].program_date_time_ -
                p.extinfs_[i - 1].program_date_time_,
              static_cast<int64_t>(p.extinfs_[i - 1].duration_));

  // Without their offsets the ranges follow each other: same result.
  std::string const lengths_only =
    std::regex_replace(playlist_text, std::regex("(BYTERANGE:[0-9]+)@[0-9]+"),
                       "$1");
  // If the pattern matched nothing, the second load would read the same text and the comparison
  // below would prove nothing.
  ASSERT_NE(lengths_only, playlist_text);
  auto const& q = media(lengths_only).playlist_;
  // The loop indexes both lists by one counter, so their sizes must agree first.
  ASSERT_EQ(q.extinfs_.size(), p.extinfs_.size());
  for(std::size_t i = 0; i != p.extinfs_.size(); ++i)
  {
    EXPECT_EQ(q.extinfs_[i].offset_, p.extinfs_[i].offset_) << i;
    EXPECT_EQ(q.extinfs_[i].size_, p.extinfs_[i].size_) << i;
  }
}

TEST_F(m3u8_reader_ffmpeg, fragmented_mp4_playlist_has_its_map)
{
  auto const& p = media(text("fmp4.m3u8")).playlist_;
  EXPECT_EQ(p.map_.uri_, "init.mp4");
  // The map has no BYTERANGE, and a size of 0 again stands for the whole file.
  EXPECT_EQ(p.map_.size_, 0u);
  EXPECT_NE(file_size(path(p.map_.uri_)), UINT64_MAX);
  ASSERT_EQ(p.extinfs_.size(), 3u);
  for(auto const& segment : p.extinfs_)
    EXPECT_NE(file_size(path(segment.uri_)), UINT64_MAX) << segment.uri_;
}

TEST_F(m3u8_reader_ffmpeg, master_playlist_with_an_audio_group)
{
  std::string const master_text = text("master.m3u8");
  ASSERT_TRUE(is_master(master_text));
  // Passes a base different from the default one, so the resolved URLs below show that the loader
  // uses the URL it is given.
  auto const m = master(master_text, "http://origin/live/master.m3u8");

  // Both variants share one audio group, so the rendition is listed once. The audio output is not
  // counted as a variant either: only two are expected below.
  ASSERT_EQ(m.medias_.size(), 1u);
  auto const& audio = m.medias_[0];
  EXPECT_EQ(audio.type_, "AUDIO");
  EXPECT_EQ(audio.group_id_, "group_aud");
  EXPECT_EQ(audio.language_, "en");
  EXPECT_EQ(audio.default_, "YES");
  EXPECT_EQ(audio.autoselect_, "NO");
  EXPECT_EQ(audio.uri_.to_string(), "http://origin/live/out_audio.m3u8");
  EXPECT_NE(file_size(path("out_audio.m3u8")), UINT64_MAX);

  struct expected_t
  {
    char const* name;
    uint32_t width;
    uint32_t height;
  };
  // The first variant keeps the source size of 320x180; the second is scaled by the -s:v:1 option.
  expected_t const expected[] = {{"out_hi.m3u8", 320, 180},
                                 {"out_lo.m3u8", 160, 90}};
  ASSERT_EQ(m.stream_infs_.size(), 2u);
  for(std::size_t i = 0; i != 2; ++i)
  {
    auto const& v = m.stream_infs_[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_FALSE(v.i_frame_);
    EXPECT_EQ(v.url_.to_string(),
              std::string("http://origin/live/") + expected[i].name);
    // Follows the variant to its own playlist, which shows that the name in the master belongs to
    // a playlist with segments.
    EXPECT_FALSE(media(text(expected[i].name)).playlist_.extinfs_.empty());
    EXPECT_EQ(v.width_, expected[i].width);
    EXPECT_EQ(v.height_, expected[i].height);
    EXPECT_GT(v.bandwidth_, 0u);
    // The quoted CODECS list keeps both codecs.
    ASSERT_EQ(v.codecs_.size(), 2u);
    EXPECT_EQ(v.codecs_[0].compare(0, 5, "avc1."), 0) << v.codecs_[0];
    EXPECT_EQ(v.codecs_[1], "mp4a.40.2");
    // The pair links the variant to its rendition: the attribute name is the media type and the
    // value must equal the GROUP-ID read above.
    EXPECT_EQ(v.groups_,
              (trov::hls::string_pairs_t{{"AUDIO", audio.group_id_}}));
  }
  // Only the order is checked, since the exact bit rates depend on the encoder. The targets are
  // 300k for the first variant and 100k for the second.
  EXPECT_GT(m.stream_infs_[0].bandwidth_, m.stream_infs_[1].bandwidth_);
  EXPECT_TRUE(m.i_frame_stream_infs_.empty());
  EXPECT_TRUE(m.session_keys_.empty());
}

// ---------------------------------------------------------------------------
// RFC 8216 examples
// ---------------------------------------------------------------------------

TEST(m3u8_reader, rfc8216_media_playlists)
{
  auto const simple = media("#EXTM3U\n"
                            "#EXT-X-TARGETDURATION:10\n"
                            "#EXT-X-VERSION:3\n"
                            "#EXTINF:9.009,\n"
                            "http://media.example.com/first.ts\n"
                            "#EXTINF:9.009,\n"
                            "http://media.example.com/second.ts\n"
                            "#EXTINF:3.003,\n"
                            "http://media.example.com/third.ts\n"
                            "#EXT-X-ENDLIST\n")
                        .playlist_;
  EXPECT_EQ(simple.target_duration_, 10u);
  EXPECT_TRUE(simple.endlist_);
  ASSERT_EQ(simple.extinfs_.size(), 3u);
  // Fractions of a second are kept to the microsecond: 9.009 s becomes 9009000.
  EXPECT_EQ(simple.extinfs_[0].duration_, 9009000u);
  EXPECT_EQ(simple.extinfs_[1].duration_, 9009000u);
  EXPECT_EQ(simple.extinfs_[2].duration_, 3003000u);
  // Segment URIs stay as text, and an absolute one is not changed.
  EXPECT_EQ(simple.extinfs_[2].uri_, "http://media.example.com/third.ts");

  auto const live = media("#EXTM3U\n"
                          "#EXT-X-VERSION:3\n"
                          "#EXT-X-TARGETDURATION:8\n"
                          "#EXT-X-MEDIA-SEQUENCE:2680\n"
                          "\n"
                          "#EXTINF:7.975,\n"
                          "https://priv.example.com/fileSequence2680.ts\n"
                          "#EXTINF:7.941,\n"
                          "https://priv.example.com/fileSequence2681.ts\n"
                          "#EXTINF:7.975,\n"
                          "https://priv.example.com/fileSequence2682.ts\n")
                      .playlist_;
  EXPECT_EQ(live.media_sequence_, 2680u);
  // Without EXT-X-ENDLIST the playlist is still open. The blank line in the text has no effect on
  // the segments that follow it.
  EXPECT_FALSE(live.endlist_);
  ASSERT_EQ(live.extinfs_.size(), 3u);
  EXPECT_EQ(live.extinfs_[1].duration_, 7941000u);

  // Keys belong to the segment they precede and are not carried over.
  auto const encrypted =
    media("#EXTM3U\n"
          "#EXT-X-VERSION:3\n"
          "#EXT-X-MEDIA-SEQUENCE:7794\n"
          "#EXT-X-TARGETDURATION:15\n"
          "\n"
          "#EXT-X-KEY:METHOD=AES-128,URI=\"https://priv.example.com/key.php?r=52\"\n"
          "\n"
          "#EXTINF:2.833,\n"
          "http://media.example.com/fileSequence52-A.ts\n"
          "#EXTINF:15.0,\n"
          "http://media.example.com/fileSequence52-B.ts\n"
          "#EXTINF:13.333,\n"
          "http://media.example.com/fileSequence52-C.ts\n"
          "\n"
          "#EXT-X-KEY:METHOD=AES-128,URI=\"https://priv.example.com/key.php?r=53\"\n"
          "\n"
          "#EXTINF:15.0,\n"
          "http://media.example.com/fileSequence53-A.ts\n")
      .playlist_;
  ASSERT_EQ(encrypted.extinfs_.size(), 4u);
  // The two middle segments are encrypted with the first key as well, but the reader records a key
  // only where its line stands. Code that uses the segments has to carry the key forward itself.
  std::size_t const key_counts[] = {1, 0, 0, 1};
  for(std::size_t i = 0; i != 4; ++i)
    EXPECT_EQ(encrypted.extinfs_[i].keys_.size(), key_counts[i]) << i;
  EXPECT_EQ(encrypted.extinfs_[0].keys_[0].key_.uri_.to_string(),
            "https://priv.example.com/key.php?r=52");
  EXPECT_EQ(encrypted.extinfs_[3].keys_[0].key_.uri_.to_string(),
            "https://priv.example.com/key.php?r=53");
  // A missing IV is told apart from an IV of zero: the optional is empty, so a user of the key can
  // see that none was written.
  EXPECT_FALSE(encrypted.extinfs_[3].keys_[0].key_.iv_.has_value());
  EXPECT_EQ(encrypted.extinfs_[1].duration_, 15000000u);
}

TEST(m3u8_reader, rfc8216_master_playlists)
{
  auto const plain = master("#EXTM3U\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=1280000,AVERAGE-BANDWIDTH=1000000\n"
                            "http://example.com/low.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=2560000,AVERAGE-BANDWIDTH=2000000\n"
                            "http://example.com/mid.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=7680000,AVERAGE-BANDWIDTH=6000000\n"
                            "http://example.com/hi.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=65000,CODECS=\"mp4a.40.5\"\n"
                            "http://example.com/audio-only.m3u8\n");
  ASSERT_EQ(plain.stream_infs_.size(), 4u);
  EXPECT_EQ(plain.stream_infs_[1].bandwidth_, 2560000u);
  EXPECT_EQ(plain.stream_infs_[1].average_bandwidth_, 2000000u);
  EXPECT_EQ(plain.stream_infs_[2].url_.to_string(),
            "http://example.com/hi.m3u8");
  // A variant without AVERAGE-BANDWIDTH reads as 0, so 0 means that the value was not given.
  EXPECT_EQ(plain.stream_infs_[3].average_bandwidth_, 0u);
  EXPECT_EQ(plain.stream_infs_[3].codecs_,
            std::vector<std::string>{"mp4a.40.5"});

  auto const with_i_frames =
    master("#EXTM3U\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=1280000\n"
           "low/audio-video.m3u8\n"
           "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=86000,URI=\"low/iframe.m3u8\"\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=2560000\n"
           "mid/audio-video.m3u8\n"
           "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=150000,URI=\"mid/iframe.m3u8\"\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=7680000\n"
           "hi/audio-video.m3u8\n"
           "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=550000,URI=\"hi/iframe.m3u8\"\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=65000,CODECS=\"mp4a.40.5\"\n"
           "audio-only.m3u8\n");
  // The I-frame variants stand between the normal ones but go to a list of their own. They take
  // their URI from an attribute and the normal variants take it from a following line, so the two
  // kinds do not disturb each other.
  ASSERT_EQ(with_i_frames.stream_infs_.size(), 4u);
  EXPECT_EQ(with_i_frames.stream_infs_[0].url_.to_string(),
            "http://origin/vod/low/audio-video.m3u8");
  ASSERT_EQ(with_i_frames.i_frame_stream_infs_.size(), 3u);
  auto const& i_frames = with_i_frames.i_frame_stream_infs_[1];
  EXPECT_TRUE(i_frames.i_frame_);
  EXPECT_EQ(i_frames.bandwidth_, 150000u);
  EXPECT_EQ(i_frames.url_.to_string(), "http://origin/vod/mid/iframe.m3u8");

  auto const alternative_audio =
    master("#EXTM3U\n"
           "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",LANGUAGE=\"en\",NAME=\"English\","
           "DEFAULT=YES,AUTOSELECT=YES,URI=\"main/english-audio.m3u8\"\n"
           "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",LANGUAGE=\"de\",NAME=\"Deutsch\","
           "DEFAULT=NO,AUTOSELECT=YES,URI=\"main/german-audio.m3u8\"\n"
           "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",LANGUAGE=\"en\",NAME=\"Commentary\","
           "DEFAULT=NO,AUTOSELECT=NO,URI=\"commentary/audio-only.m3u8\"\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=1280000,CODECS=\"...\",AUDIO=\"aac\"\n"
           "low/video-only.m3u8\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=2560000,CODECS=\"...\",AUDIO=\"aac\"\n"
           "mid/video-only.m3u8\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=7680000,CODECS=\"...\",AUDIO=\"aac\"\n"
           "hi/video-only.m3u8\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=65000,CODECS=\"mp4a.40.5\",AUDIO=\"aac\"\n"
           "main/english-audio.m3u8\n");
  ASSERT_EQ(alternative_audio.medias_.size(), 3u);
  // The renditions keep the order of the text, so index 1 is the second EXT-X-MEDIA line although
  // all three share one GROUP-ID.
  auto const& german = alternative_audio.medias_[1];
  EXPECT_EQ(german.name_, "Deutsch");
  EXPECT_EQ(german.language_, "de");
  EXPECT_EQ(german.default_, "NO");
  EXPECT_EQ(german.autoselect_, "YES");
  EXPECT_EQ(german.uri_.to_string(),
            "http://origin/vod/main/german-audio.m3u8");
  ASSERT_EQ(alternative_audio.stream_infs_.size(), 4u);
  // The audio-only variant and the English rendition name the same playlist. Both URIs are
  // resolved against the master, so the URLs compare equal and the two can be matched.
  EXPECT_EQ(alternative_audio.stream_infs_[3].url_,
            alternative_audio.medias_[0].uri_);
  EXPECT_EQ(alternative_audio.stream_infs_[0].groups_,
            (trov::hls::string_pairs_t{{"AUDIO", "aac"}}));
}

// ---------------------------------------------------------------------------
// Tags ffmpeg does not write
// ---------------------------------------------------------------------------

TEST(m3u8_reader, master_session_keys_i_frames_captions_and_playready_header)
{
  std::string const header = "<WRMHEADER>x</WRMHEADER>";
  // base64 of the header, split by a space (whitespace is skipped).
  std::string const header_base64 = "PFdSTUhFQURFUj54PC9X Uk1IRUFERVI+";
  auto const m = master(
    "#EXTM3U\n"
    "#EXT-X-INDEPENDENT-SEGMENTS\n"
    "#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"skd://key42\","
    "KEYFORMAT=\"com.apple.streamingkeydelivery\",KEYFORMATVERSIONS=\"1\"\n"
    "#EXT-X-PLAYREADYHEADER:" + header_base64 + "\n"
    "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"English\","
    "INSTREAM-ID=\"CC1\",LANGUAGE=\"en\"\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch\",FORCED=YES,"
    "CHARACTERISTICS=\"public.accessibility.transcribes-spoken-dialog\","
    "URI=\"../text/de.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2000000,AVERAGE-BANDWIDTH=1800000,"
    "RESOLUTION=1280x720,FRAME-RATE=29.970,VIDEO-RANGE=PQ,HDCP-LEVEL=TYPE-0,"
    "CODECS=\"hvc1.2.4.L123.B0,ec-3\",SUBTITLES=\"subs\",CLOSED-CAPTIONS=NONE\n"
    "\n"
    "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,CODECS=\"hvc1.2.4.L123.B0\","
    "RESOLUTION=1280x720,URI=\"iframes/720.m3u8\"\n"
    "# a comment\n");
  EXPECT_TRUE(m.independent_segments_);

  ASSERT_EQ(m.session_keys_.size(), 1u);
  auto const& key = m.session_keys_[0].key_;
  EXPECT_EQ(key.tag_, "#EXT-X-SESSION-KEY");
  EXPECT_EQ(key.method_, "SAMPLE-AES");
  // A URI with its own scheme is left as it is and not joined to the master's URL.
  EXPECT_EQ(key.uri_.to_string(), "skd://key42");
  EXPECT_EQ(key.keyformat_, "com.apple.streamingkeydelivery");
  EXPECT_EQ(key.keyformatversions_, std::vector<uint32_t>{1});

  // The decoded header is a sequence of bytes, so it is turned into a string for the comparison.
  // The blank in the base64 text has to be skipped for the two to match.
  EXPECT_EQ(std::string(m.playready_header_.begin(), m.playready_header_.end()),
            header);

  ASSERT_EQ(m.medias_.size(), 2u);
  EXPECT_EQ(m.medias_[0].type_, "CLOSED-CAPTIONS");
  EXPECT_EQ(m.medias_[0].instream_id_, "CC1");
  // A rendition without a URI keeps an empty one. It is not resolved to the master's own URL,
  // unlike a variant without a URI line.
  EXPECT_TRUE(m.medias_[0].uri_.empty());
  EXPECT_EQ(m.medias_[1].forced_, "YES");
  EXPECT_EQ(m.medias_[1].characteristics_,
            "public.accessibility.transcribes-spoken-dialog");
  // The ".." removes the "vod" directory of the base: /vod/ and ../text/de.m3u8 give
  // /text/de.m3u8.
  EXPECT_EQ(m.medias_[1].uri_.to_string(), "http://origin/text/de.m3u8");

  // No URI line follows the tag: the variant is the playlist's own URL.
  ASSERT_EQ(m.stream_infs_.size(), 1u);
  auto const& v = m.stream_infs_[0];
  // The I-frame tag that follows has a URI, but that belongs to its own entry and is not taken for
  // this variant.
  EXPECT_EQ(v.url_.to_string(), master_url);
  EXPECT_EQ(v.average_bandwidth_, 1800000u);
  EXPECT_EQ(v.frame_rate_, trov::frac32_t(2997, 100));
  EXPECT_EQ(v.video_range_, "PQ");
  EXPECT_EQ(v.hdcp_level_, "TYPE-0");
  EXPECT_EQ(v.codecs_,
            (std::vector<std::string>{"hvc1.2.4.L123.B0", "ec-3"}));
  // The unquoted NONE is kept as an entry with an empty group id, so a variant that states it has
  // no captions differs from one that does not mention them.
  EXPECT_EQ(v.groups_,
            (trov::hls::string_pairs_t{{"SUBTITLES", "subs"},
                                       {"CLOSED-CAPTIONS", ""}}));

  ASSERT_EQ(m.i_frame_stream_infs_.size(), 1u);
  EXPECT_EQ(m.i_frame_stream_infs_[0].url_.to_string(),
            "http://origin/vod/iframes/720.m3u8");
  // In a master, neither the #EXTM3U line nor the comment is kept, whereas a media playlist keeps
  // #EXTM3U among its verbatim tags.
  EXPECT_TRUE(m.other_tags_.empty());
}

TEST(m3u8_reader, stream_inf_on_the_last_line_points_at_the_master_itself)
{
  // The two texts differ only in the final line break, so the end of the text must complete the
  // tag line just as a line break does.
  for(char const* text : {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n",
                          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1"})
  {
    auto const m = master(text);
    ASSERT_EQ(m.stream_infs_.size(), 1u);
    EXPECT_EQ(m.stream_infs_[0].url_.to_string(), master_url);
  }
}

TEST(m3u8_reader, media_playlist_tags)
{
  // Tags collect in one pending record until a URI line closes it as a segment. The text puts tags
  // before and after EXTINF, and ends with an EXTINF and a key that no URI follows. CRLF line ends
  // check that the CR does not stay in the values.
  auto const loaded = media(
    "#EXTM3U\r\n"
    "#EXT-X-TARGETDURATION:6\r\n"
    "#EXT-X-I-FRAMES-ONLY\r\n"
    "#EXT-X-DATERANGE:ID=\"splice-6FFFFFF0\",START-DATE=\"2014-03-05T11:15:00Z\","
    "PLANNED-DURATION=59.993,SCTE35-OUT=0xFC002F0000000000FF000014056FFFFFF000E0"
    "11622DCAFF000052636200000000000A0008029896F50000008700000000\r\n"
    "#EXT-X-MAP:URI=\"main.mp4\",BYTERANGE=\"720@0\"\r\n"
    "#EXT-X-PROGRAM-DATE-TIME:2014-03-05T12:15:00.5+0100\r\n"
    "#X-IRDETO-KEY:METHOD=AES-128,URI=\"irdeto://k\",X-EXTRA=\"a,b\",X-N=7\r\n"
    "#EXTINF:6,\r\n"
    "#EXT-X-BYTERANGE:1000\r\n"
    "main.mp4\r\n"
    "#EXT-X-DISCONTINUITY\r\n"
    "#ext-x-gap\r\n"
    "#EXT-X-GAP\r\n"
    "#ID3-EQUIV-TDTG:2014-03-05T11:15:06Z\r\n"
    "#EXTINF:6.0,title, with comma\r\n"
    "#EXT-X-BYTERANGE:500\r\n"
    "main.mp4\r\n"
    "#EXTINF:4,\r\n"
    "#EXT-X-BYTERANGE:10@5000\r\n"
    "#EXTINF:5,\r\n"
    "last.mp4\r\n"
    "#EXTINF:6,\r\n"
    "#EXT-X-KEY:METHOD=NONE\r\n"
    "#EXT-X-ENDLIST\r\n");
  auto const& p = loaded.playlist_;
  EXPECT_TRUE(p.i_frames_only_);
  EXPECT_TRUE(p.endlist_);
  EXPECT_EQ(p.map_.uri_, "main.mp4");
  // The quoted range 720@0 is size, then offset: 720 bytes from the start of main.mp4.
  EXPECT_EQ(p.map_.size_, 720u);
  EXPECT_EQ(p.map_.offset_, 0u);

  // Four URI-less or complete records follow one another in the text, but only the three URI lines
  // make segments.
  ASSERT_EQ(p.extinfs_.size(), 3u);
  auto const& first = p.extinfs_[0];
  EXPECT_EQ(first.duration_, 6000000u);
  // The first range gives no offset and has no segment before it, so it starts at 0.
  EXPECT_EQ(first.offset_, 0u);
  EXPECT_EQ(first.size_, 1000u);
  // The date is in microseconds since 1970 in UTC. 12:15:00.5 at +0100 is 11:15:00.5 UTC, so the
  // zone is subtracted and the half second is kept.
  EXPECT_EQ(first.program_date_time_, 1394018100500000);
  ASSERT_EQ(first.keys_.size(), 1u);
  auto const& irdeto = first.keys_[0].key_;
  EXPECT_EQ(irdeto.tag_, "#X-IRDETO-KEY");
  EXPECT_EQ(irdeto.method_, "AES-128");
  // Attributes it does not interpret keep their quotes.
  EXPECT_EQ(irdeto.attributes_,
            (trov::hls::string_pairs_t{{"X-EXTRA", "\"a,b\""}, {"X-N", "7"}}));
  EXPECT_FALSE(first.gap_);

  auto const& second = p.extinfs_[1];
  EXPECT_EQ(second.duration_, 6000000u);
  // The range gives only its length, so it starts where the previous one ended: 0 + 1000 = 1000.
  EXPECT_EQ(second.offset_, 1000u);
  EXPECT_EQ(second.size_, 500u);
  // Set by the upper-case tag; the lower-case line before it is not recognised and is found among
  // the verbatim tags below.
  EXPECT_TRUE(second.gap_);
  EXPECT_TRUE(second.discontinuity_);
  EXPECT_FALSE(first.discontinuity_);
  // This date comes from the ID3-EQUIV-TDTG line, which fills the same field as
  // EXT-X-PROGRAM-DATE-TIME. It is 5.5 seconds after the first date although the first segment
  // lasts 6, so it is read and not calculated.
  EXPECT_EQ(second.program_date_time_, 1394018106000000);
  EXPECT_TRUE(second.keys_.empty());

  // The later EXTINF and BYTERANGE of one record win.
  auto const& third = p.extinfs_[2];
  EXPECT_EQ(third.uri_, "last.mp4");
  // Only a URI line closes a record, so EXTINF:4 and EXTINF:5 belong to the same one and 5
  // replaces 4. The range read between them stays: 10 bytes at 5000.
  EXPECT_EQ(third.duration_, 5000000u);
  EXPECT_EQ(third.offset_, 5000u);
  EXPECT_EQ(third.size_, 10u);
  // A segment without a date line has -1. The reader does not count on from the date and duration
  // of the segment before.
  EXPECT_EQ(third.program_date_time_, -1);

  // Unknown, lower-case and unread tags stay at playlist level, verbatim
  // (CR dropped); the key after the last URI is lost with its record; the
  // discontinuity went to its segment.
  EXPECT_EQ(p.other_tags_,
            (std::vector<std::string>{
              "#EXTM3U",
              "#EXT-X-DATERANGE:ID=\"splice-6FFFFFF0\",START-DATE=\"2014-03-05"
              "T11:15:00Z\",PLANNED-DURATION=59.993,SCTE35-OUT=0xFC002F000000"
              "0000FF000014056FFFFFF000E011622DCAFF000052636200000000000A0008"
              "029896F50000008700000000",
              "#ext-x-gap"}));
  // The date range line was kept verbatim, so the parsed list stays empty.
  EXPECT_TRUE(p.dateranges_.empty());
}

TEST(m3u8_reader, own_tags_describe_variant_and_renditions)
{
  auto const loaded = media(
    "#EXTM3U\n"
    "#KVX-X-MEDIA:BANDWIDTH=132000,AVERAGE-BANDWIDTH=128000,TYPE=AUDIO,"
    "GROUP-ID=\"audio-aacl-128\",LANGUAGE=\"en\",NAME=\"English\",AUTOSELECT=YES,"
    "CHANNELS=\"2\",URI=\"audio.m3u8\",CODECS=\"mp4a.40.2\"\n"
    "#KVX-X-STREAM-INF:BANDWIDTH=1196000,AVERAGE-BANDWIDTH=1100000,"
    "CODECS=\"mp4a.40.2,avc1.64001F\",RESOLUTION=1280x720,FRAME-RATE=23.976,"
    "VIDEO-RANGE=SDR,AUDIO=\"audio-aacl-128\",CLOSED-CAPTIONS=NONE,"
    "URI=\"video.m3u8\"\n"
    "#KVX-X-I-FRAME-STREAM-INF:BANDWIDTH=88000,CODECS=\"avc1.64001F\","
    "RESOLUTION=1280x720,URI=\"keyframes/video.m3u8\"\n"
    "#KVX-X-TIMESTAMP-MAP:MPEGTS=900000,LOCAL=1970-01-01T00:00:00Z\n"
    "#KVX-X-TIMESTAMP-MAP:MPEGTS=1800000,LOCAL=2026-01-01T01:30:00.25+0130\n"
    "#EXTINF:2,\n"
    "s.ts\n");
  // These lines describe the variant and its renditions inside a media playlist, so the loader
  // returns them beside playlist_ and not as segments.
  ASSERT_EQ(loaded.medias_.size(), 1u);
  auto const& audio = loaded.medias_[0];
  EXPECT_EQ(audio.bandwidth_, 132000u);
  EXPECT_EQ(audio.average_bandwidth_, 128000u);
  EXPECT_EQ(audio.group_id_, "audio-aacl-128");
  EXPECT_EQ(audio.channels_, "2");
  EXPECT_EQ(audio.autoselect_, "YES");
  // The line has no DEFAULT attribute, and the field then reads "NO" rather than being empty.
  EXPECT_EQ(audio.default_, "NO");
  EXPECT_EQ(audio.codecs_, std::vector<std::string>{"mp4a.40.2"});
  EXPECT_EQ(audio.uri_.to_string(), "audio.m3u8");

  ASSERT_EQ(loaded.stream_infs_.size(), 1u);
  auto const& v = loaded.stream_infs_[0];
  EXPECT_FALSE(v.i_frame_);
  EXPECT_EQ(v.bandwidth_, 1196000u);
  // Same reduction as for a master playlist: 23.976 becomes 2997/125.
  EXPECT_EQ(v.frame_rate_.x_, 2997u);
  EXPECT_EQ(v.frame_rate_.y_, 125u);
  EXPECT_EQ(v.width_, 1280u);
  EXPECT_EQ(v.codecs_.size(), 2u);
  // Not resolved: a media playlist's own tags keep the text.
  EXPECT_EQ(v.url_.to_string(), "video.m3u8");

  ASSERT_EQ(loaded.i_frame_stream_infs_.size(), 1u);
  // Both kinds of variant share one type, so this flag tells them apart once they are out of their
  // lists.
  EXPECT_TRUE(loaded.i_frame_stream_infs_[0].i_frame_);
  EXPECT_EQ(loaded.i_frame_stream_infs_[0].url_.to_string(),
            "keyframes/video.m3u8");

  // The later map replaces the earlier one.
  EXPECT_EQ(loaded.playlist_.timestamp_map_.mpegts_, 1800000u);
  // The zone is subtracted here too: 01:30:00.25 at +0130 is midnight UTC plus 250000
  // microseconds.
  EXPECT_EQ(loaded.playlist_.timestamp_map_.local_, 1767225600250000);

  auto const mpegts_only =
    media("#KVX-X-TIMESTAMP-MAP:MPEGTS=900000,LOCAL=2026-01-01T00:00:00Z\n"
          "#KVX-X-TIMESTAMP-MAP:MPEGTS=10\n");
  EXPECT_EQ(mpegts_only.playlist_.timestamp_map_.mpegts_, 10u);
  // A later map replaces the earlier one as a whole. The first line's LOCAL is not carried over,
  // and -1 marks it as absent.
  EXPECT_EQ(mpegts_only.playlist_.timestamp_map_.local_, -1);
}

TEST(m3u8_reader, edge_texts)
{
  // Empty text: an empty playlist.
  auto const empty = media("");
  EXPECT_TRUE(empty.playlist_.extinfs_.empty());
  EXPECT_TRUE(empty.playlist_.other_tags_.empty());
  // The playlist carries its URL even when there was no text to read.
  EXPECT_EQ(empty.playlist_.url_.to_string(), media_url);

  // An EXTINF without a URI line adds no segment.
  EXPECT_TRUE(media("#EXTM3U\n#EXTINF:5,\n#EXT-X-ENDLIST\n")
                .playlist_.extinfs_.empty());

  // A byte-order mark does not turn the first tag into a segment.
  auto const bom = media("\xEF\xBB\xBF#EXTM3U\n#EXTINF:1,\na.ts\n");
  // The three bytes EF BB BF come before '#'. Were they kept, the line would not begin like a tag
  // and would be read as a URI.
  ASSERT_EQ(bom.playlist_.extinfs_.size(), 1u);
  EXPECT_EQ(bom.playlist_.other_tags_, std::vector<std::string>{"#EXTM3U"});

  // A segment URI is kept exactly, blanks included.
  auto const blanks = media("#EXTINF:1,\n a b.ts \n");
  ASSERT_EQ(blanks.playlist_.extinfs_.size(), 1u);
  EXPECT_EQ(blanks.playlist_.extinfs_[0].uri_, " a b.ts ");
}

TEST(m3u8_reader, tells_master_from_media_playlists)
{
  struct row_t
  {
    char const* text;
    bool master;
  };
  // A bare CR ends a line too. The tag must start its line in upper case, an I-frame variant alone
  // does not make a master, and a variant tag that comes after EXT-X-MEDIA-SEQUENCE does not
  // either.
  row_t const rows[] = {
    {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", true},
    {"#EXTM3U\r\r#EXT-X-STREAM-INF:BANDWIDTH=1\rv.m3u8", true},
    {"#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", false},
    {"#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"i.m3u8\"\n", false},
    {"#EXTM3U\n#EXTINF:1,\na.ts\n", false},
    {" #EXT-X-STREAM-INF:BANDWIDTH=1\n", false},
    {"#ext-x-stream-inf:BANDWIDTH=1\n", false},
    {"", false},
  };
  for(auto const& row : rows)
    EXPECT_EQ(is_master(row.text), row.master) << row.text;
  // No buckets at all give the same answer as empty text, so a caller may ask before it has a
  // body.
  EXPECT_FALSE(trov::hls::is_master_playlist(nullptr));
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST(m3u8_reader, malformed_lines_fail_naming_the_line)
{
  struct row_t
  {
    char const* text;
    trov_result code;
    char const* part;
  };
  row_t const rows[] = {
    {"#EXTM3U\n\n#EXT-X-KEY:METHOD=AES-128, \n", TROV_415,
     "Playlist line 3: parsing failed 'separator != last'"},
    {"#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\n", TROV_415,
     "Playlist line 2: parsing failed 'stripped_value_end != last'"},
    {"#EXT-X-KEY:METHOD=AES-128,IV=0x000102030405060708090a0b0c0d0e0\n",
     TROV_415, "Playlist line 1: parsing failed 'stripped_value_size == 34'"},
    {"#EXT-X-KEY:METHOD=AES-128,IV=0x000102030405060708090a0b0c0d0e0z\n",
     TROV_415, "Playlist line 1: "},
    {"#EXT-X-KEY:METHOD=AES-128,KEYFORMATVERSIONS=\"1/x\"\n", TROV_415,
     "Invalid character conversion"},
    {"#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"720\"\n", TROV_415,
     "(BYTERANGE misses @)"},
    {"#EXTM3U\n#EXTINF:\na.ts\n", TROV_PARSE_ERROR,
     "Playlist line 2: missing time specifier"},
    {"#EXT-X-MEDIA-SEQUENCE:12a\n", TROV_415, "Invalid character conversion"},
    {"#EXT-X-TARGETDURATION:4294967296\n", TROV_415,
     "Positive integer overflow"},
    {"#EXT-X-BYTERANGE:1@x\n", TROV_415, "Invalid character conversion"},
    {"#EXT-X-BYTERANGE:4294967295@18446744073709551615\na.ts\n"
     "#EXT-X-BYTERANGE:1\nb.ts\n",
     TROV_415, "Playlist line 3: parsing failed 'offset >= done.back().offset_'"},
    {"#EXT-X-PROGRAM-DATE-TIME:yesterday\n", TROV_415, "Playlist line 1: "},
    {"#KVX-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1280*720\n", TROV_415,
     "(Invalid RESOLUTION)"},
    {"#KVX-X-MEDIA:TYPE=AUDIO,URI=\"%zz\"\n", TROV_415,
     "Invalid escape sequence"},
    {"#EXTINF:1,\n\xff.ts\n", TROV_415, "Playlist line 2: "},
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.text);
    // The error code is checked by the helper and the message here. The code differs for an EXTINF
    // without a duration, which gives TROV_PARSE_ERROR instead of TROV_415.
    std::string const text =
      failure_text([&] { media(row.text); }, row.code);
    EXPECT_NE(text.find(row.part), std::string::npos) << text;
  }
}

TEST(m3u8_reader, master_playlist_failures)
{
  // Text that is no master fails with TROV_500, while a malformed line gives TROV_415. The loader
  // takes the kind of playlist as a precondition, so ask is_master_playlist before calling it.
  expect_check([] { master("#EXTM3U\n#EXTINF:1,\na.ts\n"); }, TROV_500,
               "is_master_playlist(buckets.get())",
               "trov::hls::load_master_playlist");
  expect_check([] { master(""); }, TROV_500,
               "is_master_playlist(buckets.get())",
               "trov::hls::load_master_playlist");
  expect_failure_containing(
    [] {
      master("#EXTM3U\n#EXT-X-PLAYREADYHEADER:ab!c\n"
             "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
    },
    TROV_415, "Playlist line 2: Invalid base64 character");
  // The line named is the one with the URI, not the tag line that it belongs to.
  expect_failure_containing(
    [] { master("#EXT-X-STREAM-INF:BANDWIDTH=1\nv%.m3u8\n"); }, TROV_415,
    "Playlist line 2: Invalid escape sequence");
  expect_failure_containing(
    [] { master("#EXT-X-STREAM-INF:BANDWIDTH=x\nv.m3u8\n"); }, TROV_415,
    "Playlist line 1: Invalid character conversion");
}

TEST(m3u8_reader, parse_ext_x_key_reads_one_key_line)
{
  // The text is what follows the colon of a key line; the tag name is passed on its own, so one
  // function serves each kind of key tag. The semicolon and comma inside the quoted data URI must
  // not end the value.
  std::string const text =
    "METHOD=SAMPLE-AES-CTR,KEYFORMAT=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\","
    "KEYFORMATVERSIONS=\"1\",URI=\"data:text/plain;base64,AAAA\","
    "IV=0X000000000000000000000000000000FF,X-A=\"1\",X-A=2";
  auto const key = trov::hls::parse_ext_x_key(
    "#EXT-X-SESSION-KEY", text.data(), text.data() + text.size());
  EXPECT_EQ(key.tag_, "#EXT-X-SESSION-KEY");
  EXPECT_EQ(key.method_, "SAMPLE-AES-CTR");
  EXPECT_EQ(key.keyformat_, "urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed");
  EXPECT_EQ(key.keyformatversions_, std::vector<uint32_t>{1});
  EXPECT_TRUE(key.uri_.is_data());
  ASSERT_TRUE(key.iv_.has_value());
  // 30 zeros and FF leave the high half at 0 and 255 in the low half.
  EXPECT_EQ(*key.iv_, trov::uint128_t(0, 0xff));
  // Attributes it does not interpret are appended each time.
  EXPECT_EQ(key.attributes_,
            (trov::hls::string_pairs_t{{"X-A", "\"1\""}, {"X-A", "2"}}));
}

// ---------------------------------------------------------------------------
// Playlists of other packagers

// KEYFORMATVERSIONS lists every version of the key format that the key
// serves (that the key prints back as it was read is the key tag writer's
// test).
TEST(m3u8_reader, keyformatversions_are_a_list_of_versions)
{
  struct row_t
  {
    char const* versions;
    std::vector<uint32_t> read;
  };
  // The versions keep the order of the text, so 5/1 is not sorted. The last row holds both ends of
  // the 32-bit range.
  row_t const rows[] = {
    {"1", {1}},
    {"1/2/5", {1, 2, 5}},
    {"5/1", {5, 1}},
    {"4294967295/0", {4294967295u, 0}},
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.versions);
    std::string const attributes =
      std::string("METHOD=SAMPLE-AES,URI=\"skd://k\",KEYFORMAT=\"com.apple.streamingkeydelivery\","
                  "KEYFORMATVERSIONS=\"") + row.versions + "\"";
    // The function gets bare pointers into the string, so the string must live until the call
    // returns.
    auto const key = trov::hls::parse_ext_x_key("#EXT-X-KEY", attributes.data(),
                                                attributes.data() + attributes.size());
    EXPECT_EQ(key.keyformatversions_, row.read);
  }
  // Unquoted, as some packagers write it, in a media playlist.
  auto const loaded =
    media("#EXT-X-KEY:METHOD=SAMPLE-AES,KEYFORMATVERSIONS=1/2\n#EXTINF:4,\na.ts\n");
  ASSERT_EQ(loaded.playlist_.extinfs_.size(), 1u);
  ASSERT_EQ(loaded.playlist_.extinfs_[0].keys_.size(), 1u);
  EXPECT_EQ(loaded.playlist_.extinfs_[0].keys_[0].key_.keyformatversions_,
            (std::vector<uint32_t>{1, 2}));

  // Every piece must be a version.
  for(char const* bad : {"", "/", "1/", "/1", "1//2", "1/x", " 1/2", "1/4294967296", "1,2"})
  {
    SCOPED_TRACE(bad);
    std::string const text =
      std::string("#EXT-X-KEY:METHOD=AES-128,KEYFORMATVERSIONS=\"") + bad + "\"\n";
    std::string const what = failure_text([&] { media(text); }, TROV_415);
    EXPECT_NE(what.find("Playlist line 1: "), std::string::npos) << what;
  }
}

// The URI of a variant is the first line after its tag that is neither
// blank nor a tag or comment; tags in between are still read.
TEST(m3u8_reader, variant_uri_is_the_next_uri_line)
{
  std::string const base = "http://origin/vod/";
  struct row_t
  {
    char const* name;
    std::string text;
    std::vector<std::string> urls;
    std::size_t medias;
  };
  // Where one variant tag follows another, the first is closed without a URI and gets the master's
  // URL, and the later URI line goes to the second. Once a variant has its URI, a further URI line
  // is ignored.
  row_t const rows[] = {
    {"next line", "#EXT-X-STREAM-INF:BANDWIDTH=1\nv1.m3u8\n", {base + "v1.m3u8"}, 0},
    {"blank lines and CRLF", "#EXT-X-STREAM-INF:BANDWIDTH=1\r\n\r\n\nv1.m3u8\r\n",
     {base + "v1.m3u8"}, 0},
    {"comments", "#EXT-X-STREAM-INF:BANDWIDTH=1\n# made by a packager\n##\nv1.m3u8\n",
     {base + "v1.m3u8"}, 0},
    {"a tag between is read",
     "#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"n\"\n"
     "v1.m3u8\n",
     {base + "v1.m3u8"}, 1},
    {"a variant without URI before the next variant",
     "#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-STREAM-INF:BANDWIDTH=2\n\nv2.m3u8\n",
     {master_url, base + "v2.m3u8"}, 0},
    {"a second URI line is no variant's",
     "#EXT-X-STREAM-INF:BANDWIDTH=1\nv1.m3u8\nstray.m3u8\n"
     "#EXT-X-STREAM-INF:BANDWIDTH=2\n# c\nhttp://cdn/v2.m3u8",
     {base + "v1.m3u8", "http://cdn/v2.m3u8"}, 0},
    {"only a comment before the end", "#EXT-X-STREAM-INF:BANDWIDTH=1\n# none\n\n",
     {master_url}, 0},
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    // The header is added here so that the rows show only the lines that matter to them.
    auto const m = master("#EXTM3U\n" + row.text);
    std::vector<std::string> urls;
    for(std::size_t i = 0; i != m.stream_infs_.size(); ++i)
    {
      urls.push_back(m.stream_infs_[i].url_.to_string());
      // The rows number their variants from 1 by BANDWIDTH, so this check shows that each URL was
      // stored with its own tag and that the order was kept.
      EXPECT_EQ(m.stream_infs_[i].bandwidth_, i + 1);
    }
    EXPECT_EQ(urls, row.urls);
    EXPECT_EQ(m.medias_.size(), row.medias);
  }
}

// EXT-X-DISCONTINUITY marks the segment that follows it.
TEST(m3u8_reader, discontinuity_marks_the_next_segment)
{
  struct row_t
  {
    char const* name;
    char const* text;
    std::vector<bool> discontinuities;
    std::vector<std::string> other_tags;
  };
  // The rows leave out #EXTM3U, which would otherwise appear among the verbatim tags of every one
  // of them.
  row_t const rows[] = {
    {"between segments",
     "#EXTINF:4,\na.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:4,\nb.ts\n#EXTINF:4,\nc.ts\n",
     {false, true, false}, {}},
    {"before the first segment, after its EXTINF", "#EXTINF:4,\n#EXT-X-DISCONTINUITY\na.ts\n",
     {true}, {}},
    {"twice is once", "#EXT-X-DISCONTINUITY\n#EXT-X-DISCONTINUITY\n#EXTINF:4,\na.ts\n", {true},
     {}},
    {"after the last segment it is lost", "#EXTINF:4,\na.ts\n#EXT-X-DISCONTINUITY\n", {false},
     {}},
    {"the sequence tag stays verbatim",
     "#EXT-X-DISCONTINUITY-SEQUENCE:3\n#EXTINF:4,\na.ts\n", {false},
     {"#EXT-X-DISCONTINUITY-SEQUENCE:3"}},
    {"lower case is no tag of ours", "#ext-x-discontinuity\n#EXTINF:4,\na.ts\n", {false},
     {"#ext-x-discontinuity"}},
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    auto const loaded = media(row.text);
    // One flag for each segment, so comparing the lists checks the number of segments as well as
    // which of them are marked. {false, true, false} means that the mark did not carry over to the
    // third.
    std::vector<bool> discontinuities;
    for(auto const& segment : loaded.playlist_.extinfs_)
      discontinuities.push_back(segment.discontinuity_);
    EXPECT_EQ(discontinuities, row.discontinuities);
    // A recognised discontinuity line must not be kept verbatim as well, or code that writes both
    // the flag and these tags would print it twice.
    EXPECT_EQ(loaded.playlist_.other_tags_, row.other_tags);
  }
}

} // namespace
