// The timed-metadata stream: ID3 tags in private PES packets on their own
// PID, announced by the metadata descriptors.

#include "hls/ts_es_writers.h"

#include "core/mp4_exception.h"
#include "hls/ts_descriptors.h"
#include "metadata/id3_writer.h"

#include <algorithm>
#include <vector>

namespace trov {

// Frames collect in pending_ through pending_writer_ until write_tag wraps them in one ID3 tag.
metadata_stream_t::metadata_stream_t(mpegts_muxer_t& muxer)
  : mpegts_stream_t(muxer, pes_stream_id_private_1, ts_metadata_pid, nullptr),
    pending_(buckets_create())
{
  pending_writer_ = std::make_unique<bucket_writer>(pending_.get(), 0);
}

uint8_t metadata_stream_t::get_stream_type() const
{
  return 0x15;
}

uint8_t* metadata_stream_t::write_descriptors(uint8_t* out, uint8_t* last) const
{
  static constexpr uint8_t metadata[] = {0xFF, 0xFF, 'I', 'D', '3', ' ', 0xFF,
                                         'I',  'D',  '3', ' ', 0x00, 0x0F};
  return write_descriptor(out, last, 0x26, metadata, sizeof metadata);
}

bool metadata_stream_t::tag_empty() const
{
  return buckets_empty(pending_.get());
}

// Frames of equal time share a tag. A new time first writes out what was collected, and tag_time_
// may change only after that, because write_tag stamps the tag with it.
void metadata_stream_t::set_tag_time(uint64_t time)
{
  if(time != tag_time_ && !tag_empty())
    write_tag(false);
  tag_time_ = time;
}

void metadata_stream_t::write_tag(bool pad)
{
  if(tag_empty())
    return;
  uint64_t const frames = buckets_size(pending_.get());
  // Excluded before the header size is added, as the sum would wrap around.
  TROV_ASSERT(frames != UINT64_MAX);
  std::vector<uint8_t> tag(id3::tag_header_size + frames);
  id3::write_tag_header(tag.data(), frames, false);
  buckets_flatten_to_buffer(pending_.get(), tag.data() + id3::tag_header_size);
  buckets_clear(pending_.get());
  // The writer is replaced along with the emptied buckets, so a pointer to the earlier one must
  // not be used any more.
  pending_writer_ = std::make_unique<bucket_writer>(pending_.get(), 0);

  payload_.end_pes(false);
  uint8_t const* p = tag.data();
  uint8_t const* const end = p + tag.size();
  bool first = true;
  while(p != end)
  {
    // Only the first piece of a long tag carries its time; the rest continue it without one.
    uint64_t const limit = first ? id3_pes_first_payload : id3_pes_next_payload;
    uint8_t const* const next = p + std::min<uint64_t>(limit, static_cast<uint64_t>(end - p));
    uint64_t const time = first ? tag_time_ : ts_no_time;
    payload_.begin_pes(time, time, false, first, first);
    payload_.write(p, next, time, time);
    p = next;
    // Padding is applied to the last piece alone.
    if(p == end)
      payload_.end_pes(pad);
    first = false;
  }
}

// Returns null without a metadata stream. Asking for another time may write out the previous tag,
// so finish its frames first.
bucket_writer* mpegts_muxer_t::metadata_tag_at(uint64_t dts)
{
  if(!metadata_stream_)
    return nullptr;
  auto& stream = static_cast<metadata_stream_t&>(*metadata_stream_);
  stream.set_tag_time(dts);
  return stream.pending_writer_.get();
}

} // namespace trov
