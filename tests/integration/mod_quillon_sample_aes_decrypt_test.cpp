// HLS with SAMPLE-AES (and AES-128) from the module, decrypted by ffmpeg,
// which implements both: a stored presentation (two H.264 renditions and
// AAC, made by ffmpeg, 8 s in 2-second groups of pictures) behind server
// manifests with an hls key group as the documentation shows, with and
// without `key_iv`, and the same presentation in the clear. Every key tag
// names the IV its segments use, or none, and then the segments use the
// media sequence number (RFC 8216), so that ffmpeg, which fetches the key
// itself, gets exactly the frames of the clear presentation:
// - AES-128: of every media playlist, whole;
// - SAMPLE-AES: the audio of every media playlist, whole (variants and
//   audio renditions, in transport streams and as packed audio), and the
//   video segment by segment (see decrypted_segment), slices that
//   carry emulation prevention among them;
// - slices whose escapes fall in every region of the pattern (the
//   documentation's movie and a denser one), the video segment by segment
//   through ffmpeg and whole in hls.js;
// - the IV a key tag names with `key_iv` is made as the documentation says;
// - a publishing point's sliding window numbers its segments the same way.

#include "live_test_util.h"
#include "module_suite.h"
#include "one_child_live_suite.h"
#include "module_test_util.h"
#include "player_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

using trov_test::decoded_frames;
using trov_test::decoded_hashes;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::stream_frames_t;

char const key_id_hex[] = "102030405060708090A0B0C0D0E0F001";
char const content_key_hex[] = "3C4D5E6F708192A3B4C5D6E7F8091A2B";
char const key_iv_hex[] = "F00DF00DF00DF00D0123456789ABCDEF";

// How the audio reaches the player.
struct layout_t
{
  char const* name;
  char const* query;
};
layout_t const layouts[] = {
  {"audio in each variant's transport stream", ""},
  {"audio as a packed-audio rendition",
   "?hls_no_multiplex=true&hls_client_manifest_version=4"},
  {"audio as a transport-stream rendition",
   "?hls_no_multiplex=true&hls_no_elementary=true&hls_client_manifest_version=4"},
};

// A protected presentation: its manifest's name, the METHOD of its key
// tags and whether they name an IV.
struct protection_t
{
  char const* name;
  char const* method;
  bool names_iv;
};
protection_t const protections[] = {
  {"sample_aes", "SAMPLE-AES", false},
  {"sample_aes_iv", "SAMPLE-AES", true},
  {"aes", "AES-128", false},
  {"aes_iv", "AES-128", true},
};

// The head of a protected manifest: SAMPLE-AES or AES-128 (`playout`)
// with the hls key group, whose key file `httpd` serves, and `more` in it.
std::string protected_head(trov_test::httpd_fixture_t& httpd, std::string const& playout,
                           std::string const& more)
{
  return "<meta name=\"hls_playout\" content=\"" + playout + "\"/>"
         "<paramGroup id=\"hls\">"
         "<meta name=\"key_id\" content=\"" + std::string(key_id_hex) + "\"/>"
         "<meta name=\"content_key\" content=\"" + content_key_hex + "\"/>"
         "<meta name=\"license_server_url\" content=\"" +
         httpd.url("/keys/k1.key") + "\"/>" + more + "</paramGroup>";
}

// One segment of a media playlist: its URI, its media sequence number and
// the key tag in force for it.
struct segment_t
{
  std::string uri;
  uint64_t sequence;
  std::string key_tag;
};

std::vector<segment_t> segments_of(std::string const& playlist)
{
  std::vector<segment_t> segments;
  uint64_t sequence = 0;
  std::string key_tag;
  for(std::string const& line : trov_test::lines_of(playlist))
  {
    if(line.rfind("#EXT-X-MEDIA-SEQUENCE:", 0) == 0)
      sequence = std::stoull(line.substr(22));
    else if(line.rfind("#EXT-X-KEY:", 0) == 0)
      key_tag = line;
    else if(!line.empty() && line[0] != '#')
      segments.push_back({line, sequence++, key_tag});
  }
  return segments;
}

