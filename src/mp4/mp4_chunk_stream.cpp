/*
 * Splits a bucket chain into self-contained chunks in two stages. create_chunk_stream_impl() first
 * moves boxes from the input into a preamble until the moov is stored, then reads on until it
 * meets a box that starts a fragment or the end of the input. The first case yields a
 * fragmenter_t, which puts a clone of the preamble before each fragment; the second yields an
 * all_buckets_t with everything read. The input chain itself is the read position, and
 * fragmenter_t holds one box of read-ahead, because a fragment's end shows only when the next one
 * begins.
 */
#include "mp4/mp4_chunk_stream.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "io/bucket_writer.h"
#include "mp4/mp4_box_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace trov {

namespace {

constexpr uint32_t fourcc_moov = make_fourcc("moov");
constexpr uint32_t fourcc_moof = make_fourcc("moof");
constexpr uint32_t fourcc_mfra = make_fourcc("mfra");

std::string const max_size_text = to_decimal_u64(mp4_chunk_stream_max_size);

// Moves a box to the end of the preamble or of a chunk, within the size
// limit of both.
void append_box(mp4_process_context_t const& context, bucket_writer& writer,
                char const* target, mp4_box_stream_t::box_t& box)
{
  if(log_enabled(&context, log_level_debug))
    context.log_debug("appending box of type " + fourcc_to_string(box.type()) +
                      " to " + target + " (size: " +
                      to_decimal_u64(box.size()) + ")");
  // In a chunk, written() already includes the cloned preamble: behind a preamble of 1000 bytes
  // the fragment may add 33553432 bytes, and one more throws. The sum cannot wrap, since
  // mp4_box_stream_t::read() holds each box to the same limit.
  if(writer.written() + box.size() > mp4_chunk_stream_max_size)
    throw exception(TROV_500, "mp4_chunk_stream_t: maximum chunk size " +
                                max_size_text + " exceeded");
  // release() takes the chain out of the box but leaves type() and size() as they were, so an
  // appended box does not test as end(). fragmenter_t therefore has to overwrite next_box_ after
  // each append.
  writer.write_owned_buckets(box.release());
}

void skip_box(mp4_process_context_t const& context,
              mp4_box_stream_t::box_t& box)
{
  if(log_enabled(&context, log_level_debug))
    context.log_debug("skipping box of type " + fourcc_to_string(box.type()) +
                      " (size: " + to_decimal_u64(box.size()) + ")");
  // The returned chain is destroyed at once, so skipped bytes do not count towards the chunk's
  // limit.
  box.release();
}

// An index at the end of a file belongs to no fragment.
void append_or_skip(mp4_process_context_t const& context, bucket_writer& writer,
                    mp4_box_stream_t::box_t& box)
{
  if(box.type() == fourcc_mfra)
    skip_box(context, box);
  else
    append_box(context, writer, "chunk", box);
}

// A stream without fragments: everything read, handed over once.
class all_buckets_t : public mp4_chunk_stream_t::impl_t
{
public:
  all_buckets_t(mp4_process_context_t& context, unique_buckets_ptr buckets)
    : context_(context), buckets_(std::move(buckets))
  {
  }

  unique_buckets_ptr next() override
  {
    if(buckets_ && log_enabled(&context_, log_level_debug))
      context_.log_debug("all_buckets_t: returning all buckets (size: " +
                         to_decimal_u64(buckets_size(buckets_.get())) + ")");
    // Moving out leaves the member null, so the next call returns the null that means the end.
    return std::move(buckets_);
  }

private:
  mp4_process_context_t& context_;
  unique_buckets_ptr buckets_;
};

// A fragmented stream: one chunk per fragment, each behind a shared copy of
// the preamble.
class fragmenter_t : public mp4_chunk_stream_t::impl_t
{
public:
  fragmenter_t(mp4_process_context_t& context, unique_buckets_ptr preamble,
               mp4_box_stream_t::box_t next_box, unique_buckets_ptr input)
    : context_(context),
      preamble_(std::move(preamble)),
      next_box_(std::move(next_box)),
      input_(std::move(input)),
      stream_(input_.get())
  {
  }

