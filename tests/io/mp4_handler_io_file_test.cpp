/*
 * Runs two file handlers behind the same trov_handler_io_t interface, one that maps pages and one
 * that reads into buffers, against real files in a fresh temporary directory. Tests that loop over
 * handler_kinds demand the same bytes, errors and version strings from both; the others pin down
 * where they differ, such as the extent of a cached range. Content comes from random_bytes with a
 * fixed seed, goes to disk through write_file and is compared through bytes_of or read_file. Tests
 * that read a written file back let the handler go first.
 */
#include "io/mp4_handler_io_file.h"

#include "core/mp4_exception.h"
#include "support/child_process.h"
#include "support/temp_files.h"
#include "core/mp4_uri.h"
#include "io/mp4_handler_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using handler_ptr = std::unique_ptr<trov_handler_io_t>;
using create_fn = handler_ptr (*)(mp4_process_context_t*, trov::url_t const&,
                                  uint32_t);

// One row of the handler table: the factory to call and the label that tells in a failure message
// which handler was running.
struct handler_kind
{
  char const* name;
  create_fn create;
};

handler_kind const handler_kinds[] = {
  { "mmap", &create_handler_io_file },
  { "read", &create_handler_io_file_posix },
};

uint64_t page_size()
{
  // The page size differs between machines, so expected mapping bounds are computed from it and
  // not written as constants.
  return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::vector<uint8_t> random_bytes(std::size_t size, uint32_t seed)
{
  // The standard fixes the output of mt19937 for a given seed, so a failing test sees the same
  // bytes again on the next run. The cast keeps the low eight bits of each number.
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for(auto& byte : bytes)
    byte = static_cast<uint8_t>(generator());
  return bytes;
}

void write_file(std::string const& path, std::vector<uint8_t> const& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<char const*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A fatal assertion returns from this helper only. The calling test goes on, with the failure
  // recorded.
  ASSERT_TRUE(out.good()) << path;
}

std::vector<uint8_t> read_file(std::string const& path)
{
  // A file that cannot be opened gives an empty vector, which then fails the caller's comparison
  // with the expected content.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

trov::url_t file_url(std::string const& path)
{
  return trov::create_url_from_path(path);
}

std::vector<uint8_t> bytes_of(trov::io_buf const& buf)
{
  return std::vector<uint8_t>(buf.data(), buf.data() + buf.size());
}

// Runs `body` and returns the trov::exception it throws; fails the test
// when it throws nothing.
trov::exception failure_of(std::function<void()> const& body)
{
  // Only trov::exception is caught. Another type passes through to the test framework, which
  // reports it as a failure of the test.
  try
  {
    body();
  }
  catch(trov::exception const& e)
  {
    return e;
  }
  // This failure is not fatal and a value must be returned, so the caller gets a TROV_OK exception
  // and its own checks of code and text then fail as well.
  ADD_FAILURE() << "no trov::exception";
  return trov::exception(TROV_OK, "none");
}

} // namespace

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

TEST(file_handlers, both_read_the_same_bytes_as_the_file)
{
  trov_test::temp_dir_t dir;
  uint64_t const page = page_size();
  // The file ends inside a page. With 4096-byte pages it has 5 * 4096 + 777 = 21257 bytes, so the
  // last mapping cannot be a whole page.
  std::size_t const file_size = static_cast<std::size_t>(5 * page + 777);
  std::vector<uint8_t> const content = random_bytes(file_size, 1);
  std::string const path = dir.file("media.bin");
  write_file(path, content);

  struct range_case
  {
    uint64_t offset;
    uint64_t size; // UINT64_MAX: up to the end
  };
  std::vector<range_case> cases = {
    { 0, 1 },
    { page - 1, 2 },              // crosses a page boundary
    { page - 10, page + 20 },     // covers a whole page and two parts
    { 3 * page, page },           // exactly one page
    { file_size - 1, 1 },         // the last byte
    { file_size - 100, 100 },     // the tail
    { 0, file_size },             // everything
    { 100, UINT64_MAX },          // up to the end
  };
  std::mt19937_64 generator(7);
  for(int i = 0; i != 200; ++i)
  {
    // The offset lies below the file size, and the size runs from 1 to what is left after it. For
    // a file of 21257 bytes and offset 21256 that leaves 1 + x % 1 = 1, so a case is neither empty
    // nor past the end.
    uint64_t const offset = generator() % file_size;
    uint64_t const size = 1 + generator() % (file_size - offset);
    cases.push_back({ offset, size });
  }

  for(handler_kind const& kind : handler_kinds)
  {
    // One handler serves all the cases in turn, so later ranges meet, overlap or fall inside
    // ranges that are already cached.
    handler_ptr handler = kind.create(nullptr, file_url(path), trov::io_mode_read);
    EXPECT_EQ(handler->size(), file_size) << kind.name;
    for(range_case const& c : cases)
    {
      trov::io_buf_ptr buf = handler->get_io_buf(c.offset, c.size);
      uint64_t const expected_size =
        c.size == UINT64_MAX ? file_size - c.offset : c.size;
      // This check is fatal because the memcmp below reads expected_size bytes; a shorter buffer
      // would be read past its end.
      ASSERT_EQ(buf->size(), expected_size) << kind.name << " at " << c.offset;
      EXPECT_EQ(buf->offset_, c.offset);
      EXPECT_EQ(0, std::memcmp(buf->data(), content.data() + c.offset,
                               static_cast<std::size_t>(expected_size)))
        << kind.name << " " << c.offset << "+" << c.size;
    }
  }
}

TEST(file_handlers, last_bytes_counted_from_the_end)
{
  trov_test::temp_dir_t dir;
  std::vector<uint8_t> const content = random_bytes(1000, 2);
  std::string const path = dir.file("a.bin");
  write_file(path, content);

  for(handler_kind const& kind : handler_kinds)
  {
    handler_ptr handler = kind.create(nullptr, file_url(path), trov::io_mode_read);
    // With OFFSET_END the size counts back from the end of the file: 1000 - 16 = 984, which the
    // buffer reports as its real offset.
    trov::io_buf_ptr buf = handler->get_io_buf(trov::io_range_t::OFFSET_END, 16);
    EXPECT_EQ(buf->offset_, 984u) << kind.name;
    EXPECT_EQ(bytes_of(*buf),
              std::vector<uint8_t>(content.end() - 16, content.end()));
  }
}

TEST(file_handlers, empty_file_has_size_0_and_no_readable_range)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("empty.mp4");
  write_file(path, {});

  for(handler_kind const& kind : handler_kinds)
  {
    handler_ptr handler = kind.create(nullptr, file_url(path), trov::io_mode_read);
    EXPECT_EQ(handler->size(), 0u) << kind.name;
    // A fixed size and "up to the end" take the same refusal, since offset 0 is already the end of
    // an empty file.
    for(uint64_t size : { uint64_t(1), UINT64_MAX })
    {
      trov::exception const e =
        failure_of([&] { handler->get_io_buf(0, size); });
      EXPECT_EQ(e.get_result(), TROV_500) << kind.name;
      EXPECT_STREQ(e.what(), "Invalid range");
    }
    // The refusal comes before anything is mapped or read, so no empty range is left in the cache
    // for later lookups to find.
    EXPECT_TRUE(handler->cached_ranges_.empty());
  }
}

