// Media kept in a private S3 bucket: the module fetches them with the
// configured S3 keys, either through the web server's sub-requests
// (KvxEnableSubreq, which sign with headers) or through the core's own HTTP
// client (pre-signed URLs or headers), and answers a progressive MP4 of a
// file made by ffmpeg. The store (tools/fake_s3_server.py) verifies every
// signature with the reference signer and logs every request it saw; a
// client's own query arguments never reach it, a wrong secret is refused by
// it and reported to the client as a failure, and neither the secret nor a
// signature reaches the module's trace log.

#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::fake_s3_store_t;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::frame_hashes;
using trov_test::httpd_fixture_t;
using trov_test::run_capturing;
using trov_test::tab_fields;

char const s3_secret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYsecret0042";
char const s3_access[] = "AKIDQUILLONTEST77";
char const wrong_secret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYwrong0666";

// The client's own arguments: S3 sub-resources and overrides that must not
// be sent to the store, let alone signed with our keys.
char const client_args[] = "acl&versionId=1&response-content-type=x";
// The client's own credential and cookie: the store gets our signature
// instead, and no cookie.
char const client_token[] = "t0kenOFtheCLIENT4242";

// Every value of a "Signature=" (also X-Amz-Signature=) in a logged request.
std::vector<std::string> signatures_in(std::string const& line)
{
  std::vector<std::string> found;
  std::string const mark = "Signature=";
  for(std::size_t at = line.find(mark); at != std::string::npos;
      at = line.find(mark, at + 1))
  {
    std::size_t const start = at + mark.size();
    std::size_t const end = line.find_first_of("&,\t ", start);
    found.push_back(line.substr(start, end == std::string::npos ? end : end - start));
  }
  return found;
}

class mod_quillon_s3 : public trov_test::module_suite_t<mod_quillon_s3>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-s3-media");
    std::string output;
    // B-frames and AAC priming: composition offsets and edit lists.
    if(!note_media(run_capturing(
      "ffmpeg -nostdin -hide_banner -loglevel error -y"
      " -f lavfi -i testsrc2=size=320x180:rate=25"
      " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4"
      " -c:v libx264 -preset veryfast -bf 2 -g 50 -pix_fmt yuv420p"
      " -c:a aac -b:a 64k " + source() + "", output), output))
      return;
    if(!trov_test::httpd_available())
      return;

    store_ = new fake_s3_store_t(s3_secret, s3_access);
    if(!store_->running())
    {
      error_ = "the fake S3 store did not start";
      return;
    }
    store_->put("media/movie.mp4", trov_test::read_text_file(source()));
    store_->put("media/open.ism",
                "<smil><head><meta name=\"progressive_playout\" content=\"true\"/></head>"
                "<body><switch>"
                "<video src=\"movie.mp4\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></video>"
                "<audio src=\"movie.mp4\"><param name=\"trackID\" value=\"2\" valuetype=\"data\"/></audio>"
                "</switch></body></smil>");

    httpd_ = new httpd_fixture_t;
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_module("proxy_module", "mod_proxy.so");
    httpd_->add_module("proxy_http_module", "mod_proxy_http.so");
    httpd_->set_log_level("info quillon:trace8");
    struct location_t
    {
      char const* path;
      bool subreq;
      bool headers;
      bool region;
      char const* secret;
    };
    location_t const locations[] = {
      { "/sub-v4", true, true, true, s3_secret },
      { "/sub-v2", true, true, false, s3_secret },
      { "/own-query", false, false, true, s3_secret },
      { "/own-headers", false, true, true, s3_secret },
      { "/sub-wrong", true, true, true, wrong_secret },
      { "/own-wrong", false, false, true, wrong_secret },
    };
    for(location_t const& l : locations)
    {
      std::string config = std::string("<Location ") + l.path + ">\n"
                           "  SetHandler quillon.extensions\n"
                           "  KvxHandleIsm On\n"
                           "  S3SecretKey " + l.secret + "\n"
                           "  S3AccessKey " + s3_access + "\n";
      if(l.subreq)
        config += "  KvxEnableSubreq On\n";
      if(l.headers)
        config += "  S3UseHeaders On\n";
      if(l.region)
        config += "  S3Region us-east-1\n";
      config += "</Location>\n<Directory \"" + httpd_->document_root() + l.path +
                "\">\n  IsmProxyPass " + store_->url("/media/") + "\n</Directory>";
      httpd_->add_config(config);
    }
    start_server();
  }

  static void TearDownTestSuite()
  {
    module_suite_t::TearDownTestSuite();
    delete store_;
    store_ = nullptr;
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffmpeg -version", "no ffmpeg"),
            trov_test::missing_program("python3 --version", "no python3")};
  }

  void TearDown() override
  {
    module_suite_t::TearDown();
    if(!running())
      return;
    // The module's trace lines ran (the sub-request dumps and the signing
    // steps) without a credential in them.
    std::string const log = httpd_->error_log();
    EXPECT_NE(log.find("KVX: Adding S3 headers"), std::string::npos);
    std::set<std::string> secrets = { s3_secret, wrong_secret };
    for(std::string const& line : store_->log_lines())
      for(std::string const& signature : signatures_in(line))
        secrets.insert(signature);
    for(std::string const& secret : secrets)
    {
      ASSERT_GE(secret.size(), 20u) << secret;
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
  }

  static std::string source() { return media_->path() + "/movie.mp4"; }

  static fake_s3_store_t* store_;
};

