// Feeds a stored file that a client's requests read, with one request, to
// the request entry: the file is a subtitle file (TTML, WebVTT, SRT) that a
// server manifest names as its text track beside a tiny ffmpeg-made MP4, or
// a stored FLV played progressively from a byte offset. The request reaches
// the subtitle outputs (WebVTT, SMPTE-TT, side-car TTML, the playlists and
// manifests that list them) or the FLV answer. The file is content, the
// request a client's: either may be refused, but never with an internal
// error (500), and the target aborts on one so that the fuzzer keeps the
// input. Each input gets a bounded time (see fuzz_request.h).
//
// Input: the request "<stored file>/<name>?<query>" (the name becomes the
// `file` option, as the module's rewrite makes it) up to the first line
// feed, then the file's bytes, written as each of subs.ttml, subs.vtt,
// subs.srt and movie.flv.
#include "fuzz_folder.h"
#include "fuzz_request.h"
#include "fuzz_util.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Subtitle files of a few cues show every road; larger inputs only slow
// the runs.
constexpr std::size_t max_input = 64 * 1024;

// The names the input's file is written as.
constexpr char const* content_files[] = {"subs.ttml", "subs.vtt", "subs.srt", "movie.flv"};

// A server manifest of the MP4's two tracks and the text track `source`,
// its HLS subtitles in `subformat` (empty: WebVTT).
std::string manifest(std::string const& source, std::string const& subformat)
{
  return "<smil><head>" +
         (subformat.empty() ? std::string()
                            : "<meta name=\"hls_subtitles_subformat\" content=\"" +
                                subformat + "\"/>") +
         "<meta name=\"hls_client_manifest_version\" content=\"4\"/>"
         "<meta name=\"progressive_playout\" content=\"true\"/>"
         "</head><body><switch>"
         "<video src=\"movie.mp4\"/><audio src=\"movie.mp4\"/>"
         "<textstream src=\"" + source + "\" systemLanguage=\"eng\"/>"
         "</switch></body></smil>";
}

struct stored_file_t
{
  std::string name_;
  std::string text_;
};

// The fixed server manifests a request may name, one per subtitle format
// and HLS subformat.
std::vector<stored_file_t> const& manifests()
{
  static std::vector<stored_file_t> const files = {
    {"ttml.ism", manifest("subs.ttml", "SMPTETT")},
    {"ttml_vtt.ism", manifest("subs.ttml", "")},
    {"vtt.ism", manifest("subs.vtt", "")},
    {"vtt_tt.ism", manifest("subs.vtt", "SMPTETT")},
    {"srt.ism", manifest("subs.srt", "")},
    {"srt_tt.ism", manifest("subs.srt", "SMPTETT")},
  };
  return files;
}

// The stored files a request may name first; anything else is not looked
// at.
bool is_stored_file(std::string_view name)
{
  for(stored_file_t const& file : manifests())
    if(name == file.name_)
      return true;
  for(char const* file : content_files)
    if(name == file)
      return true;
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  std::string_view const input(reinterpret_cast<char const*>(data), size);
  std::size_t const line_end = std::min(input.find('\n'), input.size());
  std::string_view const url = input.substr(0, line_end);
  std::string_view const content = input.substr(std::min(size, line_end + 1));

  trov::fuzz::request_t const request = trov::fuzz::read_request(url);
  if(!is_stored_file(request.stored_))
    return 0;

  // A folder of its own per input: nothing kept of one input's files
  // (under the same names) serves the next.
  trov::fuzz::scratch_dir_t dir;
  std::filesystem::copy_file(trov::fuzz::shared_data_file("request_url", "movie.mp4"),
                             dir.file("movie.mp4"));
  for(stored_file_t const& file : manifests())
    dir.write(file.name_, reinterpret_cast<uint8_t const*>(file.text_.data()),
              file.text_.size());
  for(char const* name : content_files)
    dir.write(name, reinterpret_cast<uint8_t const*>(content.data()), content.size());

  (void)trov::fuzz::run_request(dir.file(std::string(request.stored_)), request.query_);
  return 0;
}
