#ifndef QUILLON_TESTS_INTEGRATION_MODULE_TEST_UTIL_H
#define QUILLON_TESTS_INTEGRATION_MODULE_TEST_UTIL_H

// Helpers for running the module in a private httpd (support/httpd_fixture.h)
// and asking it with curl: the module under test is either the real one
// (QUILLON_MODULE_FILE) or the glue over a scripted core
// (QUILLON_SCRIPTED_MODULE_FILE, see scripted_core.cpp), whose `file`
// option says what the core answers.

#include "core/mp4_util.h"
#include "support/httpd_fixture.h"
#include "support/python_server.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace trov_test {

/// One HTTP answer as curl saw it.
struct http_answer_t
{
  int status = 0;
  /// Header names in lower case; the last value of a repeated header.
  std::map<std::string, std::string> headers;
  std::string body;
  std::string raw_headers;

  std::string header(std::string const& name) const
  {
    auto const found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  bool has(std::string const& name) const { return headers.count(name) != 0; }
};

/// Asks `url` with curl; `options` are extra curl arguments (already
/// quoted). The body is read from a file, so it may hold any byte.
inline http_answer_t http_request(std::string const& url,
                                  std::string const& options = "")
{
  temp_folder_t folder("quillon-curl");
  std::string const head_file = folder.path() + "/head";
  std::string const body_file = folder.path() + "/body";
  std::string output;
  run_capturing("curl -s -g --max-time 30 -D " + head_file + " -o " + body_file +
                  " " + options + " '" + url + "'",
                output);
  http_answer_t answer;
  answer.raw_headers = read_text_file(head_file);
  answer.body = read_text_file(body_file);
  std::istringstream lines(answer.raw_headers);
  std::string line;
  while(std::getline(lines, line))
  {
    if(!line.empty() && line.back() == '\r')
      line.pop_back();
    if(line.rfind("HTTP/", 0) == 0)
    {
      std::size_t const space = line.find(' ');
      answer.status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
      answer.headers.clear();
      continue;
    }
    std::size_t const colon = line.find(':');
    if(colon == std::string::npos)
      continue;
    std::string name = line.substr(0, colon);
    for(char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t value = colon + 1;
    while(value < line.size() && line[value] == ' ')
      ++value;
    answer.headers[name] = line.substr(value);
  }
  return answer;
}

/// The bytes the scripted core sends for body-<n> and stream-<n>.
inline std::string scripted_pattern(std::size_t size)
{
  std::string bytes(size, '\0');
  for(std::size_t i = 0; i != size; ++i)
    bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

/// What must never be in an error log of the module: a crash of a child
/// process.
inline void expect_no_crash(httpd_fixture_t const& httpd)
{
  std::string const log = httpd.error_log();
  for(char const* sign : { "caught SIG", "exit signal", "Segmentation fault",
                           "AH00052", "terminate called" })
    EXPECT_EQ(log.find(sign), std::string::npos) << sign << " in\n" << log;
}

/// The lines of a text file from the `first`th on.
inline std::vector<std::string> file_lines(std::string const& file, std::size_t first = 0)
{
  std::vector<std::string> lines;
  std::istringstream in(read_text_file(file));
  std::string line;
  for(std::size_t i = 0; std::getline(in, line); ++i)
    if(i >= first)
      lines.push_back(line);
  return lines;
}

/// A private S3 bucket on 127.0.0.1 for the life of the object
/// (tools/fake_s3_server.py with a folder): the files below folder() are its
/// objects; every GET must carry a valid signature made with the given
/// keys. Each GET it saw is one line of log_lines(): status, signature kind,
/// request target as sent, Range, then the headers (credential headers with
/// their values, the others by name), tab-separated.
class fake_s3_store_t
{
public:
  fake_s3_store_t(std::string const& secret_key, std::string const& access_key)
    : folder_("quillon-s3"),
      log_file_(folder_.path() + "/requests.log"),
      keep_file_(folder_.write_file("objects/.keep", "")),
      server_("fake_s3_server.py", folder_.path() + "/port",
              { secret_key, access_key, folder_.path() + "/objects", log_file_ })
  {
  }

  /// False when the store did not come up.
  bool running() const { return server_.port() != 0; }

  /// Stores an object under `key` (no leading '/').
  void put(std::string const& key, std::string const& bytes)
  {
    folder_.write_file("objects/" + key, bytes);
  }

  /// "http://127.0.0.1:<port>" + path.
  std::string url(std::string const& path) const
  {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }

  /// The requests logged so far, one per entry, from the `first`th on.
  std::vector<std::string> log_lines(std::size_t first = 0) const
  {
    return file_lines(log_file_, first);
  }

private:
  temp_folder_t folder_;
  std::string log_file_;
  // The objects folder, made before the store that serves it starts.
  std::string keep_file_;
  python_server_t server_;
};

/// The tab-separated fields of a line.
inline std::vector<std::string> tab_fields(std::string const& line)
{
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while(std::getline(in, field, '\t'))
    fields.push_back(field);
  return fields;
}

/// The configuration file the module ships beside it (an operator
/// includes it through a2enmod).
inline std::string packaged_config_file()
{
  return QUILLON_TEST_TOOLS_DIR "/../../mod_quillon/quillon.conf";
}

/// The CORS lines that the packaged configuration offers commented, as an
/// operator enables them: one directive per line, comment marks removed.
inline std::string packaged_cors_lines()
{
  std::istringstream in(read_text_file(packaged_config_file()));
  std::string lines;
  std::string line;
  while(std::getline(in, line))
  {
    std::size_t const mark = line.find_first_not_of(" \t");
    std::size_t const header = line.find("Header always set Access-Control-");
    if(mark != std::string::npos && line[mark] == '#' && header != std::string::npos)
      lines += line.substr(header) + "\n";
  }
  return lines;
}

/// The lines of a text (a playlist), without their line ends.
inline std::vector<std::string> lines_of(std::string const& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while(std::getline(in, line))
    lines.push_back(line);
  return lines;
}

/// The location for publishing points that the packaged configuration
/// offers commented, as an operator enables it: comment marks removed.
inline std::string packaged_live_location()
{
  std::string block;
  bool inside = false;
  for(std::string const& line : lines_of(read_text_file(packaged_config_file())))
  {
    std::size_t const mark = line.find_first_not_of(" \t");
    if(mark == std::string::npos || line[mark] != '#')
      continue;
    std::string const text = line.substr(std::min(line.size(), mark + 2));
    if(text == "<Location \"/live\">")
      inside = true;
    if(inside)
      block += text + "\n";
    if(inside && text == "</Location>")
      break;
  }
  return block;
}

/// The lines of a playlist that are neither blank nor tags: its URIs.
inline std::vector<std::string> uris_of(std::string const& playlist)
{
  std::vector<std::string> uris;
  for(std::string const& line : lines_of(playlist))
    if(!line.empty() && line[0] != '#')
      uris.push_back(line);
  return uris;
}

/// A key server's CPIX document for HLS with AES-128: the one content key
/// (key id as UUID text, key in base64) and the AES-128 system's key tag
/// for media playlists, whose URI is `key_uri`. An empty key leaves the
/// content key's value out: the document names the key id only.
inline std::string hls_aes_cpix_document(std::string const& key_id_uuid,
                                         std::string const& content_key_base64,
                                         std::string const& key_uri)
{
  std::string const tag = "#EXT-X-KEY:METHOD=AES-128,URI=\"" + key_uri + "\"\n";
  std::vector<uint8_t> const tag_bytes(tag.begin(), tag.end());
  std::string const value =
    content_key_base64.empty()
      ? std::string()
      : "      <cpix:Data><pskc:Secret><pskc:PlainValue>" + content_key_base64 +
          "</pskc:PlainValue></pskc:Secret></cpix:Data>\n";
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
         "<cpix:CPIX xmlns:cpix=\"urn:dashif:org:cpix\""
         " xmlns:pskc=\"urn:ietf:params:xml:ns:keyprov:pskc\">\n"
         "  <cpix:ContentKeyList>\n"
         "    <cpix:ContentKey kid=\"" + key_id_uuid + "\">\n" + value +
         "    </cpix:ContentKey>\n"
         "  </cpix:ContentKeyList>\n"
         "  <cpix:DRMSystemList>\n"
         "    <cpix:DRMSystem kid=\"" + key_id_uuid + "\""
         " systemId=\"81376844-f976-481e-a84e-cc25d39b0b33\">\n"
         "      <cpix:HLSSignalingData playlist=\"media\">" +
         trov::base64_encode_to_string(tag_bytes) +
         "</cpix:HLSSignalingData>\n"
         "    </cpix:DRMSystem>\n"
         "  </cpix:DRMSystemList>\n"
         "</cpix:CPIX>\n";
}

/// Fails (under CI) or skips when httpd or curl is missing.
#define QUILLON_REQUIRE_HTTPD()                                                \
  do                                                                           \
  {                                                                            \
    if(!::trov_test::httpd_available())                                       \
      QUILLON_SKIP_WITHOUT_PEER("no httpd at " << ::trov_test::httpd_binary()); \
    if(!::trov_test::run_quietly("curl --version"))                           \
      QUILLON_SKIP_WITHOUT_PEER("no curl");                                    \
  } while(0)

/// ffmpeg's own picture of `movie` at `seconds` (the first frame it keeps
/// after seeking there), as the PNG file ref-<seconds>.png in `folder`;
/// that file's path.
inline std::string reference_frame(std::string const& movie, std::string const& seconds,
                                   std::string const& folder)
{
  std::string const path = folder + "/ref-" + seconds + ".png";
  std::string output;
  EXPECT_TRUE(run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y -ss " + seconds +
                              " -i " + movie + " -frames:v 1 " + path,
                            output))
    << output;
  return path;
}

/// The PSNR ffmpeg measures between the pictures `a` and `b`, both taken
/// to yuvj420p first; 100 for identical pictures, 0 when ffmpeg says
/// nothing.
inline double pictures_psnr(std::string const& a, std::string const& b)
{
  std::string output;
  run_capturing(std::string("ffmpeg -nostdin -hide_banner -i ") + a + " -i " + b +
                  " -lavfi \"[0]format=yuvj420p[a];[1]format=yuvj420p[b];[a][b]psnr\""
                  " -f null - 2>&1",
                output);
  std::size_t const at = output.find("average:");
  if(at == std::string::npos)
    return 0;
  std::string const value = output.substr(at + 8, output.find(' ', at) - at - 8);
  return value == "inf" ? 100 : std::atof(value.c_str());
}

// "stream, dts, pts, duration, size, hash": a frame line of ffmpeg's framemd5.
inline bool is_framemd5_line(std::string const& line)
{
  return !line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::count(line.begin(), line.end(), ',') == 5;
}

// ffmpeg's framemd5 of one stream (such as "v:0"), one line per decoded
// frame, without the header lines. Strict: a decoding error stops ffmpeg,
// and the lines stop there. `input_options` go before the input (such as
// "-ignore_editlist 1").
inline std::vector<std::string> frame_hashes(std::string const& input,
                                             std::string const& stream,
                                             std::string const& input_options = "")
{
  std::string output;
  run_capturing("ffmpeg -nostdin -v error -xerror " + input_options + " -i '" + input +
                  "' -map 0:" +
                  stream + " -f framemd5 -",
                output);
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  // Only frame lines: ffmpeg's error text comes on the same pipe, and must
  // never pass for a frame (two failing inputs would then compare equal).
  while(std::getline(in, line))
    if(is_framemd5_line(line))
      lines.push_back(line);
  return lines;
}

/// The hash of each decoded frame of `stream`, without its times:
/// containers time frames differently.
inline std::vector<std::string> decoded_hashes(std::string const& input,
                                               std::string const& stream,
                                               std::string const& input_options = "")
{
  std::vector<std::string> hashes;
  for(std::string const& line : frame_hashes(input, stream, input_options))
    hashes.push_back(line.substr(line.rfind(',') + 1));
  return hashes;
}

/// A CPIX key server of tools/cpix_key_server.py on loopback: HTTPS with
/// the given certificate, or plain HTTP without one. It answers the
/// documents put into it by name under /docs/ and logs the targets it saw.
class cpix_key_server_t
{
public:
  explicit cpix_key_server_t(test_certificates_t const* certificates)
    : folder_("quillon-key-server"),
      log_file_(folder_.path() + "/requests.log"),
      docs_(folder_.write_file("docs/.keep", "")),
      server_("cpix_key_server.py", folder_.path() + "/port",
              certificates != nullptr
                ? std::vector<std::string>{ log_file_, folder_.path() + "/docs",
                                            certificates->server_cert,
                                            certificates->server_key }
                : std::vector<std::string>{ log_file_, folder_.path() + "/docs" }),
      scheme_(certificates != nullptr ? "https" : "http")
  {
  }

  bool running() const { return server_.port() != 0; }

  void put(std::string const& name, std::string const& document)
  {
    folder_.write_file("docs/" + name, document);
  }

  /// "<scheme>://127.0.0.1:<port>" + path.
  std::string url(std::string const& path) const
  {
    return scheme_ + "://" + host() + path;
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  /// The request targets it saw, from the `first`th on.
  std::vector<std::string> requests(std::size_t first = 0) const
  {
    return trov_test::file_lines(log_file_, first);
  }

private:
  trov_test::temp_folder_t folder_;
  std::string log_file_;
  std::string docs_;
  trov_test::python_server_t server_;
  std::string scheme_;
};

/// The framemd5 hashes of every decoded stream of `input`, by stream index.
using stream_frames_t = std::map<int, std::vector<std::string>>;

/// ffmpeg's framemd5 of every stream of `input`: the hashes only, so that
/// the same pictures and sounds compare equal whatever their times.
inline stream_frames_t decoded_frames(std::string const& input,
                                      std::string const& input_options = "")
{
  std::string output;
  run_capturing("ffmpeg -nostdin -v error -xerror " + input_options + " -i '" + input +
                  "' -map 0 -f framemd5 -",
                output);
  stream_frames_t frames;
  for(std::string const& line : lines_of(output))
  {
    if(line.empty() || line[0] == '#')
      continue;
    std::size_t const comma = line.rfind(',');
    if(comma == std::string::npos)
      continue;
    std::string hash = line.substr(comma + 1);
    hash.erase(0, hash.find_first_not_of(' '));
    frames[std::atoi(line.c_str())].push_back(hash);
  }
  return frames;
}

/// A server manifest of one track: the SMIL element (`video`, `img`, ...)
/// over `src` with its bitrate and track name.
inline std::string one_track_manifest(char const* element, char const* src, char const* name,
                                      char const* bitrate)
{
  return std::string("<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><head/>"
                     "<body><switch><") +
         element + " src=\"" + src + "\" systemBitrate=\"" + bitrate +
         "\"><param name=\"trackName\" value=\"" + name + "\" valuetype=\"data\"/></" +
         element + "></switch></body></smil>";
}

} // namespace trov_test

#endif