TEST(file_handlers, range_past_the_end)
{
  trov_test::temp_dir_t dir;
  std::vector<uint8_t> const content = random_bytes(1000, 3);
  std::string const path = dir.file("short.mp4");
  write_file(path, content);

  for(handler_kind const& kind : handler_kinds)
  {
    handler_ptr handler = kind.create(nullptr, file_url(path), trov::io_mode_read);

    // Through the handler interface a read starting at the end is refused
    // and one reaching beyond it is cut at the end.
    trov::exception const e =
      failure_of([&] { handler->get_io_buf(1000, 10); });
    EXPECT_EQ(e.get_result(), TROV_500) << kind.name;
    EXPECT_STREQ(e.what(), "Invalid range");
    // 990 + 100 = 1090 reaches past the 1000 bytes there are, so the view holds the 10 bytes from
    // 990 to 999.
    trov::io_buf_ptr tail = handler->get_io_buf(990, 100);
    EXPECT_EQ(tail->size(), 10u);
    EXPECT_EQ(bytes_of(*tail),
              std::vector<uint8_t>(content.end() - 10, content.end()));
  }

  // Asked directly, each handler names the range it could not serve.
  handler_ptr mapped = create_handler_io_file(nullptr, file_url(path), 0);
  // Calling create_io_cached_ranges directly skips the cutting and the "Invalid range" check seen
  // above, so the handler has to compare the range with the file size itself before it maps.
  trov::exception const map_error = failure_of(
    [&] { mapped->create_io_cached_ranges({ { 1000, 10 } }); });
  EXPECT_EQ(map_error.get_result(), TROV_IO_READ_ERROR);
  EXPECT_EQ(std::string(map_error.what()),
            "Error reading from file " + path +
              " offset=1000 size=10 filesize=1000");

  handler_ptr read = create_handler_io_file_posix(nullptr, file_url(path), 0);
  // Five bytes remain after offset 995. The reading handler finds the shortage only by reading,
  // which is why its text tells how many bytes came and not the file size.
  trov::exception const read_error = failure_of(
    [&] { read->create_io_cached_ranges({ { 995, 10 } }); });
  EXPECT_EQ(read_error.get_result(), TROV_IO_READ_ERROR);
  EXPECT_EQ(std::string(read_error.what()),
            "Error reading from file " + path + " offset=995 size=10 read=5");
}

