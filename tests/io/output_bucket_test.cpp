// Links and the implementation kinds behind them.

#include "io/bucket_gather.h"
#include "io/memory_handler_io.h"
#include "io/mp4_handler_io_file.h"
#include "io/output_buckets.h"
#include "io/pipe_reader.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace trov_test::io;

// Unpacks the code from its most significant byte down, so 0x48454150 reads as "HEAP"; the fifth,
// zero byte ends the text for the conversion to std::string.
std::string kind_text(uint32_t kind)
{
  char text[5] = { static_cast<char>(kind >> 24), static_cast<char>(kind >> 16),
                   static_cast<char>(kind >> 8), static_cast<char>(kind), 0 };
  return text;
}

// Reads the link and copies the bytes out, so the result can still be compared after the link is
// split, read again or freed. The read may change the link's kind, and several tests call this for
// that effect alone.
std::vector<uint8_t> read_all(bucket_t* bucket)
{
  uint8_t const* data;
  uint64_t size;
  bucket->read(&data, &size);
  return std::vector<uint8_t>(data, data + size);
}

// The range must lie within `bytes`: nothing checks it, and iterators past the end would be
// undefined behaviour.
std::vector<uint8_t> slice(std::vector<uint8_t> const& bytes, std::size_t offset,
                           std::size_t size)
{
  return std::vector<uint8_t>(bytes.begin() + offset,
                              bytes.begin() + offset + size);
}

/// Hands out a fixed byte sequence in pieces of at most `chunk` bytes and
/// reports its destruction.
class vector_reader_t : public bucket_stream_reader_t
{
public:
  // `destroyed` may be null; otherwise the flag must outlive the reader, because the destructor
  // writes to it.
  vector_reader_t(std::vector<uint8_t> bytes, uint32_t chunk, bool* destroyed)
    : bytes_(std::move(bytes)), chunk_(chunk), destroyed_(destroyed)
  {
  }

  ~vector_reader_t() override
  {
    if(destroyed_ != nullptr)
      *destroyed_ = true;
  }

  // Gives the smallest of what is asked for, `chunk_` and what is left, and moves `pos_` on by
  // that much. Once `pos_` reaches the end each call returns 0, which is how a stream link learns
  // that the stream is over.
  uint32_t read(uint8_t* buffer, uint32_t size) override
  {
    // The three values differ in type, so the type is named for std::min to accept them in one
    // list.
    uint64_t n = std::min<uint64_t>({ size, chunk_, bytes_.size() - pos_ });
    // The data pointer of an empty vector may be null, and memcpy must not be given a null pointer
    // even for zero bytes.
    if(n != 0)
      std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<uint32_t>(n);
  }

  std::vector<uint8_t> bytes_;
  uint32_t chunk_;
  std::size_t pos_ = 0;
  bool* destroyed_;
};

/// A transform that writes a fixed output, or fails with a code.
class fixed_xfrm_t : public xfrm_func_t
{
public:
  // `result` is what each read answers; anything but TROV_OK makes the read fail before a byte is
  // written.
  explicit fixed_xfrm_t(std::vector<uint8_t> output,
                        trov_result result = TROV_OK)
    : output_(std::move(output)), result_(result)
  {
  }

  uint64_t size() const override { return output_.size(); }

  // Writes the whole output, so `destination` must have room for size() bytes whatever part of it
  // a link covers.
  trov_result read(uint8_t* destination) override
  {
    // Counted before the failure check, so failed runs count too.
    ++reads_;
    if(result_ != TROV_OK)
      return result_;
    std::memcpy(destination, output_.data(), output_.size());
    return TROV_OK;
  }

  std::vector<uint8_t> output_;
  // Tests change this between reads to let a failed transform succeed on the next try.
  trov_result result_;
  int reads_ = 0;
};

/// An implementation whose read cannot tell the size.
class sizeless_t : public trov::bucket_base_t
{
public:
  uint32_t kind() const override { return 0x54455354; }
  void read(bucket_t*, uint8_t const** data, uint64_t* size) override
  {
    // Static, so the pointer handed out stays valid after the call returns.
    static uint8_t const byte = 0;
    *data = &byte;
    *size = UINT64_MAX;
  }
  void write(bucket_t*, uint8_t**, uint64_t*) override {}
  trov::bucket_base_t* clone() const override { return new sizeless_t(); }
};

// Owns a chain and walks it. The chain is a ring closed by a head link that carries no data, so a
// walk ends when it comes back to the head rather than at a null pointer.
struct chain_t
{
  chain_t() : buckets(trov::buckets_create()) {}
  trov::unique_buckets_ptr buckets;
  bucket_t* head() const { return buckets->head_; }
  // On an empty chain this is the head itself, which is why count() then gives 0.
  bucket_t* first() const { return head()->next(); }
  // Counts by walking, so links added by a split or a stream read show up at once.
  std::size_t count() const
  {
    std::size_t n = 0;
    for(bucket_t* b = first(); b != head(); b = b->next())
      ++n;
    return n;
  }
};

