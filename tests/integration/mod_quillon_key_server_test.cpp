// Content keys from CPIX key servers over HTTPS, through the module: real
// key servers on loopback (tools/cpix_key_server.py, Python's http.server
// and ssl) with certificates that openssl makes here, a test CA that the
// module trusts through QUILLON_CA_FILE, and a short time limit
// (QUILLON_KEY_SERVER_TIMEOUT) to keep the stalled case fast.
// - HLS asks hls_cpix when the manifest has it, else cpix, and another
//   playout format asks cpix; a segment's span arrives as "start" and "end";
// - a redirect on the same server is followed;
// - what a key server does wrong answers 502 naming its host and port:
//   plain http (the installation has not allowed it), a redirect to another
//   host or to a location that is no URL, a certificate of another CA, a
//   document over the size cap, a server that never answers, an answer
//   other than 200, a document that names a key id without its content
//   key;
// - the token in a key server's URL reaches neither an answer nor a line of
//   the error log, even at the module's trace level.

#include "module_suite.h"
#include "module_test_util.h"

#include "core/mp4_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::lines_of;
using trov_test::test_certificates_t;

char const token[] = "k3yT0KENsecret";
char const key_id_uuid[] = "10203040-5060-7080-90a0-b0c0d0e0f001";
char const content_key_base64[] = "PE1eb3CBkqO0xdbn+AkaKw==";

using key_server_t = trov_test::cpix_key_server_t;

// A document with the one content key, whose key tag's URI tells the
// documents apart.
std::string cpix_document(std::string const& key_uri)
{
  return trov_test::hls_aes_cpix_document(key_id_uuid, content_key_base64, key_uri);
}

std::string const all_key_uri = "https://license.example/all";
std::string const hls_key_uri = "https://license.example/hls";

std::string manifest(std::string const& head)
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head>" +
         head +
         "</head><body><switch>"
         "<video src=\"video_640.mp4\"/><audio src=\"audio.mp4\"/>"
         "</switch></body></smil>\n";
}

std::string meta(char const* name, std::string const& url)
{
  std::string escaped;
  for(char c : url)
    escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
  return std::string("<meta name=\"") + name + "\" content=\"" + escaped + "\"/>";
}

std::vector<std::string> uris_of(std::string const& playlist)
{
  std::vector<std::string> uris;
  for(std::string const& line : lines_of(playlist))
    if(!line.empty() && line[0] != '#')
      uris.push_back(line);
  return uris;
}