TEST(file_handlers, mapped_ranges_are_widened_to_whole_pages)
{
  trov_test::temp_dir_t dir;
  uint64_t const page = page_size();
  std::size_t const file_size = 1000000;
  std::vector<uint8_t> const content = random_bytes(file_size, 4);
  std::string const path = dir.file("one_mb.mp4");
  write_file(path, content);

  handler_ptr handler = create_handler_io_file(nullptr, file_url(path), 0);
  trov::io_buf_ptr buf = handler->get_io_buf(70000, 10);
  ASSERT_EQ(handler->cached_ranges_.size(), 1u);
  trov::io_cached_range const& range = *handler->cached_ranges_.front();
  // The integer division rounds down to a page boundary. With 4096-byte pages, 70000 / 4096 = 17
  // and 17 * 4096 = 69632, so the range runs from 69632 to 73728.
  uint64_t const start = 70000 / page * page;
  EXPECT_EQ(range.offset_, start);
  EXPECT_EQ(range.offset_ + range.size_, start + page); // next boundary
  // The view starts inside the mapping, here 70000 - 69632 = 368 bytes after its first byte.
  // Forgetting this distance would hand out the bytes at the page start.
  EXPECT_EQ(buf->data() - buf->range_->data(),
            static_cast<std::ptrdiff_t>(70000 - start));
  EXPECT_EQ(bytes_of(*buf),
            std::vector<uint8_t>(content.begin() + 70000,
                                 content.begin() + 70010));

  // A later read inside the mapped page is served from the cache.
  trov::io_buf_ptr again = handler->get_io_buf(start + 1, 30);
  EXPECT_EQ(handler->cached_ranges_.size(), 1u);
  EXPECT_EQ(handler->total_reads_, 1u);
  EXPECT_EQ(again->range_, buf->range_);

  // At the end the mapping stops at the file size.
  trov::io_buf_ptr last = handler->get_io_buf(file_size - 10, 10);
  // With 4096-byte pages the last page starts at 999424, and only 1000000 - 999424 = 576 bytes of
  // it belong to the file.
  uint64_t const last_start = (file_size - 10) / page * page;
  EXPECT_EQ(last->range_->offset_, last_start);
  EXPECT_EQ(last->range_->size_, file_size - last_start);
}