// Nothing is read here, so these are the kinds links start with. For file_create the kind follows
// the scheme of the handler's URL: http and https share one code, and stdin and stdout count as
// streams.
TEST(bucket_kinds, codes_are_the_four_letters)
{
  context_t context;
  memory_handler_t file(context.get(), "file:///m/a.mp4", pattern(10));
  memory_handler_t http(context.get(), "http://h/a.mp4", pattern(10));
  memory_handler_t https(context.get(), "https://h/a.mp4", pattern(10));
  memory_handler_t in(context.get(), "stdin:", pattern(10));
  memory_handler_t out(context.get(), "stdout:", pattern(10));

  // The rows own their links and are declared after the handlers, so the links are destroyed
  // first.
  struct row_t { std::unique_ptr<bucket_t> bucket; char const* kind; };
  row_t rows[] = {
    { std::unique_ptr<bucket_t>(bucket_t::heap_create(nullptr, 4)), "HEAP" },
    { std::unique_ptr<bucket_t>(bucket_t::file_create(&file, 0, 4)), "FILE" },
    { std::unique_ptr<bucket_t>(bucket_t::file_create(&http, 0, 4)), "HTTP" },
    { std::unique_ptr<bucket_t>(bucket_t::file_create(&https, 0, 4)), "HTTP" },
    { std::unique_ptr<bucket_t>(bucket_t::file_create(&in, 0, 4)), "STRM" },
    { std::unique_ptr<bucket_t>(bucket_t::file_create(&out, 0, 4)), "STRM" },
    { std::unique_ptr<bucket_t>(bucket_t::stream_create(
        std::make_unique<vector_reader_t>(pattern(4), 4, nullptr))), "STRM" },
    { std::unique_ptr<bucket_t>(bucket_t::xfrm_create(
        0, 4, std::make_shared<fixed_xfrm_t>(pattern(4)))), "XFRM" },
  };
  for(auto& row : rows)
    EXPECT_EQ(kind_text(row.bucket->kind()), row.kind);

  // Pins the numbers themselves, most significant letter first: 'H' 0x48, 'E' 0x45, 'A' 0x41, 'P'
  // 0x50. IOBF appears only here because a link takes that kind after a read.
  EXPECT_EQ(trov::bucket_kind_heap, 0x48454150u);
  EXPECT_EQ(trov::bucket_kind_file, 0x46494C45u);
  EXPECT_EQ(trov::bucket_kind_http, 0x48545450u);
  EXPECT_EQ(trov::bucket_kind_strm, 0x5354524Du);
  EXPECT_EQ(trov::bucket_kind_iobf, 0x494F4246u);
  EXPECT_EQ(trov::bucket_kind_xfrm, 0x5846524Du);
}

// A heap link copies its source, and write() hands out the block itself rather than a copy of it.
TEST(bucket_heap, copies_aligns_and_writes)
{
  // 37 is not a multiple of 16, so a capacity rounded up for alignment would show.
  auto const bytes = pattern(37);
  std::unique_ptr<bucket_t> bucket(bucket_t::heap_create(bytes.data(), 37));
  EXPECT_EQ(bucket->offset(), 0u);
  EXPECT_EQ(bucket->size(), 37u);
  EXPECT_EQ(read_all(bucket.get()), bytes);

  uint8_t* block;
  uint64_t capacity = 0;
  bucket->write(&block, &capacity);
  EXPECT_EQ(capacity, 37u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  // A change made through the block must be seen by the next read of the link.
  block[5] = 0xEE;
  EXPECT_EQ(read_all(bucket.get())[5], 0xEE);

  // Without a source the block is allocated only; no capacity pointer.
  std::unique_ptr<bucket_t> empty(bucket_t::heap_create(nullptr, 1000));
  // The capacity pointer is optional and may be null.
  empty->write(&block, nullptr);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
}

// A link outside a chain is a ring of one: both neighbours are the link itself. A slice shares the
// implementation by reference count and is not placed beside the link it was cut from.
TEST(bucket_link, new_links_belong_to_no_chain)
{
  std::unique_ptr<bucket_t> bucket(bucket_t::heap_create(nullptr, 3));
  EXPECT_EQ(bucket->next(), bucket.get());
  EXPECT_EQ(bucket->prev(), bucket.get());
  std::unique_ptr<bucket_t> part(bucket->slice_create(1, 2));
  EXPECT_EQ(part->next(), part.get());
  EXPECT_EQ(part->bucket_base(), bucket->bucket_base());
  // One reference for `bucket` and one for `part`; dropping the slice gives its reference back,
  // which makes the implementation unique again.
  EXPECT_EQ(bucket->bucket_base()->refcount_, 2u);
  part.reset();
  EXPECT_TRUE(bucket->bucket_base()->unique());
}

// split(n) keeps the first n bytes in the link and puts a new link with the rest right after it.
// Both share one implementation and no bytes move. Splitting at the full size is allowed and
// leaves an empty second link.
TEST(bucket_link, split_at_the_size_leaves_an_empty_link)
{
  chain_t chain;
  auto const bytes = pattern(10);
  buckets_insert_tail(chain.buckets.get(), bucket_t::heap_create(bytes.data(), 10));
  bucket_t* first = chain.first();
  first->split(10);
  ASSERT_EQ(chain.count(), 2u);
  bucket_t* second = first->next();
  EXPECT_EQ(first->size(), 10u);
  EXPECT_EQ(second->size(), 0u);
  EXPECT_EQ(second->offset(), 10u);
  EXPECT_EQ(second->bucket_base(), first->bucket_base());

  // The limit is the link's own size, 10 here. The count of 3 after the next split shows that this
  // failed one added no link.
  expect_assertion([&] { first->split(11); }, "size <= bucket_size",
                   "bucket_t::split");

  // A split inside the link.
  first->split(4);
  // The 10-byte link became 4 and 6 bytes, with the empty link of the first split still last.
  ASSERT_EQ(chain.count(), 3u);
  EXPECT_EQ(read_all(first), slice(bytes, 0, 4));
  EXPECT_EQ(read_all(first->next()), slice(bytes, 4, 6));
  EXPECT_EQ(first->next()->offset(), 4u);
}

// Each row breaks one precondition and names the asserted expression and the function it stands
// in. Rewording such an assertion or renaming its function means changing the row as well.
TEST(bucket_link, assertion_table)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(1000));

  struct row_t
  {
    char const* name;
    std::function<void()> action;
    char const* expression;
    char const* where;
  };
  std::vector<row_t> const rows = {
    { "read without implementation",
      [] { bucket_t head; uint8_t const* d; uint64_t s; head.read(&d, &s); },
      "bucket_base", "bucket_t::read" },
    { "write without implementation",
      [] { bucket_t head; uint8_t* d; head.write(&d, nullptr); },
      "data_ != nullptr", "bucket_t::write" },
    { "split without implementation",
      [] { bucket_t head; head.split(0); },
      "data_ != nullptr", "bucket_t::split" },
    { "split of unknown size",
      [] {
        // A stream link has no size until it is read, so there is nothing to measure a split
        // against.
        std::unique_ptr<bucket_t> b(bucket_t::stream_create(
          std::make_unique<vector_reader_t>(pattern(4), 4, nullptr)));
        b->split(1);
      },
      "bucket_size != UINT64_MAX", "bucket_t::split" },
    { "split beyond the size",
      [] {
        std::unique_ptr<bucket_t> b(bucket_t::heap_create(nullptr, 3));
        b->split(4);
      },
      "size <= bucket_size", "bucket_t::split" },
    { "size unknown after a read",
      [] {
        // establish_size() has to read a link whose size is unknown. This implementation answers
        // UINT64_MAX again, so the size stays unknown even after the read.
        bucket_t b(0, UINT64_MAX, new sizeless_t());
        b.establish_size();
      },
      "result != UINT64_MAX", "bucket_t::establish_size" },
    { "no transform",
      [] { bucket_t::xfrm_create(0, 1, nullptr); },
      "xfrm_func.get() != nullptr", "bucket_t::xfrm_create" },
    { "shared file implementation of unknown size",
      [&] {
        // A link that shares its implementation fetches the implementation's whole range for all
        // the links on it, and that needs a known end. A sole owner may read a range of unknown
        // size.
        std::unique_ptr<bucket_t> b(bucket_t::file_create(&handler, 0, UINT64_MAX));
        std::unique_ptr<bucket_t> other(b->slice_create(0, 10));
        uint8_t const* d;
        uint64_t s;
        b->read(&d, &s);
      },
      "bucket->size_ != UINT64_MAX", "trov::bucket_file_t::read" },
    { "shared stream",
      [] {
        std::unique_ptr<bucket_t> b(bucket_t::stream_create(
          std::make_unique<vector_reader_t>(pattern(4), 4, nullptr)));
        // The second link makes the implementation shared. A stream can be consumed just once, so
        // its read insists on a single owner.
        std::unique_ptr<bucket_t> other(b->slice_create(0, UINT64_MAX));
        uint8_t const* d;
        uint64_t s;
        b->read(&d, &s);
      },
      "this->unique()", "trov::bucket_stream_t::read" },
    { "stream without reader",
      [] { bucket_t::stream_create(nullptr); },
      "reader", "trov::bucket_stream_t::bucket_stream_t" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    expect_assertion(row.action, row.expression, row.where);
  }
}