class mod_quillon_key_server : public trov_test::module_suite_t<mod_quillon_key_server>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-key-server", 8, 300, 100))
      return;
    trusted_ = new test_certificates_t;
    test_certificates_t foreign;
    if(!trov_test::make_test_certificates(media_->path(), "keys", *trusted_) ||
       !trov_test::make_test_certificates(media_->path(), "foreign", foreign))
    {
      made_ = false;
      error_ = "openssl could not make the test certificates";
      return;
    }
    keys_ = new key_server_t(trusted_);
    foreign_ = new key_server_t(&foreign);
    plain_ = new key_server_t(nullptr);
    if(!keys_->running() || !foreign_->running() || !plain_->running())
    {
      made_ = false;
      error_ = "a key server (python3 tools/cpix_key_server.py) did not start";
      return;
    }
    for(key_server_t* server : { keys_, foreign_, plain_ })
    {
      server->put("all.xml", cpix_document(all_key_uri));
      server->put("hls.xml", cpix_document(hls_key_uri));
    }
    keys_->put("no_cek.xml",
               trov_test::hls_aes_cpix_document(key_id_uuid, "", hls_key_uri));
    write_manifests();

    httpd_->set_log_level("warn quillon:trace8");
    // The installation's settings, which httpd takes from its environment
    // when it starts.
    ::setenv("QUILLON_CA_FILE", trusted_->ca_cert.c_str(), 1);
    ::setenv("QUILLON_KEY_SERVER_TIMEOUT", "1", 1);
    started_ = httpd_->start();
    ::unsetenv("QUILLON_CA_FILE");
    ::unsetenv("QUILLON_KEY_SERVER_TIMEOUT");
    if(!started_)
      error_ = httpd_->last_error();
  }

  static void TearDownTestSuite()
  {
    module_suite_t::TearDownTestSuite();
    delete keys_;
    delete foreign_;
    delete plain_;
    delete trusted_;
    keys_ = foreign_ = plain_ = nullptr;
    trusted_ = nullptr;
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("openssl version", "no openssl"),
             trov_test::missing_program("python3 --version", "no python3") };
  }

  std::vector<std::string> secrets() const override { return { token, content_key_base64 }; }

  // The address of a key server's resource, with the token a key server
  // may want.
  static std::string with_token(key_server_t const& server, std::string const& path)
  {
    return server.url(path + "?token=" + token);
  }

  static void write_manifests()
  {
    httpd_->write_document("vod/all.ism", manifest(meta("cpix", with_token(*keys_, "/docs/all.xml"))));
    httpd_->write_document("vod/both.ism",
                           manifest(meta("cpix", with_token(*keys_, "/docs/all.xml")) +
                                    meta("hls_cpix", with_token(*keys_, "/docs/hls.xml"))));
    httpd_->write_document("vod/moved.ism",
                           manifest(meta("hls_cpix", with_token(*keys_, "/same/hls.xml"))));
    struct failing_t
    {
      char const* name;
      std::string url;
    };
    failing_t const failing[] = {
      { "plain", with_token(*plain_, "/docs/hls.xml") },
      { "elsewhere", with_token(*keys_, "/other/hls.xml") },
      { "broken", with_token(*keys_, "/broken/hls.xml") },
      { "foreign", with_token(*foreign_, "/docs/hls.xml") },
      { "big", with_token(*keys_, "/big") },
      { "stream", with_token(*keys_, "/big-stream") },
      { "stall", with_token(*keys_, "/stall") },
      { "e500", with_token(*keys_, "/status/500") },
      { "e404", with_token(*keys_, "/status/404") },
      { "no_cek", with_token(*keys_, "/docs/no_cek.xml") },
    };
    for(failing_t const& f : failing)
      httpd_->write_document(std::string("vod/") + f.name + ".ism",
                             manifest(meta("cpix", f.url)));
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  // The key URI of the first media playlist of a presentation's master.
  static std::string media_key_uri(std::string const& name, std::string* media_path = nullptr)
  {
    std::string const base = "/vod/" + name + ".ism/";
    http_answer_t const master = get(base + name + ".m3u8");
    EXPECT_EQ(master.status, 200) << master.body;
    std::vector<std::string> const media = uris_of(master.body);
    if(media.empty())
    {
      ADD_FAILURE() << "no media playlist in\n" << master.body;
      return std::string();
    }
    http_answer_t const playlist = get(base + media.front());
    EXPECT_EQ(playlist.status, 200) << playlist.body;
    if(media_path != nullptr)
      *media_path = base + media.front();
    for(std::string const& line : lines_of(playlist.body))
    {
      std::string const mark = "#EXT-X-KEY:METHOD=AES-128,URI=\"";
      if(line.rfind(mark, 0) == 0)
        return line.substr(mark.size(), line.find('"', mark.size()) - mark.size());
    }
    ADD_FAILURE() << "no key tag in\n" << playlist.body;
    return std::string();
  }

  static test_certificates_t* trusted_;
  static key_server_t* keys_;
  static key_server_t* foreign_;
  static key_server_t* plain_;
};

test_certificates_t* mod_quillon_key_server::trusted_ = nullptr;
key_server_t* mod_quillon_key_server::keys_ = nullptr;
key_server_t* mod_quillon_key_server::foreign_ = nullptr;
key_server_t* mod_quillon_key_server::plain_ = nullptr;

TEST_F(mod_quillon_key_server, hls_asks_hls_cpix_and_other_formats_cpix)
{
  std::size_t const seen = keys_->requests().size();
  EXPECT_EQ(media_key_uri("all"), all_key_uri);
  EXPECT_EQ(media_key_uri("both"), hls_key_uri);
  for(std::string const& target : keys_->requests(seen))
    EXPECT_EQ(target.rfind("/docs/", 0), 0u) << target;

  // Smooth Streaming, another playout format, asks the common one.
  std::size_t const before_smooth = keys_->requests().size();
  http_answer_t const smooth = get("/vod/both.ism/Manifest");
  std::vector<std::string> const smooth_requests = keys_->requests(before_smooth);
  ASSERT_FALSE(smooth_requests.empty()) << smooth.status << " " << smooth.body;
  for(std::string const& target : smooth_requests)
    EXPECT_EQ(target.rfind(std::string("/docs/all.xml?token=") + token, 0), 0u) << target;
}

