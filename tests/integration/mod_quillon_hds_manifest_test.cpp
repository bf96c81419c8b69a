// HDS manifests, bootstraps and DRM data through the module: a stored
// presentation of one video and two audio languages made with ffmpeg, and
// a vod2live one. The F4M documents go through xmllint and are read apart
// with Python's xml.etree; bootstraps are decoded by a Python walk of the
// boxes (tests/tools/hds_summary.py), not by the module's reader; ffmpeg's
// own HDS muxer gives the fragment durations and stream properties the
// documents must agree with.

#include "module_suite.h"
#include "module_test_util.h"
#include "stored_live_manifest.h"
#include "support/test_util.h"

#include "core/mp4_util.h"
#include "drm/flashaccess_drm_header.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_protection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::run_capturing;

// The text form of the sixteen bytes that key_id_bytes() builds. The CPIX documents carry this
// form and the amet box the raw one, so a change to either needs the same change in the other.
constexpr char key_id_uuid[] = "00112233-4455-6677-8899-aabbccddeeff";
// The same sixteen bytes as the system id written out in pssh_box(), here as text for the systemId
// attribute of a CPIX DRMSystem element. The two must stay equal.
constexpr char flashaccess_uuid[] = "f239e769-efa3-4850-9c16-a903c6932efb";

// Response bodies arrive as std::string and may hold zero bytes, so the size is passed along. Hex
// also keeps a failed comparison of binary data readable.
std::string hex_of(std::string const& bytes)
{
  return trov_test::hex_of_bytes(reinterpret_cast<uint8_t const*>(bytes.data()),
                                 bytes.size());
}

// Most significant byte first, the order MP4 boxes use for their numbers: 45 becomes 00 00 00 2d.
std::vector<uint8_t> be32(uint32_t v)
{
  return { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) };
}

