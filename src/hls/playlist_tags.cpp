// Single playlist lines shared by the master and media playlist writers.

#include "hls/playlist_tags.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_time.h"

#include <charconv>
#include <vector>

namespace trov {
namespace hls {

namespace {

// Takes the length up to the terminating zero, so this suits literals and other zero-terminated
// text; nothing is escaped.
void write_text(bucket_writer& writer, char const* text)
{
  writer.write_chars(text, std::char_traits<char>::length(text));
}

// The value is copied as it is, so it must not hold a double quote, which would end the attribute
// early. URIs go through write_quoted_uri, which encodes that character.
void write_quoted(bucket_writer& writer, std::string const& value)
{
  writer.write_u8('"');
  writer.write_string(value);
  writer.write_u8('"');
}

// Starts with a comma, so another attribute must already stand on the line; both callers write
// BANDWIDTH first. Two codecs give CODECS="a,b", one quoted string.
void write_codecs(bucket_writer& writer, std::vector<std::string> const& codecs)
{
  write_text(writer, ",CODECS=\"");
  for(std::size_t i = 0; i != codecs.size(); ++i)
  {
    if(i != 0)
      writer.write_u8(',');
    writer.write_string(codecs[i]);
  }
  writer.write_u8('"');
}

void write_resolution(bucket_writer& writer, uint32_t width, uint32_t height)
{
  write_text(writer, ",RESOLUTION=");
  write_decimal(writer, width);
  writer.write_u8('x');
  write_decimal(writer, height);
}

// These tags describe a variant or rendition completely, so write_media_tag opens them with
// BANDWIDTH and closes them with codecs and picture attributes.
bool is_own_tag(std::string const& tag)
{
  return tag == "#KVX-X-STREAM-INF" || tag == "#KVX-X-I-FRAME-STREAM-INF" ||
         tag == "#KVX-X-MEDIA";
}

// "#KVX-X-MEDIA" satisfies this test and is_own_tag, so its line carries both sets of attributes.
bool is_media_tag(std::string const& tag)
{
  return tag == "#EXT-X-MEDIA" || tag == "#KVX-X-MEDIA";
}

void write_quoted_uri(bucket_writer& writer, url_t const& uri)
{
  writer.write_u8('"');
  writer.write_string(quoted_uri_text(uri.to_string()));
  writer.write_u8('"');
}

} // namespace

std::string quoted_uri_text(std::string const& uri)
{
  // Only the double quote changes: a"b becomes a%22b. Percent signs stay, so text that is already
  // encoded is not encoded twice.
  std::string text;
  text.reserve(uri.size());
  for(char c : uri)
  {
    if(c == '"')
      text += "%22";
    else
      text += c;
  }
  return text;
}

std::string format_frame_rate(frac32_t const& rate)
{
  // For 30000/1001 this gives 29970 thousandths, passed on as 29970000 millionths and printed as
  // 29.97. The callers leave out a rate whose x_ is zero before coming here.
  uint32_t const thousandths = rescale_time(rate.x_, 1000u, rate.y_);
  return to_decimal_seconds(uint64_t(thousandths) * 1000);
}

void write_decimal(bucket_writer& writer, uint64_t value)
{
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the conversion
  // cannot run out of room and its error code needs no test. No terminating zero is written; the
  // length comes from the returned pointer.
  char buffer[20];
  auto const result = std::to_chars(buffer, buffer + sizeof buffer, value);
  writer.write_chars(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void write_media_tag(bucket_writer& writer, char const* tag, media_t const& media)
{
  std::string const name = tag;
  bool const full = is_own_tag(name);
  bool const rendition = is_media_tag(name);

  writer.write_string(name);
  // The first attribute follows a colon, later ones a comma. "#EXT-X-MEDIA" therefore begins
  // ":TYPE=", while "#KVX-X-MEDIA" has BANDWIDTH before it and continues ",TYPE=".
  char const* separator = ":";
  if(full)
  {
    write_text(writer, ":BANDWIDTH=");
    write_decimal(writer, media.bandwidth_);
    // Zero stands for no known average, and the attribute is left out.
    if(media.average_bandwidth_ != 0)
    {
      write_text(writer, ",AVERAGE-BANDWIDTH=");
      write_decimal(writer, media.average_bandwidth_);
    }
    separator = ",";
  }
  if(rendition)
  {
    write_text(writer, separator);
    write_text(writer, "TYPE=");
    writer.write_string(media.type_);
    if(!media.subformat_.empty())
    {
      write_text(writer, ",SUBFORMAT=");
      writer.write_string(media.subformat_);
    }
    write_text(writer, ",GROUP-ID=");
    write_quoted(writer, media.group_id_);
    if(!media.language_.empty())
    {
      write_text(writer, ",LANGUAGE=");
      write_quoted(writer, media.language_);
    }
    write_text(writer, ",NAME=");
    write_quoted(writer, media.name_);
    // NO is what HLS assumes when the attribute is missing, so it is not spelled out; FORCED below
    // is treated alike.
    if(media.default_ != "NO")
    {
      write_text(writer, ",DEFAULT=");
      writer.write_string(media.default_);
    }
    write_text(writer, ",AUTOSELECT=");
    writer.write_string(media.autoselect_);
    // HLS allows FORCED on subtitle renditions only, just as INSTREAM-ID belongs to closed
    // captions.
    if(media.type_ == "SUBTITLES" && media.forced_ != "NO")
    {
      write_text(writer, ",FORCED=");
      writer.write_string(media.forced_);
    }
    if(media.type_ == "CLOSED-CAPTIONS" && !media.instream_id_.empty())
    {
      write_text(writer, ",INSTREAM-ID=");
      write_quoted(writer, media.instream_id_);
    }
    if(!media.characteristics_.empty())
    {
      write_text(writer, ",CHARACTERISTICS=");
      write_quoted(writer, media.characteristics_);
    }
    if(media.type_ == "AUDIO" && !media.channels_.empty())
    {
      write_text(writer, ",CHANNELS=");
      write_quoted(writer, media.channels_);
    }
  }
  if(!media.uri_.empty())
  {
    write_text(writer, ",URI=");
    write_quoted_uri(writer, media.uri_);
  }
  if(full)
  {
    write_codecs(writer, media.codecs_);
    if(media.width_ != 0 && media.height_ != 0)
      write_resolution(writer, media.width_, media.height_);
    // Frame rate and range depend on the type being VIDEO; the HDCP level after them is printed
    // for any type.
    if(media.type_ == "VIDEO")
    {
      if(media.frame_rate_.x_ != 0)
      {
        write_text(writer, ",FRAME-RATE=");
        writer.write_string(format_frame_rate(media.frame_rate_));
      }
      if(!media.video_range_.empty())
      {
        write_text(writer, ",VIDEO-RANGE=");
        writer.write_string(media.video_range_);
      }
    }
    if(!media.hdcp_level_.empty())
    {
      write_text(writer, ",HDCP-LEVEL=");
      writer.write_string(media.hdcp_level_);
    }
  }
  writer.write_u8('\n');
}

void write_stream_inf(bucket_writer& writer, stream_inf_t const& stream_inf)
{
  // The comment has to be a single line: text after a line break would lose its leading # and be
  // read as a playlist line.
  if(!stream_inf.comment_.empty())
  {
    write_text(writer, "\n# ");
    writer.write_string(stream_inf.comment_);
    writer.write_u8('\n');
  }
  write_text(writer, stream_inf.i_frame_ ? "#EXT-X-I-FRAME-STREAM-INF"
                                         : "#EXT-X-STREAM-INF");
  write_text(writer, ":BANDWIDTH=");
  write_decimal(writer, stream_inf.bandwidth_);
  if(stream_inf.average_bandwidth_ != 0)
  {
    write_text(writer, ",AVERAGE-BANDWIDTH=");
    write_decimal(writer, stream_inf.average_bandwidth_);
  }
  write_codecs(writer, stream_inf.codecs_);
  if(stream_inf.width_ != 0 || stream_inf.height_ != 0)
    write_resolution(writer, stream_inf.width_, stream_inf.height_);
  // HLS does not define FRAME-RATE for the I-frame tag, so a rate set on such a variant is
  // ignored.
  if(!stream_inf.i_frame_ && stream_inf.frame_rate_.x_ != 0)
  {
    write_text(writer, ",FRAME-RATE=");
    writer.write_string(format_frame_rate(stream_inf.frame_rate_));
  }
  if(!stream_inf.video_range_.empty())
  {
    write_text(writer, ",VIDEO-RANGE=");
    writer.write_string(stream_inf.video_range_);
  }
  if(!stream_inf.hdcp_level_.empty())
  {
    write_text(writer, ",HDCP-LEVEL=");
    writer.write_string(stream_inf.hdcp_level_);
  }
  // Each pair is an attribute name and a group id. An empty id prints the bare keyword, as in
  // CLOSED-CAPTIONS=NONE; in quotes it would name a group called NONE.
  for(auto const& group : stream_inf.groups_)
  {
    writer.write_u8(',');
    writer.write_string(group.first);
    writer.write_u8('=');
    if(group.second.empty())
      write_text(writer, "NONE");
    else
      write_quoted(writer, group.second);
  }
  if(stream_inf.i_frame_)
  {
    // An I-frame tag has no URI line after it, so the attribute is the only place for the address.
    TROV_ASSERT(!stream_inf.url_.empty());
    write_text(writer, ",URI=");
    write_quoted_uri(writer, stream_inf.url_);
    writer.write_u8('\n');
  }
  else
  {
    // A player takes the next URI line as the variant's address, so nothing may come between the
    // two lines.
    writer.write_u8('\n');
    writer.write_string(quoted_uri_text(stream_inf.url_.to_string()));
    writer.write_u8('\n');
  }
}

namespace {

// The versions '/'-separated, as they were read.
void write_keyformatversions(bucket_writer& writer, std::vector<uint32_t> const& versions)
{
  // Versions 1 and 2 print as 1/2; an empty list prints nothing between the caller's quotes.
  for(std::size_t i = 0; i != versions.size(); ++i)
  {
    if(i != 0)
      writer.write_u8('/');
    write_decimal(writer, versions[i]);
  }
}

} // namespace

void write_key_tag(bucket_writer& writer, hls_signaling_data_t const& signaling)
{
  ext_x_key_t const& key = signaling.key_;
  writer.write_string(key.tag_);
  write_text(writer, ":METHOD=");
  writer.write_string(key.method_);
  // Values go out unquoted, so one that needs quotes must be stored with them.
  for(auto const& attribute : key.attributes_)
  {
    writer.write_u8(',');
    writer.write_string(attribute.first);
    writer.write_u8('=');
    writer.write_string(attribute.second);
  }
  if(!key.uri_.empty())
  {
    write_text(writer, ",URI=");
    write_quoted_uri(writer, key.uri_);
  }
  // Without an IV attribute, HLS has an AES-128 player derive it from the segment's media sequence
  // number.
  if(key.iv_)
  {
    write_text(writer, ",IV=0x");
    writer.write_string(uint128_to_hex(*key.iv_));
  }
  // A missing KEYFORMAT means "identity" in HLS. The versions are written only beside a format, so
  // without one they are dropped.
  if(!key.keyformat_.empty())
  {
    write_text(writer, ",KEYFORMAT=");
    write_quoted(writer, key.keyformat_);
    write_text(writer, ",KEYFORMATVERSIONS=\"");
    write_keyformatversions(writer, key.keyformatversions_);
    writer.write_u8('"');
  }
}

} // namespace hls
} // namespace trov