  unique_buckets_ptr next() override
  {
    // A failure may leave the read-ahead box half moved; going on from
    // there would hand out damaged chunks.
    if(failed_)
      throw exception(TROV_500,
                      "mp4_chunk_stream_t: stream not usable after a failure");
    try
    {
      return read();
    }
    catch(...)
    {
      // Whatever read() throws lands here, and the original exception goes on to the caller
      // unchanged; later calls then stop at the check above.
      failed_ = true;
      throw;
    }
  }

private:
  unique_buckets_ptr read()
  {
    // The end marker stays in next_box_, so calls after the last chunk keep returning null.
    if(next_box_.end())
      return nullptr;

    uint64_t const preamble_size = buckets_size(preamble_.get());
    if(log_enabled(&context_, log_level_debug))
      context_.log_debug("fragmenter_t: copying preamble to chunk (size: " +
                         to_decimal_u64(preamble_size) + ")");
    unique_buckets_ptr chunk = buckets_create();
    bucket_writer writer(chunk.get(), 0);
    // A clone, because preamble_ itself is needed again for the next chunk.
    writer.write_owned_buckets(buckets_clone(preamble_.get()));

    // Holds on the first call because create_chunk_stream_impl() passes in a starting box, and
    // later because the last loop below stops at one or at the end.
    TROV_ASSERT(starts_chunk(next_box_.type()));
    // No starts_chunk() test here, so styp, prft and emsg in a row stay with their moof. Of the
    // boxes styp, emsg, moof, mdat, moof, mdat the first call takes four and the second takes two.
    while(next_box_.type() != fourcc_moof)
    {
      append_or_skip(context_, writer, next_box_);
      next_box_ = stream_.read();
      if(next_box_.end())
        throw exception(TROV_500, "end of stream expecting moof box");
    }
    append_box(context_, writer, "chunk", next_box_);
    next_box_ = stream_.read();

    while(!next_box_.end() && !starts_chunk(next_box_.type()))
    {
      append_or_skip(context_, writer, next_box_);
      next_box_ = stream_.read();
    }

    if(log_enabled(&context_, log_level_debug))
      context_.log_debug("fragmenter_t: returning chunk of size " +
                         to_decimal_u64(writer.written()));
    return chunk;
  }

  mp4_process_context_t& context_;
  unique_buckets_ptr preamble_;
  // The box that starts the next chunk, or the end marker.
  mp4_box_stream_t::box_t next_box_;
  // Must be declared before stream_, which is initialized from input_.get() and borrows the chain.
  unique_buckets_ptr input_;
  mp4_box_stream_t stream_;
  bool failed_ = false;
};

std::unique_ptr<mp4_chunk_stream_t::impl_t>
create_chunk_stream_impl(mp4_process_context_t& context,
                         unique_buckets_ptr input)
{
  // Reads without buffering ahead, so the second reader that fragmenter_t opens on the same chain
  // goes on exactly where this one stopped.
  mp4_box_stream_t stream(input.get());
  unique_buckets_ptr preamble = buckets_create();
  bucket_writer writer(preamble.get(), 0);

  for(;;)
  {
    mp4_box_stream_t::box_t box = stream.read();
    if(box.end())
      throw exception(TROV_500, "end of stream expecting moov box");
    bool const is_moov = box.type() == fourcc_moov;
    append_box(context, writer, "preamble", box);
    if(is_moov)
      break;
  }
  // The later split point. With 1024 bytes up to the end of moov and a 44-byte box after it, the
  // preamble grows to 1068 bytes and the split keeps the first 1024.
  uint64_t const moov_end = writer.written();

  // Until a fragment shows up, these boxes count towards the preamble's limit, so a file without
  // fragments has to fit into 32 MiB as a whole.
  for(;;)
  {
    mp4_box_stream_t::box_t box = stream.read();
    if(box.end())
    {
      if(log_enabled(&context, log_level_debug))
        context.log_debug(
          "mp4_chunk_stream_t: no chunks found - using all buckets in "
          "preamble");
      return std::make_unique<all_buckets_t>(context, std::move(preamble));
    }
    if(starts_chunk(box.type()))
    {
      if(log_enabled(&context, log_level_debug))
        context.log_debug(
          "mp4_chunk_stream_t: removing boxes after moov from preamble");
      // What lay between the movie box and the first fragment (a segment
      // index, free space) describes the whole file, not one chunk.
      unique_buckets_ptr kept = buckets_split(preamble.get(), moov_end);
      return std::make_unique<fragmenter_t>(context, std::move(kept),
                                            std::move(box), std::move(input));
    }
    append_box(context, writer, "preamble", box);
  }
}

} // namespace

