// Reading SRT and WebVTT texts line by line into a webvtt_t.

#include "timed_text/srt_reader.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_time.h"
#include "core/mp4_utf.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>

namespace trov {

namespace {

// Parses subtitle text into a header and a list of cues, line by line. read_webvtt_text flattens
// the buckets, settles the encoding and hands a line_reader_t to cue_reader_t, whose run() tells
// cue timings, timestamp maps and other text apart. Other text is held back until the next line
// shows whether it was a cue's identifier or belongs to the header or comments. With two or more
// timestamp maps, cue times are shifted onto one timeline. Undecodable text, bad cue times and
// exceeded limits throw TROV_415. Cues without payload stay in the result until webvtt_t::clean is
// called.
constexpr uint64_t unset_time = UINT64_MAX;
constexpr std::string_view webvtt_signature = "WEBVTT";
constexpr std::string_view timestamp_map_prefix = "X-TIMESTAMP-MAP=";
constexpr std::string_view cue_arrow = "-->";
constexpr uint64_t mpegts_clock = 90000;
constexpr uint64_t micros_per_second = 1000000;
// U+FFFD in UTF-8.
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The place of one document of a concatenation on the MPEG-TS timeline.
struct timestamp_map_t
{
  uint64_t mpegts_ = unset_time;
  uint64_t local_ = unset_time;
};

// WebVTT replaces NUL characters; kept, they would end the texts of the
// cue boxes early.
std::string replace_nul(std::string line)
{
  // Searching again from `pos` ends, because the replacement holds no NUL itself.
  for(std::size_t pos = line.find('\0'); pos != std::string::npos;
      pos = line.find('\0', pos))
    line.replace(pos, 1, replacement_character);
  return line;
}

// The lines of the text, numbered from 1; bytes that are not text of the
// encoding are the file's fault.
struct line_reader_t
{
  bool done() const { return first_ == last_; }

  std::string next()
  {
    // Counted before reading, so the error below names the line that failed.
    ++number_;
    std::string line;
    try
    {
      line = read_text_line(first_, last_, encoding_);
    }
    catch(exception const& e)
    {
      throw exception(TROV_415, "Invalid text in subtitle file (line " +
                                  to_decimal_u64(number_) + "): " + e.what());
    }
    return replace_nul(std::move(line));
  }