// Every segment of a media playlist has a key tag with the presentation's
// METHOD and the key's URI, and an IV exactly when the presentation names
// one.
void expect_key_tags(std::vector<segment_t> const& segments, protection_t const& protection)
{
  ASSERT_GE(segments.size(), 3u);
  for(segment_t const& segment : segments)
  {
    std::string const& tag = segment.key_tag;
    EXPECT_NE(tag.find(std::string("METHOD=") + protection.method + ","), std::string::npos)
      << segment.uri << ": " << tag;
    EXPECT_NE(tag.find("URI=\""), std::string::npos) << tag;
    EXPECT_EQ(std::regex_search(tag, std::regex(",IV=0x[0-9A-Fa-f]{32}")), protection.names_iv)
      << tag;
  }
}

// The key tag of a segment with the IV it stands for written out: a tag
// without one stands for the media sequence number as a 128-bit
// big-endian number (RFC 8216).
std::string key_tag_with_iv(segment_t const& segment)
{
  if(segment.key_tag.find(",IV=") != std::string::npos)
    return segment.key_tag;
  char iv[64];
  std::snprintf(iv, sizeof iv, ",IV=0x%016x%016llx", 0u,
                static_cast<unsigned long long>(segment.sequence));
  return segment.key_tag + iv;
}

// One stream ("v:0", "a:0") of one SAMPLE-AES segment as ffmpeg decrypts
// it. ffmpeg takes the IV of the segment it is reading when its parser
// hands over a picture or an AC-3 frame, and its H.264 and AC-3 parsers hand
// over the last one of a segment only once they have read into the next
// segment (or not at all at the end): so the segment is played twice under
// its own key tag, from a playlist that `httpd` serves, and the frames of
// the first time are those of the segment.
std::vector<std::string> decrypted_segment(trov_test::httpd_fixture_t& httpd,
                                           std::string const& url, segment_t const& segment,
                                           std::string const& stream, std::size_t frames)
{
  std::string const entry = "#EXTINF:2,\n" + url + "\n";
  static int made = 0;
  std::string const path = "checks/segment" + std::to_string(++made) + ".m3u8";
  httpd.write_document(path, "#EXTM3U\n#EXT-X-VERSION:5\n#EXT-X-TARGETDURATION:4\n"
                             "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(segment.sequence) +
                               "\n" + key_tag_with_iv(segment) + "\n" + entry +
                               "#EXT-X-DISCONTINUITY\n" + entry + "#EXT-X-ENDLIST\n");
  std::vector<std::string> decoded = decoded_hashes(httpd.url("/" + path), stream);
  decoded.resize(std::min(decoded.size(), frames));
  return decoded;
}

std::string folder_of(std::string const& url)
{
  return url.substr(0, url.rfind('/') + 1);
}

// What ffmpeg decodes of a clear media playlist: the audio of the whole
// playlist, the video segment by segment. Its name says which it has.
struct clear_playlist_t
{
  std::vector<std::string> audio;
  std::vector<std::vector<std::string>> video;
};

clear_playlist_t decode_clear(std::string const& url)
{
  clear_playlist_t clear;
  if(url.find("audio=") != std::string::npos)
    clear.audio = decoded_hashes(url, "a:0", "-allowed_extensions ALL");
  if(url.find("video=") == std::string::npos)
    return clear;
  http_answer_t const media = http_request(url);
  for(segment_t const& segment : segments_of(media.body))
    clear.video.push_back(decoded_hashes(folder_of(url) + segment.uri, "v:0"));
  return clear;
}

std::string frame_counts(stream_frames_t const& frames)
{
  std::string text;
  for(auto const& stream : frames)
    text += " stream " + std::to_string(stream.first) + ": " +
            std::to_string(stream.second.size()) + " frames";
  return text;
}