TEST(file_handlers, read_ranges_are_exactly_the_requested_ones)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("a.mp4");
  write_file(path, random_bytes(200000, 5));

  handler_ptr handler = create_handler_io_file_posix(nullptr, file_url(path), 0);
  // The same read as in the mapping test, but here the range keeps the offset and size asked for,
  // so the view and its range begin at the same address.
  trov::io_buf_ptr buf = handler->get_io_buf(70000, 10);
  ASSERT_EQ(handler->cached_ranges_.size(), 1u);
  EXPECT_EQ(handler->cached_ranges_.front()->offset_, 70000u);
  EXPECT_EQ(handler->cached_ranges_.front()->size_, 10u);
  EXPECT_EQ(buf->data(), buf->range_->data());
}

TEST(file_handlers, short_read_of_a_file_that_shrank)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("shrinking.mp4");
  write_file(path, random_bytes(10000, 6));

  handler_ptr handler = create_handler_io_file_posix(nullptr, file_url(path), 0);
  // The handler took the size of 10000 when it opened the file. The request for 4000 to 6000
  // therefore passes the range check and fails only in the read, which gets the 1000 bytes up to
  // 5000.
  ASSERT_EQ(::truncate(path.c_str(), 5000), 0);
  trov::exception const e =
    failure_of([&] { handler->get_io_buf(4000, 2000); });
  EXPECT_EQ(e.get_result(), TROV_IO_READ_ERROR);
  EXPECT_EQ(std::string(e.what()), "Error reading from file " + path +
                                     " offset=4000 size=2000 read=1000");
  // Nothing of the failed request entered the cache.
  EXPECT_TRUE(handler->cached_ranges_.empty());
  // The counter moves only for ranges that were read in full, so the statistics and the cache
  // agree after a failure.
  EXPECT_EQ(handler->total_reads_, 0u);
}

TEST(file_handlers, a_mapped_view_outlives_its_handler)
{
  trov_test::temp_dir_t dir;
  std::vector<uint8_t> const content = random_bytes(50000, 8);
  std::string const path = dir.file("a.mp4");
  write_file(path, content);

  // Declared outside the block so that the handler is destroyed first. The view's range has to
  // keep the mapping alive; otherwise the comparison below would touch unmapped memory.
  trov::io_buf_ptr buf;
  {
    handler_ptr handler = create_handler_io_file(nullptr, file_url(path), 0);
    buf = handler->get_io_buf(12345, 20000);
  }
  EXPECT_EQ(bytes_of(*buf), std::vector<uint8_t>(content.begin() + 12345,
                                                 content.begin() + 32345));
}

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

TEST(file_handlers, open_failures_carry_their_codes)
{
  trov_test::temp_dir_t dir;
  std::string const missing = dir.file("missing.mp4");
  std::string const directory = dir.file("subdir");
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  std::string const plain = dir.file("plain.mp4");
  write_file(plain, random_bytes(10, 9));

  for(handler_kind const& kind : handler_kinds)
  {
    trov::exception const gone = failure_of(
      [&] { kind.create(nullptr, file_url(missing), trov::io_mode_read); });
    EXPECT_EQ(gone.get_result(), TROV_IO_NO_SUCH_FILE_OR_DIRECTORY) << kind.name;
    // rfind with position 0 matches only at the start of the text, so this asks for a prefix. What
    // follows it describes the system error and is left open.
    EXPECT_EQ(std::string(gone.what()).rfind("Error statting file " + missing + " ", 0), 0u)
      << gone.what();

    // POSIX lets a directory be opened for reading but not for writing, so the two modes fail at
    // different points inside a handler and must still give the same code and text.
    for(uint32_t mode : { trov::io_mode_read, trov::io_mode_read_write })
    {
      trov::exception const dir_error = failure_of(
        [&] { kind.create(nullptr, file_url(directory), mode); });
      EXPECT_EQ(dir_error.get_result(), TROV_IO_PERMISSION_DENIED) << kind.name;
      EXPECT_EQ(std::string(dir_error.what()), "Can't open " + directory);
    }

    trov::exception const bad_mode =
      failure_of([&] { kind.create(nullptr, file_url(plain), 3); });
    EXPECT_EQ(bad_mode.get_result(), TROV_500) << kind.name;
    EXPECT_EQ(std::string(bad_mode.what()), "Invalid open flags for " + plain);
  }
}