TEST_F(mod_quillon_key_server, a_segment_asks_for_its_span)
{
  std::string media_path;
  ASSERT_EQ(media_key_uri("both", &media_path), hls_key_uri);
  http_answer_t const playlist = get(media_path);
  std::vector<std::string> const segments = uris_of(playlist.body);
  ASSERT_GE(segments.size(), 2u) << playlist.body;

  std::size_t const seen = keys_->requests().size();
  std::string const folder = media_path.substr(0, media_path.rfind('/') + 1);
  http_answer_t const segment = get(folder + segments[1]);
  EXPECT_EQ(segment.status, 200) << segment.body;
  std::vector<std::string> const targets = keys_->requests(seen);
  ASSERT_FALSE(targets.empty());
  // The second segment of 2 s (EXTINF) runs from 2 s to 4 s; the key
  // server gets both as ISO 8601 times after the URL's own arguments.
  for(std::string const& target : targets)
    EXPECT_EQ(target, std::string("/docs/hls.xml?token=") + token +
                        "&start=1970-01-01T00:00:02Z&end=1970-01-01T00:00:04Z");
  EXPECT_NE(playlist.body.find("#EXTINF:2,"), std::string::npos) << playlist.body;
}

// The key server may change its keys at any time: an answer made with its
// document is made again for each request, never sent from a kept copy.
TEST_F(mod_quillon_key_server, answers_made_with_its_keys_are_not_kept)
{
  std::string media_path;
  ASSERT_EQ(media_key_uri("both", &media_path), hls_key_uri);
  for(int round = 0; round != 2; ++round)
  {
    std::size_t const seen = keys_->requests().size();
    http_answer_t const playlist = get(media_path);
    EXPECT_EQ(playlist.status, 200) << playlist.body;
    EXPECT_FALSE(keys_->requests(seen).empty()) << "round " << round;
  }
}

TEST_F(mod_quillon_key_server, a_redirect_on_the_same_server_is_followed)
{
  std::size_t const seen = keys_->requests().size();
  EXPECT_EQ(media_key_uri("moved"), hls_key_uri);
  std::vector<std::string> const targets = keys_->requests(seen);
  ASSERT_GE(targets.size(), 2u);
  EXPECT_EQ(targets[0], std::string("/same/hls.xml?token=") + token);
  EXPECT_EQ(targets[1], "/docs/hls.xml");
}

TEST_F(mod_quillon_key_server, a_failing_key_server_answers_502_naming_its_host)
{
  struct case_t
  {
    char const* name;
    key_server_t const* server;
    char const* reason;
    // Requests the key server must see: none for a refused scheme, one
    // for a refused certificate or a redirect that is not followed.
    std::size_t requests;
  };
  case_t const cases[] = {
    { "plain", plain_, "plain http is not allowed (https only)", 0 },
    { "elsewhere", keys_, "redirect to another server refused", 1 },
    { "broken", keys_, "redirect to a location that is not a URL", 1 },
    { "foreign", foreign_, "SSL certificate problem", 0 },
    { "big", keys_, "document larger than 4194304 bytes", 1 },
    { "stream", keys_, "document larger than 4194304 bytes", 1 },
    { "stall", keys_, "no document within 1000 ms", 1 },
    { "e500", keys_, "answered HTTP 500", 1 },
    { "e404", keys_, "answered HTTP 404", 1 },
    // A document whose key lacks its value: the master playlist would
    // announce a key that no segment can use.
    { "no_cek", keys_, "No CEK specified for KID 10203040-5060-7080-90A0-B0C0D0E0F001", 1 },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::size_t const seen = c.server->requests().size();
    std::size_t const logged = httpd_->error_log().size();
    auto const started = std::chrono::steady_clock::now();
    std::string const path = std::string("/vod/") + c.name + ".ism/" + c.name + ".m3u8";
    http_answer_t const answer = get(path);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    EXPECT_EQ(answer.status, 502) << answer.body;
    std::string const named = "Key server " + c.server->host() + ": " + c.reason;
    EXPECT_NE(answer.body.find(named), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find(token), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("/docs/"), std::string::npos) << answer.body;
    std::string const log = httpd_->error_log().substr(logged);
    EXPECT_NE(log.find(named), std::string::npos) << log;
    EXPECT_EQ(c.server->requests(seen).size(), c.requests);
  }
}

} // namespace