// Where the emulation-prevention bytes of a movie's slices fall in the
// SAMPLE-AES pattern, which is laid over a slice as it is stored, escapes
// included: in the 32 clear bytes that lead it, in an encrypted block (16
// bytes, then up to 144 clear ones, while more than 16 remain) or in the
// clear bytes after one.
struct escape_regions_t
{
  std::size_t leader = 0;
  std::size_t encrypted = 0;
  std::size_t clear = 0;
};

// The emulation-prevention bytes of one slice as stored, by region.
void count_escapes(uint8_t const* first, uint8_t const* last, escape_regions_t& regions)
{
  std::size_t const size = static_cast<std::size_t>(last - first);
  int zeros = 0;
  for(std::size_t at = 0; at != size; ++at)
  {
    if(first[at] != 3 || zeros != 2)
    {
      zeros = first[at] == 0 ? zeros + 1 : 0;
      continue;
    }
    zeros = 0;
    std::size_t const block = at < 32 ? 0 : at - (at - 32) % 160;
    if(at < 32)
      ++regions.leader;
    else if(at - block < 16 && size - block > 16)
      ++regions.encrypted;
    else
      ++regions.clear;
  }
}

// The regions of the escapes in every slice of a movie's video, as ffmpeg
// writes it out in Annex B form.
escape_regions_t escape_regions_of(trov_test::temp_folder_t& folder, std::string const& movie)
{
  std::string const annexb = folder.path() + "/escapes.h264";
  std::string output;
  EXPECT_TRUE(trov_test::run_capturing("ffmpeg -nostdin -v error -y -i '" + movie +
                                         "' -map 0:v -c copy -bsf:v h264_mp4toannexb"
                                         " -f h264 '" + annexb + "'",
                                       output))
    << output;
  std::vector<uint8_t> const bytes = trov_test::read_bytes(annexb);
  // Start codes (00 00 01) never occur inside an escaped unit.
  std::vector<std::size_t> starts;
  for(std::size_t i = 0; i + 3 <= bytes.size(); ++i)
    if(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)
      starts.push_back(i + 3);
  escape_regions_t regions;
  for(std::size_t k = 0; k != starts.size(); ++k)
  {
    uint8_t const* first = bytes.data() + starts[k];
    uint8_t const* last = k + 1 != starts.size() ? bytes.data() + starts[k + 1] - 3
                                                 : bytes.data() + bytes.size();
    while(last != first && last[-1] == 0)
      --last;
    uint32_t const type = first != last ? *first & 0x1F : 0;
    if((type == 1 || type == 5) && last - first >= 49)
      count_escapes(first, last, regions);
  }
  return regions;
}

// The numbers of the frames in which two decodings differ, and which one
// has more.
std::string differing_frames(std::vector<std::string> const& got,
                             std::vector<std::string> const& want)
{
  std::string text;
  std::size_t count = 0;
  for(std::size_t i = 0; i != std::min(got.size(), want.size()); ++i)
  {
    if(got[i] != want[i])
      text += (count++ == 0 ? "" : ", ") + std::to_string(i);
  }
  if(got.size() != want.size())
    text += " (" + std::to_string(got.size()) + " frames, not " + std::to_string(want.size()) + ")";
  return count == 0 && got.size() == want.size()
           ? std::string()
           : std::to_string(count) + " of " + std::to_string(want.size()) + " differ: " + text;
}