// Decides both whether the input is cut at all and where one chunk ends. The moof is included
// because a fragment may come without any leading box.
bool starts_chunk(uint32_t type)
{
  return type == make_fourcc("emsg") || type == fourcc_moof ||
         type == make_fourcc("prft") || type == make_fourcc("styp");
}

// ---------------------------------------------------------------------------
// mp4_box_stream_t

mp4_box_stream_t::box_t::box_t(uint32_t type, uint64_t size,
                               uint32_t header_size, unique_buckets_ptr buckets)
  : type_(type), size_(size), header_size_(header_size),
    buckets_(std::move(buckets))
{
}

mp4_box_stream_t::mp4_box_stream_t(buckets_t* input) : input_(input)
{
  TROV_ASSERT(input_ != nullptr);
}

mp4_box_stream_t::box_t mp4_box_stream_t::read()
{
  bucket_t* const head = input_->head_;
  // The list is circular and an empty one has its head as its own successor. Empty buckets are
  // freed first, as a stream link may turn out to hold nothing; otherwise the end of the input
  // would not be recognized.
  while(head->next() != head && head->next()->establish_size() == 0)
    bucket_free(head->next());
  if(head->next() == head)
    return box_t();

  unique_buckets_ptr box = buckets_create();
  uint8_t header[16];
  uint32_t taken = 0;
  // Moves `n` header bytes from the input to the box and copies them out;
  // only these few bytes are ever made contiguous.
  auto take = [&](uint32_t n) {
    unique_buckets_ptr part = buckets_split(input_, n);
    std::memcpy(header + taken, buckets_flatten(part.get()), n);
    bucket_t::move_list_to_tail(part->head_, part->head_, box->head_);
    taken += n;
  };

  // The size is read alone because a box of fewer than 8 bytes has no room for a type, and taking
  // 4 more bytes would eat into the next box. A size of 5 gives type 0, a 4-byte header and one
  // remaining byte.
  take(4);
  uint64_t size = read_32(header);
  if(size == 1 || size >= 8)
    take(4);
  if(size == 1)
  {
    // A size field of 1 means that the real size follows the type as 64 bits, in bytes 8 to 15.
    take(8);
    size = read_64(header + 8);
  }

  // Checked before the body is moved, so an oversized claim fails without waiting for its data.
  if(size > mp4_chunk_stream_max_size)
    throw exception(TROV_500, "box stream reader error: box size (" +
                                to_decimal_u64(size) + ") exceeds maximum (" +
                                max_size_text + ")");
  // Keeps the subtraction below from wrapping: a 64-bit size of 10 fails against the 16 bytes
  // taken. It also means that a returned box has a size of at least 4 and cannot be mistaken for
  // the end marker.
  if(size < taken)
    throw exception(TROV_500, "box stream reader error: box size (" +
                                to_decimal_u64(size) +
                                ") is less than preamble size (" +
                                to_decimal_u32(taken) + ")");

  buckets_move(input_->head_, size - taken, box->head_);
  uint32_t const type = taken >= 8 ? read_32(header + 4) : 0;
  return box_t(type, size, taken, std::move(box));
}

// ---------------------------------------------------------------------------
// mp4_chunk_stream_t

mp4_chunk_stream_t::impl_t::~impl_t() = default;

mp4_chunk_stream_t::mp4_chunk_stream_t(mp4_process_context_t& context,
                                       unique_buckets_ptr input)
  : impl_(create_chunk_stream_impl(context, std::move(input)))
{
}

mp4_chunk_stream_t::~mp4_chunk_stream_t() = default;

unique_buckets_ptr mp4_chunk_stream_t::next() { return impl_->next(); }

} // namespace trov
