/*
 * Turns playlist text into the models of master and media playlists. A cursor yields one line at a
 * time, the tag at its start picks a parser, and handler structs store the attributes they know
 * through a pointer to the target. In a media playlist the tags of a segment gather in a pending
 * extinf_t until a URI line appends it; in a master playlist a variant is appended at its tag and
 * gets its URL from a later line. Failures while a line is read are thrown again with its number.
 */
#include "input/m3u8_reader.h"

#include "core/mp4_exception.h"
#include "core/mp4_time.h"
#include "core/mp4_utf.h"
#include "core/mp4_util.h"
#include "input/m3u8_attribute_list.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

namespace trov {
namespace hls {

namespace {

// ---------------------------------------------------------------------------
// Attribute handlers
// ---------------------------------------------------------------------------

/// Receives name and unquoted value of each attribute.
struct on_attribute_t
{
  virtual ~on_attribute_t() = default;
  virtual void handle(std::string const& name, std::string const& value) = 0;
};

/// Passes name and unquoted value on to an on_attribute_t.
struct raw_attribute_converter_t : on_raw_attribute_t
{
  explicit raw_attribute_converter_t(on_attribute_t& handler)
    : handler_(handler)
  {
  }

  void handle(std::string const& name, std::string const& value,
              std::string const& /* raw_value */) override
  {
    handler_.handle(name, value);
  }