class mod_quillon_sample_aes_decrypt
  : public trov_test::module_suite_t<mod_quillon_sample_aes_decrypt>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-sample-aes", 8, 600, 200))
      return;
    started_ = httpd_->start();
    if(!started_)
    {
      error_ = httpd_->last_error();
      return;
    }
    // The key file is served by the same httpd, outside the packaging
    // location; its URL names the port the server got.
    std::vector<uint8_t> const key = trov_test::bytes_of_hex(content_key_hex);
    httpd_->write_document("keys/k1.key", std::string(key.begin(), key.end()));
    std::string const iv = std::string("<meta name=\"key_iv\" content=\"") + key_iv_hex + "\"/>";
    httpd_->write_document("vod/clear.ism", rendition_manifest(""));
    httpd_->write_document("vod/sample_aes.ism", rendition_manifest(protected_head(*httpd_, "sample_aes", "")));
    httpd_->write_document("vod/sample_aes_iv.ism", rendition_manifest(protected_head(*httpd_, "sample_aes", iv)));
    httpd_->write_document("vod/aes.ism", rendition_manifest(protected_head(*httpd_, "aes", "")));
    httpd_->write_document("vod/aes_iv.ism", rendition_manifest(protected_head(*httpd_, "aes", iv)));

    // AC-3 audio beside the smaller video.
    std::string output;
    std::string const ac3 = media_->path() + "/audio_ac3.mp4";
    if(!trov_test::run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi"
                                 " -i sine=frequency=440:sample_rate=48000 -t 8 -c:a ac3"
                                 " -b:a 96k " + ac3, output))
    {
      made_ = false;
      error_ = "ffmpeg could not make the AC-3 audio: " + output;
      return;
    }
    httpd_->write_document("vod/audio_ac3.mp4", trov_test::read_text_file(ac3));
    for(char const* name : {"clear_ac3", "sample_aes_ac3"})
    {
      std::string const head =
        std::string(name) == "clear_ac3" ? "" : protected_head(*httpd_, "sample_aes", "");
      httpd_->write_document(std::string("vod/") + name + ".ism",
                             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head>" +
                               head + "</head><body><switch><video src=\"video_320.mp4\"/>"
                               "<audio src=\"audio_ac3.mp4\"/></switch></body></smil>\n");
    }
    if(!make_escaped_movies())
      made_ = false;
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffmpeg -version", "no ffmpeg")};
  }

  // Movies whose slices carry emulation-prevention bytes in every region
  // of the SAMPLE-AES pattern, each behind a SAMPLE-AES manifest and a
  // clear one: the documentation's movie and a denser encode of the same
  // picture. False (with error_ set) when ffmpeg could not make them.
  static bool make_escaped_movies()
  {
    for(escaped_movie_t const& movie : escaped_movies)
    {
      std::string output;
      std::string const file = media_->path() + "/" + movie.name + ".mp4";
      if(!trov_test::make_with_ffmpeg(movie.options, file, output))
      {
        error_ = "ffmpeg could not make " + file + ": " + output;
        return false;
      }
      std::string const source = std::string(movie.name) + ".mp4";
      httpd_->write_document("vod/" + source, trov_test::read_text_file(file));
      for(bool sample_aes : {false, true})
      {
        std::string const iv =
          movie.names_iv ? std::string("<meta name=\"key_iv\" content=\"") + key_iv_hex + "\"/>"
                         : std::string();
        std::string const head = sample_aes ? protected_head(*httpd_, "sample_aes", iv) : "";
        httpd_->write_document("vod/" + escaped_manifest(movie, sample_aes) + ".ism",
                               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                               "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head>" +
                                 head + "</head><body><switch><video src=\"" + source +
                                 "\"/><audio src=\"" + source +
                                 "\"/></switch></body></smil>\n");
      }
    }
    return true;
  }

  struct escaped_movie_t
  {
    char const* name;
    char const* options;
    // Whether its key tags name their IV (from `key_iv`).
    bool names_iv;
  };
  static constexpr escaped_movie_t escaped_movies[] = {
    // The documentation's movie, made as it says.
    {"movie",
     "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000"
     " -t 10 -c:v libx264 -preset veryfast -g 50 -threads 1 -pix_fmt yuv420p -c:a aac -b:a 96k",
     false},
    // CAVLC at eight times its rate: escapes by the hundred, some in the
    // clear bytes that lead a slice.
    {"dense",
     "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000"
     " -t 6 -c:v libx264 -preset veryfast -coder 0 -b:v 5000k -g 50 -threads 1 -pix_fmt yuv420p"
     " -c:a aac -b:a 96k",
     true},
  };

  static std::string escaped_manifest(escaped_movie_t const& movie, bool sample_aes)
  {
    return std::string(sample_aes ? "sa_" : "clear_") + movie.name;
  }


  // The media playlists of a presentation's master playlist, as URLs.
  static std::vector<std::string> media_playlists(std::string const& name,
                                                  layout_t const& layout)
  {
    std::string const folder = "/vod/" + name + ".ism/";
    http_answer_t const master = http_request(httpd_->url(folder + name + ".m3u8" + layout.query));
    EXPECT_EQ(master.status, 200) << master.body << httpd_->error_log();
    std::vector<std::string> urls;
    for(std::string const& uri : trov_test::media_playlists_of(master.body))
      urls.push_back(httpd_->url(folder + uri));
    return urls;
  }

  // The media playlist of a presentation's variant with its audio muxed
  // into the video's segments; empty when it has none.
  static std::string muxed_playlist(std::string const& name)
  {
    for(std::string const& url : media_playlists(name, layouts[0]))
      if(url.find("video=") != std::string::npos && url.find("audio=") != std::string::npos)
        return url;
    return std::string();
  }
};

