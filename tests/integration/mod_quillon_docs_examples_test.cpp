// The examples of the user reference run as they are written. The pages
// mark them in their fenced blocks' info strings:
//
//   ```apache         a configuration block: httpd's check takes it with
//                     the module loaded; `apache site` blocks together are
//                     the configuration the URLs below are asked of, their
//                     /var/www/html the private httpd's document root;
//   ```sh media       ffmpeg commands that make the media (run in the
//                     served folder, /vod);
//   ```xml smil=P     a server manifest (or `xml file=P`, another file such
//                     as a CPIX document) written as P, a path below the
//                     document root (vod/movie.ism); `hex file=P` writes the
//                     bytes its hexadecimal digits spell (a key file);
//   ```text urls      requests and what they answer: "<method> <path>
//                     <status>" (optionally "<content type>", "has=<text>"
//                     the body holds, "lacks=<text>" it does not,
//                     "body=<file>" the file below the document root sent
//                     as the body), and "PLAY <path>": ffprobe decodes video
//                     frames from it. `text urls live`: asked while the
//                     pushes below run, each line once it answers its
//                     status; `text urls ended`: once the pushes that end
//                     have ended and their points read stopped;
//   ```text players   "<player> <path> [<kid hex>:<key hex> | live]
//                     [cue=<text>]": dash.js, shaka-player or hls.js in
//                     headless Chromium plays it (ClearKey keys handed to
//                     the player; "live": while the page's pushes run) and
//                     decodes frames, and has shown a subtitle cue of that
//                     text (English subtitles on);
//   ```sh push        encoders' commands (each one ffmpeg, lines joined at
//                     a trailing backslash), all started once the site is
//                     up, their in.mp4 the page's movie and their
//                     http://127.0.0.1/ the private httpd.
//
// In the site's configuration two remote sources stand in for what a user
// has elsewhere: http://origin.example/ is a second private httpd, and an
// S3 bucket's URL (https://<bucket>.s3.<region>.amazonaws.com/) a private
// bucket that checks the signatures made with the blocks' S3AccessKey and
// S3SecretKey; each holds the files of vod/ below /media/.
//
// Every manifest and file is served from one folder by one httpd for the
// whole suite, so one page may ask for what another defines; the URLs are
// asked once everything is written.

#include "docs_pages.h"
#include "module_test_util.h"
#include "player_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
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