// Pieces of one fetched range: read whole, split, cloned or read through a
// slice, a gathering link gives the pieces joined, fetching its source once;
// apart, each piece lies where it is in the source's bytes.
TEST(bucket_kinds, a_gathering_link_joins_its_pieces)
{
  context_t context;
  std::vector<uint8_t> const bytes = pattern(100);
  // Piece offsets count from the start of the source range, which begins at byte 20 of the
  // resource. So { 10, 5 } is bytes 30 to 34, { 60, 20 } is bytes 80 to 99, and the piece of size
  // 0 adds nothing.
  memory_handler_t handler(context.get(), "file:///m/a.mp4", bytes);
  // The array comes from new[], so the shared pointer needs the array form of the deleter.
  auto const pieces = std::shared_ptr<trov::gather_piece_t const>(
    new trov::gather_piece_t[3]{ { 10, 5 }, { 30, 0 }, { 60, 20 } },
    std::default_delete<trov::gather_piece_t const[]>());
  std::vector<uint8_t> joined = slice(bytes, 30, 5);
  std::vector<uint8_t> const tail = slice(bytes, 80, 20);
  joined.insert(joined.end(), tail.begin(), tail.end());
  // Makes a fresh, unread link each time, so every block below starts before any fetch; the piece
  // list is shared by them all.
  auto const make = [&] {
    return std::unique_ptr<bucket_t>(
      trov::create_gather_link(bucket_t::file_create(&handler, 20, 80), pieces, 3));
  };

  {
    std::unique_ptr<bucket_t> const link = make();
    ASSERT_EQ(link->kind(), trov::bucket_kind_gthr);
    // 5 + 0 + 20 bytes: the joined size is known before anything is fetched.
    EXPECT_EQ(link->size(), 25u);
    // The cast holds because the kind was asserted just above.
    auto* gather = static_cast<trov::bucket_gather_t*>(link->bucket_base());
    EXPECT_TRUE(gather->is_apart());
    uint8_t const* data = nullptr;
    uint64_t size = 0;
    // Gives the 80 source bytes as they were fetched, without joining them, so the last piece is
    // still found at offset 60.
    gather->read_source(&data, &size);
    ASSERT_EQ(size, 80u);
    EXPECT_EQ(std::vector<uint8_t>(data + 60, data + 80), tail);
    EXPECT_EQ(read_all(link.get()), joined);
    // Joining happens inside the same implementation object: the pointer taken before the read
    // stays good, and the object now reports itself as heap.
    EXPECT_FALSE(gather->is_apart());
    EXPECT_EQ(link->kind(), trov::bucket_kind_heap);
  }
  {
    std::unique_ptr<bucket_t> const link = make();
    // Cloned before any read, so the copy has to fetch and join for itself.
    std::unique_ptr<bucket_t> const copy(
      new bucket_t(0, 25, link->bucket_base()->clone()));
    EXPECT_EQ(read_all(copy.get()), joined);
    link->split(3);
    // The split made a ring of two links. Taking the second one out with remove() leaves two lone
    // links, each with its own owner.
    std::unique_ptr<bucket_t> const rest(link->next());
    rest->remove();
    EXPECT_EQ(read_all(link.get()), slice(joined, 0, 3));
    EXPECT_EQ(read_all(rest.get()), slice(joined, 3, 22));
  }
  {
    std::unique_ptr<bucket_t> const link = make();
    // Bytes 4 to 13 of the joined data cross a seam: one byte from the first piece and nine from
    // the last.
    std::unique_ptr<bucket_t> const part(link->slice_create(4, 10));
    EXPECT_EQ(read_all(part.get()), slice(joined, 4, 10));
  }
}

