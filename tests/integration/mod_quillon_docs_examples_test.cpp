// The examples of the user reference run as they are written. The pages
// mark them in their fenced blocks' info strings:
//
//   ```apache         a configuration block: httpd's check takes it with
//                     the module loaded (`apache site` is also the
//                     configuration the URLs below are asked of);
//   ```sh media       ffmpeg commands that make the media (run in the
//                     served folder, /vod);
//   ```xml smil=P     a server manifest (or `xml file=P`, another file such
//                     as a CPIX document) written as P, a path below the
//                     document root (vod/movie.ism); `hex file=P` writes the
//                     bytes its hexadecimal digits spell (a key file);
//   ```text urls      requests and what they answer (`text urls live`:
//                     asked while the pushes below run): "GET <path> <status>"
//                     (optionally "<content type>", "has=<text>" the body
//                     holds, "lacks=<text>" it does not), and "PLAY <path>":
//                     ffprobe decodes video frames from it;
//   ```text players   "<player> <path> [<kid hex>:<key hex> | live]":
//                     dash.js, shaka-player or hls.js in headless Chromium
//                     plays it (ClearKey keys handed to the player; "live":
//                     while the page's pushes run) and decodes frames;
//   ```sh push        an encoder's command (one ffmpeg, lines joined at a
//                     trailing backslash), run while the players play, its
//                     in.mp4 the page's movie and its http://127.0.0.1/ the
//                     private httpd.
//
// Every manifest and file is served from one folder, so one page may ask
// for what another defines; the URLs are asked once everything is written.

#include "docs_pages.h"
#include "module_test_util.h"
#include "player_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::doc_block_t;
using trov_test::httpd_fixture_t;

std::vector<doc_block_t> blocks_with(char const* language, char const* word = nullptr)
{
  std::vector<doc_block_t> found;
  for(doc_block_t const& block : trov_test::doc_blocks())
  {
    if(!block.info.empty() && block.info.front() == language && (word == nullptr || block.is(word)))
      found.push_back(block);
  }
  return found;
}