TEST(file_handlers, permission_denied_for_an_unprivileged_user)
{
  trov_test::temp_dir_t dir;
  // Others may enter the directory (so the file's status can be read) but
  // not read the file.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  std::string const path = dir.file("secret.mp4");
  write_file(path, random_bytes(100, 10));
  // Only the owner may read the file now. The tests may run as a user whom permissions do not hold
  // back, which is why the check below first gives its privileges up.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

  for(handler_kind const& kind : handler_kinds)
  {
    // Dropping privileges would affect the tests that follow, so it happens in a child process.
    // The exit status tells which step went wrong: 10 privileges kept, 11 wrong code, 12 wrong
    // text, 13 no exception.
    int const status = trov_test::run_in_child([&] {
      if(!trov_test::drop_privileges())
        return 10;
      try
      {
        kind.create(nullptr, file_url(path), trov::io_mode_read);
      }
      catch(trov::exception const& e)
      {
        // The server's files set up wrongly: its condition, not the client's.
        if(e.get_result() != TROV_503)
          return 11;
        return std::string(e.what()) ==
                   path + ": the server may not read it (err=13 Permission denied)"
                 ? 0
                 : 12;
      }
      return 13;
    });
    EXPECT_EQ(status, 0) << kind.name;
  }
}

// ---------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------

// Both handlers tell the versions of a file apart the same way: caches and
// entity tags compare what they answer, whichever handler read the file.
TEST(file_handlers, both_answer_the_times_and_version_of_a_read_only_file)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("a.mp4");
  write_file(path, random_bytes(100, 11));
  // The first entry is the access time, the second the modification time. The latter lies beyond a
  // signed 32-bit time and ahead of the clock, so it also shows a truncation to 32 bits.
  struct timeval const times[2] = { { 1600000000, 0 }, { 4000000000, 250000 } };
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The version is made of device, inode, size, modification time and status-change time. The last
  // is read back with stat because utimes sets it to the current time, which the test cannot
  // choose.
  std::string const version =
    std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " 100 4000000000.250000000 " +
    std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);

  handler_ptr const handlers[] = {
    create_handler_io_file(nullptr, file_url(path), 0),
    create_handler_io_file_posix(nullptr, file_url(path), 0),
  };
  for(handler_ptr const& handler : handlers)
  {
    std::string value;
    EXPECT_EQ(handler->stat("last_modified", value), TROV_OK);
    EXPECT_EQ(value, "4000000000000000"); // whole seconds
    // This statistic is the later of modification and status change, in microseconds: 4000000000 *
    // 1000000 + 250000. Here the modification time wins since it lies in the future.
    EXPECT_EQ(handler->stat("last_changed", value), TROV_OK);
    EXPECT_EQ(value, "4000000000250000"); // ahead of the status change
    EXPECT_EQ(handler->stat("version", value), TROV_OK);
    EXPECT_EQ(value, version);
    // The base statistics stay available.
    EXPECT_EQ(handler->stat("total_reads", value), TROV_OK);
    EXPECT_EQ(value, "0");
  }

  // A file open for writing has no settled version; a null device is no
  // file at all.
  handler_ptr const unsettled[] = {
    create_handler_io_file(nullptr, file_url(path), trov::io_mode_read_write),
    create_handler_io_file_posix(nullptr, file_url(path), trov::io_mode_read_write),
    create_handler_io_file_posix(nullptr, file_url("/dev/null"), 0),
  };
  for(handler_ptr const& handler : unsettled)
  {
    for(char const* name : { "last_modified", "last_changed", "version" })
    {
      // The value is filled beforehand so that an output left alone can be told from one that was
      // emptied.
      std::string value = "unchanged";
      EXPECT_EQ(handler->stat(name, value), TROV_NOP) << name;
      EXPECT_EQ(value, "unchanged");
    }
  }
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