// Writing is refused by file, fetched, stream and transform links, and a stream cannot be cloned.
// Each refusal is an exception with TROV_400 and a fixed text, compared letter by letter.
TEST(bucket_kinds, unsupported_operations_are_not_implemented)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(100));

  std::unique_ptr<bucket_t> file(bucket_t::file_create(&handler, 0, 10));
  std::unique_ptr<bucket_t> iobf(bucket_t::file_create(&handler, 0, 10));
  // Reading a file link is what turns it into the IOBF kind; no create function is used for it
  // here.
  read_all(iobf.get());
  ASSERT_EQ(iobf->kind(), trov::bucket_kind_iobf);
  std::unique_ptr<bucket_t> stream(bucket_t::stream_create(
    std::make_unique<vector_reader_t>(pattern(4), 4, nullptr)));
  std::unique_ptr<bucket_t> xfrm(
    bucket_t::xfrm_create(0, 4, std::make_shared<fixed_xfrm_t>(pattern(4))));

  uint8_t* data;
  uint64_t capacity;
  struct row_t { std::function<void()> action; char const* text; };
  std::vector<row_t> const rows = {
    { [&] { file->write(&data, &capacity); }, "bucket_file_write: not implemented" },
    { [&] { iobf->write(&data, &capacity); }, "bucket_iobf_write: not implemented" },
    { [&] { stream->write(&data, &capacity); },
      "bucket_stream_t::write(): not implemented" },
    { [&] { delete stream->bucket_base()->clone(); },
      "bucket_stream_t_t::clone(): not implemented" },
    { [&] { xfrm->write(&data, &capacity); }, "bucket_xfrm_write: not implemented" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.text);
    try
    {
      row.action();
      // Reached only when the action returned instead of throwing.
      ADD_FAILURE() << "no exception";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_400);
      EXPECT_STREQ(e.what(), row.text);
    }
  }
}

// What a clone shares depends on the kind: a heap clone has its own bytes, while a fetched buffer
// and a transform are shared with the original.
TEST(bucket_kinds, clone_keeps_the_kind_and_the_bytes)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(100));
  auto const bytes = pattern(8, 3);

  // HEAP: a new block with a copy.
  std::unique_ptr<bucket_t> heap(bucket_t::heap_create(bytes.data(), 8));
  bucket_t heap_copy(0, 8, heap->bucket_base()->clone());
  EXPECT_EQ(heap_copy.kind(), trov::bucket_kind_heap);
  EXPECT_EQ(read_all(&heap_copy), bytes);
  uint8_t const *a, *b;
  uint64_t n;
  heap->read(&a, &n);
  heap_copy.read(&b, &n);
  // Different blocks, so a write to one copy cannot show in the other.
  EXPECT_NE(a, b);

  // FILE: the same handler and range, nothing fetched.
  std::unique_ptr<bucket_t> file(bucket_t::file_create(&handler, 20, 30));
  // No link owns this clone, so the pointer does. Implementations are reference counted, hence
  // release() rather than delete.
  std::unique_ptr<trov::bucket_base_t, void (*)(trov::bucket_base_t*)> file_copy(
    file->bucket_base()->clone(), [](trov::bucket_base_t* p) { p->release(); });
  auto const* copy = static_cast<trov::bucket_file_t const*>(file_copy.get());
  EXPECT_EQ(copy->kind(), trov::bucket_kind_file);
  EXPECT_EQ(copy->handler_io_, &handler);
  EXPECT_EQ(copy->offset_, 20u);
  EXPECT_EQ(copy->size_, 30u);
  EXPECT_EQ(handler.calls_, 0);

  // IOBF: the same buffer.
  read_all(file.get());
  bucket_t iobf_copy(0, 30, file->bucket_base()->clone());
  EXPECT_EQ(iobf_copy.kind(), trov::bucket_kind_iobf);
  file->read(&a, &n);
  iobf_copy.read(&b, &n);
  EXPECT_EQ(a, b);

  // XFRM: the same transform, not yet run.
  auto xfrm = std::make_shared<fixed_xfrm_t>(bytes);
  std::unique_ptr<bucket_t> link(bucket_t::xfrm_create(0, 8, xfrm));
  bucket_t xfrm_copy(0, 8, link->bucket_base()->clone());
  EXPECT_EQ(xfrm_copy.kind(), trov::bucket_kind_xfrm);
  // Three holders: the local pointer, the link's implementation and its clone.
  EXPECT_EQ(xfrm.use_count(), 3);
  EXPECT_EQ(xfrm->reads_, 0);
}

// UINT64_MAX as a size means up to the end of the resource. Reading replaces it with the number of
// bytes delivered, so establish_size() can then answer 1000.
TEST(bucket_file, unique_link_of_unknown_size_reads_the_whole_resource)
{
  context_t context;
  auto const bytes = pattern(1000);
  memory_handler_t handler(context.get(), "file:///m/a.mp4", bytes);
  std::unique_ptr<bucket_t> bucket(
    bucket_t::file_create(&handler, 0, UINT64_MAX));
  EXPECT_EQ(bucket->size(), UINT64_MAX);
  EXPECT_EQ(read_all(bucket.get()), bytes);
  EXPECT_EQ(bucket->size(), 1000u);
  EXPECT_EQ(bucket->kind(), trov::bucket_kind_iobf);
  ASSERT_EQ(handler.fetched_.size(), 1u);
  EXPECT_EQ(handler.fetched_[0].offset, 0u);
  EXPECT_EQ(handler.fetched_[0].size, 1000u);
  EXPECT_EQ(bucket->establish_size(), 1000u);
}

// A link's offset counts within its implementation's range. As the only owner left, the link needs
// 100 + 10 = 110 onwards for 490 bytes, and the ten bytes of the deleted link are not fetched.
TEST(bucket_file, unique_link_fetches_only_its_own_range)
{
  context_t context;
  auto const bytes = pattern(1000);
  memory_handler_t handler(context.get(), "file:///m/a.mp4", bytes);
  chain_t chain;
  buckets_insert_tail(chain.buckets.get(),
                      bucket_t::file_create(&handler, 100, 500));
  chain.first()->split(10);
  // Deleting a link also takes it out of the chain, so first() is now the second half.
  delete chain.first();
  bucket_t* bucket = chain.first();
  ASSERT_TRUE(bucket->bucket_base()->unique());
  ASSERT_EQ(bucket->offset(), 10u);

  EXPECT_EQ(read_all(bucket), slice(bytes, 110, 490));
  ASSERT_EQ(handler.fetched_.size(), 1u);
  EXPECT_EQ(handler.fetched_[0].offset, 110u);
  EXPECT_EQ(handler.fetched_[0].size, 490u);
  // The buffer starts at the link's own first byte, so its offset moved from 10 to 0. Keeping 10
  // would skip data.
  EXPECT_EQ(bucket->offset(), 0u);
}