fake_s3_store_t* mod_quillon_s3::store_ = nullptr;

TEST_F(mod_quillon_s3, signed_fetches_give_the_frames_of_the_source)
{
  struct row_t
  {
    std::string path;
    std::string kind; // the signature the store must have seen
  };
  std::vector<row_t> const rows = {
    { "/sub-v4/movie.mp4", "v4-headers" },
    { "/sub-v4/open.ism/open.mp4", "v4-headers" },
    { "/sub-v2/movie.mp4", "v2-headers" },
    { "/own-query/movie.mp4", "v4-query" },
    { "/own-query/open.ism/open.mp4", "v4-query" },
    { "/own-headers/movie.mp4", "v4-headers" },
  };
  std::vector<std::string> const source_video = frame_hashes(source(), "v:0");
  std::vector<std::string> const source_audio = frame_hashes(source(), "a:0");
  ASSERT_EQ(source_video.size(), 100u);
  ASSERT_GT(source_audio.size(), 150u);

  trov_test::temp_folder_t answers("quillon-s3-answers");
  for(row_t const& row : rows)
  {
    for(std::string const& query : { std::string(), "?" + std::string(client_args) })
    {
      SCOPED_TRACE(row.path + query);
      std::size_t const seen = store_->log_lines().size();
      http_answer_t const answer = http_request(
        httpd_->url(row.path + query),
        query.empty() ? "" : "-H 'Authorization: Bearer " + std::string(client_token) +
                               "' -H 'Cookie: session=" + client_token +
                               "' -H 'x-amz-request-payer: requester'");
      ASSERT_EQ(answer.status, 200) << httpd_->error_log();
      EXPECT_EQ(answer.header("content-type"), "video/mp4");
      EXPECT_EQ(answer.header("content-length"), std::to_string(answer.body.size()));

      std::string const file = answers.write_file("answer.mp4", answer.body);
      EXPECT_EQ(frame_hashes(file, "v:0"), source_video);
      EXPECT_EQ(frame_hashes(file, "a:0"), source_audio);

      // Every request the store saw was signed as configured and verified;
      // none carried an argument of the client's.
      std::vector<std::string> const requests = store_->log_lines(seen);
      ASSERT_FALSE(requests.empty());
      for(std::string const& request : requests)
      {
        std::vector<std::string> const fields = tab_fields(request);
        ASSERT_GE(fields.size(), 4u) << request;
        EXPECT_TRUE(fields[0] == "200" || fields[0] == "206") << request;
        EXPECT_EQ(fields[1], row.kind) << request;
        std::string const target = fields[2];
        EXPECT_TRUE(target.find("acl") == std::string::npos &&
                    target.find("versionId") == std::string::npos &&
                    target.find("response-") == std::string::npos)
          << request;
        // Nor a header of the client's that the store would take as part
        // of a request made with our keys, nor its cookies for this site.
        EXPECT_EQ(request.find(client_token), std::string::npos) << request;
        for(std::size_t i = 4; i < fields.size(); ++i)
          EXPECT_TRUE(fields[i] != "cookie" &&
                      fields[i].rfind("x-amz-request-payer", 0) != 0)
            << request;
        EXPECT_TRUE(target.rfind("/media/movie.mp4", 0) == 0 ||
                    target.rfind("/media/open.ism", 0) == 0)
          << request;
      }
    }
  }
}

TEST_F(mod_quillon_s3, a_refused_signature_is_a_failure_for_the_client)
{
  struct row_t
  {
    std::string path;
    std::string kind;
  };
  for(row_t const& row : { row_t{ "/sub-wrong/movie.mp4", "v4-headers" },
                           row_t{ "/own-wrong/movie.mp4", "v4-query" },
                           row_t{ "/sub-wrong/open.ism/open.mp4", "v4-headers" } })
  {
    SCOPED_TRACE(row.path);
    std::size_t const seen = store_->log_lines().size();
    http_answer_t const answer = http_request(httpd_->url(row.path));
    EXPECT_GE(answer.status, 400);
    EXPECT_EQ(answer.body.find("ftyp"), std::string::npos);

    std::vector<std::string> const requests = store_->log_lines(seen);
    ASSERT_FALSE(requests.empty());
    for(std::string const& request : requests)
    {
      std::vector<std::string> const fields = tab_fields(request);
      ASSERT_GE(fields.size(), 2u) << request;
      EXPECT_EQ(fields[0], "403") << request;
      EXPECT_EQ(fields[1], row.kind) << request;
    }
  }
}

} // namespace