void replace_all(std::string& text, std::string const& from, std::string const& to)
{
  for(std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

void load_site_modules(httpd_fixture_t& httpd)
{
  httpd.load_module_file("quillon_module", QUILLON_MODULE_FILE);
  httpd.add_module("headers_module", "mod_headers.so");
  httpd.add_module("authz_host_module", "mod_authz_host.so");
  httpd.add_module("alias_module", "mod_alias.so");
  httpd.add_module("proxy_module", "mod_proxy.so");
  httpd.add_module("proxy_http_module", "mod_proxy_http.so");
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
  /// The file below the document root sent as the request's body.
  std::string body;
};

// The request lines of the `text urls` blocks marked `phase` ("" for
// those marked neither live nor ended).
std::vector<request_line_t> request_lines(std::string const& phase)
{
  std::vector<request_line_t> lines;
  for(doc_block_t const& block : blocks_with("text", "urls"))
  {
    std::string const marked = block.is("live") ? "live" : block.is("ended") ? "ended" : "";
    if(marked != phase)
      continue;
    for(std::string const& text : trov_test::lines_of(block.text))
    {
      std::istringstream words(text);
      request_line_t line;
      line.where = block.where() + ": " + text;
      words >> line.verb >> line.path;
      if(line.verb == "PLAY")
      {
        lines.push_back(line);
        continue;
      }
      words >> line.status;
      for(std::string word; words >> word;)
      {
        if(word.rfind("has=", 0) == 0)
          line.has.push_back(word.substr(4));
        else if(word.rfind("lacks=", 0) == 0)
          line.lacks.push_back(word.substr(6));
        else if(word.rfind("body=", 0) == 0)
          line.body = word.substr(5);
        else
          line.content_type = word;
      }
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
    replace_all(command, " in.mp4 ", " " + movie + " ");
    replace_all(command, "http://127.0.0.1/", base);
  }
  return commands;
}

// The publishing point a command pushes into ("live/channel1/channel1.isml"),
// empty when it names none.
std::string point_of(std::string const& command)
{
  std::smatch found;
  static std::regex const point(R"(http://[^/]+/([A-Za-z0-9/_-]+/[A-Za-z0-9_-]+\.isml))");
  return std::regex_search(command, found, point) ? found[1].str() : std::string();
}

// One encoder pushing in the background until it ends or is stopped: a
// child of the test, so that its process id stays its own until reaped.
class pusher_t
{
public:
  pusher_t(std::string const& command, std::string const& folder)
    : point_(point_of(command)), ends_(command.find("-stream_loop") == std::string::npos)
  {
    // Quiet, and never waiting for a key press.
    std::string const quiet = "exec ffmpeg -nostdin -loglevel error " + command.substr(7) +
                              " < /dev/null > '" + folder + "/push.log' 2>&1";
    pid_ = ::fork();
    if(pid_ == 0)
    {
      ::execl("/bin/sh", "sh", "-c", quiet.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~pusher_t()
  {
    if(pid_ <= 0 || reaped_)
      return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pusher_t(pusher_t const&) = delete;
  pusher_t& operator=(pusher_t const&) = delete;

  bool started() const { return pid_ > 0; }
  std::string const& point() const { return point_; }
  /// Whether the encoder stops by itself (it pushes its file once).
  bool ends() const { return ends_; }

  /// Waits for the encoder's process to end (at most two minutes); false
  /// when it did not.
  bool wait_until_ended()
  {
    for(int tries = 0; tries != 1200 && !reaped_; ++tries)
    {
      reaped_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if(!reaped_)
        ::usleep(100000);
    }
    return reaped_;
  }

private:
  std::string point_;
  bool ends_ = false;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The folder of each publishing point a command pushes into, writable by
// the server's user, as the page tells the operator to make it.
void make_point_folder(httpd_fixture_t& httpd, std::string const& point)
{
  std::string const folder = point.substr(0, point.rfind('/'));
  httpd.write_document(folder + "/.keep", "");
  for(std::string path = folder;; path = path.substr(0, path.rfind('/')))
  {
    ::chmod((httpd.document_root() + "/" + path).c_str(), 0777);
    if(path.find('/') == std::string::npos)
      break;
  }
}

// The value of the first line of `text` that begins with `directive `.
std::string directive_value(std::string const& text, std::string const& directive)
{
  std::smatch found;
  std::regex const line("(^|\n)\\s*" + directive + "\\s+(\\S+)");
  return std::regex_search(text, found, line) ? found[2].str() : std::string();
}

// The site the pages describe: its configuration, media, manifests and
// files, its remote sources, and the pages' encoders pushing into it.
struct site_t
{
  httpd_fixture_t httpd;
  httpd_fixture_t origin;
  std::unique_ptr<trov_test::fake_s3_store_t> bucket;
  trov_test::temp_folder_t push_folder{ "quillon-docs-push" };
  std::vector<std::unique_ptr<pusher_t>> pushers;
  std::string vod;

  // The media of the `sh media` blocks and the files of the pages, below
  // the document root; an error's text, or empty.
  std::string write_files()
  {
    vod = httpd.document_root() + "/vod";
    httpd.write_document("vod/.keep", "");
    for(doc_block_t const& block : blocks_with("sh", "media"))
    {
      for(std::string const& line : trov_test::lines_of(block.text))
      {
        if(!is_plain_ffmpeg_command(line))
          return block.where() + ": not one plain ffmpeg command: " + line;
        std::string output;
        if(!trov_test::run_capturing("cd '" + vod + "' && " + line, output))
          return block.where() + ": " + output;
      }
    }
    for(doc_block_t const& block : trov_test::doc_blocks())
    {
      std::string name = block.value("smil");
      if(name.empty())
        name = block.value("file");
      if(name.empty())
        continue;
      if(name.front() == '/' || name.find("..") != std::string::npos)
        return block.where() + ": a file outside the document root: " + name;
      httpd.write_document(name, block.info.front() == "hex" ? bytes_of_hex(block.text)
                                                             : block.text);
    }
    return "";
  }

  // The files of vod/ (not its folders), as name and bytes.
  std::vector<std::pair<std::string, std::string>> vod_files() const
  {
    std::vector<std::pair<std::string, std::string>> files;
    for(auto const& entry : std::filesystem::directory_iterator(vod))
    {
      if(entry.is_regular_file())
        files.emplace_back(entry.path().filename().string(),
                           trov_test::read_text_file(entry.path().string()));
    }
    return files;
  }

  // The remote sources the configuration names, started, and the
  // configuration with their URLs put in; an error's text, or empty.
  std::string start_remotes(std::string& config)
  {
    std::string const origin_url = "http://origin.example/";
    if(config.find(origin_url) != std::string::npos)
    {
      for(auto const& [name, bytes] : vod_files())
        origin.write_document("media/" + name, bytes);
      if(!origin.start())
        return "the origin: " + origin.last_error();
      replace_all(config, origin_url, origin.url("/"));
    }
    std::smatch found;
    static std::regex const bucket_url(R"(https://[a-z0-9.-]+\.s3\.[a-z0-9-]+\.amazonaws\.com/)");
    if(std::regex_search(config, found, bucket_url))
    {
      bucket = std::make_unique<trov_test::fake_s3_store_t>(
        directive_value(config, "S3SecretKey"), directive_value(config, "S3AccessKey"));
      if(!bucket->running())
        return "the S3 bucket did not start";
      for(auto const& [name, bytes] : vod_files())
        bucket->put("media/" + name, bytes);
      replace_all(config, found[0].str(), bucket->url("/"));
    }
    return "";
  }

  // Builds and starts the whole site; an error's text, or empty.
  std::string start()
  {
    std::vector<doc_block_t> const sites = blocks_with("apache", "site");
    if(sites.empty())
      return "no ```apache site block names the site's configuration";
    std::string config;
    for(doc_block_t const& block : sites)
      config += block.text;
    replace_all(config, "/var/www/html", httpd.document_root());
    std::string error = write_files();
    if(error.empty())
      error = start_remotes(config);
    if(!error.empty())
      return error;
    load_site_modules(httpd);
    httpd.add_config(config);
    if(!httpd.start())
      return httpd.last_error();
    return start_pushes();
  }

  std::string start_pushes()
  {
    std::vector<std::string> const commands = push_commands(vod + "/movie.mp4", httpd.url("/"));
    for(std::size_t i = 0; i != commands.size(); ++i)
    {
      if(commands[i].rfind("ffmpeg ", 0) != 0 || point_of(commands[i]).empty())
        return "not an ffmpeg push into a publishing point: " + commands[i];
      make_point_folder(httpd, point_of(commands[i]));
      std::string const folder = push_folder.path() + "/" + std::to_string(i);
      std::filesystem::create_directories(folder);
      pushers.push_back(std::make_unique<pusher_t>(commands[i], folder));
      if(!pushers.back()->started())
        return "the push did not start: " + commands[i];
    }
    return "";
  }
};

class docs_site_t : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if(!trov_test::httpd_available() || !trov_test::run_quietly("curl --version"))
      return;
    if(!trov_test::run_quietly("ffmpeg -version") || !trov_test::run_quietly("ffprobe -version"))
    {
      missing_ = "no ffmpeg or ffprobe";
      return;
    }
    // The private S3 bucket.
    if(!trov_test::run_quietly("python3 --version"))
    {
      missing_ = "no python3";
      return;
    }
    site_ = new site_t;
    error_ = site_->start();
  }

  static void TearDownTestSuite()
  {
    delete site_;
    site_ = nullptr;
  }

  void SetUp() override
  {
    QUILLON_REQUIRE_HTTPD();
    if(!missing_.empty())
      QUILLON_SKIP_WITHOUT_PEER(missing_);
    ASSERT_NE(site_, nullptr);
    ASSERT_EQ(error_, "");
  }

  void TearDown() override
  {
    if(site_ != nullptr)
      trov_test::expect_no_crash(site_->httpd);
  }

  static httpd_fixture_t& httpd() { return site_->httpd; }

  static inline site_t* site_ = nullptr;
  static inline std::string missing_;
  static inline std::string error_;
};

trov_test::http_answer_t ask(httpd_fixture_t& httpd, request_line_t const& line)
{
  std::string options;
  if(line.verb != "GET")
    options = "-X " + line.verb;
  if(!line.body.empty())
    options += " --data-binary '@" + httpd.document_root() + "/" + line.body + "'";
  else if(line.verb == "POST" || line.verb == "PUT")
    options += " --data-binary ''";
  return trov_test::http_request(httpd.url(line.path), options);
}

void expect_answer(trov_test::http_answer_t const& answer, request_line_t const& line)
{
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

void expect_plays(httpd_fixture_t& httpd, request_line_t const& line)
{
  std::string output;
  bool const ran = trov_test::run_capturing(
    "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
    "-of csv=p=0 '" + httpd.url(line.path) + "' 2>&1",
    output);
  EXPECT_TRUE(ran) << output;
  EXPECT_GT(std::atoi(output.c_str()), 0) << output;
}

void expect_lines(httpd_fixture_t& httpd, std::vector<request_line_t> const& lines)
{
  for(request_line_t const& line : lines)
  {
    SCOPED_TRACE(line.where);
    if(line.verb == "PLAY")
      expect_plays(httpd, line);
    else
      expect_answer(ask(httpd, line), line);
  }
}

TEST_F(docs_site_t, every_url_shown_answers_as_the_page_says)
{
  std::vector<request_line_t> const lines = request_lines("");
  ASSERT_FALSE(lines.empty());
  expect_lines(httpd(), lines);
}

// The CORS headers of an answer (Access-Control-...), by lower-cased name.
std::map<std::string, std::string> cors_headers_of(trov_test::http_answer_t const& answer)
{
  std::map<std::string, std::string> cors;
  for(auto const& header : answer.headers)
  {
    if(header.first.rfind("access-control-", 0) == 0)
      cors.insert(header);
  }
  return cors;
}

// The CORS headers of the site's first stored media answer the pages show.
std::map<std::string, std::string> stored_cors_headers(httpd_fixture_t& httpd)
{
  for(request_line_t const& line : request_lines(""))
  {
    if(line.verb == "GET" && line.status == 200 && line.path.rfind("/vod/", 0) == 0)
      return cors_headers_of(ask(httpd, line));
  }
  return {};
}

// The key URLs (of this site) that the playlists the pages show name in
// their EXT-X-KEY and EXT-X-SESSION-KEY lines.
std::set<std::string> named_key_paths(httpd_fixture_t& httpd)
{
  std::set<std::string> paths;
  static std::regex const key_uri("#EXT-X-(SESSION-)?KEY:[^\n]*URI=\"(/[^\"]*)\"");
  for(request_line_t const& line : request_lines(""))
  {
    if(line.verb != "GET" || line.status != 200 ||
       line.content_type != "application/vnd.apple.mpegurl")
      continue;
    std::string const playlist = ask(httpd, line).body;
    for(std::sregex_iterator match(playlist.begin(), playlist.end(), key_uri), end;
        match != end; ++match)
      paths.insert((*match)[2].str());
  }
  return paths;
}

// A player on another site fetches the key a playlist names as it fetches
// the segments: every key the pages' playlists name answers, with the CORS
// headers of stored media.
TEST_F(docs_site_t, every_key_a_playlist_names_answers_with_the_cors_headers_of_media)
{
  std::map<std::string, std::string> const cors = stored_cors_headers(httpd());
  ASSERT_NE(cors.count("access-control-allow-origin"), 0u)
    << "the site's stored media carry no CORS headers";
  std::set<std::string> const keys = named_key_paths(httpd());
  ASSERT_FALSE(keys.empty()) << "no playlist the pages show names a key";
  for(std::string const& path : keys)
  {
    SCOPED_TRACE(path);
    request_line_t line;
    line.verb = "GET";
    line.path = path;
    trov_test::http_answer_t const answer = ask(httpd(), line);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(cors_headers_of(answer), cors) << answer.raw_headers;
  }
}

// What a point answers while it is pushed into: each line once the first
// fragments it needs are stored (at most 20 s for each), with the CORS
// headers of stored media, so that a player on another site reads live as
// it reads those.
TEST_F(docs_site_t, every_live_url_answers_while_the_encoders_push)
{
  std::vector<request_line_t> const lines = request_lines("live");
  ASSERT_FALSE(lines.empty());
  std::map<std::string, std::string> const cors = stored_cors_headers(httpd());
  ASSERT_NE(cors.count("access-control-allow-origin"), 0u)
    << "the site's stored media carry no CORS headers";
  for(request_line_t const& line : lines)
  {
    SCOPED_TRACE(line.where);
    ASSERT_NE(line.verb, "PLAY") << "a live line asks, ffprobe does not play";
    trov_test::http_answer_t answer = ask(httpd(), line);
    for(int tries = 0; tries != 200 && answer.status != line.status; ++tries)
    {
      ::usleep(100000);
      answer = ask(httpd(), line);
    }
    expect_answer(answer, line);
    EXPECT_EQ(cors_headers_of(answer), cors) << answer.raw_headers;
  }
}

struct player_line_t
{
  std::string where;
  trov_test::player_kind_t kind = trov_test::player_kind_t::dash;
  std::string path;
  /// ClearKey keys handed to the player, "<kid hex>:<key hex>".
  std::string clear_keys;
  bool live = false;
  /// The text of a subtitle cue the player must have shown.
  std::string cue;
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
      words >> player >> line.path;
      for(std::string word; words >> word;)
      {
        if(word == "live")
          line.live = true;
        else if(word.rfind("cue=", 0) == 0)
          line.cue = word.substr(4);
        else
          line.clear_keys = word;
      }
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

// Whether the player had a subtitle cue whose text is `text`.
bool has_cue(trov_test::play_result_t const& result, std::string const& text)
{
  auto const cues = result.tree.get_child_optional("textCues");
  if(!cues)
    return false;
  for(auto const& cue : *cues)
  {
    if(cue.second.get<std::string>("text", "") == text)
      return true;
  }
  return false;
}

// Players decode what the pages say they play; 10 s of media, so 8 s of
// playback reached is the whole of it but its last segment. A live point
// is played while the pages' encoders push into it: 4 s of it.
TEST_F(docs_site_t, every_player_shown_plays_its_url)
{
  QUILLON_REQUIRE_PLAYER();
  std::vector<player_line_t> const lines = player_lines();
  ASSERT_FALSE(lines.empty());
  for(player_line_t const& line : lines)
  {
    SCOPED_TRACE(line.where);
    trov_test::play_options_t options;
    options.live = line.live;
    options.target_seconds = line.live ? 4 : 8;
    options.clear_keys = line.clear_keys;
    if(!line.cue.empty())
      options.text_language = "en";
    if(line.live)
    {
      // The playlist answers once the first fragments are stored.
      for(int tries = 0; tries != 200; ++tries)
      {
        if(trov_test::http_request(httpd().url(line.path)).status == 200)
          break;
        ::usleep(100000);
      }
    }
    trov_test::play_result_t const result =
      trov_test::play_in_browser(httpd(), httpd().url(line.path), line.kind, options);
    EXPECT_TRUE(trov_test::played_as(result, trov_test::expected_playback_t().frames_at_least(1)));
    if(!line.cue.empty())
    {
      EXPECT_TRUE(has_cue(result, line.cue)) << line.cue << " not shown; " << result;
    }
  }
}

// What a point answers once its encoder has pushed the whole file and
// ended the stream: asked after every push that ends has ended and its
// point reads stopped.
TEST_F(docs_site_t, every_url_of_an_ended_push_answers_as_the_page_says)
{
  std::vector<request_line_t> const lines = request_lines("ended");
  ASSERT_FALSE(lines.empty());
  for(auto const& pusher : site_->pushers)
  {
    if(!pusher->ends())
      continue;
    SCOPED_TRACE(pusher->point());
    ASSERT_TRUE(pusher->wait_until_ended());
    // ffmpeg may exit before the server has stored the end it sent.
    std::string const state = httpd().url("/" + pusher->point() + "/state");
    std::string body;
    for(int tries = 0; tries != 200; ++tries)
    {
      body = trov_test::http_request(state).body;
      if(body.find("content=\"stopped\"") != std::string::npos)
        break;
      ::usleep(100000);
    }
    ASSERT_NE(body.find("content=\"stopped\""), std::string::npos) << body;
  }
  expect_lines(httpd(), lines);
}

} // namespace
