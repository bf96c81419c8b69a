#include "live/ingest/ingest_announcement.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "io/output_buckets.h"
#include "manifest/output_ism.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_records_protection.h"
#include "mp4/mp4_views_movie.h"
#include "mp4/mp4_views_stsd.h"

#include <algorithm>
#include <string>

namespace trov {

namespace {

constexpr uint32_t announce_fourcc_trak = make_fourcc("trak");
constexpr uint32_t announce_fourcc_pssh = make_fourcc("pssh");
constexpr uint64_t announce_empty_box_size = 8;
// Version and flags in front of the SMIL text of a stream box.
constexpr std::size_t stream_box_full_header = 4;
// The largest multiple of 1000 that 32 bits hold: all ones would read as
// "the entries' maximum bitrate".
constexpr uint64_t largest_name_bitrate = 4294967000u;

// The media file of the stream as a track source. The name is taken as a
// path, never read as a URL: it cannot bring a scheme, an authority or a
// query of its own.
url_t stream_source_url(url_t const& manifest_url, std::string const& stream_name)
{
  url_t source;
  source.path_ = stream_name;
  source.resolve(manifest_url);
  return source;
}

// The number after the first '-' of the stream name (its leading digits,
// blanks and a '+' before them skipped) in kbit/s, as bits per second;
// 0 without a '-' or digits. A negative number gives 0, a huge one the
// largest bitrate a record holds.
uint32_t bitrate_from_stream_name(std::string const& stream_name)
{
  std::size_t pos = stream_name.find('-');
  if(pos == std::string::npos)
    return 0;
  ++pos;
  while(pos != stream_name.size() &&
        (stream_name[pos] == ' ' || (stream_name[pos] >= '\t' && stream_name[pos] <= '\r')))
    ++pos;
  if(pos != stream_name.size() && stream_name[pos] == '+')
    ++pos;
  uint64_t kbits = 0;
  for(; pos != stream_name.size() && stream_name[pos] >= '0' && stream_name[pos] <= '9'; ++pos)
  {
    kbits = kbits * 10 + static_cast<uint64_t>(stream_name[pos] - '0');
    if(kbits * 1000 > largest_name_bitrate)
      return static_cast<uint32_t>(largest_name_bitrate);
  }
  return static_cast<uint32_t>(kbits * 1000);
}

bool has_track_id(ism_t const& ism, uint32_t track_id)
{
  return std::any_of(ism.tracks_.begin(), ism.tracks_.end(),
                     [track_id](smil_switch_t const& record) {
                       return record.trak_.tkhd_.track_id_ == track_id;
                     });
}

void add_announced_trak(mp4_process_context_t& context, ism_t& announcement,
                        url_t const& source, std::string const& stream_name,
                        box_reader::box_t const& box)
{
  trak_i const view(box);
  trak_t const trak(view);
  smil_switch_t record = make_smil_switch(smil_attributes_t(source), trak);
  uint32_t const track_id = record.trak_.tkhd_.track_id_;
  if(!record.trak_.edts_.empty() && log_enabled(&context, log_level_info))
    context.log_info("Streams(" + record.src.to_string() + "): track_id=" +
                     std::to_string(track_id) + " Ignoring editlist");
  if(has_track_id(announcement, track_id))
    return;
  if(get_bitrate(record) == 0)
    record.system_bitrate = bitrate_from_stream_name(stream_name);
  announcement.tracks_.push_back(std::move(record));
}

// The point is read through its server manifest, which describes every
// announced track: a track whose description would not read back (a sample
// entry whose code or codec configuration the manifest cannot carry, such
// as an avcC without SPS or PPS) would make the whole point unreadable for
// every stream and player, so the announcement is refused instead.
void check_manifest_reads_back(mp4_process_context_t& context, ism_t const& announcement)
{
  unique_buckets_ptr const text = output_ism(context, announcement, ism_output_t::for_storage);
  ism_t again(announcement.url_);
  try
  {
    again.open_from_buckets(&context, text.get());
  }
  catch(exception const& e)
  {
    throw exception(TROV_415, std::string("The announced tracks cannot be described: ") +
                                e.what());
  }
}

} // namespace

std::unique_ptr<ism_t> announcement_from_moov(mp4_process_context_t& context,
                                              url_t const& manifest_url,
                                              std::string const& stream_name,
                                              uint8_t const* first, uint8_t const* last)
{
  uint64_t const size = static_cast<uint64_t>(last - first);
  if(size < announce_empty_box_size)
    throw exception(TROV_415, "Invalid moov box");
  auto announcement = std::make_unique<ism_t>(manifest_url);
  url_t const source = stream_source_url(manifest_url, stream_name);
  box_reader const children(box_reader::box_t(first, size));
  for(box_reader::const_iterator it = children.begin(); it != children.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() == announce_fourcc_pssh)
      insert_pssh(announcement->drm_.pssh, pssh_t(pssh_i(box)));
    else if(box.type() == announce_fourcc_trak && box.size() > announce_empty_box_size)
      add_announced_trak(context, *announcement, source, stream_name, box);
  }
  check_manifest_reads_back(context, *announcement);
  return announcement;
}

std::unique_ptr<ism_t> announcement_from_stream_box(mp4_process_context_t& context,
                                                    url_t const& manifest_url,
                                                    std::string const& stream_name,
                                                    uint8_t const* first, uint8_t const* last)
{
  if(static_cast<std::size_t>(last - first) < stream_box_full_header)
    throw exception(TROV_415, "Invalid stream box");
  auto announcement = std::make_unique<ism_t>(manifest_url);
  announcement->open_from_memory(&context,
                                 reinterpret_cast<char const*>(first + stream_box_full_header),
                                 reinterpret_cast<char const*>(last));
  url_t const source = stream_source_url(manifest_url, stream_name);
  for(smil_switch_t& record : announcement->tracks_)
  {
    // What the encoder named as source is never trusted: the stream's own
    // media file holds the samples.
    record.src = source;
    if(record.track_name.empty())
      record.track_name = get_track_name(record);
  }
  return announcement;
}

} // namespace trov