TEST_F(mod_quillon_sample_aes_decrypt, ffmpeg_decrypts_every_media_playlist_to_the_clear_frames)
{
  for(layout_t const& layout : layouts)
  {
    SCOPED_TRACE(layout.name);
    std::vector<std::string> const clear_playlists = media_playlists("clear", layout);
    ASSERT_GE(clear_playlists.size(), 2u);
    std::vector<stream_frames_t> clear_frames;
    std::vector<clear_playlist_t> clear;
    for(std::string const& url : clear_playlists)
    {
      clear_frames.push_back(decoded_frames(url, "-allowed_extensions ALL"));
      clear.push_back(decode_clear(url));
      // 8 s of 1024-sample AAC frames at 48 kHz, and of 25 pictures a
      // second in segments of 2 s.
      ASSERT_TRUE(clear.back().audio.empty() || clear.back().audio.size() >= 370) << url;
      for(std::vector<std::string> const& pictures : clear.back().video)
        ASSERT_EQ(pictures.size(), 50u) << url;
    }

    for(protection_t const& protection : protections)
    {
      SCOPED_TRACE(protection.name);
      bool const whole_segments = std::string(protection.method) == "AES-128";
      std::vector<std::string> const playlists = media_playlists(protection.name, layout);
      ASSERT_EQ(playlists.size(), clear_playlists.size());
      for(std::size_t i = 0; i != playlists.size(); ++i)
      {
        SCOPED_TRACE(playlists[i]);
        http_answer_t const media = http_request(playlists[i]);
        ASSERT_EQ(media.status, 200) << media.body << httpd_->error_log();
        std::vector<segment_t> const segments = segments_of(media.body);
        expect_key_tags(segments, protection);
        if(whole_segments)
        {
          stream_frames_t const frames = decoded_frames(playlists[i], "-allowed_extensions ALL");
          EXPECT_TRUE(frames == clear_frames[i])
            << "decrypted:" << frame_counts(frames) << "\nclear:" << frame_counts(clear_frames[i]);
          continue;
        }
        if(!clear[i].audio.empty())
        {
          EXPECT_EQ(decoded_hashes(playlists[i], "a:0", "-allowed_extensions ALL"),
                    clear[i].audio);
        }
        ASSERT_TRUE(clear[i].video.empty() || segments.size() == clear[i].video.size());
        for(std::size_t k = 0; k != clear[i].video.size(); ++k)
        {
          std::vector<std::string> const& pictures = clear[i].video[k];
          SCOPED_TRACE(segments[k].uri);
          EXPECT_EQ(decrypted_segment(*httpd_, folder_of(playlists[i]) + segments[k].uri,
                                      segments[k], "v:0", pictures.size()),
                    pictures);
        }
      }
    }
  }
}

