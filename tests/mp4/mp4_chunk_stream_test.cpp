/*
 * Checks how mp4_chunk_stream_t cuts a fragmented MP4 byte stream into chunks, each a copy of the
 * boxes up to the moov followed by one fragment. Most tests build their input with input_of, which
 * picks how the bytes arrive, drain the stream through all_chunks and compare whole byte vectors,
 * so a cut must come out the same for every delivery size. Expected chunks come either from
 * expected_chunks, a separate and simpler cut of files made by ffmpeg, or from stream_of, which
 * builds streams out of box type names. The remaining tests look at sharing of memory, refusals,
 * the size limit, unusual headers and log lines.
 */
#include "mp4/mp4_chunk_stream.h"

#include "core/mp4_util.h"
#include "io/output_buckets.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_fragment_media.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

// A context that keeps its log lines, at a fresh context's level.
struct logged_context_t : trov_test::context_holder_t
{
  // Error level is only the starting point; the log test raises log_level_ on the context
  // afterwards to see debug lines.
  logged_context_t() { keep_log_lines(trov::log_level_error); }
};

// Hands out a byte vector in pieces of at most `piece` bytes, as a network
// stream would.
class piece_reader_t : public bucket_stream_reader_t
{
public:
  // Keeps a reference to the bytes, not a copy, so the vector must outlive the reader and the
  // stream that owns it.
  piece_reader_t(std::vector<uint8_t> const& bytes, std::size_t piece)
    : bytes_(bytes), piece_(piece)
  {
  }