// With the implementation shared, the first read fetches the whole range of 300 bytes even though
// it comes from the second link. The other link is then served from the same buffer.
TEST(bucket_file, links_sharing_one_implementation_fetch_once)
{
  context_t context;
  auto const bytes = pattern(1000);
  memory_handler_t handler(context.get(), "http://h/a.mp4", bytes);
  chain_t chain;
  buckets_insert_tail(chain.buckets.get(),
                      bucket_t::file_create(&handler, 200, 300));
  chain.first()->split(100);
  bucket_t* first = chain.first();
  bucket_t* second = first->next();
  EXPECT_EQ(first->kind(), trov::bucket_kind_http);

  EXPECT_EQ(read_all(second), slice(bytes, 300, 200));
  EXPECT_EQ(read_all(first), slice(bytes, 200, 100));
  EXPECT_EQ(handler.calls_, 1);
  ASSERT_EQ(handler.fetched_.size(), 1u);
  EXPECT_EQ(handler.fetched_[0].offset, 200u);
  EXPECT_EQ(handler.fetched_[0].size, 300u);
  // Both links change kind at once because the implementation they share changed, not the links.
  EXPECT_EQ(first->kind(), trov::bucket_kind_iobf);
  EXPECT_EQ(second->kind(), trov::bucket_kind_iobf);
  EXPECT_EQ(first->bucket_base(), second->bucket_base());
}

// A writer widens one range for the samples it joins, and leaves pieces it
// could not join as ranges of their own: one that lies inside the range
// already fetched reads those bytes without asking the handler again.
TEST(bucket_file, lone_link_inside_a_fetched_shared_range_asks_nothing)
{
  // `more_calls` is the number of handler calls expected beyond the one that fetched the shared
  // range.
  struct case_t
  {
    char const* name;
    uint64_t offset;
    uint64_t size;
    uint32_t flags;
    bool free_shared_links;
    int more_calls;
  };
  // The range already fetched covers bytes 200 to 499. 450 + 100 runs past it and 150 lies before
  // it, and a partial overlap is fetched anew in full. A handler open for writing is asked again
  // even for bytes inside the range.
  case_t const cases[] = {
    { "inside", 250, 50, trov::io_mode_read, false, 0 },
    { "the whole range", 200, 300, trov::io_mode_read, false, 0 },
    { "after its links are gone", 300, 100, trov::io_mode_read, true, 0 },
    { "past its end", 450, 100, trov::io_mode_read, false, 1 },
    { "before its start", 150, 60, trov::io_mode_read, false, 1 },
    { "of a handler that writes", 250, 50, trov::io_mode_read_write, false, 1 },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    context_t context;
    auto const bytes = pattern(1000);
    memory_handler_t handler(context.get(), "file:///m/a.mp4", bytes, c.flags);
    chain_t chain;
    buckets_insert_tail(chain.buckets.get(), bucket_t::file_create(&handler, 200, 300));
    chain.first()->split(100);
    // Two links share the range, so this one read fetches all 300 bytes.
    EXPECT_EQ(read_all(chain.first()->next()), slice(bytes, 300, 200));
    ASSERT_EQ(handler.calls_, 1);
    // Drops both links before the lone one is made: the fetched bytes must be found even when no
    // link of the chain holds them.
    if(c.free_shared_links)
      chain.buckets.reset();

    std::unique_ptr<bucket_t> lone(bucket_t::file_create(&handler, c.offset, c.size));
    EXPECT_EQ(read_all(lone.get()), slice(bytes, c.offset, c.size));
    EXPECT_EQ(handler.calls_, 1 + c.more_calls);
    // Read again, the link gives the same bytes from what it now holds.
    EXPECT_EQ(read_all(lone.get()), slice(bytes, c.offset, c.size));
    EXPECT_EQ(handler.calls_, 1 + c.more_calls);
  }
}

// A failed fetch must leave the link unread, with kind and range intact, so that a later read can
// try again and succeed.
TEST(bucket_file, handler_failure_leaves_the_link_as_it_was)
{
  context_t context;
  auto const bytes = pattern(100);
  memory_handler_t handler(context.get(), "file:///m/a.mp4", bytes);
  std::unique_ptr<bucket_t> bucket(bucket_t::file_create(&handler, 10, 20));

  handler.fail_with_ = TROV_IO_READ_ERROR;
  expect_failure([&] { read_all(bucket.get()); }, TROV_IO_READ_ERROR,
                 { "memory handler: fetch failed" });
  EXPECT_EQ(bucket->kind(), trov::bucket_kind_file);

  // The C entry point reports instead of throwing.
  uint8_t const* data = reinterpret_cast<uint8_t const*>(1);
  uint64_t size = 7;
  // bucket_read() catches what read() would throw and returns a result code: the handler's own
  // code here, TROV_500 for the failure below.
  EXPECT_EQ(bucket_read(bucket.get(), &data, &size), TROV_IO_READ_ERROR);
  handler.fail_with_ = TROV_OK;
  handler.fail_with_std_ = true;
  EXPECT_EQ(bucket_read(bucket.get(), &data, &size), TROV_500);

  handler.fail_with_std_ = false;
  EXPECT_EQ(bucket_read(bucket.get(), &data, &size), TROV_OK);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), slice(bytes, 10, 20));
  EXPECT_EQ(bucket->kind(), trov::bucket_kind_iobf);
}

// A link may claim more bytes than there are behind it; the check is made when it is read. Here
// 100 bytes arrive for a link of 200.
TEST(bucket_file, never_reads_past_what_the_handler_delivered)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(1000));
  // The handler cuts the range at the end of the 1000-byte resource.
  std::unique_ptr<bucket_t> bucket(bucket_t::file_create(&handler, 900, 200));
  expect_assertion([&] { read_all(bucket.get()); },
                   "bucket->offset_ <= io_buf_->size_ && bucket->size_ <= "
                   "io_buf_->size_ - bucket->offset_",
                   "trov::bucket_iobf_t::read");

  std::unique_ptr<bucket_t> heap(bucket_t::heap_create(nullptr, 10));
  // slice_create() accepts a range past the end, and the read refuses it: 3 is more than 10 - 8.
  // The offset is compared first, so the unsigned subtraction cannot wrap round.
  std::unique_ptr<bucket_t> beyond(heap->slice_create(8, 3));
  expect_assertion([&] { read_all(beyond.get()); },
                   "bucket->offset_ <= size_ && bucket->size_ <= size_ - "
                   "bucket->offset_",
                   "trov::bucket_heap_t::read");
}

