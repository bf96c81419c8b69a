// PlayReady signalling and common encryption through the module, in a
// private httpd. ffmpeg makes an H.264/AAC video; a server manifest gives
// it a PlayReady key ("iss" group: key id and content key). PlayReady
// clients read the header's KID in GUID byte order, while the 'tenc' box
// and the MPD's cenc:default_KID carry the key id as written. The header
// must match what a reference packager writes for the same raw key, and
// ffmpeg's DASH demuxer must decrypt every segment to the source's
// pictures.

#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using trov_test::decoded_hashes;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::run_capturing;

constexpr char ffmpeg[] = "ffmpeg -nostdin -hide_banner -loglevel error -y";
constexpr char key_id_hex[] = "10203040506070809000a0b0c0d0e0f0";
constexpr char content_key_hex[] = "00112233445566778899aabbccddeeff";
// What a reference packager (shaka-packager 3.4.2, raw key, PlayReady
// protection system) writes into its WRMHEADER for this key id and key:
// the KID in GUID byte order, and the checksum made from it.
constexpr char reference_kid[] = "QDAgEGBQgHCQAKCwwNDg8A==";
constexpr char reference_checksum[] = "wXMWjW4IHYw=";

std::string manifest()
{
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head>"
                     "<paramGroup id=\"iss\"><meta name=\"key_id\" content=\"") +
         key_id_hex + "\"/><meta name=\"content_key\" content=\"" + content_key_hex +
         "\"/></paramGroup></head><body><switch><video src=\"av.mp4\"/>"
         "<audio src=\"av.mp4\"/></switch></body></smil>\n";
}

std::string base64_decode(std::string const& text)
{
  static std::string const alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for(char c : text)
  {
    std::size_t const value = alphabet.find(c);
    if(value == std::string::npos)
      continue;
    bits = bits << 6 | uint32_t(value);
    count += 6;
    if(count >= 8)
    {
      count -= 8;
      bytes += char((bits >> count) & 0xff);
    }
  }
  return bytes;
}

// The text of a PlayReady Header Object's WRM header: its UTF-16LE
// characters, all ASCII here, one byte each.
std::string wrm_header_text(std::string const& object)
{
  std::string text;
  for(std::size_t i = object.find(std::string("<\0W\0R\0M", 7)); i != std::string::npos &&
                                                                 i + 1 < object.size();
      i += 2)
    text += object[i];
  return text;
}

std::string element_text(std::string const& xml, std::string const& name)
{
  std::size_t const open = xml.find("<" + name + ">");
  std::size_t const close = xml.find("</" + name + ">");
  if(open == std::string::npos || close == std::string::npos || close < open)
    return "";
  return xml.substr(open + name.size() + 2, close - open - name.size() - 2);
}

std::string hex_of(std::string const& bytes)
{
  static char const digits[] = "0123456789abcdef";
  std::string hex;
  for(char c : bytes)
  {
    hex += digits[uint8_t(c) >> 4];
    hex += digits[uint8_t(c) & 15];
  }
  return hex;
}

