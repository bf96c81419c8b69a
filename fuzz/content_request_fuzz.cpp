// Feeds a client's request, with the stored files it reads, to the request
// entry: an HLS presentation (a playlist and the segments it names) or an
// HDS presentation (an F4M manifest and its bootstraps, segments and
// indexes), each as the source of a server manifest and requested
// directly (a stored fragment through its index too); an H.264 MP4 whose SEI carry CEA-608 captions, as the video and
// the caption track of a manifest; or an MP4 track of SCTE-35 signals as
// XML, the timed metadata of a manifest over the tiny ffmpeg-made MP4 of
// request_url (splicing its media at the signals in one of them). The
// requests reach the client manifests made from HLS and HDS sources, the
// captions as TTML and WebVTT, and the signals as HLS date ranges and as
// splice points; the captioned MP4 is also served encrypted (SAMPLE-AES
// HLS, cenc DASH), so that the encrypting writers walk the NAL units of
// any H.264 the input holds. The files are content, the request a client's: either may
// be refused, but never with an internal error (500), and the target
// aborts on one so that the fuzzer keeps the input. Each input gets a
// bounded time (see fuzz_request.h).
//
// Input: the request "<stored file>/<name>?<query>" up to the first line
// feed, then the files: the first under the name the stored file reads
// (index.m3u8, index.f4m, cc.mp4 or signals.mp4), each later one after a
// line "=====<name>" (see fuzz_folder.h).
#include "fuzz_folder.h"
#include "fuzz_request.h"
#include "fuzz_util.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A few seconds of tiny media show every road; larger inputs only slow
// the runs.
constexpr std::size_t max_input = 128 * 1024;

std::string presentation(std::string const& head, std::string const& tracks)
{
  return "<smil><head>" + head + "</head><body><switch>" + tracks +
         "</switch></body></smil>";
}

std::string meta(std::string const& name, std::string const& value)
{
  return "<meta name=\"" + name + "\" content=\"" + value + "\"/>";
}

// A caption track over the video of `source`, as a manifest made from the
// file lists it.
std::string captions(std::string const& source)
{
  return "<video src=\"" + source + "\"/>"
         "<textstream src=\"" + source + "\" systemBitrate=\"1000\">"
         "<param name=\"trackID\" value=\"1\" valuetype=\"data\"/>"
         "<param name=\"parentTrackName\" value=\"video\" valuetype=\"data\"/>"
         "<param name=\"FourCC\" value=\"csei\" valuetype=\"data\"/>"
         "</textstream>";
}

struct stored_file_t
{
  std::string name_;
  std::string text_;  // the manifest; empty for a file of the input
  std::string reads_; // the name of the input's first file
};

std::vector<stored_file_t> const& stored_files()
{
  static std::string const movie =
    "<video src=\"movie.mp4\"/><audio src=\"movie.mp4\"/>";
  static std::string const timed = meta("timed_metadata", "true");
  static std::string const keys =
    meta("hls_playout", "sample_aes") +
    "<paramGroup id=\"hls\"><meta name=\"key\" content=\"0123456789abcdef0123456789abcdef:"
    "00112233445566778899aabbccddeeff\"/><meta name=\"license_server_url\" content=\"k\"/>"
    "</paramGroup><paramGroup id=\"clearkey\"><meta name=\"key\" content=\""
    "0123456789abcdef0123456789abcdef:00112233445566778899aabbccddeeff\"/></paramGroup>";
  static std::vector<stored_file_t> const files = {
    {"hls.ism", presentation("", "<video src=\"index.m3u8\"/><audio src=\"index.m3u8\"/>"),
     "index.m3u8"},
    {"index.m3u8", "", "index.m3u8"},
    {"hds.ism", presentation("", "<video src=\"index.f4m\"/><audio src=\"index.f4m\"/>"),
     "index.f4m"},
    {"index.f4m", "", "index.f4m"},
    // A stored fragment answered as it is stored, through its index.
    {"storedSeg1.f4x", "", "index.f4m"},
    {"cc.ism", presentation(meta("hls_client_manifest_version", "4"), captions("cc.mp4")),
     "cc.mp4"},
    {"enc.ism", presentation(keys, "<video src=\"cc.mp4\"/>"), "cc.mp4"},
    {"scte.ism", presentation(timed, movie + "<meta src=\"signals.mp4\"/>"), "signals.mp4"},
    {"splice.ism",
     presentation(timed + meta("splice_media", "true") + meta("time_signal", "48,52"),
                  movie + "<meta src=\"signals.mp4\"/>"),
     "signals.mp4"},
  };
  return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  trov::fuzz::request_input_t const input = trov::fuzz::read_request_input(data, size);
  stored_file_t const* const stored = trov::fuzz::find_named(stored_files(), input.request_.stored_);
  if(stored == nullptr)
    return 0;

  // A folder of its own per input: nothing kept of one input's files
  // (under the same names) serves the next. The fixed MP4 stays as it is.
  trov::fuzz::scratch_dir_t dir;
  trov::fuzz::copy_request_movie(dir);
  for(trov::fuzz::named_file_t const& file : trov::fuzz::split_files(
        data + input.content_, size - input.content_, stored->reads_))
    if(file.name_ != "movie.mp4")
      dir.write(file.name_, file.data_, file.size_);
  if(!stored->text_.empty())
    dir.write(stored->name_, reinterpret_cast<uint8_t const*>(stored->text_.data()),
              stored->text_.size());

  (void)trov::fuzz::run_request(dir.file(stored->name_), input.request_.query_);
  return 0;
}