TEST(bucket_file, empty_link_reads_nothing_without_fetching)
{
  context_t context;
  memory_handler_t handler(context.get(), "file:///m/a.mp4", pattern(100));
  std::unique_ptr<bucket_t> bucket(bucket_t::file_create(&handler, 10, 20));
  bucket->split(20);
  // The empty second link has offset 20 and size 0. Freeing the first makes it the sole owner, so
  // its own empty range is what a read would have to fetch.
  std::unique_ptr<bucket_t> empty(bucket->next());
  empty->remove();
  bucket.reset();
  uint8_t const* data;
  // Starts at a value other than 0, so the check below proves that the read set it.
  uint64_t size = 5;
  empty->read(&data, &size);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(handler.calls_, 0);
}

// ---------------------------------------------------------------------------
// Links as ranges of stored files

std::string text_of(std::vector<uint8_t> const& bytes)
{
  // Built from the iterators, so zero bytes are kept and do not end the text.
  return std::string(bytes.begin(), bytes.end());
}

// One pread, which leaves the descriptor's position alone. An error gives an empty vector and a
// short read a shorter one, so a comparison with the expected bytes fails.
std::vector<uint8_t> pread_all(int fd, uint64_t offset, std::size_t size)
{
  std::vector<uint8_t> bytes(size);
  ssize_t const n = ::pread(fd, bytes.data(), size, static_cast<off_t>(offset));
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

// get_file_range() tells whether a link is still a plain range of a stored file, and where. It
// refuses when the size is unknown or zero, the range passes the end of the file, the handler can
// write, or the bytes have already been read.
TEST(bucket_file_range, only_unread_bytes_of_a_file_opened_for_reading)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.write_file("stored.mp4", text_of(pattern(10000)));
  std::string const written = dir.write_file("written.mp4", text_of(pattern(10000)));
  trov::url_t const url = trov::create_url_from_path(path);
  auto const read_based = create_handler_io_file_posix(nullptr, url, trov::io_mode_read);
  auto const mapped = create_handler_io_file(nullptr, url, trov::io_mode_read);
  auto const writer = create_handler_io_file_posix(
    nullptr, trov::create_url_from_path(written), trov::io_mode_read_write);
  auto const device = create_handler_io_file_posix(
    nullptr, trov::create_url_from_path("/dev/null"), trov::io_mode_read);
  context_t context;
  // Has the URL of the stored file, so its links are of the FILE kind as well: neither the kind
  // nor the URL is enough to tell a real file handler.
  memory_handler_t memory(context.get(), "file://" + path, pattern(10000));

  struct row_t
  {
    char const* name;
    trov_handler_io_t* handler;
    uint64_t offset;
    uint64_t size;
    bool found;
  };
  // The file has 10000 bytes, so 9999 + 1 just fits and 9000 + 1001 is one byte too many.
  row_t const rows[] = {
    { "read-based", read_based.get(), 100, 900, true },
    { "mapped", mapped.get(), 0, 10000, true },
    { "the last byte", read_based.get(), 9999, 1, true },
    { "unknown size", read_based.get(), 0, UINT64_MAX, false },
    { "no byte", read_based.get(), 100, 0, false },
    { "past the size at open", read_based.get(), 9000, 1001, false },
    { "starts past the end", read_based.get(), 10001, 1, false },
    { "open for writing", writer.get(), 0, 100, false },
    { "not a file handler", &memory, 0, 100, false },
    { "a device never opened", device.get(), 0, 1, false },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::unique_ptr<bucket_t> link(bucket_t::file_create(row.handler, row.offset, row.size));
    trov::file_range_t range{};
    ASSERT_EQ(trov::get_file_range(*link, range), row.found);
    if(!row.found)
      continue;
    EXPECT_EQ(range.handler_, row.handler);
    EXPECT_EQ(std::string(range.path_), path);
    EXPECT_EQ(range.offset_, row.offset);
    EXPECT_EQ(range.size_, row.size);
  }

  // A later link of a split range: its place in the file, not in the range.
  chain_t chain;
  // The range starts at byte 1000 of the file and the second link at 1000 within the range, which
  // makes 2000 in the file, with 3000 - 1000 = 2000 bytes left.
  buckets_insert_tail(chain.buckets.get(), bucket_t::file_create(read_based.get(), 1000, 3000));
  chain.first()->split(1000);
  trov::file_range_t range{};
  ASSERT_TRUE(trov::get_file_range(*chain.first()->next(), range));
  EXPECT_EQ(range.offset_, 2000u);
  EXPECT_EQ(range.size_, 2000u);

  // Bytes already read, or not from a file at all, are read through.
  read_all(chain.first());
  // Reading the first link fetched the shared range, so the second one, never read itself, is no
  // longer a file range either.
  EXPECT_FALSE(trov::get_file_range(*chain.first(), range));
  EXPECT_FALSE(trov::get_file_range(*chain.first()->next(), range));
  std::unique_ptr<bucket_t> heap(bucket_t::heap_create("abc", 3));
  EXPECT_FALSE(trov::get_file_range(*heap, range));
  std::unique_ptr<bucket_t> xfrm(
    bucket_t::xfrm_create(0, 3, std::make_shared<fixed_xfrm_t>(pattern(3))));
  EXPECT_FALSE(trov::get_file_range(*xfrm, range));
}