uint32_t be32(std::string const& bytes, std::size_t at)
{
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// The data of the PlayReady pssh box in `segment` (a version 0 or 1 box:
// size, type, version and flags, system id, [key ids], data size, data).
std::string playready_pssh_data(std::string const& segment)
{
  std::string const system_id = "\x9a\x04\xf0\x79\x98\x40\x42\x86\xab\x92\xe6\x5b\xe0\x88\x5f\x95";
  for(std::size_t at = segment.find("pssh"); at != std::string::npos;
      at = segment.find("pssh", at + 4))
  {
    if(at < 4 || segment.compare(at + 8, 16, system_id) != 0)
      continue;
    std::size_t data = at + 24;
    if(segment[at + 4] == 1)
      data += 4 + 16 * std::size_t(be32(segment, data));
    return segment.substr(data + 4, be32(segment, data));
  }
  return "";
}

class mod_quillon_playready : public trov_test::module_suite_t<mod_quillon_playready>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-playready");
    std::string const dir = media_->path();
    std::string output;
    bool const made = run_capturing(
      std::string(ffmpeg) + " -f lavfi -i testsrc2=size=320x180:rate=25"
                            " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 8"
                            " -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50"
                            " -sc_threshold 0 -pix_fmt yuv420p -b:v 400k -c:a aac -b:a 64k " +
        dir + "/av.mp4",
      output);
    if(!note_media(made, output) || !trov_test::httpd_available())
      return;
    httpd_ = new httpd_fixture_t;
    httpd_->write_document("vod/av.mp4", trov_test::read_text_file(dir + "/av.mp4"));
    httpd_->write_document("vod/pr.ism", manifest());
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("ffmpeg -version", "no ffmpeg") };
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  static void expect_reference_header(std::string const& object, char const* where)
  {
    std::string const header = wrm_header_text(object);
    ASSERT_FALSE(header.empty()) << where << ": no WRM header";
    EXPECT_EQ(element_text(header, "KID"), reference_kid) << where << ": " << header;
    EXPECT_EQ(element_text(header, "CHECKSUM"), reference_checksum) << where << ": " << header;
  }
};

// The Smooth client manifest's ProtectionHeader and the PlayReady pssh of
// the DASH initialization segment carry the header the reference packager
// writes; the key id itself stays as written where the format wants it so.
TEST_F(mod_quillon_playready, the_header_kid_is_in_guid_byte_order_and_the_key_id_as_written)
{
  http_answer_t const smooth = get("/vod/pr.ism/Manifest");
  ASSERT_EQ(smooth.status, 200) << smooth.body;
  std::size_t const open = smooth.body.find("<ProtectionHeader");
  ASSERT_NE(open, std::string::npos) << smooth.body;
  std::size_t const first = smooth.body.find('>', open) + 1;
  std::string const header_base64 =
    smooth.body.substr(first, smooth.body.find('<', first) - first);
  expect_reference_header(base64_decode(header_base64), "Smooth ProtectionHeader");

  http_answer_t const mpd = get("/vod/pr.ism/.mpd");
  ASSERT_EQ(mpd.status, 200) << mpd.body;
  EXPECT_NE(mpd.body.find("cenc:default_KID=\"10203040-5060-7080-9000-A0B0C0D0E0F0\""),
            std::string::npos)
    << mpd.body;

  std::size_t const representation = mpd.body.find("id=\"video=");
  ASSERT_NE(representation, std::string::npos) << mpd.body;
  std::string const id =
    mpd.body.substr(representation + 4, mpd.body.find('"', representation + 4) - representation - 4);
  http_answer_t const init = get("/vod/pr.ism/pr-" + id + ".dash");
  ASSERT_EQ(init.status, 200) << init.body.substr(0, 200);
  expect_reference_header(playready_pssh_data(init.body), "DASH pssh");
  std::size_t const tenc = init.body.find("tenc");
  ASSERT_NE(tenc, std::string::npos);
  EXPECT_EQ(hex_of(init.body.substr(tenc + 12, 16)), key_id_hex);
}

// ffmpeg's DASH demuxer reads every segment through the MPD and decrypts
// each with the content key: the pictures are the source's, all of them.
TEST_F(mod_quillon_playready, ffmpeg_decrypts_every_dash_segment_to_the_source)
{
  std::vector<std::string> const source = decoded_hashes(media_->path() + "/av.mp4", "v:0");
  ASSERT_EQ(source.size(), 200u);
  std::vector<std::string> const served =
    decoded_hashes(httpd_->url("/vod/pr.ism/.mpd"), "v:0",
                   std::string("-allowed_extensions ALL -cenc_decryption_key ") +
                     content_key_hex);
  EXPECT_EQ(served, source);
}

} // namespace