  uint32_t read(uint8_t* buffer, uint32_t size) override
  {
    // The smallest of the three limits wins, and pos_ never passes the end, so the subtraction
    // cannot wrap. With 20 bytes, pieces of 7 and a large enough buffer, the reads return 7, 7, 6
    // and then 0, which marks the end.
    std::size_t const n = std::min({piece_, static_cast<std::size_t>(size),
                                    bytes_.size() - pos_});
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if(n != 0)
      std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<uint32_t>(n);
  }

private:
  std::vector<uint8_t> const& bytes_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

// Zero is free to serve as the marker because a reader with pieces of 0 bytes would report the end
// at once.
constexpr std::size_t whole = 0;

// The bytes as one stream link delivering `piece` bytes per read, or, for
// `whole`, as one heap link whose size is known from the start.
unique_buckets_ptr input_of(std::vector<uint8_t> const& bytes, std::size_t piece)
{
  unique_buckets_ptr buckets = buckets_create();
  if(piece == whole)
    buckets_insert_tail(buckets.get(), bucket_t::heap_create(bytes.data(), bytes.size()));
  else
    buckets_insert_tail(buckets.get(), bucket_t::stream_create(
                                         std::make_unique<piece_reader_t>(bytes, piece)));
  return buckets;
}

std::vector<uint8_t> bytes_of(buckets_t* buckets)
{
  // An empty list may flatten to null; that case becomes an empty vector instead of a range built
  // on a null pointer.
  uint64_t const size = buckets_size(buckets);
  uint8_t const* data = buckets_flatten(buckets);
  return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
}

// Every chunk of the stream until the end.
std::vector<std::vector<uint8_t>> all_chunks(mp4_process_context_t& context,
                                             std::vector<uint8_t> const& bytes,
                                             std::size_t piece)
{
  mp4_chunk_stream_t stream(context, input_of(bytes, piece));
  std::vector<std::vector<uint8_t>> chunks;
  // Each chunk is copied out and released before the next call, so the comparison rests on bytes
  // and not on chunks kept alive.
  while(unique_buckets_ptr chunk = stream.next())
    chunks.push_back(bytes_of(chunk.get()));
  EXPECT_EQ(stream.next(), nullptr) << "the end stays the end";
  return chunks;
}

// Single bytes split every header, 7 is one short of the usual 8-byte header so cuts drift across
// the boxes, and 65536 takes a hand-made table stream in a single read.
std::vector<std::size_t> const pieces = {1, 7, 65536, whole};

// ---------------------------------------------------------------------------
// Real files

bool starts(std::string const& type)
{
  // The first of these types after a moof and its data opens the next chunk. The three others can
  // lead a fragment, so they must stay with the moof that follows them.
  return type == "styp" || type == "prft" || type == "emsg" || type == "moof";
}

// The chunks a file is made of, from its top-level boxes: the boxes up to the
// moov, then per fragment the boxes from one chunk-starting box to the next
// (with its moof among them), an mfra left out.
std::vector<std::vector<uint8_t>> expected_chunks(std::vector<uint8_t> const& bytes)
{
  std::vector<top_box_t> const boxes = top_boxes(bytes);
  auto range = [&](top_box_t const& b) {
    return std::vector<uint8_t>(bytes.begin() + b.offset_,
                                bytes.begin() + b.offset_ + b.size_);
  };
  // One index runs through all the loops below, so each box is looked at once and in file order.
  std::size_t i = 0;
  std::vector<uint8_t> preamble;
  for(; i != boxes.size(); ++i)
  {
    std::vector<uint8_t> const b = range(boxes[i]);
    preamble.insert(preamble.end(), b.begin(), b.end());
    if(boxes[i].type_ == "moov")
      break;
  }
  // Steps past the moov, which the file must have. Boxes between it and the first chunk-starting
  // box, such as a sidx, then go into no chunk.
  ++i;
  while(i != boxes.size() && !starts(boxes[i].type_))
    ++i;
  std::vector<std::vector<uint8_t>> chunks;
  while(i != boxes.size())
  {
    std::vector<uint8_t> chunk = preamble;
    bool moof = false;
    // Until a moof has been seen, chunk-starting boxes are taken in; after it, the next one ends
    // the chunk. For styp moof mdat styp moof mdat the loop stops at the second styp, which the
    // next round picks up. A round takes at least one box, so the outer loop moves on.
    for(; i != boxes.size() && (!moof || !starts(boxes[i].type_)); ++i)
    {
      moof = moof || boxes[i].type_ == "moof";
      if(boxes[i].type_ == "mfra")
        continue;
      std::vector<uint8_t> const b = range(boxes[i]);
      chunk.insert(chunk.end(), b.begin(), b.end());
    }
    chunks.push_back(chunk);
  }
  return chunks;
}

TEST(mp4_chunk_stream, ffmpeg_files_cut_the_same_for_every_delivery)
{
  fragment_media_t const& media = fragment_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  for(std::string const name : {"frag", "prft", "dash", "sidx", "ismv", "segments"})
  {
    std::vector<uint8_t> const bytes = media.bytes(name);
    std::vector<std::vector<uint8_t>> const expected = expected_chunks(bytes);
    // With fewer than two chunks no cut between fragments would be tested at all.
    ASSERT_GE(expected.size(), 2u) << name;
    for(std::size_t piece : pieces)
    {
      SCOPED_TRACE(std::string(name) + " in pieces of " + std::to_string(piece));
      logged_context_t holder;
      std::vector<std::vector<uint8_t>> const chunks =
        all_chunks(holder.context, bytes, piece);
      // Must stop the test on a mismatch, since the loop below indexes both vectors by the same
      // number.
      ASSERT_EQ(chunks.size(), expected.size());
      for(std::size_t i = 0; i != chunks.size(); ++i)
        EXPECT_TRUE(chunks[i] == expected[i]) << "chunk " << i;
    }
  }
}

TEST(mp4_chunk_stream, each_chunk_is_a_file_that_ffprobe_reads)
{
  fragment_media_t const& media = fragment_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  // Prints one line with the stream index per packet, so the output both counts the packets and
  // shows their interleaving.
  std::string const count_packets =
    "ffprobe -v error -show_entries packet=stream_index -of csv=p=0 ";
  std::string const total = run_command(count_packets + "'" + media.path("prft") + "'");

  logged_context_t holder;
  // The temporary vector lives until the end of this full expression, which is long enough because
  // all_chunks drains the stream before it returns.
  std::vector<std::vector<uint8_t>> const chunks =
    all_chunks(holder.context, media.bytes("prft"), 7);
  temp_dir_t dir;
  std::string joined;
  for(std::size_t i = 0; i != chunks.size(); ++i)
  {
    std::string const path = dir.file("chunk" + std::to_string(i) + ".mp4");
    write_bytes(path, chunks[i]);
    std::string const packets = run_command(count_packets + "'" + path + "'");
    // Without the moov in front, a fragment alone would not tell ffprobe about its tracks; packets
    // here show that the copied preamble does its work.
    EXPECT_FALSE(packets.empty()) << "chunk " << i;
    joined += packets;
  }
  // Together the chunks hold every packet of the file, once.
  EXPECT_EQ(joined, total);
}

// ---------------------------------------------------------------------------
// Hand-made streams

std::vector<uint8_t> box(char const* type, std::size_t payload = 4)
{
  // The payload depends on the position and on the first letter of the type, so shifted or swapped
  // bytes show up. Boxes of equal type and length are identical, which lets expected chunks be
  // rebuilt from type names alone.
  std::vector<uint8_t> bytes(payload);
  for(std::size_t i = 0; i != payload; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + type[0]);
  return make_box(type, bytes);
}

// A stream of boxes named by their types.
std::vector<uint8_t> stream_of(std::vector<std::string> const& types)
{
  std::vector<std::vector<uint8_t>> boxes;
  // Payloads of the small boxes vary from 4 to 8 bytes by the second letter of the type. For moov,
  // 'o' is 111, 111 % 5 is 1, and the box has 5 payload bytes plus 8 of header, 13 in all. The log
  // test spells out these sizes, so changing the formula changes its expected lines.
  for(std::string const& t : types)
    boxes.push_back(box(t.c_str(), t == "mdat" ? 100 : 4 + t[1] % 5));
  return concat(boxes);
}

TEST(mp4_chunk_stream, cuts_streams_as_the_fragments_lie)
{
  // Input and expected chunks are lists of box types; stream_of turns both into bytes.
  struct row_t
  {
    char const* name_;
    std::vector<std::string> input_;
    std::vector<std::vector<std::string>> chunks_;
  };
  std::vector<row_t> const rows = {
    {"two fragments",
     {"ftyp", "moov", "moof", "mdat", "moof", "mdat"},
     {{"ftyp", "moov", "moof", "mdat"}, {"ftyp", "moov", "moof", "mdat"}}},
    {"an index between moov and the first fragment is dropped",
     {"ftyp", "moov", "sidx", "styp", "moof", "mdat"},
     {{"ftyp", "moov", "styp", "moof", "mdat"}}},
    {"no fragments: everything once",
     {"ftyp", "moov", "mdat"},
     {{"ftyp", "moov", "mdat"}}},
    {"no fragments, boxes after the moov kept",
     {"ftyp", "moov", "free", "mdat"},
     {{"ftyp", "moov", "free", "mdat"}}},
    {"an mfra at the end belongs to no chunk",
     {"ftyp", "moov", "moof", "mdat", "mfra"},
     {{"ftyp", "moov", "moof", "mdat"}}},
    {"an mfra before a moof is skipped too",
     {"ftyp", "moov", "styp", "mfra", "moof", "mdat"},
     {{"ftyp", "moov", "styp", "moof", "mdat"}}},
    {"styp, prft and emsg lead each fragment",
     {"ftyp", "moov", "styp", "prft", "emsg", "moof", "mdat", "styp", "prft", "emsg",
      "moof", "mdat"},
     {{"ftyp", "moov", "styp", "prft", "emsg", "moof", "mdat"},
      {"ftyp", "moov", "styp", "prft", "emsg", "moof", "mdat"}}},
    {"an emsg after an mdat starts the next chunk",
     {"ftyp", "moov", "moof", "mdat", "emsg", "moof", "mdat", "free"},
     {{"ftyp", "moov", "moof", "mdat"}, {"ftyp", "moov", "emsg", "moof", "mdat", "free"}}},
    {"boxes before the moov stay in the preamble",
     {"free", "ftyp", "uuid", "moov", "moof", "mdat"},
     {{"free", "ftyp", "uuid", "moov", "moof", "mdat"}}},
  };
  for(row_t const& row : rows)
  {
    std::vector<uint8_t> const input = stream_of(row.input_);
    // Every row runs with each delivery, since a box boundary may fall inside a read, between
    // reads or inside one large block.
    for(std::size_t piece : pieces)
    {
      SCOPED_TRACE(std::string(row.name_) + " in pieces of " + std::to_string(piece));
      logged_context_t holder;
      std::vector<std::vector<uint8_t>> const chunks = all_chunks(holder.context, input, piece);
      ASSERT_EQ(chunks.size(), row.chunks_.size());
      for(std::size_t i = 0; i != chunks.size(); ++i)
        EXPECT_TRUE(chunks[i] == stream_of(row.chunks_[i])) << "chunk " << i;
    }
  }
}

TEST(mp4_chunk_stream, chunks_share_the_preamble)
{
  std::vector<uint8_t> const input =
    stream_of({"ftyp", "moov", "moof", "mdat", "moof", "mdat"});
  logged_context_t holder;
  mp4_chunk_stream_t stream(holder.context, input_of(input, whole));
  // Both chunks are held at the same time, so the second is made while the first still uses the
  // preamble.
  unique_buckets_ptr const a = stream.next();
  unique_buckets_ptr const b = stream.next();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // The list is circular and head_ is its sentinel, so the link after it is the first one with
  // data.
  bucket_t* const first_a = a->head_->next();
  bucket_t* const first_b = b->head_->next();
  EXPECT_EQ(first_a->bucket_base(), first_b->bucket_base());
  EXPECT_EQ(buckets_size(a.get()), buckets_size(b.get()));
}

TEST(mp4_chunk_stream, moves_the_input_without_copying_it)
{
  // Every link of every chunk still selects bytes of the one heap block the
  // input came in.
  std::vector<uint8_t> const input =
    stream_of({"ftyp", "moov", "sidx", "styp", "moof", "mdat", "emsg", "moof", "mdat"});
  unique_buckets_ptr buckets = input_of(input, whole);
  // Noted before the list is moved into the stream; afterwards it serves only as an identity to
  // compare with.
  bucket_base_t const* const block = buckets->head_->next()->bucket_base();
  logged_context_t holder;
  mp4_chunk_stream_t stream(holder.context, std::move(buckets));
  int chunks = 0;
  while(unique_buckets_ptr chunk = stream.next())
  {
    ++chunks;
    for(bucket_t* b = chunk->head_->next(); b != chunk->head_; b = b->next())
      EXPECT_EQ(b->bucket_base(), block);
  }
  // Guards against a loop that passes because it never ran. The styp opens the first chunk and the
  // emsg the second.
  EXPECT_EQ(chunks, 2);
}

// A 32-bit size of 1 announces a 64-bit size after the type. Only these 16 header bytes are made,
// so a refusal over the size has to come before the payload is asked for.
std::vector<uint8_t> large_box(char const* type, uint64_t size)
{
  return box_bytes_t().u32(1).fourcc(type).u64(size).get();
}

TEST(mp4_chunk_stream, refuses_what_it_cannot_cut)
{
  std::vector<uint8_t> const head = stream_of({"ftyp", "moov"});
  // The moof is 28 bytes long and keeps 25, so its header is whole and its payload is short.
  std::vector<uint8_t> truncated = concat({head, box("moof", 20)});
  truncated.resize(truncated.size() - 3);

  struct row_t
  {
    char const* name_;
    std::vector<uint8_t> input_;
    // True where the constructor itself must fail. It reads beyond the moov to find the first
    // fragment, so a bad box right behind the moov already shows there.
    bool at_construction_;
    char const* text_;
  };
  std::vector<row_t> const rows = {
    {"no moov", stream_of({"ftyp", "mdat"}), true, "end of stream expecting moov box"},
    {"empty stream", {}, true, "end of stream expecting moov box"},
    {"a box of 40000000 bytes",
     concat({head, large_box("moof", 40000000)}), true,
     "box stream reader error: box size (40000000) exceeds maximum (33554432)"},
    {"a box of size 0 (to the end)", concat({head, box_bytes_t().u32(0).fourcc("mdat").get()}),
     true, "box stream reader error: box size (0) is less than preamble size (4)"},
    {"a box smaller than its 64-bit header", concat({head, large_box("moof", 15)}), true,
     "box stream reader error: box size (15) is less than preamble size (16)"},
    {"a box of size 3", concat({head, box_bytes_t().u32(3).get()}), true,
     "box stream reader error: box size (3) is less than preamble size (4)"},
    {"the stream ends inside a box", truncated, true, "buckets_move(): offset out of range"},
    {"the stream ends inside a size field", concat({head, {0, 0}}), true,
     "buckets_move(): offset out of range"},
    {"the stream ends after a styp", stream_of({"ftyp", "moov", "styp"}), false,
     "end of stream expecting moof box"},
    {"the stream ends after a moof's leading boxes",
     stream_of({"ftyp", "moov", "moof", "mdat", "styp", "emsg"}), false,
     "end of stream expecting moof box"},
  };
  for(row_t const& row : rows)
  {
    for(std::size_t piece : pieces)
    {
      SCOPED_TRACE(std::string(row.name_) + " in pieces of " + std::to_string(piece));
      logged_context_t holder;
      expect_failure_containing(
        [&] {
          mp4_chunk_stream_t stream(holder.context, input_of(row.input_, piece));
          // Returning here without a call to next() makes the row fail unless the constructor
          // threw.
          if(row.at_construction_)
            return;
          // A row may yield good chunks first: the last one returns its complete moof and mdat,
          // then fails on the styp and emsg that no moof follows.
          while(stream.next())
          {
          }
        },
        TROV_500, row.text_);
    }
  }

  logged_context_t holder;
  expect_failure_containing([&] { mp4_chunk_stream_t stream(holder.context, nullptr); }, TROV_500,
                 "input_ != nullptr");
}

TEST(mp4_chunk_stream, a_failed_stream_stays_failed)
{
  std::vector<uint8_t> const input =
    stream_of({"ftyp", "moov", "moof", "mdat", "styp", "emsg"});
  logged_context_t holder;
  mp4_chunk_stream_t stream(holder.context, input_of(input, whole));
  // The complete first fragment is still delivered; only the call that meets the end without a
  // moof fails.
  EXPECT_NE(stream.next(), nullptr);
  expect_failure_containing([&] { stream.next(); }, TROV_500, "end of stream expecting moof box");
  // The text differs from the first failure, which shows that the stream remembers having failed
  // and does not simply read on and hit the end again.
  expect_failure_containing([&] { stream.next(); }, TROV_500, "not usable after a failure");
}

TEST(mp4_chunk_stream, chunk_size_limit_counts_the_preamble)
{
  // Three boxes of 13 bytes, 39 in all, which is also what precedes the mdat in the chunk.
  std::vector<uint8_t> const head = stream_of({"ftyp", "moov", "moof"});
  // An mdat that brings the chunk to exactly 32 MiB, and one byte more.
  for(uint64_t extra : {0, 1})
  {
    SCOPED_TRACE(extra);
    // 33554432 - 39 gives an mdat of 33554393 bytes for the largest chunk allowed. Even with the
    // extra byte the mdat stays below the limit for a single box, so only the sum can trip the
    // check.
    uint64_t const mdat_size = mp4_chunk_stream_max_size - head.size() + extra;
    std::vector<uint8_t> input = head;
    box_bytes_t header;
    header.u32(static_cast<uint32_t>(mdat_size)).fourcc("mdat");
    input.insert(input.end(), header.get().begin(), header.get().end());
    input.resize(head.size() + mdat_size, 0x5a);
    logged_context_t holder;
    // Built outside the expected failure, so in the second round the constructor must succeed and
    // next() must be what throws.
    mp4_chunk_stream_t stream(holder.context, input_of(input, 65536));
    if(extra == 0)
    {
      unique_buckets_ptr const chunk = stream.next();
      ASSERT_NE(chunk, nullptr);
      EXPECT_EQ(buckets_size(chunk.get()), mp4_chunk_stream_max_size);
      EXPECT_EQ(stream.next(), nullptr);
    }
    else
      expect_failure_containing([&] { stream.next(); }, TROV_500,
                     "mp4_chunk_stream_t: maximum chunk size 33554432 exceeded");
  }

  // The preamble is held to the same limit.
  std::vector<uint8_t> big_moov = box_bytes_t().u32(0x2000000).fourcc("moov").get();
  // The moov alone is exactly 32 MiB and passes the box size check; the 13 bytes of the ftyp push
  // the preamble over.
  big_moov.resize(0x2000000, 0);
  std::vector<uint8_t> const input = concat({box("ftyp"), big_moov});
  logged_context_t holder;
  expect_failure_containing([&] { mp4_chunk_stream_t(holder.context, input_of(input, whole)); },
                 TROV_500, "mp4_chunk_stream_t: maximum chunk size 33554432 exceeded");
}

TEST(mp4_chunk_stream, box_stream_reads_odd_headers)
{
  // A 64-bit size, and a box whose 32-bit size (4 to 7) leaves no room for
  // a type.
  std::vector<uint8_t> const input =
    concat({box_bytes_t().u32(1).fourcc("free").u64(20).u32(9).get(),
            box_bytes_t().u32(6).u16(0xabcd).get(), box("moov")});
  // One byte per read makes the box reader gather even the size fields across several reads.
  unique_buckets_ptr buckets = input_of(input, 1);
  mp4_box_stream_t stream(buckets.get());
  // The size of 20 covers the 16-byte header and the 4 bytes of payload.
  mp4_box_stream_t::box_t a = stream.read();
  EXPECT_EQ(a.type(), make_fourcc("free"));
  EXPECT_EQ(a.size(), 20u);
  EXPECT_EQ(a.header_size(), 16u);
  EXPECT_EQ(buckets_size(a.buckets()), 20u);
  // With 6 bytes in all, only the size field counts as header. The type reads as 0, and the two
  // bytes behind the size stay in the box.
  mp4_box_stream_t::box_t b = stream.read();
  EXPECT_EQ(b.type(), 0u);
  EXPECT_EQ(b.size(), 6u);
  EXPECT_EQ(b.header_size(), 4u);
  EXPECT_TRUE(bytes_of(b.buckets()) == (box_bytes_t().u32(6).u16(0xabcd).get()));
  EXPECT_EQ(stream.read().type(), make_fourcc("moov"));
  // Reading at the end gives an end box and not a failure, and may be repeated.
  EXPECT_TRUE(stream.read().end());
  EXPECT_TRUE(stream.read().end());
}

TEST(mp4_chunk_stream, logs_what_it_does_only_at_debug_level)
{
  std::vector<uint8_t> const input =
    stream_of({"ftyp", "moov", "sidx", "moof", "mdat", "mfra"});
  for(int level : {log_level_info, log_level_debug})
  {
    logged_context_t holder;
    holder.context.log_level_ = level;
    all_chunks(holder.context, input, whole);
    if(level < log_level_debug)
    {
      EXPECT_TRUE(holder.texts().empty());
      continue;
    }
    // The sidx is collected first and dropped once the moof shows that there are fragments, hence
    // a preamble of 26 and not 38 bytes. The mfra line comes before the chunk is returned, because
    // the chunk is open until the next starting box or the end: 26 + 13 + 108 = 147.
    std::vector<std::string> const expected = {
      "appending box of type ftyp to preamble (size: 13)",
      "appending box of type moov to preamble (size: 13)",
      "appending box of type sidx to preamble (size: 12)",
      "mp4_chunk_stream_t: removing boxes after moov from preamble",
      "fragmenter_t: copying preamble to chunk (size: 26)",
      "appending box of type moof to chunk (size: 13)",
      "appending box of type mdat to chunk (size: 108)",
      "skipping box of type mfra (size: 14)",
      "fragmenter_t: returning chunk of size 147",
    };
    EXPECT_EQ(holder.texts(), expected);
  }

  logged_context_t holder;
  holder.context.log_level_ = log_level_debug;
  all_chunks(holder.context, stream_of({"ftyp", "moov", "mdat"}), whole);
  ASSERT_GE(holder.texts().size(), 2u);
  // Only the last two lines matter here; those before them report the boxes being collected. The
  // total is 13 + 13 + 108 = 134.
  EXPECT_EQ(holder.texts()[holder.texts().size() - 2],
            "mp4_chunk_stream_t: no chunks found - using all buckets in preamble");
  EXPECT_EQ(holder.texts().back(), "all_buckets_t: returning all buckets (size: 134)");
}

} // namespace
