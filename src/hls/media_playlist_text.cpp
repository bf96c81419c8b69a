// The text of a media playlist model.

#include "hls/media_playlist.h"

#include "core/mp4_time.h"
#include "hls/hls_dateranges.h"
#include "hls/playlist_tags.h"

namespace trov {
namespace hls {

namespace {

// Turns a playlist model into the lines of an HLS media playlist, and builds segment URIs from a
// URL template. The playlist writer emits the header tags first, then the playlist's own date
// ranges, then the segments in order, and the end marker last. Text goes straight to the caller's
// writer as it is produced, so the order of the calls is the order of the lines. Nothing is kept
// between calls.
constexpr char const number_placeholder[] = "__Number__";

void write_line(bucket_writer& writer, std::string const& text)
{
  writer.write_string(text);
  writer.write_u8('\n');
}

// The prefix keeps the line from starting with "#EXT", which would make players parse it as a tag.
// It is added only once, so the text has to be a single line.
void write_comment(bucket_writer& writer, std::string const& text)
{
  write_line(writer, "## " + text);
}

// The URL must contain the placeholder; the first occurrence counts.
std::size_t find_placeholder(std::string const& segment_url)
{
  std::size_t const at = segment_url.find(number_placeholder);
  TROV_ASSERT(at != std::string::npos);
  return at;
}

} // namespace

std::string make_segment_uri(std::string const& segment_url, uint64_t number)
{
  std::size_t const at = find_placeholder(segment_url);
  // The sizeof counts the terminating null, hence the - 1: 10 characters are skipped. With number
  // 7, "video-__Number__.ts" becomes "video-7.ts", without zero padding.
  return segment_url.substr(0, at) + std::to_string(number) +
         segment_url.substr(at + sizeof number_placeholder - 1);
}

std::string make_init_segment_uri(std::string const& segment_url)
{
  std::size_t const at = find_placeholder(segment_url);
  // At 0 the subtraction below would wrap around and substr would return the whole URL.
  TROV_ASSERT(at != 0);
  // Drops the character before the placeholder too, whatever it is, so that no separator is left
  // over: "video-__Number__.m4s" gives "video.m4s".
  return segment_url.substr(0, at - 1) +
         segment_url.substr(at + sizeof number_placeholder - 1);
}

void write_daterange_lines(bucket_writer& writer,
                           ext_x_daterange_t const& daterange)
{
  if(!daterange.comment_.empty())
    write_comment(writer, daterange.comment_);
  if(!daterange.warning_.empty())
    write_comment(writer, daterange.warning_);
  // An SCTE35-IN without a section, and no other SCTE-35 part, says
  // nothing that a date range could carry.
  bool const empty_in = daterange.scte35_in_ && daterange.scte35_in_->empty() &&
                        !daterange.scte35_cmd_ && !daterange.scte35_out_;
  // Only the date range tag is left out: the comments are already written, and write_segment still
  // adds its cue tag.
  if(empty_in)
    return;
  // A range with a warning is shown to the reader but not to players.
  write_line(writer, (daterange.warning_.empty() ? "" : "## ") +
                       write_daterange(daterange));
}

// In HLS these tags apply to the URI that follows them, so the URI has to be the last line
// written.
void write_segment(bucket_writer& writer, extinf_t const& segment)
{
  for(std::string const& comment : segment.comments_)
    write_comment(writer, comment);
  if(segment.discontinuity_)
    write_line(writer, "#EXT-X-DISCONTINUITY");
  if(segment.gap_)
    write_line(writer, "#EXT-X-GAP");
  for(ext_x_daterange_t const& daterange : segment.dateranges_)
  {
    write_daterange_lines(writer, daterange);
    // A range with both parts gets only the CUE-OUT.
    if(daterange.scte35_out_)
    {
      std::string line = "#EXT-X-CUE-OUT";
      // A duration of -1 means unknown and leaves the tag without a value.
      if(daterange.duration_ != -1)
        line += ":" + to_decimal_seconds(static_cast<uint64_t>(daterange.duration_));
      write_line(writer, line);
    }
    else if(daterange.scte35_in_)
    {
      write_line(writer, "#EXT-X-CUE-IN");
    }
  }
  if(segment.program_date_time_ != -1)
  {
    write_line(writer, "#EXT-X-PROGRAM-DATE-TIME:" +
                         to_iso8601(static_cast<uint64_t>(segment.program_date_time_)));
  }
  for(hls_signaling_data_t const& signaling : segment.keys_)
  {
    for(std::string const& line : signaling.extra_tags_)
      write_line(writer, line);
    if(!signaling.key_.method_.empty())
      write_key_tag(writer, signaling);
    // Written for every entry, also when the method is empty and no key tag was; players ignore a
    // blank line.
    writer.write_u8('\n');
  }
  write_line(writer, "#EXTINF:" + to_decimal_seconds(segment.duration_) +
                       ", no desc");
  // Size 0 stands for the whole resource. Size 1000 at offset 500 is written as 1000@500.
  if(segment.size_ != 0)
  {
    write_line(writer, "#EXT-X-BYTERANGE:" + std::to_string(segment.size_) +
                         "@" + std::to_string(segment.offset_));
  }
  write_line(writer, segment.uri_);
}

void write_media_playlist_text(bucket_writer& writer,
                               media_playlist_t const& playlist,
                               std::string const& created_with)
{
  write_line(writer, "#EXTM3U");
  write_line(writer, "#EXT-X-VERSION:" + std::to_string(playlist.version_));
  write_comment(writer, "Created with " + created_with);
  if(!playlist.playlist_type_.empty())
    write_line(writer, "#EXT-X-PLAYLIST-TYPE:" + playlist.playlist_type_);
  write_line(writer, "#EXT-X-MEDIA-SEQUENCE:" +
                       std::to_string(playlist.media_sequence_));
  if(playlist.i_frames_only_)
    write_line(writer, "#EXT-X-I-FRAMES-ONLY");
  else if(playlist.independent_segments_)
    write_line(writer, "#EXT-X-INDEPENDENT-SEGMENTS");
  // A target duration of 0 is raised to 1.
  write_line(writer, "#EXT-X-TARGETDURATION:" +
                       std::to_string(playlist.target_duration_ == 0
                                        ? 1u : playlist.target_duration_));
  for(std::string const& tag : playlist.other_tags_)
    write_line(writer, tag);
  if(!playlist.map_.uri_.empty())
  {
    std::string line =
      "#EXT-X-MAP:URI=\"" + quoted_uri_text(playlist.map_.uri_) + "\"";
    if(playlist.map_.size_ != 0)
    {
      line += ",BYTERANGE=\"" + std::to_string(playlist.map_.size_) + "@" +
              std::to_string(playlist.map_.offset_) + "\"";
    }
    write_line(writer, line);
  }
  if(playlist.timestamp_map_.local_ != -1)
  {
    write_line(writer, "#KVX-X-TIMESTAMP-MAP:MPEGTS=" +
                         std::to_string(playlist.timestamp_map_.mpegts_) +
                         ",LOCAL=" +
                         to_iso8601(static_cast<uint64_t>(playlist.timestamp_map_.local_)));
  }
  // Unlike the ranges of a segment, these get no cue tags.
  for(ext_x_daterange_t const& daterange : playlist.dateranges_)
    write_daterange_lines(writer, daterange);
  for(extinf_t const& segment : playlist.extinfs_)
    write_segment(writer, segment);
  // Tells players that no more segments will be added, so they stop reloading the playlist.
  if(playlist.endlist_)
    write_line(writer, "#EXT-X-ENDLIST");
}

} // namespace hls
} // namespace trov