TEST(file_handlers, read_handler_writes_flushed_buffers_in_place)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("out.mp4");
  std::vector<uint8_t> const content = random_bytes(4000, 12);
  {
    handler_ptr handler = create_handler_io_file_posix(
      nullptr, file_url(path), trov::io_mode_write);
    EXPECT_EQ(handler->size(), 0u);
    // Four buffers at offsets 0, 1000, 2000 and 3000 fill the file; a piece written at a wrong
    // place would show in the comparison at the end.
    for(uint64_t offset = 0; offset != 4000; offset += 1000)
    {
      trov::io_buf_ptr buf = handler->get_io_buf(offset, 1000);
      ASSERT_EQ(buf->size(), 1000u);
      // In write mode the buffer is new memory set to zero, not bytes from the file, which has
      // none yet.
      EXPECT_EQ(bytes_of(*buf), std::vector<uint8_t>(1000, 0));
      std::memcpy(buf->data(), content.data() + offset, 1000);
      // flush takes the pointer by reference and clears it once the bytes are written, so the
      // caller cannot go on changing a buffer that is already done.
      handler->flush(buf);
      EXPECT_EQ(buf, nullptr);
    }
    EXPECT_EQ(handler->total_writes_, 4u);
    EXPECT_EQ(handler->total_written_, 4000u);
  }
  EXPECT_EQ(read_file(path), content);
}

TEST(file_handlers, read_handler_writes_the_callers_bytes_in_place)
{
  // Over an existing file: the pieces replace bytes within it and extend
  // it, each at its own offset whatever the order.
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("out.mp4");
  write_file(path, random_bytes(3000, 15));
  std::vector<uint8_t> const content = random_bytes(5000, 14);
  handler_ptr handler =
    create_handler_io_file_posix(nullptr, file_url(path), trov::io_mode_write);
  struct piece_t { uint64_t offset; uint32_t size; };
  for(piece_t const piece : { piece_t{3000, 2000}, piece_t{0, 1}, piece_t{1, 2999},
                              piece_t{4000, 0} })
    handler->write(piece.offset, content.data() + piece.offset, piece.size);
  // The piece of size 0 does not count as a write, so three remain, with 2000 + 1 + 2999 = 5000
  // bytes.
  EXPECT_EQ(handler->total_writes_, 3u);
  EXPECT_EQ(handler->total_written_, 5000u);
  handler.reset();
  EXPECT_EQ(read_file(path), content);

  handler_ptr null_device = create_handler_io_file_posix(
    nullptr, file_url("/dev/null"), trov::io_mode_write);
  // An offset of one tebibyte would make a huge sparse file if anything were really written. The
  // bytes are only counted.
  null_device->write(uint64_t(1) << 40, content.data(), 16);
  EXPECT_EQ(null_device->total_written_, 16u);
}