// The bytes that the hexadecimal digits of `text` spell (space ignored).
std::string bytes_of_hex(std::string const& text)
{
  std::string digits;
  for(char c : text)
  {
    if(std::isxdigit(static_cast<unsigned char>(c)))
      digits += c;
  }
  std::string bytes;
  for(std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

void load_site_modules(httpd_fixture_t& httpd)
{
  httpd.load_module_file("quillon_module", QUILLON_MODULE_FILE);
  httpd.add_module("headers_module", "mod_headers.so");
  httpd.add_module("authz_host_module", "mod_authz_host.so");
  httpd.add_module("alias_module", "mod_alias.so");
}

TEST(mod_quillon_docs_examples, every_configuration_block_passes_httpds_check)
{
  QUILLON_REQUIRE_HTTPD();
  std::vector<doc_block_t> const blocks = blocks_with("apache");
  ASSERT_FALSE(blocks.empty());
  for(doc_block_t const& block : blocks)
  {
    SCOPED_TRACE(block.where());
    httpd_fixture_t httpd;
    load_site_modules(httpd);
    httpd.add_config(block.text);
    std::string output;
    EXPECT_TRUE(httpd.check_config(output)) << output << "\n" << block.text;
    EXPECT_EQ(output.find(":warn]"), std::string::npos) << output;
  }
}

// A line of a media block: one ffmpeg command of fixed words, nothing a
// shell would take for more than arguments.
bool is_plain_ffmpeg_command(std::string const& line)
{
  static std::regex const plain("ffmpeg [A-Za-z0-9 =:._+/,-]+");
  return std::regex_match(line, plain);
}

struct request_line_t
{
  std::string where;
  std::string verb;
  std::string path;
  int status = 0;
  std::string content_type;
  /// Texts the body must hold (has=…) and must not (lacks=…).
  std::vector<std::string> has;
  std::vector<std::string> lacks;
};

// The request lines of the `text urls` blocks; `live`: those of the
// blocks marked `live` too, asked while the pages' encoders push.
std::vector<request_line_t> request_lines(bool live)
{
  std::vector<request_line_t> lines;
  for(doc_block_t const& block : blocks_with("text", "urls"))
  {
    if(block.is("live") != live)
      continue;
    for(std::string const& text : trov_test::lines_of(block.text))
    {
      std::istringstream words(text);
      request_line_t line;
      line.where = block.where() + ": " + text;
      words >> line.verb >> line.path;
      if(line.verb == "GET")
      {
        words >> line.status;
        for(std::string word; words >> word;)
        {
          if(word.rfind("has=", 0) == 0)
            line.has.push_back(word.substr(4));
          else if(word.rfind("lacks=", 0) == 0)
            line.lacks.push_back(word.substr(6));
          else
            line.content_type = word;
        }
      }
      lines.push_back(line);
    }
  }
  return lines;
}

class docs_site_t : public ::testing::Test
{
protected:
  void SetUp() override
  {
    QUILLON_REQUIRE_HTTPD();
    if(!trov_test::run_quietly("ffmpeg -version") || !trov_test::run_quietly("ffprobe -version"))
      QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");
    load_site_modules(httpd_);
    std::vector<doc_block_t> const sites = blocks_with("apache", "site");
    ASSERT_EQ(sites.size(), 1u) << "one ```apache site block names the site's configuration";
    httpd_.add_config(sites.front().text);

    vod_ = httpd_.document_root() + "/vod";
    httpd_.write_document("vod/.keep", "");
    for(doc_block_t const& block : blocks_with("sh", "media"))
    {
      for(std::string const& line : trov_test::lines_of(block.text))
      {
        ASSERT_TRUE(is_plain_ffmpeg_command(line)) << block.where() << ": " << line;
        std::string output;
        ASSERT_TRUE(trov_test::run_capturing("cd '" + vod_ + "' && " + line, output))
          << block.where() << ": " << output;
      }
    }
    for(doc_block_t const& block : trov_test::doc_blocks())
    {
      std::string name = block.value("smil");
      if(name.empty())
        name = block.value("file");
      if(name.empty())
        continue;
      ASSERT_TRUE(name.front() != '/' && name.find("..") == std::string::npos)
        << block.where() << ": " << name;
      httpd_.write_document(name, block.info.front() == "hex" ? bytes_of_hex(block.text)
                                                              : block.text);
    }
    ASSERT_TRUE(httpd_.start()) << httpd_.last_error();
  }

  void TearDown() override { trov_test::expect_no_crash(httpd_); }

  httpd_fixture_t httpd_;
  std::string vod_;
};

void expect_answer(httpd_fixture_t& httpd, request_line_t const& line)
{
  trov_test::http_answer_t const answer = trov_test::http_request(httpd.url(line.path));
  EXPECT_EQ(answer.status, line.status) << answer.body.substr(0, 400);
  if(!line.content_type.empty())
  {
    EXPECT_EQ(answer.header("content-type"), line.content_type);
  }
  for(std::string const& text : line.has)
    EXPECT_NE(answer.body.find(text), std::string::npos) << text << " not in\n" << answer.body;
  for(std::string const& text : line.lacks)
    EXPECT_EQ(answer.body.find(text), std::string::npos) << text << " in\n" << answer.body;
}

TEST_F(docs_site_t, every_url_shown_answers_as_the_page_says)
{
  std::vector<request_line_t> const lines = request_lines(false);
  ASSERT_FALSE(lines.empty());
  for(request_line_t const& line : lines)
  {
    SCOPED_TRACE(line.where);
    if(line.verb == "GET")
    {
      expect_answer(httpd_, line);
      continue;
    }
    ASSERT_EQ(line.verb, "PLAY") << "a request line is GET or PLAY";
    std::string output;
    bool const ran = trov_test::run_capturing(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
      "-of csv=p=0 '" + httpd_.url(line.path) + "' 2>&1",
      output);
    EXPECT_TRUE(ran) << output;
    EXPECT_GT(std::atoi(output.c_str()), 0) << output;
  }
  // What the module logged on the way, for a failure above.
  std::string const log = httpd_.error_log();
  EXPECT_EQ(log.find("caught SIG"), std::string::npos) << log;
}

struct player_line_t
{
  std::string where;
  trov_test::player_kind_t kind = trov_test::player_kind_t::dash;
  std::string path;
  std::string clear_keys;
};

std::vector<player_line_t> player_lines()
{
  std::vector<player_line_t> lines;
  for(doc_block_t const& block : blocks_with("text", "players"))
  {
    for(std::string const& text : trov_test::lines_of(block.text))
    {
      std::istringstream words(text);
      std::string player;
      player_line_t line;
      line.where = block.where() + ": " + text;
      words >> player >> line.path >> line.clear_keys;
      if(player == "dash.js")
        line.kind = trov_test::player_kind_t::dash;
      else if(player == "shaka-player")
        line.kind = trov_test::player_kind_t::shaka;
      else if(player == "hls.js")
        line.kind = trov_test::player_kind_t::hls;
      else
        ADD_FAILURE() << line.where << ": the player is dash.js, shaka-player or hls.js";
      lines.push_back(line);
    }
  }
  return lines;
}

// The encoder commands of the pages, lines joined, with the page's movie
// and the private server put in.
std::vector<std::string> push_commands(std::string const& movie, std::string const& base)
{
  std::vector<std::string> commands;
  for(doc_block_t const& block : blocks_with("sh", "push"))
  {
    std::string command;
    for(std::string line : trov_test::lines_of(block.text))
    {
      bool const more = !line.empty() && line.back() == '\\';
      if(more)
        line.pop_back();
      command += line;
      if(!more)
      {
        commands.push_back(command);
        command.clear();
      }
    }
  }
  for(std::string& command : commands)
  {
    for(std::size_t at; (at = command.find(" in.mp4 ")) != std::string::npos;)
      command.replace(at, 8, " " + movie + " ");
    for(std::size_t at; (at = command.find("http://127.0.0.1/")) != std::string::npos;)
      command.replace(at, 17, base);
  }
  return commands;
}

// One encoder pushing in the background until stopped.
class pusher_t
{
public:
  pusher_t(std::string const& command, std::string const& folder) : pid_file_(folder + "/push.pid")
  {
    std::string output;
    // Quiet, and never waiting for a key press.
    std::string const quiet = "ffmpeg -nostdin -loglevel error " + command.substr(7);
    started_ = trov_test::run_capturing("(" + quiet + " < /dev/null > " + folder +
                                          "/push.log 2>&1 & echo $! > " + pid_file_ + ")",
                                        output);
  }
  ~pusher_t()
  {
    std::string const pid = trov_test::read_text_file(pid_file_);
    if(!pid.empty())
      ::kill(std::atoi(pid.c_str()), SIGTERM);
  }
  bool started() const { return started_; }

private:
  std::string pid_file_;
  bool started_ = false;
};

// The folder of each publishing point a command pushes into, writable by
// the server's user, as the page tells the operator to make it.
void make_point_folders(httpd_fixture_t& httpd, std::string const& command)
{
  std::smatch found;
  static std::regex const point(R"(http://[^/]+/([A-Za-z0-9/_-]+)/[A-Za-z0-9_-]+\.isml)");
  if(!std::regex_search(command, found, point))
    return;
  std::string const folder = found[1].str();
  httpd.write_document(folder + "/.keep", "");
  for(std::string path = folder;; path = path.substr(0, path.rfind('/')))
  {
    ::chmod((httpd.document_root() + "/" + path).c_str(), 0777);
    if(path.find('/') == std::string::npos)
      break;
  }
}

// Players decode what the pages say they play; 10 s of media, so 8 s of
// playback reached is the whole of it but its last segment. A live point
// is played while the pages' encoders push into it: 4 s of it.
TEST_F(docs_site_t, every_player_shown_plays_its_url)
{
  QUILLON_REQUIRE_PLAYER();
  std::vector<player_line_t> const lines = player_lines();
  ASSERT_FALSE(lines.empty());
  std::vector<std::string> const commands = push_commands(vod_ + "/movie.mp4", httpd_.url("/"));
  std::vector<std::unique_ptr<pusher_t>> pushers;
  trov_test::temp_folder_t push_folder("quillon-docs-push");
  for(std::size_t i = 0; i != commands.size(); ++i)
  {
    ASSERT_TRUE(commands[i].rfind("ffmpeg ", 0) == 0) << commands[i];
    make_point_folders(httpd_, commands[i]);
    std::string const folder = push_folder.path() + "/" + std::to_string(i);
    ASSERT_TRUE(trov_test::run_quietly("mkdir -p " + folder));
    pushers.push_back(std::make_unique<pusher_t>(commands[i], folder));
    ASSERT_TRUE(pushers.back()->started()) << commands[i];
  }
  for(player_line_t const& line : lines)
  {
    SCOPED_TRACE(line.where);
    trov_test::play_options_t options;
    bool const live = line.clear_keys == "live";
    options.live = live;
    options.target_seconds = live ? 4 : 8;
    options.clear_keys = live ? "" : line.clear_keys;
    if(live)
    {
      // The playlist answers once the first fragments are stored.
      for(int tries = 0; tries != 200; ++tries)
      {
        if(trov_test::http_request(httpd_.url(line.path)).status == 200)
          break;
        ::usleep(100000);
      }
    }
    trov_test::play_result_t const result =
      trov_test::play_in_browser(httpd_, httpd_.url(line.path), line.kind, options);
    EXPECT_TRUE(result.ok) << result;
    EXPECT_GT(result.frames, 0) << result;
  }
  // What a live point answers while it is pushed into.
  for(request_line_t const& line : request_lines(true))
  {
    SCOPED_TRACE(line.where);
    ASSERT_EQ(line.verb, "GET") << "a live request line is GET";
    expect_answer(httpd_, line);
  }
}

} // namespace
