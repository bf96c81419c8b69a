#include "live/ingest/pubpoint_m3u8_stream.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "core/mp4_uri.h"
#include "input/m3u8_reader.h"
#include "live/ingest/ingest_body_buffer.h"
#include "live/ingest/ingest_hls_init.h"
#include "live/ingest/pubpoint_input_stream.h"
#include "live/ingest_path.h"
#include "live/pubpoint_locks.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trov {

namespace {

// The text of a body, flattened; empty for an empty body.
std::string_view text_of(buckets_t* body)
{
  std::size_t const size = static_cast<std::size_t>(buckets_size(body));
  if(size == 0)
    return std::string_view();
  auto const* text = reinterpret_cast<char const*>(buckets_flatten(body));
  return text != nullptr ? std::string_view(text, size) : std::string_view();
}

// Every playlist begins with the line #EXTM3U (a byte-order mark may stand
// before it): whatever else was pushed is no playlist of an encoder.
bool begins_as_playlist(std::string_view text)
{
  static constexpr std::string_view bom = "\xEF\xBB\xBF";
  static constexpr std::string_view tag = "#EXTM3U";
  if(text.substr(0, bom.size()) == bom)
    text.remove_prefix(bom.size());
  if(text.substr(0, tag.size()) != tag)
    return false;
  text.remove_prefix(tag.size());
  return text.empty() || text.front() == '\r' || text.front() == '\n';
}

// Whether a line of `text`, trailing blanks aside, is one `wanted` takes.
template<typename wanted_t>
bool has_line(std::string_view text, wanted_t const& wanted)
{
  while(!text.empty())
  {
    std::size_t const end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    while(!line.empty() && (line.back() == '\r' || line.back() == ' ' ||
                            line.back() == '\t'))
      line.remove_suffix(1);
    if(wanted(line))
      return true;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return false;
}

// A variant is a tag and the URI on a line of its own after it: a master
// playlist without any such line names no variant.
bool has_uri_line(std::string_view text)
{
  return has_line(text, [](std::string_view line) {
    return !line.empty() && line.front() != '#';
  });
}

// Whether a line of `text`, trailing blanks aside, is `tag` (a tag
// without attributes).
bool has_tag_line(std::string_view text, std::string_view tag)
{
  return has_line(text, [tag](std::string_view line) { return line == tag; });
}

// The segments a media playlist has named since its first: those its
// media sequence says it dropped from the front, and those it lists.
uint64_t segments_named(std::string_view text)
{
  static constexpr std::string_view sequence_tag = "#EXT-X-MEDIA-SEQUENCE:";
  uint64_t named = 0;
  while(!text.empty())
  {
    std::size_t const end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    while(!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if(line.substr(0, sequence_tag.size()) == sequence_tag)
    {
      uint64_t sequence = 0;
      for(char c : line.substr(sequence_tag.size()))
      {
        if(c < '0' || c > '9' || sequence > UINT64_MAX / 10 - 1)
          break;
        sequence = sequence * 10 + uint64_t(c - '0');
      }
      named += sequence;
    }
    else if(!line.empty() && line.front() != '#')
      ++named;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return named;
}

// An encoder pushing HLS sends its ended playlist right after its last
// segments, on connections of their own, without waiting for their
// answers: the segments may still be on their way. The stream ends once
// every segment the playlist named is stored, or after a bounded wait
// (a segment that stored nothing, a stream with fewer fragments than the
// playlist counts) all the same: the encoder has said it ended.
void end_stream_after_its_segments(mp4_process_context_t& context, std::string const& path,
                                   uint64_t named)
{
  constexpr int polls = 100;
  constexpr auto poll_interval = std::chrono::milliseconds(100);
  for(int poll = 1;; ++poll)
  {
    {
      // Each look holds the stream's writer lock, released before the
      // pause: a segment being stored is waited for, and none is stored
      // while the stream ends.
      std::unique_ptr<pubpoint_input_stream_t> const stream =
        create_pubpoint_input_stream(context, path);
      if(poll == polls || stream->stored_fragment_count() >= named)
      {
        stream->end_of_stream();
        return;
      }
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

// The URI of the playlist's EXT-X-MAP (its init segment); empty when none.
std::string map_uri(std::string_view text)
{
  static constexpr std::string_view map_tag = "#EXT-X-MAP:";
  static constexpr std::string_view uri_attribute = "URI=\"";
  while(!text.empty())
  {
    std::size_t const end = std::min(text.find('\n'), text.size());
    std::string_view const line = text.substr(0, end);
    if(line.substr(0, map_tag.size()) == map_tag)
    {
      std::size_t const at = line.find(uri_attribute);
      if(at == std::string_view::npos)
        return std::string();
      std::size_t const begin = at + uri_attribute.size();
      std::size_t const close = line.find('"', begin);
      if(close == std::string_view::npos)
        return std::string();
      return std::string(line.substr(begin, close - begin));
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return std::string();
}

// Whether the ingest path names a stream (Streams(id) in it, and valid).
bool names_stream(std::string const& path)
{
  std::string event_id;
  std::string stream_id;
  try
  {
    parse_ingest_path(path.data(), path.data() + path.size(), event_id, stream_id);
  }
  catch(exception const&)
  {
    return false;
  }
  return true;
}

// The ingest path of the playlist's init segment: its EXT-X-MAP URI
// relative to the playlist's own folder; empty when it has none, or one
// that no init could have been posted to.
std::string init_path_of(std::string const& playlist_path, std::string_view text)
{
  std::string const uri = map_uri(text);
  if(uri.empty() || uri.find(':') != std::string::npos || uri.front() == '/' ||
     uri.find('?') != std::string::npos)
    return std::string();
  std::size_t const slash = playlist_path.rfind('/');
  std::string const path =
    (slash == std::string::npos ? std::string() : playlist_path.substr(0, slash + 1)) + uri;
  return is_hls_init_path(path) ? path : std::string();
}

// An ended playlist ends its stream: the one its path names, or, posted
// where no stream is named, those whose segments took their tracks from
// its init segment (which the point then forgets). A playlist that names
// neither (MPEG-TS segments posted into a stream elsewhere) ends nothing:
// nothing in it says which stream its segments went to.
void end_streams_of_playlist(mp4_process_context_t& context, std::string_view text)
{
  std::string const path = context.options_ != nullptr ? context.options_->file : std::string();
  uint64_t const named = segments_named(text);
  if(names_stream(path))
  {
    end_stream_after_its_segments(context, path, named);
    return;
  }
  std::string const init_path = init_path_of(path, text);
  if(init_path.empty())
    return;
  // The first segment may still be on its way, and has taken the init
  // only once it is stored: a playlist that names segments waits for a
  // stream that took it, a bounded time (as for its segments below).
  std::vector<std::string> streams;
  constexpr int polls = 100;
  constexpr auto poll_interval = std::chrono::milliseconds(100);
  for(int poll = 1;; ++poll)
  {
    {
      // The init's holder is let go before each pause and before the
      // streams are waited for.
      std::unique_ptr<pubpoint_input_stream_t> const holder =
        create_pubpoint_input_stream(context, init_path);
      streams = holder->streams_of_hls_init();
    }
    if(!streams.empty() || named == 0 || poll == polls)
      break;
    std::this_thread::sleep_for(poll_interval);
  }
  for(std::string const& stream : streams)
  {
    // The name's '/' escaped, so that the path reads it as one id.
    std::string stream_path = "Streams(";
    for(char c : stream)
      stream_path += c == '/' ? std::string("%2F") : std::string(1, c);
    end_stream_after_its_segments(context, stream_path + ")", named);
  }
  create_pubpoint_input_stream(context, init_path)->forget_hls_init();
}

// Whether the point the playlist was posted to is already made: an ended
// playlist of a point that holds nothing has nothing to end, and must not
// make the point (nor keep the worker waiting for segments never sent).
bool point_exists(mp4_process_context_t const& context)
{
  if(context.filename_ == nullptr)
    return false;
  url_t const url = pubpoint_manifest_url(context.filename_);
  if(!url.scheme_.empty() && !url.is_file())
    return true;
  struct stat status;
  return ::stat(create_path_from_url(url).c_str(), &status) == 0;
}

} // namespace

pubpoint_m3u8_stream_t::pubpoint_m3u8_stream_t(mp4_process_context_t& context)
  : context_(context), buckets_(buckets_create())
{
}

pubpoint_m3u8_stream_t::~pubpoint_m3u8_stream_t() = default;

void pubpoint_m3u8_stream_t::insert(uint8_t const* first, uint8_t const* last)
{
  TROV_ASSERT(buckets_);
  if(first != last)
  {
    append_ingest_body(buckets_, first, last, context_.ingest_ts_body_limit_,
                       "HLS playlist");
    return;
  }

  unique_buckets_ptr body = std::move(buckets_);
  bool const master = hls::is_master_playlist(body.get());
  // Read after the check above, which flattens the body too.
  std::string_view const text = text_of(body.get());
  if(!begins_as_playlist(text))
    throw exception(TROV_415, "HLS playlist does not begin with #EXTM3U");
  // A media playlist is accepted as it is: the segments it lists are
  // posted on their own. Its end is the encoder's last word: an encoder
  // that pushes HLS ends its stream only so, after its last segment (one
  // that is killed never sends it).
  if(!master)
  {
    if(has_tag_line(text, "#EXT-X-ENDLIST") && point_exists(context_))
      end_streams_of_playlist(context_, text);
    return;
  }
  if(!has_uri_line(text))
    throw exception(TROV_415, "HLS master playlist without a variant");
  url_t const base(context_.options_ != nullptr ? context_.options_->file
                                                : std::string());
  hls::load_master_playlist(context_, base, std::move(body));
}

} // namespace trov