TEST(file_handlers, no_mmap_flag_does_not_reach_the_file_layer)
{
  // The flag's value means O_APPEND to the C library: a positioned write
  // would then land at the end of the file.
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("existing.mp4");
  std::vector<uint8_t> content = random_bytes(100, 13);
  write_file(path, content);
  {
    handler_ptr handler = create_handler_io_file_posix(
      nullptr, file_url(path), trov::io_mode_write | trov::io_flag_no_mmap);
    trov::io_buf_ptr buf = handler->get_io_buf(10, 5);
    std::memset(buf->data(), 0xEE, 5);
    handler->flush(buf);
  }
  std::fill(content.begin() + 10, content.begin() + 15, 0xEE);
  // The file still has 100 bytes with five of them replaced. An appending write would have left
  // the old bytes at 10 and made the file 105 bytes long.
  EXPECT_EQ(read_file(path), content);
}

TEST(file_handlers, mapped_writable_view_is_the_file)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("mapped_out.mp4");
  {
    handler_ptr handler = create_handler_io_file(nullptr, file_url(path),
                                                 trov::io_mode_read_write);
    // The file is new and empty, so asking for 5000 to 5100 makes the handler extend it to 5100
    // bytes first; a mapping beyond the end of a file cannot be written to.
    trov::io_buf_ptr buf = handler->get_io_buf(5000, 100);
    ASSERT_EQ(buf->size(), 100u);
    std::memset(buf->data(), 0x5A, 100);
    handler->flush(buf);
    EXPECT_EQ(buf, nullptr);
  }
  // The gap in front of the view reads as zeros, as extending a file leaves it.
  std::vector<uint8_t> expected(5100, 0);
  std::fill(expected.begin() + 5000, expected.end(), 0x5A);
  EXPECT_EQ(read_file(path), expected);
}

TEST(file_handlers, null_devices_are_never_opened)
{
  for(char const* device : { "/dev/null", "/dev/zero" })
  {
    handler_ptr writer = create_handler_io_file_posix(
      nullptr, file_url(device), trov::io_mode_write);
    EXPECT_EQ(writer->size(), 0u) << device;
    for(uint64_t offset : { uint64_t(0), uint64_t(1) << 40 })
    {
      // The buffer has the size asked for, wherever the offset lies; the offset takes no memory of
      // its own.
      trov::io_buf_ptr buf = writer->get_io_buf(offset, 4096);
      ASSERT_EQ(buf->size(), 4096u);
      std::memset(buf->data(), 0x11, 4096);
      writer->flush(buf);
      EXPECT_EQ(buf, nullptr);
    }

    handler_ptr reader =
      create_handler_io_file_posix(nullptr, file_url(device), trov::io_mode_read);
    // A size of 0 is reported for both names, so a read is refused even for /dev/zero, which would
    // give bytes if it were opened.
    EXPECT_EQ(reader->size(), 0u);
    trov::exception const e = failure_of([&] { reader->get_io_buf(0, 1); });
    EXPECT_EQ(e.get_result(), TROV_500);
    EXPECT_STREQ(e.what(), "Invalid range");

    // Read and write: nothing is read from a device that was not opened.
    handler_ptr both = create_handler_io_file_posix(
      nullptr, file_url(device), trov::io_mode_read_write);
    EXPECT_EQ(bytes_of(*both->get_io_buf(0, 8)), std::vector<uint8_t>(8, 0));
  }
}

TEST(file_handlers, failed_flush_keeps_the_buffer)
{
  // /dev/full takes any open and refuses every write (ENOSPC).
  if(::access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "no /dev/full";
  handler_ptr handler = create_handler_io_file_posix(
    nullptr, file_url("/dev/full"), trov::io_mode_write);
  trov::io_buf_ptr buf = handler->get_io_buf(0, 16);
  trov::exception const e = failure_of([&] { handler->flush(buf); });
  EXPECT_EQ(std::string(e.what()).rfind(
              "Error writing to file /dev/full offset=0 size=16 ", 0),
            0u)
    << e.what();
  // The pointer is cleared only after a successful write, so the caller still holds the bytes that
  // did not reach the file.
  EXPECT_NE(buf, nullptr);
}