// The pattern is laid over each slice as it is stored, escapes and all,
// and the slice is escaped again after: a reader (ffmpeg, hls.js) removes
// every escape of the slice, decrypts, and hands its decoder the bytes it
// decrypted, which must be the stored slice again (a slice encrypted
// without its escapes would reach the decoder without them). The escapes of the
// movies fall in every region of the pattern; ffmpeg decrypts the muxed
// audio of each whole playlist and the video of each segment to exactly
// the frames of the clear playlist.
TEST_F(mod_quillon_sample_aes_decrypt, slices_escaped_in_every_region_decrypt_to_the_clear_frames)
{
  escape_regions_t all;
  for(escaped_movie_t const& movie : escaped_movies)
  {
    SCOPED_TRACE(movie.name);
    escape_regions_t const regions =
      escape_regions_of(*media_, media_->path() + "/" + movie.name + ".mp4");
    all.leader += regions.leader;
    all.encrypted += regions.encrypted;
    all.clear += regions.clear;

    std::string const clear = muxed_playlist(escaped_manifest(movie, false));
    std::string const url = muxed_playlist(escaped_manifest(movie, true));
    ASSERT_FALSE(clear.empty());
    ASSERT_FALSE(url.empty());
    std::vector<segment_t> const segments = segments_of(http_request(url).body);
    expect_key_tags(segments, protection_t{"sa", "SAMPLE-AES", movie.names_iv});

    std::vector<std::string> const audio = decoded_hashes(clear, "a:0");
    ASSERT_GE(audio.size(), 250u);
    EXPECT_EQ(differing_frames(decoded_hashes(url, "a:0"), audio), "") << url;

    std::vector<segment_t> const clear_segments = segments_of(http_request(clear).body);
    ASSERT_EQ(segments.size(), clear_segments.size());
    for(std::size_t k = 0; k != segments.size(); ++k)
    {
      SCOPED_TRACE(segments[k].uri);
      std::vector<std::string> const pictures =
        decoded_hashes(folder_of(clear) + clear_segments[k].uri, "v:0");
      ASSERT_EQ(pictures.size(), 50u);
      EXPECT_EQ(differing_frames(decrypted_segment(*httpd_, folder_of(url) + segments[k].uri,
                                                   segments[k], "v:0", pictures.size()),
                                 pictures),
                "");
    }
  }
  EXPECT_GT(all.leader, 0u);
  EXPECT_GT(all.encrypted, 0u);
  EXPECT_GT(all.clear, 0u);
}

// hls.js decrypts the denser movie's SAMPLE-AES slices and plays it to its
// end. (hls.js takes SAMPLE-AES segments whose key tag names no IV for
// clear ones, and finds no media in them: this movie's tags name theirs.)
TEST_F(mod_quillon_sample_aes_decrypt, hlsjs_plays_slices_escaped_in_every_region)
{
  QUILLON_REQUIRE_PLAYER();
  trov_test::play_options_t options;
  options.target_seconds = 5;
  options.until_ended = true;
  std::string const name = escaped_manifest(escaped_movies[1], true);
  trov_test::play_result_t const played = trov_test::play_in_browser(
    *httpd_, httpd_->url("/vod/" + name + ".ism/" + name + ".m3u8"),
    trov_test::player_kind_t::hls, options);
  EXPECT_TRUE(played_as(played, trov_test::expected_playback_t()
                                  .not_live()
                                  .ended()
                                  .frames_at_least(100)
                                  .no_failed_requests()))
    << httpd_->error_log();
}