// What may happen to a stored file between the answer being made from it and
// its bytes being sent: only the very version the handler read is opened
// again; otherwise the link still reads the bytes the handler has open.
TEST(bucket_file_range, source_opens_only_the_version_the_handler_read)
{
  std::vector<uint8_t> const stored = pattern(10000);
  struct row_t
  {
    char const* name;
    // Changes the file at `path` (in the folder `dir`); false on failure.
    bool (*change)(std::string const& dir, std::string const& path);
    // Whether open_file_range_source() is expected to give a descriptor.
    bool reopened;
    // What a read through the link gives: the stored bytes, a read error
    // (they are gone), or, for a file changed in place under the handler,
    // whatever the file holds now (not checked).
    enum { stored_bytes, read_error, unchecked } through_link;
  };
  row_t const rows[] = {
    { "unchanged", [](std::string const&, std::string const&) { return true; }, true,
      row_t::stored_bytes },
    { "another file renamed over it",
      [](std::string const& dir, std::string const& path) {
        // The rename puts another file under the same path, while the handler keeps the old one
        // open and can still read it.
        trov_test::write_bytes(dir + "/new.mp4", pattern(12000, 7));
        return ::rename((dir + "/new.mp4").c_str(), path.c_str()) == 0;
      },
      false, row_t::stored_bytes },
    { "rewritten in place, same size, later time",
      [](std::string const&, std::string const& path) {
        trov_test::write_bytes(path, pattern(10000, 9));
        // Leaves the access time alone and sets the modification time outright. The size is the
        // same, so without this a coarse file clock could make the two versions look alike.
        struct timespec const times[2] = { { 0, UTIME_OMIT }, { 2000000000, 0 } };
        return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
      },
      false, row_t::unchecked },
    { "truncated", [](std::string const&, std::string const& path) {
        // The link needs bytes up to 9100 and just 5000 remain, in the very file the handler has
        // open.
        return ::truncate(path.c_str(), 5000) == 0;
      },
      false, row_t::read_error },
    { "removed", [](std::string const&, std::string const& path) {
        // An unlinked file lives on while a descriptor is open on it, so the handler can still
        // read it.
        return ::unlink(path.c_str()) == 0;
      },
      false, row_t::stored_bytes },
    // Opening a FIFO for reading waits for a writer unless it does not block.
    { "a FIFO in its place",
      [](std::string const&, std::string const& path) {
        return ::unlink(path.c_str()) == 0 && ::mkfifo(path.c_str(), 0600) == 0;
      },
      false, row_t::stored_bytes },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    trov_test::temp_dir_t dir;
    std::string const path = dir.write_file("stored.mp4", text_of(stored));
    auto const handler = create_handler_io_file_posix(
      nullptr, trov::create_url_from_path(path), trov::io_mode_read);
    std::unique_ptr<bucket_t> link(bucket_t::file_create(handler.get(), 100, 9000));
    trov::file_range_t range{};
    // The range must be taken before the file is changed: it stands for the version that the later
    // open is measured against.
    ASSERT_TRUE(trov::get_file_range(*link, range));

    ASSERT_TRUE(row.change(dir.path(), path));
    // A negative value means that the path no longer leads to that version; the caller then reads
    // through the link.
    int const fd = trov::open_file_range_source(range);
    EXPECT_EQ(fd >= 0, row.reopened);
    if(fd >= 0)
    {
      EXPECT_EQ(pread_all(fd, range.offset_, range.size_), slice(stored, 100, 9000));
      // The descriptor must be read-only, blocking and closed on exec. An open that does not
      // block, as a FIFO requires, therefore has to have that flag cleared again afterwards.
      int const status = ::fcntl(fd, F_GETFL);
      EXPECT_EQ(status & O_ACCMODE, O_RDONLY);
      EXPECT_EQ(status & O_NONBLOCK, 0);
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      ::close(fd);
    }
    // Through the link: the bytes of the version the answer was made from,
    // or a read error when they are gone, never those of another file.
    if(row.through_link == row_t::stored_bytes)
      EXPECT_EQ(read_all(link.get()), slice(stored, 100, 9000));
    else if(row.through_link == row_t::read_error)
      expect_failure([&] { read_all(link.get()); }, TROV_IO_READ_ERROR,
                     { "Error reading from file " + path });
  }
}

// Each read of a stream link turns it into a heap link with the bytes it got and puts a new stream
// link for the rest behind it.
TEST(bucket_stream, unrolls_into_heap_links_of_at_most_65536_bytes)
{
  bool destroyed = false;
  auto const bytes = pattern(150000);
  chain_t chain;
  buckets_insert_tail(chain.buckets.get(),
                      bucket_t::stream_create(std::make_unique<vector_reader_t>(
                        bytes, 100000, &destroyed)));
  // One link of unknown size makes the size of the whole chain unknown.
  EXPECT_EQ(buckets_size(chain.buckets.get()), UINT64_MAX);

  std::vector<uint64_t> sizes;
  std::vector<uint8_t> all;
  // The chain grows during this walk, so next() must be called after the read; taken earlier it
  // would still be the head.
  for(bucket_t* bucket = chain.first(); bucket != chain.head();
      bucket = bucket->next())
  {
    auto const part = read_all(bucket);
    EXPECT_EQ(bucket->kind(), trov::bucket_kind_heap);
    sizes.push_back(bucket->size());
    all.insert(all.end(), part.begin(), part.end());
  }
  // 65536 + 65536 + 18928 = 150000. The last, empty link is the one whose read found the reader at
  // its end.
  EXPECT_EQ(sizes, (std::vector<uint64_t>{ 65536, 65536, 18928, 0 }));
  EXPECT_EQ(all, bytes);
  // The reader is destroyed as soon as it is exhausted, while the chain still exists.
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(buckets_size(chain.buckets.get()), 150000u);
}

// When the first read already finds the end, the link itself becomes an empty heap link and no
// further stream link is added.
TEST(bucket_stream, exhausted_reader_yields_an_empty_link_and_no_more)
{
  bool destroyed = false;
  chain_t chain;
  buckets_insert_tail(chain.buckets.get(),
                      bucket_t::stream_create(std::make_unique<vector_reader_t>(
                        std::vector<uint8_t>(), 10, &destroyed)));
  uint8_t const* data;
  uint64_t size = 99;
  chain.first()->read(&data, &size);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(chain.count(), 1u);
  EXPECT_EQ(chain.first()->kind(), trov::bucket_kind_heap);
  EXPECT_TRUE(destroyed);
}

// An exception from the reader passes through read() unchanged, and the link remains a stream of
// unknown size.
TEST(bucket_stream, reader_failure_propagates_and_the_link_stays)
{
  class failing_reader_t : public bucket_stream_reader_t
  {
  public:
    uint32_t read(uint8_t*, uint32_t) override
    {
      throw trov::exception(TROV_502, "upstream gone");
    }
  };
  std::unique_ptr<bucket_t> bucket(
    bucket_t::stream_create(std::make_unique<failing_reader_t>()));
  expect_failure([&] { read_all(bucket.get()); }, TROV_502, { "upstream gone" });
  EXPECT_EQ(bucket->kind(), trov::bucket_kind_strm);
  EXPECT_EQ(bucket->size(), UINT64_MAX);
}