  uint8_t const* first_;
  uint8_t const* last_;
  text_encoding_t encoding_;
  uint64_t number_ = 0;
};

bool is_timing_line(std::string const& line)
{
  return line.size() > 2 && line.find(cue_arrow) != std::string::npos;
}

bool is_timestamp_map(std::string const& line)
{
  return line.size() > timestamp_map_prefix.size() &&
         line.compare(0, timestamp_map_prefix.size(), timestamp_map_prefix) == 0;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_payload_space(char c) { return is_space(c) || c == '\f' || c == '\v'; }

char const* skip_space(char const* first, char const* last)
{
  return std::find_if_not(first, last, is_space);
}

std::string line_suffix(uint64_t n) { return " (line " + to_decimal_u64(n) + ")"; }

// Two or more maps make the text a concatenation of documents, each placed
// by its own map.
bool is_joined(line_reader_t lines)
{
  // `lines` is a copy, so the caller's reader stays at the start of the text. The scan stops at
  // the second map, but a text with fewer is decoded to its end here and then again by run().
  uint32_t maps = 0;
  while(!lines.done() && maps < 2)
    maps += is_timestamp_map(lines.next()) ? 1 : 0;
  return maps >= 2;
}

// A time of a cue timing line, read up to the next space.
uint64_t read_cue_time(char const*& first, char const* last, uint64_t n)
{
  // `first` is the caller's own pointer: read_cue_timing goes on from wherever it is left after
  // the time.
  char const* const end = std::find(first, last, ' ');
  try
  {
    return read_time(first, end, 0);
  }
  catch(exception const& e)
  {
    throw exception(TROV_415, "Invalid cue time '" + std::string(first, end) + "'" +
                                line_suffix(n) + ": " + e.what());
  }
}

// The times and settings of a "begin --> end settings" line.
webvtt_cue_t read_cue_timing(std::string const& line, uint64_t n)
{
  char const* first = line.data();
  char const* const last = first + line.size();
  uint64_t const begin = read_cue_time(first, last, n);
  first = skip_space(first, last);
  // The length is checked first so that the view cannot reach past the end of the line.
  if(static_cast<std::size_t>(last - first) < cue_arrow.size() ||
     std::string_view(first, cue_arrow.size()) != cue_arrow)
    throw exception(TROV_415, "Expected '-->' after the cue start in '" + line + "'" +
                                line_suffix(n));
  first = skip_space(first + cue_arrow.size(), last);
  uint64_t const end = read_cue_time(first, last, n);
  first = skip_space(first, last);
  webvtt_cue_t cue(begin, end);
  cue.vttc_.settings_.assign(first, trim_right(first, last));
  return cue;
}

timestamp_map_t read_timestamp_map(std::string const& line, uint64_t n)
{
  // A part that the line leaves out stays unset_time, and unknown items are skipped.
  // "LOCAL:00:00:00.000,MPEGTS:900000" after the prefix gives a local time of 0 and 900000 ticks.
  timestamp_map_t map;
  std::string_view items(line);
  items.remove_prefix(timestamp_map_prefix.size());
  while(!items.empty())
  {
    std::size_t const comma = std::min(items.find(','), items.size());
    std::string const item(items.substr(0, comma));
    // The last item has no comma after it, so the step is capped at what is left.
    items.remove_prefix(std::min(comma + 1, items.size()));
    if(item.size() > 6 && item.compare(0, 6, "LOCAL:") == 0)
    {
      char const* first = item.data() + 6;
      map.local_ = read_cue_time(first, item.data() + item.size(), n);
    }
    else if(item.size() > 7 && item.compare(0, 7, "MPEGTS:") == 0)
    {
      char const* const digits = item.data() + 7;
      map.mpegts_ = parse_uint64(digits, item.data() + item.size());
    }
  }
  return map;
}

// What read_cues carries from line to line.
struct cue_reader_t
{
  cue_reader_t(webvtt_t& webvtt, mp4_process_context_t& context, line_reader_t lines)
    : webvtt_(webvtt), context_(context), lines_(lines), joined_(is_joined(lines))
  {
  }

  void run()
  {
    while(!lines_.done())
    {
      std::string line = lines_.next();
      uint64_t const n = lines_.number_;
      // A timing line with nothing after it can have no payload; it is dropped and ends the loop.
      // Timestamp maps get special treatment in joined texts alone, and elsewhere they pass as
      // ordinary text.
      if(is_timing_line(line) && !lines_.done())
        read_cue(line, n);
      else if(is_timing_line(line))
        break;
      else if(joined_ && is_timestamp_map(line))
        apply_timestamp_map(line, n);
      else
        set_identifier(std::move(line), n);
    }
    // The last line held back has no cue after it, so it goes to the header or comments.
    webvtt_.add_text(identifier_, identifier_line_, context_);
    report_timeline();
  }

  void set_identifier(std::string line, uint64_t n)
  {
    // A second text line in a row, even a blank one, shows that the one held back was no
    // identifier. The number line of an SRT cue stands right before its timing line and so becomes
    // the cue's identifier.
    webvtt_.add_text(identifier_, identifier_line_, context_);
    identifier_ = std::move(line);
    identifier_line_ = n;
  }

  void apply_timestamp_map(std::string const& line, uint64_t n)
  {
    map_ = read_timestamp_map(line, n);
    // The first MPEGTS value becomes the origin that later maps are measured from.
    if(initial_pts_ == unset_time)
      initial_pts_ = map_.mpegts_;
  }

  void read_cue(std::string const& line, uint64_t n)
  {
    if(webvtt_.cues_.size() >= webvtt_max_cues)
      throw exception(TROV_415, "Subtitle file holds more than " +
                                  to_decimal_u64(webvtt_max_cues) + " cues");
    webvtt_cue_t cue = read_cue_timing(line, n);
    if(joined_)
      place_on_timeline(cue, n);
    // This is just logged and the cue is kept; is_muxable_cue is the check that turns it down.
    if(context_.log_level_ >= log_level_error && cue.begin_ >= cue.end_)
      context_.log_error("invalid cue duration: " + line + line_suffix(n));
    cue.vttc_.iden_ = std::move(identifier_);
    // A moved-from string has no specified content, so it is cleared to keep this identifier from
    // reaching the next cue.
    identifier_.clear();
    read_payload(cue.vttc_.payload_);
    if(context_.log_level_ >= log_level_warning && cue.vttc_.payload_.empty())
      context_.log_warning("missing cue payload" + line_suffix(lines_.number_));
    webvtt_.cues_.push_back(std::move(cue));
  }

  void place_on_timeline(webvtt_cue_t& cue, uint64_t n)
  {
    // Without this check the unsigned difference below would wrap.
    if(map_.mpegts_ < initial_pts_)
      throw exception(TROV_415, "X-TIMESTAMP-MAP MPEGTS below the first document's" +
                                  line_suffix(n));
    // The product is taken in 128 bits since ticks times a million can exceed 64. With a first
    // MPEGTS of 900000 and a current one of 1800000 the offset is 10000000 microseconds, so a cue
    // at 1 s with LOCAL 0 lands at 11 s.
    unsigned __int128 const ticks = map_.mpegts_ - initial_pts_;
    uint64_t const offset =
      static_cast<uint64_t>(ticks * micros_per_second / mpegts_clock);
    // Unsigned: a LOCAL beyond the cue wraps, and the cue is dropped later.
    cue.begin_ = cue.begin_ + offset - map_.local_;
    cue.end_ = cue.end_ + offset - map_.local_;
  }

  void read_payload(std::string& payload)
  {
    while(!lines_.done())
    {
      std::string line = lines_.next();
      // Trailing space goes first, so a line of nothing but spaces ends the payload like an empty
      // one. A line with an arrow does not end it and is taken as payload. In a joined text the
      // signature of the next document ends it too, and that line is used up.
      line.erase(std::find_if_not(line.rbegin(), line.rend(), is_payload_space).base(),
                 line.end());
      if(line.empty() || (joined_ && line == webvtt_signature))
        return;
      if(!payload.empty())
        payload += '\n';
      payload += line;
    }
  }

  void report_timeline() const
  {
    if(context_.log_level_ <= log_level_notice)
      return;
    auto const& cues = webvtt_.cues_;
    // Compares neighbouring cues and logs what it finds; the cues are left as they are.
    for(std::size_t i = 1; i < cues.size(); ++i)
    {
      webvtt_cue_t const& previous = cues[i - 1];
      webvtt_cue_t const& cue = cues[i];
      if(cue.begin_ == previous.begin_ && cue.end_ == previous.end_)
        context_.log_info("simultaneous cues: ");
      else if(cue.begin_ < previous.end_)
        context_.log_info("overlapping timeline: " + cue.vttc_.payload_ +
                          " starts before previous cue has ended");
    }
  }

  webvtt_t& webvtt_;
  mp4_process_context_t& context_;
  line_reader_t lines_;
  bool const joined_;
  timestamp_map_t map_;
  uint64_t initial_pts_ = unset_time;
  std::string identifier_;
  uint64_t identifier_line_ = 0;
};

// Collapses every run of `unit` to one, in one pass (a configuration text
// comes from stored media and may be large); returns the count removed.
uint64_t collapse_runs(std::string& text, std::string_view unit)
{
  std::string out;
  out.reserve(text.size());
  uint64_t count = 0;
  bool in_run = false;
  for(std::size_t i = 0; i < text.size();)
  {
    // compare() clips at the end of the text, so a unit cut short there does not match. For
    // "a\r\n\r\nb" and the unit "\r\n" the second pair is counted and skipped, giving "a\r\nb" and
    // 1.
    bool const at_unit = text.compare(i, unit.size(), unit) == 0;
    if(at_unit && in_run)
      ++count;
    else if(at_unit)
      out += unit;
    else
      out += text[i];
    in_run = at_unit;
    i += at_unit ? unit.size() : 1;
  }
  text.swap(out);
  return count;
}

void clean_webvtt_header(std::string& header, mp4_process_context_t& context)
{
  std::size_t const size = header.size();
  // The cast matters: isspace is undefined for negative char values, which UTF-8 bytes can be.
  while(!header.empty() && std::isspace(static_cast<unsigned char>(header.back())))
    header.pop_back();
  uint64_t const trailing = size - header.size();
  // The pair needs a pass of its own, because "\r\n\r\n" has no two equal characters side by side
  // for the single-character passes to collapse.
  uint64_t duplicates = collapse_runs(header, "\r\n");
  duplicates += collapse_runs(header, "\r");
  duplicates += collapse_runs(header, "\n");
  // The header is already cleaned by now; the log level decides about the messages alone.
  if(context.log_level_ < log_level_debug)
    return;
  if(trailing != 0)
    context.log_debug("Removed " + to_decimal_u64(trailing) +
                      " trailing spaces from WebVTT config");
  if(duplicates != 0)
    context.log_debug("Removed " + to_decimal_u64(duplicates) +
                      " duplicate terminators from WebVTT config");
}

} // namespace

void webvtt_t::add_text(std::string const& text, uint64_t n, mp4_process_context_t& context)
{
  if(text.empty())
    return;
  if(context.log_level_ > log_level_error && text.size() > 14 &&
     text.compare(0, 15, "X-TIMESTAMP-MAP") == 0)
    context.log_warning("unexpected signaling: " + text + " in webvtt " +
                        (cues_.empty() ? "header" : "comments") + line_suffix(n));
  // Before the first cue, text belongs to the header; afterwards it goes to the latest cue's
  // comments, joined by newlines.
  std::string& target = cues_.empty() ? header_ : cues_.back().comments_;
  if(!target.empty())
    target += '\n';
  target += text;
}

// Needed before mux_wvtt when the text may hold cues without payload, since spans_of refuses them.
// Removed cues take their comments with them.
void webvtt_t::clean(mp4_process_context_t& context)
{
  clean_webvtt_header(header_, context);
  std::size_t const size = cues_.size();
  cues_.erase(std::remove_if(cues_.begin(), cues_.end(),
                             [](webvtt_cue_t const& cue) { return cue.vttc_.payload_.empty(); }),
              cues_.end());
  if(cues_.size() != size && context.log_level_ > log_level_notice)
    context.log_info("Removed " + to_decimal_u64(size - cues_.size()) +
                     " cues with empty payload");
}

webvtt_t read_webvtt_text(mp4_process_context_t& context, unique_buckets_ptr buckets)
{
  uint64_t const size = buckets_establish_size(buckets.get());
  // Checked before flattening, so an oversized file is refused before its bytes are joined into
  // one block.
  if(size > webvtt_max_document_size)
    throw exception(TROV_415, "Subtitle file larger than " +
                                to_decimal_u64(webvtt_max_document_size) + " bytes");
  uint8_t const* first = size == 0 ? nullptr : buckets_flatten(buckets.get());
  uint8_t const* const last = first + size;

  text_encoding_t encoding = detect_utf_bom(first, last);
  // Text that starts with these ASCII bytes is read as UTF-8 whatever the detection said. The
  // length test also keeps memcmp away from the null pointer of an empty file.
  if(static_cast<std::size_t>(last - first) >= webvtt_signature.size() &&
     std::memcmp(first, webvtt_signature.data(), webvtt_signature.size()) == 0)
    encoding = text_encoding_utf8;

  webvtt_t webvtt;
  // The reader points into the flattened bytes, so `buckets` must live until run() returns; the
  // result holds strings of its own.
  cue_reader_t(webvtt, context, line_reader_t{first, last, encoding}).run();
  return webvtt;
}

} // namespace trov