  // Borrowed, not owned: the handler has to outlive the converter, which lives for one
  // parse_attributes call.
  on_attribute_t& handler_;
};

// For tags whose values need not be printed back with their quotes. A name that occurs twice
// reaches the handler twice, so the last value of a field wins.
void parse_attributes(char const* first, char const* last,
                      on_attribute_t& handler)
{
  raw_attribute_converter_t converter(handler);
  parse_attribute_list(first, last, converter);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The date text with a zone offset written +HHMM (as encoders such as
/// ffmpeg write it) turned into +HH:MM, the form the date reader takes.
std::string with_extended_zone(char const* first, char const* last)
{
  std::string text(first, last);
  std::size_t const size = text.size();
  // "T10:20:30+0100" becomes "T10:20:30+01:00". Text that already has the colon fails the sign
  // test, as its fifth character from the end is a digit. Without a 'T', find returns npos, which
  // is never below size - 5, so the tail of a bare date such as "-2020" is not taken for a zone.
  if(size >= 5 && (text[size - 5] == '+' || text[size - 5] == '-') &&
     std::all_of(text.end() - 4, text.end(), is_digit) &&
     text.find('T') < size - 5)
    text.insert(size - 2, 1, ':');
  return text;
}

/// A date of the text as microseconds since 1970; a date that the signed
/// fields of the model cannot hold would read as "none".
int64_t parse_date(char const* first, char const* last)
{
  std::string const text = with_extended_zone(first, last);
  uint64_t t = 0;
  from_iso8601(text.data(), text.data() + text.size(), t);
  TROV_ASSERT_WHERE(TROV_415,
                    t <= static_cast<uint64_t>(
                           std::numeric_limits<int64_t>::max()),
                    "Invalid date");
  return static_cast<int64_t>(t);
}

int64_t parse_date(std::string const& value)
{
  return parse_date(value.data(), value.data() + value.size());
}

// The attributes it does not interpret are kept with their raw text, so
// the key prints back as it was read.
struct key_parser : on_raw_attribute_t
{
  explicit key_parser(ext_x_key_t* key) : key_(key) {}

  void handle(std::string const& name, std::string const& value,
              std::string const& raw_value) override
  {
    if(name == "IV")
      key_->iv_ = parse_iv(value);
    else if(name == "URI")
      key_->uri_ = url_t(value);
    else if(name == "METHOD")
      key_->method_ = value;
    else if(name == "KEYFORMAT")
      key_->keyformat_ = value;
    else if(name == "KEYFORMATVERSIONS")
      key_->keyformatversions_ = parse_keyformatversions(value);
    else
      key_->attributes_.emplace_back(name, raw_value);
  }

  // Points at the key that parse_ext_x_key builds on its stack and returns after the parse.
  ext_x_key_t* key_;
};

struct map_parser : on_attribute_t
{
  explicit map_parser(ext_x_map_t* map) : map_(map) {}

  void handle(std::string const& name, std::string const& value) override
  {
    if(name == "URI")
      map_->uri_ = value;
    else if(name == "BYTERANGE")
    {
      // The pair is (size, offset), the order in which the text n@o gives them.
      auto const range = parse_map_byterange(value);
      map_->size_ = range.first;
      map_->offset_ = range.second;
    }
  }

  ext_x_map_t* map_;
};

// The rendition's URI is read (not resolved): without it a rendition of a
// master playlist cannot be fetched.
struct media_parser : on_attribute_t
{
  explicit media_parser(media_t* media) : media_(media) {}

  void handle(std::string const& name, std::string const& value) override
  {
    // Each row ties an attribute name to the string member that takes its value unchanged, so
    // another plain text attribute needs just a row here. Values that need converting are handled
    // after the loop.
    static constexpr std::pair<char const*, std::string media_t::*> strings[] =
      {
        {"TYPE", &media_t::type_},
        {"NAME", &media_t::name_},
        {"FORCED", &media_t::forced_},
        {"DEFAULT", &media_t::default_},
        {"GROUP-ID", &media_t::group_id_},
        {"LANGUAGE", &media_t::language_},
        {"CHANNELS", &media_t::channels_},
        {"AUTOSELECT", &media_t::autoselect_},
        {"HDCP-LEVEL", &media_t::hdcp_level_},
        {"INSTREAM-ID", &media_t::instream_id_},
        {"VIDEO-RANGE", &media_t::video_range_},
        {"CHARACTERISTICS", &media_t::characteristics_},
        {"SUBFORMAT", &media_t::subformat_},
      };
    for(auto const& entry : strings)
    {
      if(name == entry.first)
      {
        // The operator ->* binds more loosely than the dot, so this first takes the member pointer
        // from the row and then applies it to the media.
        media_->*entry.second = value;
        return;
      }
    }
    // A name that matches neither the table nor this chain is dropped, unlike in key_parser. A
    // failing conversion throws through the list parser up to on_line, which adds the line number.
    if(name == "CODECS")
      media_->codecs_ = parse_codecs(value);
    else if(name == "RESOLUTION")
      std::tie(media_->width_, media_->height_) = parse_resolution(value);
    else if(name == "FRAME-RATE")
      media_->frame_rate_ = parse_frame_rate(value);
    else if(name == "BANDWIDTH")
      media_->bandwidth_ = parse_uint32(value);
    else if(name == "AVERAGE-BANDWIDTH")
      media_->average_bandwidth_ = parse_uint32(value);
    else if(name == "URI")
      media_->uri_ = url_t(value);
  }

  media_t* media_;
};

// The rendition groups are kept: they tie a variant to its renditions.
struct stream_inf_parser : on_attribute_t
{
  explicit stream_inf_parser(stream_inf_t* stream_inf)
    : stream_inf_(stream_inf)
  {
  }

  void handle(std::string const& name, std::string const& value) override
  {
    // This matters for I-frame variants, which carry their URI as an attribute. For
    // #EXT-X-STREAM-INF: in a master playlist, set_variant_url replaces whatever is stored here.
    if(name == "URI")
      stream_inf_->url_ = url_t(value);
    else if(name == "CODECS")
      stream_inf_->codecs_ = parse_codecs(value);
    else if(name == "RESOLUTION")
      std::tie(stream_inf_->width_, stream_inf_->height_) =
        parse_resolution(value);
    else if(name == "FRAME-RATE")
      stream_inf_->frame_rate_ = parse_frame_rate(value);
    else if(name == "BANDWIDTH")
      stream_inf_->bandwidth_ = parse_uint32(value);
    else if(name == "AVERAGE-BANDWIDTH")
      stream_inf_->average_bandwidth_ = parse_uint32(value);
    else if(name == "HDCP-LEVEL")
      stream_inf_->hdcp_level_ = value;
    else if(name == "VIDEO-RANGE")
      stream_inf_->video_range_ = value;
    else if(name == "AUDIO" || name == "VIDEO" || name == "SUBTITLES" ||
            name == "CLOSED-CAPTIONS")
      set_group(name, value == "NONE" ? std::string() : value);
  }

  // Keeps at most one entry per name, in the order in which the names first appear: a repeated
  // attribute replaces the group of its entry. NONE arrives as an empty group, so the entry still
  // shows that the attribute was present.
  void set_group(std::string const& name, std::string const& group)
  {
    auto& groups = stream_inf_->groups_;
    auto const it = std::find_if(groups.begin(), groups.end(),
                                 [&](auto const& g) { return g.first == name; });
    if(it != groups.end())
      it->second = group;
    else
      groups.emplace_back(name, group);
  }

  stream_inf_t* stream_inf_;
};

struct timestamp_map_parser : on_attribute_t
{
  explicit timestamp_map_parser(timestamp_map_t* map) : map_(map) {}

  // LOCAL passes through the date reader and is held in microseconds; MPEGTS is stored as the
  // integer read, without scaling.
  void handle(std::string const& name, std::string const& value) override
  {
    if(name == "LOCAL")
      map_->local_ = parse_date(value);
    else if(name == "MPEGTS")
      map_->mpegts_ = parse_uint64(value);
  }

  timestamp_map_t* map_;
};

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

/// A failure while reading line `number`: names the line, and is bad input
/// (the reader has no state of its own that could be at fault).
[[noreturn]] void throw_at_line(uint64_t number, exception const& e)
{
  trov_result const code =
    e.get_result() == TROV_500 ? TROV_415 : e.get_result();
  throw exception(code, "Playlist line " + std::to_string(number) + ": " +
                          e.what());
}

/// A playlist text and its line cursor.
class line_cursor_t
{
public:
  // Keeps pointers into the caller's text, not a copy, so the text has to outlive the cursor. Two
  // null pointers make an empty text, which is at its end at once.
  line_cursor_t(char const* first, char const* last)
    : first_(reinterpret_cast<uint8_t const*>(first)),
      last_(reinterpret_cast<uint8_t const*>(last))
  {
    // A byte-order mark would otherwise make "#EXTM3U" a segment URI.
    static constexpr uint8_t bom[] = {0xEF, 0xBB, 0xBF};
    // The length test comes first so that a text shorter than the mark is not read past its end.
    if(last_ - first_ >= 3 && std::equal(bom, bom + 3, first_))
      first_ += 3;
  }

  bool at_end() const { return first_ == last_; }

  /// The next line without LF and CR; empty at the end of the text.
  std::string next()
  {
    // Counted before the read, so that a line that cannot be decoded is reported under its own
    // number and not under that of the line before.
    ++number_;
    try
    {
      return read_text_line(first_, last_, text_encoding_utf8);
    }
    catch(exception const& e)
    {
      throw_at_line(number_, e);
    }
  }

  /// The 1-based number of the line returned last.
  uint64_t number() const { return number_; }

private:
  uint8_t const* first_;
  uint8_t const* last_;
  uint64_t number_ = 0;
};

// N includes the terminating NUL of the literal, hence N - 1: "#EXT-X-MEDIA:" has N = 14 and 13
// characters are compared. A line shorter than the tag compares unequal.
template<std::size_t N>
bool starts_with(std::string const& line, char const (&tag)[N])
{
  return line.compare(0, N - 1, tag) == 0;
}

/// The text after the first ':' of a tag line ([end, end) when none).
std::pair<char const*, char const*> tag_value(std::string const& line)
{
  char const* const first = line.data();
  char const* const last = first + line.size();
  // Splitting at the first colon leaves later ones in the value, as in a time such as 10:20:30.
  // The pointers lead into `line`, so they are good only while that string lives unchanged. A tag
  // without a colon gives an empty range, for which the attribute parser calls nothing.
  char const* const colon = std::find(first, last, ':');
  return {colon == last ? last : colon + 1, last};
}

/// Runs `fn` over one line; a failure names the line, and is bad input.
template<class Fn>
void on_line(line_cursor_t const& lines, Fn fn)
{
  // `fn` runs before this returns, so the callers' lambdas can capture locals by reference.
  // Exceptions of other types, such as a failed allocation, pass through without a line number.
  try
  {
    fn();
  }
  catch(exception const& e)
  {
    throw_at_line(lines.number(), e);
  }
}

// Fills a local object and returns it when the whole list has been read, so a bad attribute leaves
// no half-read entry in the caller's list. The two stream_inf functions work the same way.
media_t parse_media(char const* first, char const* last)
{
  media_t media;
  media_parser parser(&media);
  parse_attributes(first, last, parser);
  return media;
}

stream_inf_t parse_i_frame_stream_inf(char const* first, char const* last)
{
  stream_inf_t stream_inf;
  // No attribute handler touches this flag; it is what marks the variant as coming from an I-frame
  // tag.
  stream_inf.i_frame_ = true;
  stream_inf_parser parser(&stream_inf);
  parse_attributes(first, last, parser);
  return stream_inf;
}

hls_signaling_data_t signaling_of(ext_x_key_t key)
{
  hls_signaling_data_t signaling;
  signaling.key_ = std::move(key);
  return signaling;
}

// Gives the buckets' content as one contiguous range. The pointers are not owned by the result, so
// the callers keep the buckets alive until parsing is done. Null buckets fail the assertion, while
// buckets without content give an empty range.
std::pair<char const*, char const*> text_of(buckets_t* buckets)
{
  TROV_ASSERT(buckets != nullptr);
  char const* const first =
    reinterpret_cast<char const*>(buckets_flatten(buckets));
  if(first == nullptr)
    return {nullptr, nullptr};
  return {first, first + buckets_size(buckets)};
}

/// The URL of the variant read last: `uri` resolved against the playlist.
void set_variant_url(master_playlist_t& playlist, std::string const& uri)
{
  // Needs at least one variant in the list. parse_master_playlist calls this right after a
  // push_back, or while awaiting_uri is set, which also follows one.
  stream_inf_t& variant = playlist.stream_infs_.back();
  variant.url_ = url_t(uri);
  variant.url_.resolve(playlist.url_);
}

// The first line that begins with either tag decides: a media sequence means no, a variant means
// yes. A text with neither is not a master playlist. Working on the raw range avoids building a
// string for each line.
bool is_master_text(char const* first, char const* last)
{
  static constexpr char media_sequence[] = "#EXT-X-MEDIA-SEQUENCE:";
  static constexpr char stream_inf[] = "#EXT-X-STREAM-INF:";
  auto const begins = [](char const* p, char const* end, auto const& tag) {
    std::size_t const n = sizeof tag - 1;
    // The length test keeps memcmp inside the line, which matters for a short last line.
    return static_cast<std::size_t>(end - p) >= n &&
           std::memcmp(p, tag, n) == 0;
  };
  auto const is_break = [](char c) { return c == '\r' || c == '\n'; };
  while(first != last)
  {
    char const* const end = std::find_if(first, last, is_break);
    if(*first == '#')
    {
      if(begins(first, end, media_sequence))
        return false;
      if(begins(first, end, stream_inf))
        return true;
    }
    // Skips a whole run of breaks, so CR LF pairs and blank lines go in one step. It also
    // guarantees progress when the text opens with a break, where `end` equals `first`.
    first = std::find_if_not(end, last, is_break);
  }
  return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Single tags
// ---------------------------------------------------------------------------

ext_x_key_t parse_ext_x_key(std::string tag, char const* first,
                            char const* last)
{
  // The tag name is stored in the key without its colon, so that keys from different tags can be
  // told apart although one parser reads them.
  ext_x_key_t key(std::move(tag));
  key_parser parser(&key);
  // Called directly rather than through parse_attributes, because the converter there discards the
  // raw text that key_parser keeps.
  parse_attribute_list(first, last, parser);
  return key;
}

stream_inf_t parse_stream_inf(char const* first, char const* last)
{
  stream_inf_t stream_inf;
  stream_inf_parser parser(&stream_inf);
  parse_attributes(first, last, parser);
  return stream_inf;
}

// ---------------------------------------------------------------------------
// Master playlists
// ---------------------------------------------------------------------------

bool is_master_playlist(buckets_t* buckets)
{
  // Null counts as "not a master playlist" here; text_of would fail its assertion on it.
  if(buckets == nullptr)
    return false;
  auto const text = text_of(buckets);
  return is_master_text(text.first, text.second);
}

// Appends to the lists `playlist` already holds and needs its url_ set beforehand, as the base for
// resolving. When a line fails, the entries read before it remain.
void parse_master_playlist(master_playlist_t& playlist, char const* first,
                           char const* last)
{
  line_cursor_t lines(first, last);
  // The URI of a variant is the first line after its tag that is neither
  // blank nor a tag or comment: other packagers put comments, blank lines
  // or further tags between. Until it comes the variant points at the
  // playlist itself, and so stays when none follows.
  bool awaiting_uri = false;
  while(!lines.at_end())
  {
    std::string const line = lines.next();
    if(line.empty())
      continue;
    if(line[0] != '#')
    {
      if(awaiting_uri)
        on_line(lines, [&] { set_variant_url(playlist, line); });
      // Cleared after the first URI line, so a further one without its own variant tag is ignored
      // and cannot overwrite the URL just set.
      awaiting_uri = false;
      continue;
    }
    auto const value = tag_value(line);
    if(starts_with(line, "#EXT-X-STREAM-INF:"))
    {
      on_line(lines, [&] {
        // The push has to come first, since set_variant_url works on the last variant in the list.
        playlist.stream_infs_.push_back(
          parse_stream_inf(value.first, value.second));
        set_variant_url(playlist, std::string());
      });
      awaiting_uri = true;
      continue;
    }
    // The closing colon of a tag matters: it keeps "#EXT-X-MEDIA:" from matching
    // "#EXT-X-MEDIA-SEQUENCE:". Tags that match nothing here are dropped, whereas the media
    // playlist reader keeps them in other_tags_.
    on_line(lines, [&] {
      if(starts_with(line, "#EXT-X-PLAYREADYHEADER:"))
        base64_decode_to_vector(value.first, value.second,
                                playlist.playready_header_);
      else if(starts_with(line, "#EXT-X-I-FRAME-STREAM-INF:"))
      {
        stream_inf_t variant =
          parse_i_frame_stream_inf(value.first, value.second);
        // Resolving an empty URL would give the playlist's own, and a missing URI could no longer
        // be told from a real one. The renditions below are guarded for the same reason.
        if(!variant.url_.empty())
          variant.url_.resolve(playlist.url_);
        playlist.i_frame_stream_infs_.push_back(std::move(variant));
      }
      else if(starts_with(line, "#EXT-X-MEDIA:"))
      {
        media_t media = parse_media(value.first, value.second);
        if(!media.uri_.empty())
          media.uri_.resolve(playlist.url_);
        playlist.medias_.push_back(std::move(media));
      }
      else if(starts_with(line, "#EXT-X-SESSION-KEY:"))
        playlist.session_keys_.push_back(signaling_of(
          parse_ext_x_key("#EXT-X-SESSION-KEY", value.first, value.second)));
      else if(starts_with(line, "#EXT-X-INDEPENDENT-SEGMENTS"))
        playlist.independent_segments_ = true;
    });
  }
}

master_playlist_t load_master_playlist(mp4_process_context_t& /* context */,
                                       url_t const& url,
                                       unique_buckets_ptr buckets)
{
  // A precondition for the caller, who has to test with is_master_playlist first: other text fails
  // here instead of giving an empty playlist.
  TROV_ASSERT(is_master_playlist(buckets.get()));
  master_playlist_t playlist(url);
  TROV_ASSERT(!buckets_empty(buckets.get()));
  auto const text = text_of(buckets.get());
  parse_master_playlist(playlist, text.first, text.second);
  return playlist;
}

// ---------------------------------------------------------------------------
// Media playlists
// ---------------------------------------------------------------------------

namespace {

/// The tag of a media playlist line, in the order in which they are tested.
enum class media_tag_t
{
  extinf,
  key,
  map,
  gap,
  kvx_media,
  endlist,
  irdeto_key,
  id3_equiv_tdtg,
  byterange,
  kvx_stream_inf,
  i_frames_only,
  kvx_timestamp_map,
  media_sequence,
  target_duration,
  program_date_time,
  kvx_i_frame_stream_inf,
  independent_segments,
  discontinuity,
  // Has no row in the table below; media_tag_of returns it when no row matches.
  other
};

struct media_tag_row_t
{
  char const* text_;
  // The length without the terminating NUL, as row() derives it from the literal.
  std::size_t size_;
  media_tag_t tag_;
};

template<std::size_t N>
constexpr media_tag_row_t row(char const (&text)[N], media_tag_t tag)
{
  return {text, N - 1, tag};
}

// The first matching row wins. No text here is the beginning of another row's text, so the order
// does not change the result; a longer tag added beside its own prefix would have to stand above
// it.
constexpr media_tag_row_t media_tags[] = {
  row("#EXTINF:", media_tag_t::extinf),
  row("#EXT-X-KEY:", media_tag_t::key),
  row("#EXT-X-MAP:", media_tag_t::map),
  row("#EXT-X-GAP", media_tag_t::gap),
  row("#KVX-X-MEDIA:", media_tag_t::kvx_media),
  row("#EXT-X-ENDLIST", media_tag_t::endlist),
  row("#X-IRDETO-KEY:", media_tag_t::irdeto_key),
  row("#ID3-EQUIV-TDTG:", media_tag_t::id3_equiv_tdtg),
  row("#EXT-X-BYTERANGE:", media_tag_t::byterange),
  row("#KVX-X-STREAM-INF:", media_tag_t::kvx_stream_inf),
  row("#EXT-X-I-FRAMES-ONLY", media_tag_t::i_frames_only),
  row("#KVX-X-TIMESTAMP-MAP:", media_tag_t::kvx_timestamp_map),
  row("#EXT-X-MEDIA-SEQUENCE:", media_tag_t::media_sequence),
  row("#EXT-X-TARGETDURATION:", media_tag_t::target_duration),
  row("#EXT-X-PROGRAM-DATE-TIME:", media_tag_t::program_date_time),
  row("#KVX-X-I-FRAME-STREAM-INF:", media_tag_t::kvx_i_frame_stream_inf),
  row("#EXT-X-INDEPENDENT-SEGMENTS", media_tag_t::independent_segments),
  // Also the prefix of "#EXT-X-DISCONTINUITY-SEQUENCE:", kept verbatim.
  row("#EXT-X-DISCONTINUITY", media_tag_t::discontinuity),
};

// A row matches when the line begins with its text, so a tag listed without a colon also matches
// longer lines, such as one with a value after it.
media_tag_t media_tag_of(std::string const& line)
{
  for(auto const& entry : media_tags)
    if(line.compare(0, entry.size_, entry.text_) == 0)
      return entry.tag_;
  return media_tag_t::other;
}

/// EXT-X-BYTERANGE n[@o]: without an offset the range follows the one of
/// the segment appended last.
void parse_byterange(extinf_t& segment, std::vector<extinf_t> const& done,
                     char const* first, char const* last)
{
  char const* const at = std::find(first, last, '@');
  // Without an '@', `at` is `last`, so this reads the size in both forms.
  segment.size_ = parse_uint32(first, at);
  if(at != last)
  {
    segment.offset_ = parse_uint64(at + 1, last);
    return;
  }
  uint64_t offset = 0;
  if(!done.empty())
  {
    // After a segment with "1000@200", a plain "500" starts at 1200. With no segment appended yet
    // the range starts at 0.
    offset = done.back().offset_ + done.back().size_;
    // The end of a range near 2^64 would wrap to a small offset.
    TROV_ASSERT_WHERE(TROV_415, offset >= done.back().offset_,
                      "Invalid BYTERANGE");
  }
  segment.offset_ = offset;
}

uint64_t parse_extinf_duration(char const* first, char const* last)
{
  // The title after the comma is ignored, and without a comma the whole text is the duration.
  // "9.009,title" gives 9009000, in microseconds.
  char const* const comma = std::find(first, last, ',');
  return read_time(first, comma, 0);
}

// Tags that describe a segment change `segment`, which the caller appends at the next URI line;
// the others go to the playlist or to the lists beside it in `result`. A failure may leave earlier
// changes in place.
void parse_media_line(loaded_media_playlist_t& result, extinf_t& segment,
                      std::string const& line)
{
  media_playlist_t& playlist = result.playlist_;
  auto const value = tag_value(line);
  char const* const first = value.first;
  char const* const last = value.second;
  switch(media_tag_of(line))
  {
  case media_tag_t::extinf:
    segment.duration_ = parse_extinf_duration(first, last);
    break;
  case media_tag_t::key:
    // Appended rather than assigned, so several key lines ahead of one URI all end up on that
    // segment, together with those of the #X-IRDETO-KEY tag.
    segment.keys_.push_back(
      signaling_of(parse_ext_x_key("#EXT-X-KEY", first, last)));
    break;
  case media_tag_t::map:
  {
    // The map belongs to the playlist, not to the pending segment, and the parser writes into it
    // directly.
    map_parser parser(&playlist.map_);
    parse_attributes(first, last, parser);
    break;
  }
  case media_tag_t::gap:
    segment.gap_ = true;
    break;
  case media_tag_t::kvx_media:
    result.medias_.push_back(parse_media(first, last));
    break;
  case media_tag_t::endlist:
    playlist.endlist_ = true;
    break;
  case media_tag_t::irdeto_key:
    segment.keys_.push_back(
      signaling_of(parse_ext_x_key("#X-IRDETO-KEY", first, last)));
    break;
  case media_tag_t::id3_equiv_tdtg:
  case media_tag_t::program_date_time:
    // Both tags set the same field, so the later line wins when a segment has both.
    segment.program_date_time_ = parse_date(first, last);
    break;
  case media_tag_t::byterange:
    // extinfs_ holds just the segments whose URI line has been read, so its last entry is the one
    // before the pending segment.
    parse_byterange(segment, playlist.extinfs_, first, last);
    break;
  case media_tag_t::kvx_stream_inf:
    result.stream_infs_.push_back(parse_stream_inf(first, last));
    break;
  case media_tag_t::i_frames_only:
    playlist.i_frames_only_ = true;
    break;
  case media_tag_t::kvx_timestamp_map:
  {
    // Built apart and then assigned whole, so a second tag keeps nothing of the first, and a
    // failing one leaves the earlier map as it was.
    timestamp_map_t map;
    timestamp_map_parser parser(&map);
    parse_attributes(first, last, parser);
    playlist.timestamp_map_ = map;
    break;
  }
  case media_tag_t::media_sequence:
    playlist.media_sequence_ = parse_uint64(first, last);
    break;
  case media_tag_t::target_duration:
    playlist.target_duration_ = parse_uint32(first, last);
    break;
  case media_tag_t::kvx_i_frame_stream_inf:
    result.i_frame_stream_infs_.push_back(
      parse_i_frame_stream_inf(first, last));
    break;
  case media_tag_t::independent_segments:
    playlist.independent_segments_ = true;
    break;
  case media_tag_t::discontinuity:
    // It belongs to the segment that follows; kept at playlist level it
    // would be printed in the header of a playlist written from the model.
    if(line == "#EXT-X-DISCONTINUITY")
      segment.discontinuity_ = true;
    else
      playlist.other_tags_.push_back(line);
    break;
  case media_tag_t::other:
    // Plain comments and "#EXTM3U" arrive here too, in the order of the text.
    playlist.other_tags_.push_back(line);
    break;
  }
}

} // namespace

void parse_media_playlist(loaded_media_playlist_t& result, char const* first,
                          char const* last)
{
  line_cursor_t lines(first, last);
  // Collects the tags until a URI line completes it. "#EXTINF:4,", "#EXT-X-GAP" and "a.ts" on
  // three lines give one segment with a duration of 4000000, the gap flag and the URI a.ts.
  extinf_t segment;
  while(!lines.at_end())
  {
    std::string line = lines.next();
    if(line.empty())
      continue;
    if(line[0] != '#')
    {
      // The URI is stored as written; it is not resolved against the playlist's URL here.
      segment.uri_ = std::move(line);
      result.playlist_.extinfs_.push_back(std::move(segment));
      // The moved-from segment is replaced by a fresh one, so that no duration, key, range or flag
      // carries over to the next.
      segment = extinf_t();
      continue;
    }
    on_line(lines, [&] { parse_media_line(result, segment, line); });
  }
  // Tags after the last URI line describe no segment.
}

loaded_media_playlist_t load_media_playlist(
  mp4_process_context_t& /* context */, url_t const& url,
  unique_buckets_ptr buckets)
{
  loaded_media_playlist_t result(url);
  // The buckets are owned by this function and live until it returns, which covers the parse.
  // Empty text gives a playlist without segments; nothing here requires "#EXTM3U" or any other
  // tag.
  auto const text = text_of(buckets.get());
  parse_media_playlist(result, text.first, text.second);
  return result;
}

} // namespace hls
} // namespace trov
