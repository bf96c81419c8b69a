#include "live/ingest/pubpoint_mpegts_stream.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "input/ism_add_readers.h"
#include "live/ingest/ingest_body_buffer.h"
#include "live/ingest/ingest_ts_fragments.h"
#include "io/output_buckets.h"
#include "manifest/ism_input.h"

#include <string>
#include <utility>

namespace trov {

namespace {

// Hands `output` to `inner` link by link, freeing each link once taken.
void forward_to_inner(buckets_t* output, post_handler_t& inner)
{
  while(!buckets_empty(output))
  {
    bucket_t* link = output->head_->next();
    uint8_t const* data = nullptr;
    uint64_t size = 0;
    link->read(&data, &size);
    if(size != 0)
      inner.insert(data, data + size);
    bucket_free(link);
  }
}

std::string mpegts_request_name(mp4_process_context_t const& context)
{
  std::string name = context.filename_ != nullptr ? context.filename_ : "";
  name += " / ";
  if(context.options_ != nullptr)
    name += context.options_->file;
  return name;
}

} // namespace

pubpoint_mpegts_stream_t::pubpoint_mpegts_stream_t(
  mp4_process_context_t& context, std::unique_ptr<pubpoint_input_stream_t> inner)
  : context_(context), inner_(std::move(inner)), buckets_(buckets_create())
{
  TROV_ASSERT(inner_);
}

pubpoint_mpegts_stream_t::~pubpoint_mpegts_stream_t() = default;

void pubpoint_mpegts_stream_t::insert(uint8_t const* first, uint8_t const* last)
{
  TROV_ASSERT(buckets_);
  if(first == last)
  {
    ingest_buffer();
    // The end of the inner stream's body too: it checks that nothing was
    // left unfinished.
    inner_->insert(first, last);
    return;
  }
  // Nothing of an oversized body is kept or stored; one segment a request.
  append_ingest_body(buckets_, first, last, context_.ingest_ts_body_limit_,
                     "MPEG-TS (one segment per request)");
}

void pubpoint_mpegts_stream_t::ingest_buffer()
{
  unique_buckets_ptr body = std::move(buckets_);
  if(buckets_empty(body.get()))
    throw exception(TROV_400, "Empty MPEG-TS body");
  // A segment is whole 188-byte packets (or 192-byte ones with a time
  // code): one that ends inside a packet was cut short, and the encoder must
  // send it again rather than believe it stored.
  uint64_t const size = buckets_size(body.get());
  if(size % 188 != 0 && size % 192 != 0)
    throw exception(TROV_400, "MPEG-TS body ended inside a packet (" + std::to_string(size) +
                                " bytes, not whole packets)");

  ism_input_t const every_stream{smil_attributes_t(url_t())};
  std::vector<std::shared_ptr<sample_table_t>> const tables =
    load_samples_ts(context_, std::move(body), every_stream);
  if(tables.empty())
  {
    context_.log_error("Empty fragment:  " + mpegts_request_name(context_) +
                       ", skipping fragment");
    return;
  }

  unique_buckets_ptr output = buckets_create();
  pubpoint_input_stream_t& inner = *inner_;
  write_ingest_fragments(
    context_, [&inner](uint32_t track_id) { return inner.find_stream(track_id); },
    tables, output.get());
  forward_to_inner(output.get(), inner);
}

} // namespace trov