// The IV that a key tag names under SAMPLE-AES with `key_iv` is made as the
// documentation says: the IV's first 8 bytes XORed with the first 8 bytes
// of the SHA-256 of the playlist's track list, plus the media sequence
// number; its last 8 bytes as given.
TEST_F(mod_quillon_sample_aes_decrypt, a_key_iv_gives_each_segment_the_documented_iv)
{
  std::string const url = media_playlists("sample_aes_iv", layouts[0]).front();
  std::string const prefix = "/sample_aes_iv-";
  std::size_t const at = url.rfind(prefix);
  ASSERT_NE(at, std::string::npos) << url;
  std::string const tracks =
    url.substr(at + prefix.size(), url.rfind(".m3u8") - at - prefix.size());
  std::string sha;
  ASSERT_TRUE(trov_test::run_capturing("printf '%s' '" + tracks + "' | sha256sum", sha)) << sha;
  uint64_t const head = std::stoull(sha.substr(0, 16), nullptr, 16);
  uint64_t const high = std::stoull(std::string(key_iv_hex).substr(0, 16), nullptr, 16);

  std::vector<segment_t> const segments = segments_of(http_request(url).body);
  ASSERT_GE(segments.size(), 3u);
  for(segment_t const& segment : segments)
  {
    char iv[64];
    std::snprintf(iv, sizeof iv, "IV=0x%016llX%s",
                  static_cast<unsigned long long>((high ^ head) + segment.sequence),
                  std::string(key_iv_hex).substr(16).c_str());
    EXPECT_NE(segment.key_tag.find(iv), std::string::npos)
      << tracks << " " << segment.uri << ": " << segment.key_tag << " lacks " << iv;
  }
}

// AC-3 under SAMPLE-AES, in each variant's transport stream and as a
// transport-stream rendition: ffmpeg decrypts the audio of every segment to
// the frames of the clear one. (Packed AC-3 is left to the unit tests:
// ffmpeg reads the codec of encrypted packed audio only for a rendition of
// a master playlist, and even then probes the encrypted frames first.)
TEST_F(mod_quillon_sample_aes_decrypt, ffmpeg_decrypts_ac3_audio_to_the_clear_frames)
{
  for(layout_t const& layout : {layouts[0], layouts[2]})
  {
    SCOPED_TRACE(layout.name);
    std::vector<std::string> const clear = media_playlists("clear_ac3", layout);
    std::vector<std::string> const playlists = media_playlists("sample_aes_ac3", layout);
    ASSERT_EQ(playlists.size(), clear.size());
    std::size_t with_audio = 0;
    for(std::size_t i = 0; i != playlists.size(); ++i)
    {
      if(clear[i].find("audio=") == std::string::npos)
        continue;
      SCOPED_TRACE(playlists[i]);
      ++with_audio;
      std::vector<segment_t> const clear_segments = segments_of(http_request(clear[i]).body);
      std::vector<segment_t> const segments = segments_of(http_request(playlists[i]).body);
      expect_key_tags(segments, protection_t{"sample_aes_ac3", "SAMPLE-AES", false});
      ASSERT_EQ(segments.size(), clear_segments.size());
      for(std::size_t k = 0; k != segments.size(); ++k)
      {
        SCOPED_TRACE(segments[k].uri);
        // 2 s of 1536-sample frames at 48 kHz.
        std::vector<std::string> const want =
          decoded_hashes(folder_of(clear[i]) + clear_segments[k].uri, "a:0");
        ASSERT_GE(want.size(), 62u);
        EXPECT_EQ(decrypted_segment(*httpd_, folder_of(playlists[i]) + segments[k].uri,
                                    segments[k], "a:0", want.size()),
                  want);
      }
    }
    EXPECT_GE(with_audio, 1u);
  }
}

