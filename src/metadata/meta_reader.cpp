// A ".meta" list as a timed-metadata track: each ID3 tag file it names is one
// sample, whole, at the time the list gives it, in milliseconds.
#include "metadata/meta_reader.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"
#include "io/bucket_writer.h"
#include "io/http_redact.h"
#include "io/output_buckets_file.h"
#include "manifest/smil_switch.h"
#include "metadata/id3_reader.h"
#include "metadata/meta_list.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <string>
#include <utility>
#include <vector>

namespace trov {

namespace {

constexpr uint32_t urim = make_fourcc("urim");
constexpr char id3_scheme_uri[] = "http://www.id3.org/";
constexpr uint32_t meta_timescale = 1000;

// Tags are small (text frames, a picture at most): the limits keep a list
// from making one request read without end.
constexpr uint64_t max_tag_size = 16 * 1024 * 1024;
constexpr uint64_t max_tags_size = 256 * 1024 * 1024;

trak_t meta_trak()
{
  trak_t trak(0, fourcc::meta);
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    create_sample_entry(fourcc::meta, urim));
  return trak;
}

uri_meta_sample_entry_t& uri_entry(trak_t& trak)
{
  return static_cast<uri_meta_sample_entry_t&>(
    *trak.mdia_.minf_.stbl_.stsd_.sample_entries_.front());
}

std::vector<meta_entry_t> read_list(buckets_t* buckets)
{
  uint64_t const size = buckets_establish_size(buckets);
  if(size > max_meta_list_size)
    throw exception(TROV_415, "timed-metadata list of " + std::to_string(size) +
                                " bytes is past the limit of " +
                                std::to_string(max_meta_list_size));
  uint8_t const* const first = buckets_flatten(buckets);
  return read_meta_list(first, first == nullptr ? first : first + size);
}

// The checks of a tag walk every frame; at info level each is logged.
void check_id3_tag(mp4_process_context_t const& context, uint8_t const* data,
                   uint64_t size)
{
  id3::tag_i const tag(data, size);
  bool const log_frames = context.log_level_ > log_level_notice;
  for(auto frame = tag.begin(); frame != tag.end(); ++frame)
  {
    uint32_t const frame_size = frame.size();
    if(log_frames)
      context.log_info("ID3: id=" + fourcc_to_string(*frame) +
                       " size=" + std::to_string(frame_size));
  }
}

// The tag file's bytes, checked. Copied rather than referred to: a list
// may name thousands of files, and a sample referring to its file keeps
// the file open for as long as the samples live.
std::vector<uint8_t> read_tag(mp4_process_context_t& context, url_t const& url)
{
  unique_buckets_ptr const tag = buckets_file_create(&context, url, 0, UINT64_MAX);
  uint64_t const size = buckets_size(tag.get());
  if(size > max_tag_size)
    throw exception(TROV_415, "ID3 tag file " + redact_http_text(url.to_string()) +
                                " is past the limit of " +
                                std::to_string(max_tag_size) + " bytes");
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  if(size != 0)
    buckets_flatten_to_buffer(tag.get(), bytes.data());
  check_id3_tag(context, bytes.data(), size);
  return bytes;
}

// 1000 × ⌈kilobits × 1000 ÷ duration⌉, kept in 32 bits.
uint32_t average_bitrate(uint64_t bytes, uint64_t last_dts)
{
  uint64_t const kilobits = bytes * 8 / 1000;
  uint64_t const rate = (kilobits * 1000 + last_dts - 1) / last_dts * 1000;
  return rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
}

// The decode time of an entry; a sample's duration is the gap to the next,
// which must fit its 32 bits.
uint64_t decode_time(meta_entry_t const& entry)
{
  uint64_t const dts = entry.time_ / 1000;
  if(dts >= UINT32_MAX)
    throw exception(TROV_415, "timed-metadata entry at " + std::to_string(dts) +
                                " ms is past the limit of " +
                                std::to_string(UINT32_MAX - 1) + " ms");
  return dts;
}

fragment_samples_t load_tags(mp4_process_context_t& context, url_t const& list_url,
                             std::vector<meta_entry_t> const& entries)
{
  fragment_samples_t samples(entries.empty() ? 0 : (entries.front().time_ + 1) / 1000);
  samples.data_ = buckets_create();
  bucket_writer writer(samples.data_.get(), 0);
  for(meta_entry_t const& entry : entries)
  {
    sample_t sample;
    sample.dts_ = decode_time(entry);
    if(!samples.samples_.empty())
      samples.samples_.back().duration_ =
        static_cast<uint32_t>(sample.dts_ - samples.samples_.back().dts_);
    std::vector<uint8_t> const tag =
      read_tag(context, resolve_meta_reference(context, list_url, entry.reference_));
    sample.sample_description_index_ = 1;
    sample.flags_ = independent_sample_flags;
    sample.pos_ = writer.written();
    sample.size_ = static_cast<uint32_t>(tag.size());
    writer.write_vector(tag);
    if(writer.written() > max_tags_size)
      throw exception(TROV_415, "ID3 tags of " + redact_http_text(list_url.to_string()) +
                                  " are past the limit of " +
                                  std::to_string(max_tags_size) + " bytes");
    samples.samples_.push_back(sample);
  }
  if(!samples.samples_.empty())
    samples.samples_.back().duration_ = 1;
  return samples;
}

} // namespace

void ism_add_meta(mp4_process_context_t&, ism_t& ism, ism_input_t const& input)
{
  smil_switch_t record = make_smil_switch(input.attributes_, meta_trak());
  if(input.matches(record))
    ism.tracks_.push_back(std::move(record));
}

sample_table_t load_samples_meta(mp4_process_context_t& context, unique_buckets_ptr buckets,
                                 ism_input_t const& input)
{
  url_t const& list_url = input.attributes_.src;
  std::vector<meta_entry_t> const entries = read_list(buckets.get());
  trak_t trak = meta_trak();
  trak.mdia_.mdhd_.timescale_ = meta_timescale;
  uri_entry(trak).uri_ = id3_scheme_uri;
  fragment_samples_t samples = load_tags(context, list_url, entries);
  if(!samples.samples_.empty() && samples.samples_.back().dts_ != 0)
    uri_entry(trak).avg_bitrate_ =
      average_bitrate(buckets_size(samples.data_.get()), samples.samples_.back().dts_);
  return sample_table_t(std::move(trak), std::move(samples));
}

} // namespace trov