// Taking a vector lets callers pass either a built one or a brace list of characters and numbers.
// The two arguments must be different vectors, since inserting a vector's own range into itself is
// undefined.
void append(std::vector<uint8_t>& to, std::vector<uint8_t> const& bytes)
{
  to.insert(to.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> key_id_bytes()
{
  std::vector<uint8_t> bytes;
  // Multiplying by 0x11 doubles the hex digit: 1 gives 0x11, 10 gives 0xaa. The last value, 15,
  // gives 0xff, so the cast loses nothing.
  for(uint8_t i = 0; i < 16; ++i)
    bytes.push_back(uint8_t(i * 0x11));
  return bytes;
}

// The Flash Access content metadata the key server hands out.
std::vector<uint8_t> const flxs_metadata = { 'f', 'l', 'x', 's', '-', 'm', 'e', 't', 'a' };

// An Adobe Access system data: one amet box with the key id and metadata.
std::vector<uint8_t> amet_box()
{
  // The size covers the whole box: 4 bytes of size, 4 of type, 4 zero bytes, 4 for the word 1, 16
  // of key id and 4 of metadata length make 36. The nine metadata bytes bring it to 45.
  std::vector<uint8_t> box = be32(uint32_t(36 + flxs_metadata.size()));
  append(box, { 'a', 'm', 'e', 't', 0, 0, 0, 0 });
  append(box, be32(1));
  append(box, key_id_bytes());
  append(box, be32(uint32_t(flxs_metadata.size())));
  append(box, flxs_metadata);
  return box;
}

// The whole version-0 PSSH box of the Adobe Access system.
std::vector<uint8_t> pssh_box()
{
  std::vector<uint8_t> const data = amet_box();
  // Here 32 is 4 bytes of size, 4 of type, 4 of version and flags, 16 of system id and 4 of data
  // length. With the 45-byte amet box as data the whole box is 77 bytes.
  std::vector<uint8_t> box = be32(uint32_t(32 + data.size()));
  // A version-0 box has no key id list of its own, so the key id appears only inside the amet
  // data.
  append(box, { 'p', 's', 's', 'h', 0, 0, 0, 0 });
  append(box, { 0xf2, 0x39, 0xe7, 0x69, 0xef, 0xa3, 0x48, 0x50,
                0x9c, 0x16, 0xa9, 0x03, 0xc6, 0x93, 0x2e, 0xfb });
  append(box, be32(uint32_t(data.size())));
  append(box, data);
  return box;
}

// What create_flashaccess_drm_header writes for that system, hex.
std::string expected_drm_header_hex()
{
  // pssh_t takes the system data alone, without the box header that pssh_box() adds. The expected
  // bytes come from the library's own function, so the tests that use them check that the module
  // delivers this header unchanged, not how it is laid out.
  trov::pssh_t const pssh(trov::adobe_access_system_id, {}, amet_box());
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  {
    // The inner scope ends the writer's life before the buckets are flattened, so nothing it still
    // does on destruction can come after the read.
    trov::bucket_writer writer(buckets.get(), 0);
    trov::create_flashaccess_drm_header(writer, pssh);
  }
  std::vector<uint8_t> const bytes = trov::buckets_flatten_to_vector(buckets.get());
  return hex_of(std::string(bytes.begin(), bytes.end()));
}

// A CPIX document with one content key and the DRM systems `systems`.
std::string cpix_document(std::string const& systems)
{
  // An empty `systems` leaves a valid document whose DRMSystemList has no children, which is what
  // no_system.cpix needs. The kid of the content key is the one flashaccess_system() names, so key
  // and system belong together.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
         "<cpix:CPIX xmlns:cpix=\"urn:dashif:org:cpix\""
         " xmlns:pskc=\"urn:ietf:params:xml:ns:keyprov:pskc\">\n"
         "  <cpix:ContentKeyList>\n"
         "    <cpix:ContentKey kid=\"" + std::string(key_id_uuid) + "\">\n"
         "      <cpix:Data><pskc:Secret><pskc:PlainValue>AAECAwQFBgcICQoLDA0ODw=="
         "</pskc:PlainValue></pskc:Secret></cpix:Data>\n"
         "    </cpix:ContentKey>\n"
         "  </cpix:ContentKeyList>\n"
         "  <cpix:DRMSystemList>\n" + systems + "  </cpix:DRMSystemList>\n"
         "</cpix:CPIX>\n";
}

std::string flashaccess_system(std::string const& children)
{
  // The children decide what the module can serve. A PSSH together with HDSSignalingData gives
  // both DRM files, while a PSSH alone leaves the drmmeta request with a 404.
  return "    <cpix:DRMSystem kid=\"" + std::string(key_id_uuid) + "\" systemId=\"" +
         flashaccess_uuid + "\">" + children + "</cpix:DRMSystem>\n";
}

std::string pssh_element()
{
  // CPIX carries the complete box, header included, in base64. That differs from
  // expected_drm_header_hex(), which starts from the inner data.
  std::vector<uint8_t> const box = pssh_box();
  return "<cpix:PSSH>" + trov::base64_encode_to_string(box) + "</cpix:PSSH>";
}

std::string meta(std::string const& name, std::string const& value)
{
  // Name and value go in unescaped, so they must not hold quotes, ampersands or angle brackets.
  // Each call gives a complete element, and several can simply be added together in a head.
  return "<meta name=\"" + name + "\" content=\"" + value + "\"/>";
}

// The live manifests of the DVR cases: name, archiving, dvr_window_length.
char const* const live_windows[][3] = {
  {"unlimited", "true", "0"}, {"short", "false", "30"}, {"long", "false", "120"}};

// The tests share one set of media and one server, both made in SetUpTestSuite, and ask for
// documents by URL. A new presentation has to be written there, before the server starts. The
// helpers f4m() and summary() reuse fixed scratch files in the media folder, so two calls must not
// overlap.
class mod_quillon_hds_manifest
  : public trov_test::module_suite_t<mod_quillon_hds_manifest>
{
protected:
  // The steps depend on each other: encode, check the files, write the documents, configure,
  // start. An early return leaves its reason in error_ and made_, or leaves httpd_ unset when
  // there is no httpd to run.
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-hds-manifest");
    std::string const dir = media_->path();
    std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";
    std::string const video_in = " -f lavfi -i testsrc2=size=320x180:rate=25 -t 8 ";
    std::string const audio_in = " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 ";
    // At 25 frames a second, 50 frames are one key frame every 2 s, and turning off scene cuts
    // keeps extra ones out. The four equal 2 s fragments in the expected bootstraps rest on this.
    std::string const gop = " -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p ";
    std::string output;
    // The four encodes run side by side in subshells, and `wait` holds the command until they end.
    // The second command reads video.mp4, so it must follow that wait. Its minimum fragment
    // duration is in microseconds: 2000000 is the 2 s of the key frame interval.
    bool const ok =
      run_capturing("( " + ffmpeg + video_in + "-c:v libx264 -b:v 300k" + gop + dir +
                      "/video.mp4 ) & ( " + ffmpeg + audio_in +
                      "-c:a aac -b:a 64k -metadata:s:a:0 language=eng " + dir +
                      "/audio_eng.mp4 ) & ( " + ffmpeg + audio_in +
                      "-c:a aac -b:a 96k -metadata:s:a:0 language=fra " + dir +
                      "/audio_fra.mp4 ) & ( " + ffmpeg + video_in + audio_in +
                      "-c:v libx264 -b:v 300k" + gop + "-c:a aac -b:a 64k " + dir +
                      "/movie.mp4 ) & wait",
                    output) &&
      run_capturing(ffmpeg + " -i " + dir + "/video.mp4 -c copy -f hds -min_frag_duration 2000000 " +
                      dir + "/ffmpeg_hds",
                    output);
    // A bare `wait` exits with zero even when a background job failed, so `ok` alone does not
    // prove the encodes worked. Each file is read back, and a missing or empty one ends the setup
    // with ffmpeg's output in error_.
    for(char const* name : {"video", "audio_eng", "audio_fra", "movie"})
    {
      if(!ok || trov_test::read_text_file(dir + "/" + name + ".mp4").empty())
      {
        error_ = std::string("ffmpeg could not make ") + name + ": " + output;
        return;
      }
    }
    // Set before the httpd check, so that a machine without httpd is told apart from one where the
    // media could not be made.
    made_ = true;
    if(!trov_test::httpd_available())
      return;

    httpd_ = new httpd_fixture_t;
    for(char const* name : {"video", "audio_eng", "audio_fra"})
      httpd_->write_document(std::string("vod/") + name + ".mp4",
                             trov_test::read_text_file(dir + "/" + name + ".mp4"));
    // Each row is a name and the head of its presentation; the tracks are the same throughout. The
    // name matters beyond the file: it comes back as the manifest's id and at the start of its
    // media URLs.
    std::string const heads[][2] = {
      {"movie", ""},
      {"v2", meta("hds_client_manifest_version", "2")},
      {"nomux", meta("hds_client_manifest_version", "2") + meta("hds_no_multiplex", "true")},
      {"multi", meta("hds_multi_level", "true")},
      {"closed", meta("hds_disable", "true") + meta("hds_cpix", "keys.cpix")},
      {"keys", meta("hds_cpix", "keys.cpix")},
      {"keys_inline", meta("hds_cpix", "keys.cpix") + meta("hds_inline_drm", "true")},
      {"unsignalled", meta("hds_cpix", "unsignalled.cpix")},
      {"no_system", meta("hds_cpix", "no_system.cpix")},
      {"event", meta("event_id", "match")},
    };
    for(auto const& head : heads)
      httpd_->write_document("vod/" + head[0] + ".ism", presentation(head[1]));
    // The three CPIX documents step down: this one has a PSSH and the signalling element, the next
    // only the PSSH, the last no system at all. The drmmeta and drmfaxs cases tell them apart by
    // their error texts.
    httpd_->write_document(
      "vod/keys.cpix",
      cpix_document(flashaccess_system(pssh_element() + "<cpix:HDSSignalingData/>")));
    httpd_->write_document("vod/unsignalled.cpix",
                           cpix_document(flashaccess_system(pssh_element())));
    httpd_->write_document("vod/no_system.cpix", cpix_document(""));
    // A failure here takes made_ back, since the live tests would have nothing to ask for, and the
    // server is not started.
    if(!trov_test::serve_vod2live(*httpd_, dir + "/movie.mp4", dir, error_))
    {
      made_ = false;
      return;
    }
    // Each row decays to a pointer to its three strings: name, archiving and window, in the order
    // live_manifest() takes them.
    for(char const* const* live : live_windows)
      httpd_->write_document(std::string("vod/") + live[0] + ".isml",
                             live_manifest(dir, live[0], live[1], live[2]));
    // The module and its Location block must be in the configuration before start_server(),
    // because httpd reads it when it starts.
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  // A version-2 vod2live manifest of movie.mp4 with these DVR options.
  static std::string live_manifest(std::string const& dir, std::string const& name,
                                   char const* archiving, char const* window)
  {
    // The generated manifest already has both DVR options, and the replacements below change only
    // their content. They match `name` directly followed by `content`; with another attribute
    // order the text would pass through unchanged and the case would run with the default window.
    std::string text =
      trov_test::stored_live_manifest(dir + "/movie.mp4", dir + "/" + name + ".isml");
    text = std::regex_replace(text, std::regex("name=\"archiving\" content=\"[^\"]*\""),
                              std::string("name=\"archiving\" content=\"") + archiving + "\"");
    text = std::regex_replace(
      text, std::regex("name=\"dvr_window_length\" content=\"[^\"]*\""),
      std::string("name=\"dvr_window_length\" content=\"") + window + "\"");
    // The 6 is the length of "<head>", so the option lands as the head's first child. Without it
    // the manifest would not ask for version 2, which the DVR test expects in the namespace.
    std::size_t const head = text.find("<head>");
    if(head != std::string::npos)
      text.insert(head + 6, meta("hds_client_manifest_version", "2"));
    return text;
  }

  static std::string presentation(std::string const& head)
  {
    // The bitrates written here, not measured ones, give the track names and sums the tests
    // expect: 300000 and 64000 make "audio_eng=64000-video=300000" and a bitrate of 364. English
    // comes first on purpose, as the first audio is the one muxed with the video.
    return "<smil><head>" + head + "</head><body><switch>"
           "<video src=\"video.mp4\" systemBitrate=\"300000\"/>"
           "<audio src=\"audio_eng.mp4\" systemBitrate=\"64000\" systemLanguage=\"eng\"/>"
           "<audio src=\"audio_fra.mp4\" systemBitrate=\"96000\" systemLanguage=\"fra\"/>"
           "</switch></body></smil>";
  }

  std::vector<std::string> missing_peers() const override
  {
    // These are the programs that f4m() and summary() start; every manifest test goes through at
    // least one of those helpers or checks beside them.
    return {trov_test::missing_program("xmllint --version", "no xmllint"),
            trov_test::missing_program("python3 --version", "no python3")};
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  // The lines tools/hds_summary.py gives for `body` read as `kind`.
  static std::vector<std::string> summary(char const* kind, std::string const& body)
  {
    // The body goes through a file because a bootstrap is binary. Each call overwrites it, which
    // is fine as the script has finished before the lines are returned.
    std::string const file = media_->path() + "/summary.in";
    trov_test::write_bytes(file, std::vector<uint8_t>(body.begin(), body.end()));
    std::string output;
    EXPECT_TRUE(run_capturing("python3 " + std::string(QUILLON_TEST_TOOLS_DIR) +
                                "/hds_summary.py " + kind + " " + file,
                              output))
      << output;
    return trov_test::lines_of(output);
  }

  // The F4M at `path`: 200, its type, valid XML; the summary lines.
  static std::vector<std::string> f4m(std::string const& path)
  {
    // The checks are EXPECT and not ASSERT because gtest's ASSERT macros return without a value,
    // which a function with a result does not allow. After a failure the body is still summarised.
    http_answer_t const answer = get(path);
    EXPECT_EQ(answer.status, 200) << path << "\n" << answer.body;
    EXPECT_EQ(answer.header("content-type"), "application/f4m+xml");
    std::string const file = media_->path() + "/lint.f4m";
    trov_test::write_bytes(file, std::vector<uint8_t>(answer.body.begin(), answer.body.end()));
    std::string output;
    EXPECT_TRUE(run_capturing("xmllint --noout " + file, output)) << output;
    return summary("f4m", answer.body);
  }
};

std::string joined(std::vector<std::string> const& lines)
{
  // Comparing one long string instead of two vectors makes gtest print a line-by-line diff when
  // they differ.
  std::string text;
  for(std::string const& line : lines)
    text += line + "\n";
  return text;
}

// The lines of `lines` that start with `prefix`.
std::vector<std::string> starting_with(std::vector<std::string> const& lines,
                                       std::string const& prefix)
{
  std::vector<std::string> found;
  for(std::string const& line : lines)
  {
    // Searching backwards from position 0 can match only at the start. The indented bootstrap
    // lines therefore need their two spaces in the prefix, and a trailing space, as in "media ",
    // makes the whole first word match.
    if(line.rfind(prefix, 0) == 0)
      found.push_back(line);
  }
  return found;
}

// The value of attribute `name` in a summary line ("name=value ...").
std::string attribute(std::string const& line, std::string const& name)
{
  // The leading space keeps a name from matching the tail of a longer one. For `id` in "bootstrap
  // id=boot1 profile=named" the space is at 9, the value starts at 9 + 2 + 2 = 13 and ends before
  // the space at 18: "boot1". A value may hold '=' but no space. For the last attribute no space
  // is found, and substr cuts the huge count at the line's end.
  std::size_t const at = line.find(" " + name + "=");
  if(at == std::string::npos)
    return std::string();
  std::size_t const first = at + name.size() + 2;
  return line.substr(first, line.find(' ', first) - first);
}

// The bootstrap of a stored track of 8 s in 2 s fragments, with its end.
std::vector<std::string> const eight_seconds_of_video = {
  "  abst live=0 timescale=1000 current=8000", "  segments 1:4",
  "  fragments 1@0+2000 0@0+0/0"};
// The audio tracks: AAC frames do not fall on the 2 s grid.
std::vector<std::string> const eight_seconds_of_audio = {
  "  abst live=0 timescale=1000 current=8021", "  segments 1:4",
  "  fragments 1@0+2005 3@4010+2006 4@6016+2005 0@0+0/0"};

std::vector<std::string> concat(std::vector<std::vector<std::string>> const& parts)
{
  std::vector<std::string> all;
  for(auto const& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(mod_quillon_hds_manifest, version_1_is_one_media_per_variant_with_inline_bootstraps)
{
  // English audio and video share one media of 64 + 300 = 364, and French does not appear. In the
  // bootstrap, "1@0+2000" is a run from fragment 1 at 0 ms, each 2000 ms long, and "0@0+0/0"
  // closes the list.
  std::vector<std::string> const expected = concat({
    {"manifest http://ns.adobe.com/f4m/1.0", "id movie", "streamType recorded", "baseURL ",
     "duration 8", "comment -audio_eng=64000-video=300000", "bootstrap id=boot1 profile=named"},
    eight_seconds_of_video,
    {"media bitrate=364 bootstrapInfoId=boot1 height=180 "
     "url=movie-audio_eng=64000-video=300000- width=320 metadata"}});
  EXPECT_EQ(joined(f4m("/vod/movie.ism/movie.f4m")), joined(expected));
}

TEST_F(mod_quillon_hds_manifest, the_name_selects_the_tracks)
{
  struct case_t
  {
    char const* path;
    std::vector<std::string> urls;
  };
  // A name without tracks, even one unlike the presentation's, gives the default pair, while named
  // tracks replace it. The URL starts with the presentation's name: other.f4m still yields
  // "movie-". Audio asked for on its own is a plain media, without the "alternate/" of the full
  // version-2 manifest.
  case_t const cases[] = {
    {"/vod/movie.ism/movie.f4m", {"movie-audio_eng=64000-video=300000-"}},
    {"/vod/movie.ism/other.f4m", {"movie-audio_eng=64000-video=300000-"}},
    {"/vod/movie.ism/movie-video=300000.f4m", {"movie-video=300000-"}},
    {"/vod/movie.ism/movie-audio_fra=96000-video=300000.f4m",
     {"movie-audio_fra=96000-video=300000-"}},
    {"/vod/v2.ism/v2-audio_fra=96000.f4m", {"v2-audio_fra=96000-"}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.path);
    std::vector<std::string> urls;
    for(std::string const& media : starting_with(f4m(c.path), "media "))
      urls.push_back(attribute(media, "url"));
    EXPECT_EQ(urls, c.urls);
  }
}

TEST_F(mod_quillon_hds_manifest, version_2_muxes_the_first_audio_and_makes_the_rest_alternates)
{
  // The duration is that of the longer audio, 8021 ms. A fragment of 94 AAC frames of 1024 samples
  // at 48 kHz lasts 2005.33 ms, so the starts round down to 0, 2005, 4010 and 6016. The steps are
  // 2005, 2005, 2006 and 2005, hence three runs in the audio bootstrap.
  std::vector<std::string> const head = {
    "streamType recorded", "baseURL ", "duration 8.02"};
  std::vector<std::string> const v2 = f4m("/vod/v2.ism/v2.f4m");
  EXPECT_EQ(joined(v2), joined(concat({
    {"manifest http://ns.adobe.com/f4m/2.0", "id v2"}, head,
    {"comment -audio_fra=96000", "bootstrap id=boot1 profile=named"}, eight_seconds_of_audio,
    {"comment -audio_eng=64000-video=300000", "bootstrap id=boot2 profile=named"},
    eight_seconds_of_video,
    {"media alternate=true bitrate=96 bootstrapInfoId=boot1 label=French lang=fra type=audio "
     "url=alternate/v2-audio_fra=96000-",
     "media bitrate=364 bootstrapInfoId=boot2 height=180 "
     "url=v2-audio_eng=64000-video=300000- width=320"}})));

  // Without multiplexing both languages are alternates; their timelines
  // give the same bootstrap, which they share.
  EXPECT_EQ(joined(f4m("/vod/nomux.ism/nomux.f4m")), joined(concat({
    {"manifest http://ns.adobe.com/f4m/2.0", "id nomux"}, head,
    {"comment -audio_eng=64000, -audio_fra=96000", "bootstrap id=boot1 profile=named"},
    eight_seconds_of_audio,
    {"comment -video=300000", "bootstrap id=boot2 profile=named"}, eight_seconds_of_video,
    {"media alternate=true bitrate=64 bootstrapInfoId=boot1 label=English lang=eng type=audio "
     "url=alternate/nomux-audio_eng=64000-",
     "media alternate=true bitrate=96 bootstrapInfoId=boot1 label=French lang=fra type=audio "
     "url=alternate/nomux-audio_fra=96000-",
     "media bitrate=300 bootstrapInfoId=boot2 height=180 url=nomux-video=300000- width=320"}})));
}

TEST_F(mod_quillon_hds_manifest, multi_level_media_point_at_child_manifests)
{
  struct case_t
  {
    char const* query;
    char const* t;
  };
  // A child manifest is fetched by a request of its own and sees only its own query, so the t
  // argument has to appear in each href exactly as it was given.
  case_t const cases[] = {{"", ""}, {"?t=10-70", "?t=10-70"}, {"?t=10", "?t=10"}};
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.query);
    std::vector<std::string> const lines = f4m(std::string("/vod/multi.ism/multi.f4m") + c.query);
    EXPECT_EQ(lines.front(), "manifest http://ns.adobe.com/f4m/2.0");
    EXPECT_TRUE(starting_with(lines, "bootstrap").empty());
    EXPECT_EQ(joined(starting_with(lines, "media ")),
              "media alternate=true bitrate=96 href=multi-audio_fra=96000.f4m" +
                std::string(c.t) + " label=French lang=fra type=audio\n"
                "media bitrate=364 height=180 href=multi-audio_eng=64000-video=300000.f4m" +
                c.t + " width=320\n");
  }
}

TEST_F(mod_quillon_hds_manifest, events_and_query_arguments_carry_into_every_url)
{
  std::vector<std::string> const event = f4m("/vod/event.ism/events(match)/event.f4m");
  // at(0) throws when there is no media line, which gtest reports as a failure of this test;
  // indexing with [0] would be undefined there.
  EXPECT_EQ(attribute(starting_with(event, "media ").at(0), "url"),
            "events(match)/event-audio_eng=64000-video=300000-");

  // The arguments that shaped the document stay out of the URLs.
  std::vector<std::string> const query =
    f4m("/vod/movie.ism/movie.f4m?hds_client_manifest_version=1&user=x");
  EXPECT_EQ(attribute(starting_with(query, "media ").at(0), "url"),
            "movie-audio_eng=64000-video=300000-?user=x");
  EXPECT_EQ(starting_with(query, "baseURL"), std::vector<std::string>{"baseURL "});
}

TEST_F(mod_quillon_hds_manifest, the_drm_header_is_the_flashaccess_additional_header)
{
  std::string const header_hex = expected_drm_header_hex();

  std::vector<std::string> const by_url = f4m("/vod/keys.ism/keys.f4m");
  // Comparing the whole list also checks that there is exactly one header. The next manifest
  // differs only in carrying the same header inline as data.
  EXPECT_EQ(starting_with(by_url, "drm "), std::vector<std::string>{"drm id=ah1 url=keys.drmmeta"});
  std::vector<std::string> const inline_drm = f4m("/vod/keys_inline.ism/keys_inline.f4m");
  EXPECT_EQ(starting_with(inline_drm, "drm "),
            std::vector<std::string>{"drm id=ah1 data=" + header_hex});
  for(auto const* lines : {&by_url, &inline_drm})
  {
    for(std::string const& media : starting_with(*lines, "media "))
      EXPECT_EQ(attribute(media, "drmAdditionalHeaderId"), "ah1") << media;
  }

  http_answer_t const drmmeta = get("/vod/keys.ism/keys.drmmeta");
  EXPECT_EQ(drmmeta.status, 200);
  EXPECT_EQ(drmmeta.header("content-type"), "application/octet-stream");
  EXPECT_EQ(hex_of(drmmeta.body), header_hex);

  // Where drmmeta gives the complete header, drmfaxs gives just the metadata bytes from inside the
  // amet box, without key id or lengths.
  http_answer_t const drmfaxs = get("/vod/keys.ism/keys.drmfaxs");
  EXPECT_EQ(drmfaxs.status, 200);
  EXPECT_EQ(drmfaxs.header("content-type"), "application/octet-stream");
  EXPECT_EQ(drmfaxs.body, std::string(flxs_metadata.begin(), flxs_metadata.end()));

  // A clear presentation's manifest names no header.
  EXPECT_TRUE(starting_with(f4m("/vod/movie.ism/movie.f4m"), "drm").empty());
}

TEST_F(mod_quillon_hds_manifest, statuses_and_refusals)
{
  // A null body means that only the status is checked. The closed presentation names a CPIX
  // document too, so its 403 for the DRM files shows that the switch wins over the lookup of keys.
  struct case_t
  {
    char const* path;
    int status;
    char const* body;
  };
  case_t const cases[] = {
    {"/vod/closed.ism/closed.f4m", 403, "TROV_HDS_FORBIDDEN\n"},
    {"/vod/closed.ism/closed-video=300000.bootstrap", 403, "TROV_HDS_FORBIDDEN\n"},
    // A bootstrap's switch is looked at before its name is read.
    {"/vod/closed.ism/closed-video=x.bootstrap", 403, "TROV_HDS_FORBIDDEN\n"},
    {"/vod/closed.ism/closed.drmmeta", 403, "TROV_HDS_FORBIDDEN\n"},
    {"/vod/closed.ism/closed.drmfaxs", 403, "TROV_HDS_FORBIDDEN\n"},
    {"/vod/movie.ism/movie.drmmeta", 404, "No CPIX document for HDS\n"},
    {"/vod/movie.ism/movie.drmfaxs", 404, "No CPIX document for HDS\n"},
    {"/vod/unsignalled.ism/unsignalled.drmmeta", 404, "No HDSSignalingData provided\n"},
    {"/vod/no_system.ism/no_system.drmmeta", 404, "No HDSSignalingData provided\n"},
    {"/vod/no_system.ism/no_system.drmfaxs", 404, "No Adobe Access system with a PSSH\n"},
    {"/vod/movie.ism/movie-video=1.bootstrap", 404, "TROV_EMPTY_MANIFEST\n"},
    {"/vod/movie.ism/movie.bootstrap", 400, nullptr},
    {"/vod/movie.ism/movie-video=x.bootstrap", 400, nullptr},
    {"/vod/movie.ism/movie-video=x.f4m", 400, nullptr},
    {"/vod/movie.ism/movie-video=1.f4m", 400, nullptr},
    {"/vod/movie.ism/movie-a=1-b=2-c=3-d=4.f4m", 400, nullptr},
    {"/vod/movie.ism/events(a%3Fb)/movie.f4m", 400, "Invalid event_id: a?b\n"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.path);
    http_answer_t const answer = get(c.path);
    EXPECT_EQ(answer.status, c.status);
    if(c.body != nullptr)
    {
      EXPECT_EQ(answer.body, c.body);
    }
  }
}

TEST_F(mod_quillon_hds_manifest, a_track_bootstrap_is_the_one_in_the_manifest)
{
  http_answer_t const answer = get("/vod/movie.ism/movie-video=300000.bootstrap");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "video/mp4");
  // In a manifest summary the bootstrap lines are indented by two spaces under their heading; read
  // on its own the box has no indent, so the first two characters are dropped.
  std::vector<std::string> expected;
  for(std::string const& line : eight_seconds_of_video)
    expected.push_back(line.substr(2));
  EXPECT_EQ(joined(summary("abst", answer.body)), joined(expected));

  http_answer_t const audio = get("/vod/movie.ism/movie-audio_fra=96000.bootstrap");
  expected.clear();
  for(std::string const& line : eight_seconds_of_audio)
    expected.push_back(line.substr(2));
  EXPECT_EQ(joined(summary("abst", audio.body)), joined(expected));
}

TEST_F(mod_quillon_hds_manifest, agrees_with_ffmpegs_hds_muxer)
{
  std::string const dir = media_->path() + "/ffmpeg_hds";
  std::string const theirs_f4m = trov_test::read_text_file(dir + "/index.f4m");
  ASSERT_FALSE(theirs_f4m.empty());

  // The same fragments start at the same times (ffmpeg ends the last one
  // at its last frame's time, the module at the track's end).
  std::vector<std::string> const theirs =
    summary("abst", trov_test::read_text_file(dir + "/stream0.abst"));
  std::vector<std::string> const ours =
    summary("abst", get("/vod/movie.ism/movie-video=300000.bootstrap").body);
  // The three lines are the header, the segment runs and the fragment runs. Checking the count
  // first, with ASSERT, keeps the indexing below within bounds.
  ASSERT_EQ(theirs.size(), 3u);
  ASSERT_EQ(ours.size(), 3u);
  EXPECT_EQ(theirs[1], ours[1]);
  // Skips the leading word, then keeps each entry up to its '+': "2@2000+2000" becomes "2@2000".
  // An entry with duration zero, such as the end entry "0@0+0/0", contains "+0/" and is left out.
  auto starts = [](std::string const& line) {
    std::vector<std::string> found;
    std::istringstream entries(line.substr(line.find(' ') + 1));
    std::string entry;
    while(entries >> entry)
      if(entry.find("+0/") == std::string::npos)
        found.push_back(entry.substr(0, entry.find('+')));
    return found;
  };
  EXPECT_EQ(starts(theirs[2]), (std::vector<std::string>{"1@0", "2@2000", "3@4000", "4@6000"}));
  // One run of four equal fragments covers the same starts.
  EXPECT_EQ(ours[2], "fragments 1@0+2000 0@0+0/0");

  // The onMetaData of the video: the same picture size.
  std::vector<std::string> const their_meta = summary("onmetadata", theirs_f4m);
  std::vector<std::string> const our_meta =
    summary("onmetadata", get("/vod/movie.ism/movie-video=300000.f4m").body);
  ASSERT_EQ(their_meta.size(), 1u);
  ASSERT_EQ(our_meta.size(), 1u);
  for(char const* name : {"width", "height"})
    EXPECT_EQ(attribute(our_meta[0], name), attribute(their_meta[0], name)) << name;
  EXPECT_EQ(attribute(our_meta[0], "duration"), "8.0");
}

TEST_F(mod_quillon_hds_manifest, vod2live_is_live_with_bootstraps_by_url)
{
  std::vector<std::string> const lines = f4m("/vod/loop.isml/loop.f4m");
  EXPECT_EQ(starting_with(lines, "streamType"), std::vector<std::string>{"streamType live"});
  std::vector<std::string> const bootstraps = starting_with(lines, "bootstrap ");
  ASSERT_EQ(bootstraps.size(), 1u);
  std::string const url = attribute(bootstraps[0], "url");
  // The 10 is the length of ".bootstrap": the id is "boot-" and the bootstrap's URL without that
  // ending.
  EXPECT_EQ(attribute(bootstraps[0], "id"), "boot-" + url.substr(0, url.size() - 10));
  EXPECT_EQ(url.substr(url.size() - 10), ".bootstrap");
  ASSERT_EQ(starting_with(lines, "media ").size(), 1u);
  EXPECT_EQ(attribute(starting_with(lines, "media ")[0], "bootstrapInfoId"),
            attribute(bootstraps[0], "id"));
  // The line is there but its value is empty, as a live presentation has no known end.
  EXPECT_EQ(starting_with(lines, "duration"), std::vector<std::string>{"duration "});
  EXPECT_EQ(attribute(starting_with(lines, "media ")[0], "url").back(), '-');

  // Live, no end entry, the current time at the start of the last fragment.
  http_answer_t const answer = get("/vod/loop.isml/" + url);
  EXPECT_EQ(answer.status, 200);
  std::vector<std::string> const abst = summary("abst", answer.body);
  ASSERT_EQ(abst.size(), 3u);
  EXPECT_EQ(abst[0].rfind("abst live=1 timescale=1000 current=", 0), 0u) << abst[0];
  // A slash is written after a zero duration, as in the end entry "0@0+0/0" of the stored tracks,
  // so its absence shows that the list is still open.
  EXPECT_EQ(abst[2].find("/"), std::string::npos) << abst[2];
  // The runs number the fragments on from the first run's first: the last
  // fragment starts where the last run, repeated up to it, puts it.
  std::istringstream entries(abst[2].substr(10));
  std::vector<std::string> runs;
  std::string entry;
  while(entries >> entry)
    runs.push_back(entry);
  ASSERT_FALSE(runs.empty());
  // stoull stops at the first character that is not a digit, so one run gives its three numbers.
  // For "3@4010+2006", 0 gives 3, '@' gives 4010 and '+' gives 2006.
  auto field = [](std::string const& run, char after) {
    return std::stoull(after == 0 ? run : run.substr(run.find(after) + 1));
  };
  std::string const& last = runs.back();
  // The count is read after the first ':' of the segment line: "segments 1:4" gives 4. This holds
  // while that line has a single run.
  uint64_t const fragments = field(abst[1], ':');
  uint64_t const last_number = field(runs.front(), 0) + fragments - 1;
  uint64_t const current = std::stoull(abst[0].substr(abst[0].rfind('=') + 1));
  // The last run is repeated up to the last fragment. With runs "1@0+2000" and 4 fragments the
  // last is number 4, starting at 0 + (4 - 1) * 2000 = 6000. If the last run begins at that very
  // fragment, its start is taken as it is.
  uint64_t const expected =
    field(last, '@') + (last_number - field(last, 0)) * field(last, '+');
  EXPECT_EQ(current, expected) << joined(abst);
}

TEST_F(mod_quillon_hds_manifest, a_live_version_2_manifest_has_its_dvr_window)
{
  struct case_t
  {
    char const* name;
    char const* expected;
  };
  // The names must match those in live_windows. Archiving with a window of 0 is announced as -1, a
  // window of 120 as itself, and for 30 the null means that no dvrInfo line may appear.
  case_t const cases[] = {
    {"unlimited", "dvrInfo windowDuration=-1"},
    {"short", nullptr},
    {"long", "dvrInfo windowDuration=120"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<std::string> const lines =
      f4m(std::string("/vod/") + c.name + ".isml/" + c.name + ".f4m");
    EXPECT_EQ(lines.front(), "manifest http://ns.adobe.com/f4m/2.0");
    EXPECT_EQ(starting_with(lines, "streamType"), std::vector<std::string>{"streamType live"});
    std::vector<std::string> const dvr = starting_with(lines, "dvrInfo");
    EXPECT_EQ(dvr, c.expected == nullptr ? std::vector<std::string>()
                                         : std::vector<std::string>{c.expected});
  }
}

} // namespace