// The same through a publishing point, whose playlists number the segments
// of a sliding window: an encoder's stream pushed fragment by fragment into
// a point with the key group and into one without, both ended. ffmpeg
// decrypts every segment of the protected point's playlist, with and
// without `key_iv`, to the pictures of the clear point's segment of the
// same number.
class mod_quillon_sample_aes_live
  : public trov_test::one_child_live_suite_t<mod_quillon_sample_aes_live, 6>
{
protected:
  static void SetUpTestSuite()
  {
    set_up_live_suite("quillon-sample-aes-live");
    if(!running())
      return;
    std::vector<uint8_t> const key = trov_test::bytes_of_hex(content_key_hex);
    httpd_->write_document("keys/k1.key", std::string(key.begin(), key.end()));
    std::string const iv = std::string("<meta name=\"key_iv\" content=\"") + key_iv_hex + "\"/>";
    write_point("sa", protected_head(*httpd_, "sample_aes", ""));
    write_point("sa_iv", protected_head(*httpd_, "sample_aes", iv));
    write_point("clear", "");
    ::chmod(live_dir().c_str(), 0777);
    for(char const* point : {"sa", "sa_iv", "clear"})
    {
      for(int i = 0; i != stored_fragments; ++i)
        pushed_statuses_.push_back(push(point, i));
      pushed_statuses_.push_back(end_stream(point));
    }
  }

  // A point's manifest before its first push: segments of one fragment
  // each, and a DVR window of three, so that the playlists start past the
  // first segment.
  static void write_point(std::string const& point, std::string const& head)
  {
    std::string const path = "live/" + point + ".isml";
    httpd_->write_document(path,
                           "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head>"
                           "<meta name=\"dvr_window_length\" content=\"6\"/>"
                           "<meta name=\"hls_minimum_fragment_length\" content=\"2\"/>" +
                             head + "</head><body><switch></switch></body></smil>\n");
    ::chmod((httpd_->document_root() + "/" + path).c_str(), 0666);
  }

  // Posts fragment `index` with the init segment as the point's encoder,
  // under the options of its manifest; the status.
  static int push(std::string const& point, int index)
  {
    std::string const file = media_->write_file(
      "body-" + point + "-" + std::to_string(index),
      pushed_->init + pushed_->fragments[static_cast<std::size_t>(index)]);
    return http_request(point_url(point, "Streams(cam)"), "--data-binary @" + file).status;
  }

  static inline std::vector<int> pushed_statuses_;
};

TEST_F(mod_quillon_sample_aes_live, ffmpeg_decrypts_every_live_segment_to_the_clear_pictures)
{
  for(int status : pushed_statuses_)
    ASSERT_EQ(status, 200) << httpd_->error_log();
  for(protection_t const& protection : {protection_t{"sa", "SAMPLE-AES", false},
                                        protection_t{"sa_iv", "SAMPLE-AES", true}})
  {
    SCOPED_TRACE(protection.name);
    http_answer_t const media = media_playlist(protection.name);
    ASSERT_EQ(media.status, 200) << media.body << httpd_->error_log();
    std::vector<segment_t> const segments = segments_of(media.body);
    expect_key_tags(segments, protection);
    EXPECT_GT(segments.front().sequence, 1u) << media.body;
    std::string const folder = folder_of(point_url(protection.name, "x"));
    std::string const clear_folder = folder_of(point_url("clear", "x"));
    std::string const prefix = std::string(protection.name) + "-";
    for(segment_t const& segment : segments)
    {
      SCOPED_TRACE(segment.uri);
      ASSERT_EQ(segment.uri.rfind(prefix, 0), 0u);
      std::vector<std::string> const clear =
        decoded_hashes(clear_folder + "clear-" + segment.uri.substr(prefix.size()), "v:0");
      ASSERT_GE(clear.size(), 50u);
      EXPECT_EQ(decrypted_segment(*httpd_, folder + segment.uri, segment, "v:0", clear.size()),
                clear);
    }
  }
}

} // namespace