// The transform runs once, at the first read of a link on it, and its whole output then serves all
// links that share the implementation.
TEST(bucket_xfrm, materialises_once_and_becomes_heap)
{
  auto const output = pattern(12, 7);
  auto xfrm = std::make_shared<fixed_xfrm_t>(output);
  chain_t chain;
  buckets_insert_tail(chain.buckets.get(), bucket_t::xfrm_create(2, 8, xfrm));
  bucket_t* bucket = chain.first();
  // The offset of a slice counts from the start of the implementation, not from the link it is
  // called on: the link starts at 2, yet this slice is bytes 10 and 11 of the output.
  std::unique_ptr<bucket_t> other(bucket->slice_create(10, 2));
  EXPECT_EQ(bucket->kind(), trov::bucket_kind_xfrm);

  EXPECT_EQ(read_all(bucket), slice(output, 2, 8));
  EXPECT_EQ(read_all(other.get()), slice(output, 10, 2));
  EXPECT_EQ(xfrm->reads_, 1);
  EXPECT_EQ(xfrm.use_count(), 1); // released by the implementation
  EXPECT_EQ(bucket->kind(), trov::bucket_kind_heap);
  EXPECT_EQ(other->kind(), trov::bucket_kind_heap);

  // Now a heap block: writable, and clones copy it.
  uint8_t* block;
  uint64_t capacity;
  bucket->write(&block, &capacity);
  // The block holds the whole output of 12 bytes, not just the 8 that the link covers.
  EXPECT_EQ(capacity, 12u);
}

// Unlike a file link, a transform link runs its transform when split, before any read.
TEST(bucket_xfrm, split_materialises_first)
{
  auto const output = pattern(10);
  auto xfrm = std::make_shared<fixed_xfrm_t>(output);
  chain_t chain;
  buckets_insert_tail(chain.buckets.get(), bucket_t::xfrm_create(0, 10, xfrm));
  chain.first()->split(3);
  EXPECT_EQ(xfrm->reads_, 1);
  EXPECT_EQ(chain.first()->kind(), trov::bucket_kind_heap);
  EXPECT_EQ(read_all(chain.first()->next()), slice(output, 3, 7));
}

// The exception carries the transform's code, with the name of that code as its text. The link
// keeps its transform, so a later read runs it again.
TEST(bucket_xfrm, failing_transform_throws_its_code_by_name)
{
  auto xfrm = std::make_shared<fixed_xfrm_t>(pattern(4), TROV_415);
  std::unique_ptr<bucket_t> bucket(bucket_t::xfrm_create(0, 4, xfrm));
  try
  {
    read_all(bucket.get());
    ADD_FAILURE() << "no exception";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
    EXPECT_STREQ(e.what(), "TROV_415");
  }
  EXPECT_EQ(bucket->kind(), trov::bucket_kind_xfrm);
  xfrm->result_ = TROV_OK;
  EXPECT_EQ(read_all(bucket.get()), pattern(4));
}

// The chain owns the links put into it. bucket_remove() hands one back to the caller, who then has
// to free it.
TEST(bucket_c_entry_points, next_size_remove_free_heap_create)
{
  chain_t chain;
  bucket_t* a = bucket_heap_create("abc", 3);
  bucket_t* b = bucket_t::stream_create(
    std::make_unique<vector_reader_t>(pattern(4), 4, nullptr));
  buckets_insert_tail(chain.buckets.get(), a);
  buckets_insert_tail(chain.buckets.get(), b);
  EXPECT_EQ(bucket_next(a), b);
  // After the last link comes the head, not null.
  EXPECT_EQ(bucket_next(b), chain.head());
  EXPECT_EQ(bucket_size(a), 3u);
  EXPECT_EQ(bucket_size(b), UINT64_MAX);

  uint8_t const* data;
  uint64_t size;
  EXPECT_EQ(bucket_read(a, &data, &size), TROV_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(data), size), "abc");

  bucket_remove(a);
  // A removed link is a ring of one again.
  EXPECT_EQ(bucket_next(a), a);
  EXPECT_EQ(chain.first(), b);
  bucket_free(a);
  // Freeing null is allowed and does nothing.
  bucket_free(nullptr);

  // A link without implementation reports its assertion as a code.
  bucket_t head;
  // The C entry point lets no exception out: the failed assertion of a link without data comes
  // back as TROV_500.
  EXPECT_EQ(bucket_read(&head, &data, &size), TROV_500);
}

// Puts a pipe in place of the process's standard input for the length of the test, and reads it
// through a stream link.
TEST(pipe_reader, stream_link_over_standard_input)
{
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Keeps the real standard input, so that it can be put back at the end for whatever runs later
  // in the process.
  int const saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  ::close(fds[0]);

  // More than a pipe holds: the writer runs beside the reader.
  auto const bytes = pattern(200000, 9);
  // The thread uses `bytes` and `fds` by reference, so it must be joined before they go. It closes
  // the write end when done, which gives the reader its end of stream; with that end left open the
  // reader would wait for more.
  std::thread writer([&] {
    std::size_t done = 0;
    while(done != bytes.size())
    {
      ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      if(n <= 0)
        break;
      // write() may take fewer bytes than offered, so the loop goes on from what was accepted.
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });

  {
    chain_t chain;
    buckets_insert_tail(chain.buckets.get(),
                        bucket_t::stream_create(std::make_unique<pipe_reader_t>()));
    // Flattening has to read the stream to its end to lay the bytes out in one block, so the size
    // of the chain is known afterwards. The comparison stays inside this scope, while the chain
    // lives.
    uint8_t const* flat = trov::buckets_flatten(chain.buckets.get());
    ASSERT_EQ(buckets_size(chain.buckets.get()), bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(flat, flat + bytes.size()), bytes);
  }
  writer.join();

  ASSERT_EQ(::dup2(saved, STDIN_FILENO), STDIN_FILENO);
  ::close(saved);
}

} // namespace
