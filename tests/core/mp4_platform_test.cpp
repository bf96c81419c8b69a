/*
 * Runs the POSIX platform layer against real files, pipes and devices, most of them in a fresh
 * temporary directory. File errors arrive in two ways, and the tests keep them apart: a failed
 * status check throws trov::exception, while a file that exists but may not be opened gives a
 * returned code. Cases that change process limits or the user, or that could hang, run in a child
 * process whose exit code is 0 for success or a distinct number naming the step that failed. The
 * mapping tests mostly share one fixture with a file of known bytes, and check views against those
 * bytes.
 */
#include "core/mp4_platform.h"

#include "support/child_process.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using trov_test::temp_dir_t;

// Goes straight to the system calls, so that the test input does not depend on the file_t under
// test. The ASSERT macros return from this helper, not from the calling test, which is why it must
// return void.
void write_bytes(std::string const& path, std::vector<uint8_t> const& bytes)
{
  int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

void write_text(std::string const& path, std::string const& text)
{
  write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Repeatable pseudo-random bytes: the seed is fixed, so equal lengths give equal content and a
// shorter pattern is a prefix of a longer one. Tests may therefore call it again to get the
// expected bytes.
std::vector<uint8_t> pattern(std::size_t n)
{
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for(auto& b : v)
  {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of a generator modulo a power of two repeat
    // after short periods. The first byte comes out as 220.
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// Asks the file system by path, independent of any open file_t, so a test can compare what the
// object believes with what is on disk.
uint64_t disk_size(std::string const& path)
{
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return static_cast<uint64_t>(st.st_size);
}

// Expected mapping offsets are computed from the running system's page size, since it is not 4096
// on every machine.
uint64_t page()
{
  return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Expects `fn` to throw trov::exception with `code` and the text `text`.
template<typename F>
void expect_throw(F fn, trov_result code, std::string const& text)
{
  // Reaching the line after fn() is itself the failure. An exception of another type is not caught
  // here and passes on to the test framework.
  try
  {
    fn();
    ADD_FAILURE() << "no exception, expected: " << text;
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), code) << e.what();
    EXPECT_EQ(std::string(e.what()), text);
  }
}

// Expects `fn` to throw trov::exception with `code` and a text containing
// `part`.
template<typename F>
void expect_throw_containing(F fn, trov_result code, std::string const& part)
{
  // For messages whose remaining text is not worth fixing in the test, such as the location of a
  // failed check. The result code is still compared exactly.
  try
  {
    fn();
    ADD_FAILURE() << "no exception, expected one containing: " << part;
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), code) << e.what();
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------------------
// Open
// ---------------------------------------------------------------------------

TEST(file_t, missing_file_throws_stat_error_and_stays_closed)
{
  temp_dir_t dir;
  std::string const missing = dir.file("missing.mp4");
  trov::file_t f;
  expect_throw([&] { f.open(missing.c_str(), 0); },
               TROV_IO_NO_SUCH_FILE_OR_DIRECTORY,
               "Error statting file " + missing +
                 " err=2 No such file or directory");

  // Still closed: close is refused, open may be called again.
  expect_throw_containing([&] { f.close(); }, TROV_500,
                          "fd_ != INVALID_HANDLE_VALUE");
  // The same object is used again, which shows that the failed open left nothing behind that
  // blocks a later one.
  write_text(dir.file("there"), "abc");
  EXPECT_EQ(f.open(dir.file("there").c_str(), 0), TROV_OK);
  EXPECT_EQ(f.size(), 3u);
  EXPECT_EQ(f.close(), TROV_OK);
}

TEST(file_t, invalid_open_flags_throw)
{
  temp_dir_t dir;
  std::string const path = dir.file("a.mp4");
  write_text(path, "abc");
  // 3 is none of the access modes 0, 1 and 2 used elsewhere here. The second value adds the
  // truncate bit, so the size check after the loop proves that the flags are refused before the
  // file is touched.
  for(uint32_t flags : { 3u, 3u | trov::file_open_truncate })
  {
    trov::file_t f;
    expect_throw([&] { f.open(path.c_str(), flags); }, TROV_500,
                 "Invalid open flags for " + path);
  }
  EXPECT_EQ(disk_size(path), 3u) << "flags 3 must not truncate";
}

TEST(file_t, status_errors_carry_their_codes)
{
  temp_dir_t dir;
  write_text(dir.file("plain"), "x");
  struct row_t
  {
    std::string path_;
    uint32_t flags_;
    trov_result code_;
  };
  // "plain" is a regular file, so a path below it fails as not a directory. A 300 character name
  // exceeds the usual Linux limit of 255 bytes for one path component. Mode 2 can create a file
  // but not its parent directories, so the missing directory is still an error there.
  row_t const rows[] = {
    { dir.file("missing"), 0, TROV_IO_NO_SUCH_FILE_OR_DIRECTORY },
    { dir.file("no/such/dir/file"), 2, TROV_IO_NO_SUCH_FILE_OR_DIRECTORY },
    { dir.file("plain/child"), 0, TROV_IO_NOT_A_DIRECTORY },
    { dir.file("plain/child"), 2, TROV_IO_NOT_A_DIRECTORY },
    { dir.file(std::string(300, 'n')), 0, TROV_IO_FILENAME_TOO_LONG },
    { dir.file(std::string(300, 'n')), 2, TROV_IO_FILENAME_TOO_LONG },
  };
  for(auto const& row : rows)
  {
    trov::file_t f;
    expect_throw_containing([&] { f.open(row.path_.c_str(), row.flags_); },
                            row.code_, "Error statting file " + row.path_ + " err=");
  }
}

TEST(file_t, directory_is_refused_without_throwing)
{
  temp_dir_t dir;
  // The system lets a directory be opened for reading, so mode 0 needs a refusal of file_t's own.
  // For the writing modes the system itself reports EISDIR, which map_system_error turns into the
  // same code.
  for(uint32_t flags : { 0u, 1u, 2u })
  {
    trov::file_t f;
    EXPECT_EQ(f.open(dir.path().c_str(), flags), TROV_IO_PERMISSION_DENIED)
      << "flags " << flags;
    // The refusal must leave the object closed, with no descriptor held for the directory.
    expect_throw_containing([&] { f.close(); }, TROV_500,
                            "fd_ != INVALID_HANDLE_VALUE");
  }
}

TEST(file_t, permission_denied_for_an_unprivileged_user)
{
  temp_dir_t dir;
  // The unprivileged user must be able to search this directory. Otherwise the status check of
  // "secret" would already fail, and the returned code could not be told from the thrown one.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string const secret = dir.file("secret");
  write_text(secret, "secret");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  std::string const closed_dir = dir.file("closed");
  ASSERT_EQ(::mkdir(closed_dir.c_str(), 0700), 0);
  write_text(closed_dir + "/inside", "x");

  // Mode bits do not stop root, so privileges have to be dropped first. That happens in a child,
  // to leave the test process and the tests after it with their own rights.
  int const rc = trov_test::run_in_child([&] {
    if(!trov_test::drop_privileges())
      return 10;
    {
      // The file exists but may not be opened: a code, no throw.
      trov::file_t f;
      // Reading a file's status needs search permission on its directory but no permission on the
      // file. The status check therefore passes for mode 0600, and it is the open that is refused.
      if(f.open(secret.c_str(), 0) != TROV_IO_PERMISSION_DENIED)
        return 11;
      if(f.open(secret.c_str(), 2) != TROV_IO_PERMISSION_DENIED)
        return 12;
    }
    {
      // Its directory may not be searched: even the status is refused.
      trov::file_t f;
      try
      {
        // Here the directory has mode 0700, so the status check fails before any open is tried,
        // and the error is thrown.
        f.open((closed_dir + "/inside").c_str(), 0);
        return 13;
      }
      catch(trov::exception const& e)
      {
        if(e.get_result() != TROV_IO_PERMISSION_DENIED)
          return 14;
        if(std::string(e.what()).find("err=13 Permission denied") ==
           std::string::npos)
          return 15;
      }
    }
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(file_t, too_many_open_files_is_returned)
{
  temp_dir_t dir;
  std::string const path = dir.file("a");
  write_text(path, "abc");
  int const rc = trov_test::run_in_child([&] {
    // Soft and hard limit are both lowered to 32, which a process without privileges cannot raise
    // again. The child keeps this away from the other tests.
    rlimit const lim = { 32, 32 };
    if(::setrlimit(RLIMIT_NOFILE, &lim) != 0)
      return 10;
    // Uses up the descriptor table. The descriptors are kept on purpose, and the loop ends at the
    // first open that fails.
    while(::open("/dev/null", O_RDONLY) >= 0)
    {
    }
    // Makes sure that the limit ended the loop and not some other error, for instance a missing
    // /dev/null.
    if(errno != EMFILE)
      return 11;
    trov::file_t f;
    // A status check by path needs no descriptor, so it still succeeds here. The open is what
    // fails, and it returns its code instead of throwing.
    return f.open(path.c_str(), 0) == TROV_IO_TOO_MANY_OPEN_FILES ? 0 : 12;
  });
  EXPECT_EQ(rc, 0);
}

TEST(file_t, fifo_without_a_writer_does_not_hang)
{
  temp_dir_t dir;
  std::string const fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A blocking open of a FIFO for reading waits until a writer turns up. The child keeps such a
  // hang out of the test process.
  int const rc = trov_test::run_in_child(
    [&] {
      trov::file_t f;
      if(f.open(fifo.c_str(), 0) != TROV_OK)
        return 10;
      char buf[4];
      // A FIFO that no one has open for writing reads as end of file, hence 0 bytes and no error.
      return f.read(buf, 0, sizeof buf) == 0 ? 0 : 11;
    },
    5000);
  EXPECT_EQ(rc, 0);
}

TEST(file_t, open_twice_is_refused)
{
  temp_dir_t dir;
  std::string const path = dir.file("a");
  write_text(path, "abc");
  trov::file_t f;
  ASSERT_EQ(f.open(path.c_str(), 0), TROV_OK);
  // Refused even for the same path and mode: a second open would overwrite the descriptor of the
  // first, which could then no longer be closed.
  expect_throw_containing([&] { f.open(path.c_str(), 0); }, TROV_500,
                          "fd_ == INVALID_HANDLE_VALUE");
}

// The blocks build on each other through the same path: the first creates the file with 6 bytes,
// the second finds them kept, the third cuts the file to 0. Their order matters.
TEST(file_t, write_modes_create_keep_or_truncate)
{
  temp_dir_t dir;
  std::string const path = dir.file("out");
  {
    trov::file_t f;
    ASSERT_EQ(f.open(path.c_str(), trov::file_open_write_only), TROV_OK);
    EXPECT_EQ(f.size(), 0u);
    EXPECT_FALSE(f.is_read_only());
    // write reports success as a non-zero value and not as a byte count. Failures are thrown, as
    // the tests below show.
    EXPECT_NE(f.write("abcdef", 0, 6), 0);
  }
  {
    trov::file_t f;
    ASSERT_EQ(f.open(path.c_str(), trov::file_open_read_write), TROV_OK);
    EXPECT_EQ(f.size(), 6u);
  }
  {
    trov::file_t f;
    ASSERT_EQ(f.open(path.c_str(), trov::file_open_read_write |
                                     trov::file_open_truncate),
              TROV_OK);
    EXPECT_EQ(f.size(), 0u);
  }
  EXPECT_EQ(disk_size(path), 0u);
  {
    // O_TRUNC means nothing to a read-only open.
    write_text(path, "abc");
    trov::file_t f;
    ASSERT_EQ(f.open(path.c_str(), trov::file_open_truncate), TROV_OK);
    EXPECT_TRUE(f.is_read_only());
    EXPECT_EQ(f.size(), 3u);
  }
}

// ---------------------------------------------------------------------------
// Read and write
// ---------------------------------------------------------------------------

TEST(file_t, positioned_writes_and_reads)
{
  temp_dir_t dir;
  std::string const path = dir.file("rw");
  trov::file_t f;
  ASSERT_EQ(f.open(path.c_str(), trov::file_open_read_write), TROV_OK);
  EXPECT_NE(f.write("hello", 0, 5), 0);
  // Leaves a gap from offset 5 to 10, which the file system fills with zero bytes. The size
  // becomes 10 + 5 = 15.
  EXPECT_NE(f.write("world", 10, 5), 0);
  EXPECT_EQ(f.size(), 15u);
  EXPECT_NE(f.write("HE", 0, 2), 0);
  EXPECT_EQ(f.size(), 15u) << "a write inside the file does not grow it";

  char buf[32];
  ASSERT_EQ(f.read(buf, 0, 15), 15u);
  // The explicit length is needed because the text holds zero bytes. Without it the string would
  // end after "HEllo".
  EXPECT_EQ(std::string(buf, 15), std::string("HEllo\0\0\0\0\0world", 15));

  struct row_t
  {
    uint64_t offset_;
    uint32_t count_;
    uint32_t expected_;
  };
  // A read at or past the end gives 0 and no error, and one across the end is cut: at offset 12 of
  // 15, a request for 10 bytes gives 3.
  row_t const rows[] = {
    { 15, 10, 0 },  // at the end of the file
    { 100, 10, 0 }, // beyond it
    { 12, 10, 3 },  // across it
    { 3, 0, 0 },    // nothing asked
  };
  for(auto const& row : rows)
    EXPECT_EQ(f.read(buf, row.offset_, row.count_), row.expected_)
      << "offset " << row.offset_;
  // The one row that delivered data read offsets 12 to 14. The row after it asked for nothing and
  // must have left the buffer alone.
  EXPECT_EQ(std::string(buf, 3), "rld");
  EXPECT_EQ(f.close(), TROV_OK);
  EXPECT_EQ(disk_size(path), 15u);
}

TEST(file_t, write_to_a_read_only_file_throws_with_the_system_code)
{
  temp_dir_t dir;
  std::string const path = dir.file("ro");
  write_text(path, "abc");
  trov::file_t f;
  ASSERT_EQ(f.open(path.c_str(), 0), TROV_OK);
  // The system refuses the write because the descriptor was opened for reading. The message keeps
  // the requested offset and size, so a log entry shows which write failed.
  expect_throw([&] { f.write("xyz", 7, 3); }, TROV_IO_BADF,
               "Error writing to file " + path +
                 " offset=7 size=3 err=9 Bad file descriptor");
}

TEST(file_t, short_write_at_the_size_limit_is_full_storage_with_the_count_written)
{
  // The file size limit stops a write part-way, as a disk that fills up
  // does: the server's storage is full, whatever the bytes were.
  temp_dir_t dir;
  std::string const path = dir.file("limited");
  // A file size limit holds for the whole process, so it is set in a child. By default SIGXFSZ
  // ends a process that writes past the limit; with the signal ignored, the write fails with EFBIG
  // instead.
  int const rc = trov_test::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit const lim = { 10, 10 };
    if(::setrlimit(RLIMIT_FSIZE, &lim) != 0)
      return 10;
    trov::file_t f;
    if(f.open(path.c_str(), trov::file_open_read_write) != TROV_OK)
      return 11;
    // 20 digits and the terminating zero. The writes below pass their own counts, so the
    // terminator is not written.
    char const data[21] = "01234567890123456789";
    try
    {
      // The system accepts the first 10 of the 20 bytes and refuses the rest. The exception
      // therefore reports written=10 besides the error that stopped the write.
      f.write(data, 0, 20);
      return 12;
    }
    catch(trov::exception const& e)
    {
      if(e.get_result() != TROV_IO_NO_SPACE_LEFT_ON_DEVICE ||
         std::string(e.what()) != "Error writing to file " + path +
                                    " offset=0 size=20 written=10 err=27 "
                                    "File too large")
        return 13;
    }
    try
    {
      // Starts exactly at the limit, so not one byte is accepted, and the message has no written=
      // part.
      f.write(data, 10, 5);
      return 14;
    }
    catch(trov::exception const& e)
    {
      // Nothing written at all: the system's own error.
      if(e.get_result() != TROV_IO_NO_SPACE_LEFT_ON_DEVICE ||
         std::string(e.what()) != "Error writing to file " + path +
                                    " offset=10 size=5 err=27 File too large")
        return 15;
    }
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(file_t, write_to_a_full_device_answers_507)
{
  // On Linux, /dev/full can be opened like a file but fails writes with ENOSPC, which gives a full
  // disk without filling one.
  trov::file_t f;
  ASSERT_EQ(f.open("/dev/full", trov::file_open_read_write), TROV_OK);
  try
  {
    f.write("abc", 0, 3);
    ADD_FAILURE() << "written";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_IO_NO_SPACE_LEFT_ON_DEVICE) << e.what();
    // Ties the result code to the HTTP status a client would get for it: 507, Insufficient
    // Storage.
    EXPECT_EQ(trov_result_to_http_status(e.get_result()), 507u);
    EXPECT_EQ(std::string(e.what()),
              "Error writing to file /dev/full offset=0 size=3 err=28 No "
              "space left on device");
  }
  EXPECT_EQ(f.close(), TROV_OK);
}

TEST(file_t, last_modified_in_microseconds_for_read_only_files)
{
  temp_dir_t dir;
  std::string const path = dir.file("m");
  write_text(path, "abc");
  // The first entry is the access time, the second the modification time. Only the second is under
  // test, and it carries a fraction of 654321 microseconds.
  timeval const times[2] = { { 1000000000, 0 }, { 1000000000, 654321 } };
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
  {
    trov::file_t f;
    ASSERT_EQ(f.open(path.c_str(), 0), TROV_OK);
    // The unit is microseconds but the value holds whole seconds: 1000000000 s becomes
    // 1000000000000000, and the fraction 654321 is dropped. last_changed, tested next, keeps the
    // fraction.
    EXPECT_EQ(f.last_modified(), 1000000000000000u);
  }
  {
    trov::file_t f;
    ASSERT_EQ(f.open(path.c_str(), trov::file_open_read_write), TROV_OK);
    // A file open for writing may change at any moment, and the call is refused there instead of
    // giving a time.
    expect_throw_containing([&] { f.last_modified(); }, TROV_500,
                            "is_read_only()");
  }
}

// Sub-second times count: two changes within one second must differ.
TEST(file_t, last_changed_is_the_later_of_modification_and_status_change)
{
  temp_dir_t dir;
  std::string const path = dir.file("m");
  write_text(path, "abc");
  auto const now_us = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
  };
  // Opens the file anew for each question, so the answer cannot come from a status taken before
  // the last utimes call.
  auto const changed = [&] {
    trov::file_t f;
    EXPECT_EQ(f.open(path.c_str(), 0), TROV_OK);
    return f.last_changed();
  };

  // A modification time set back: the status change (now) is the later.
  timeval const past[2] = { { 1000000000, 0 }, { 1000000000, 654321 } };
  // Setting the times is itself a status change, so the system stamps the change time with the
  // present moment.
  ASSERT_EQ(::utimes(path.c_str(), past), 0);
  uint64_t const settled = changed();
  // The 10 second margin allows for a slow machine and for file system clocks that run slightly
  // behind the system clock.
  EXPECT_GT(settled, now_us() - 10000000);
  EXPECT_LE(settled, now_us());

  // A modification time ahead of the clock is the later, to the microsecond.
  timeval const future[2] = { { 4000000000, 0 }, { 4000000000, 123456 } };
  ASSERT_EQ(::utimes(path.c_str(), future), 0);
  // The status change is again about now, so the modification time wins, this time with its
  // fraction of 123456 microseconds kept.
  EXPECT_EQ(changed(), 4000000000123456u);

  trov::file_t writable;
  ASSERT_EQ(writable.open(path.c_str(), trov::file_open_read_write), TROV_OK);
  expect_throw_containing([&] { writable.last_changed(); }, TROV_500, "is_read_only()");
}

TEST(file_t, moved_file_keeps_its_handle)
{
  temp_dir_t dir;
  std::string const path = dir.file("a");
  write_text(path, "abc");
  trov::file_t f;
  ASSERT_EQ(f.open(path.c_str(), 0), TROV_OK);
  // The descriptor and the path both move to g. The read below works while f is still in scope, so
  // the two objects must not both act as owner.
  trov::file_t g(std::move(f));
  char buf[3];
  EXPECT_EQ(g.read(buf, 0, 3), 3u);
  EXPECT_EQ(g.path(), path);
}

// ---------------------------------------------------------------------------
// Standard streams
// ---------------------------------------------------------------------------

// Puts the read or write end of a fresh pipe on `target` for the lifetime of
// the object and gives the other end to the test.
struct redirected_stream_t
{
  // `target_reads` is true when the process reads from `target`, as with standard input. The test
  // then holds the end that writes.
  redirected_stream_t(int target, bool target_reads)
    : target_(target)
  {
    // Text still buffered by stdio belongs to the original stream. Without the flush it could come
    // out in the pipe.
    std::fflush(nullptr);
    // A second descriptor for the original stream, which the destructor needs to put it back.
    saved_ = ::dup(target);
    int fds[2];
    if(::pipe2(fds, O_CLOEXEC) != 0)
      std::abort();
    ::dup2(target_reads ? fds[0] : fds[1], target);
    ::close(target_reads ? fds[0] : fds[1]);
    // The end placed on `target` was duplicated there and its first descriptor closed, so `target`
    // is its one holder. Closing either side then has the normal effect of a closed pipe.
    other_end_ = target_reads ? fds[1] : fds[0];
  }
  // Flushes first, so that text buffered during the redirection goes into the pipe and not to the
  // restored stream.
  ~redirected_stream_t()
  {
    std::fflush(nullptr);
    ::dup2(saved_, target_);
    ::close(saved_);
    // A test that closes its end early sets this to -1. Closing the number twice could hit an
    // unrelated descriptor that has reused it.
    if(other_end_ >= 0)
      ::close(other_end_);
  }
  int target_;
  int saved_;
  int other_end_;
};

TEST(file_t, empty_path_reads_standard_input_and_close_keeps_it)
{
  redirected_stream_t in(STDIN_FILENO, true);
  // The data is put in before the first read, since reading an empty pipe with an open writer
  // would block the test.
  ASSERT_EQ(::write(in.other_end_, "hello world", 11), 11);

  trov::file_t f;
  // With an empty path the mode picks the stream: reading means standard input, and writing, as in
  // the next test, standard output.
  ASSERT_EQ(f.open("", 0), TROV_OK);
  EXPECT_TRUE(f.path().empty());
  char buf[32];
  // A pipe cannot seek: reads at the position work, in sequence.
  ASSERT_EQ(f.read(buf, 0, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Continues at 5, where the previous read stopped, so no seek is needed. It asks for 32 bytes
  // and gets the 6 that are left.
  ASSERT_EQ(f.read(buf, 5, sizeof buf), 6u) << "a pipe gives what it has";
  EXPECT_EQ(std::string(buf, 6), " world");
  // The position is now 5 + 6 = 11. Offset 3 would need a seek, and a pipe answers that with
  // ESPIPE.
  expect_throw([&] { f.read(buf, 3, 2); }, TROV_IO_SPIPE,
               "SetFilePointer  err=29 Illegal seek");
  EXPECT_EQ(f.close(), TROV_OK);

  // The process's standard input is still open and still the pipe.
  ASSERT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);
  // One more byte through the pipe proves that descriptor 0 still refers to it. An open descriptor
  // alone could be something else.
  ASSERT_EQ(::write(in.other_end_, "!", 1), 1);
  ::close(in.other_end_);
  in.other_end_ = -1;
  ASSERT_EQ(::read(STDIN_FILENO, buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], '!');
}

TEST(file_t, empty_path_writes_standard_output)
{
  // Declared outside the block so that the comparison runs after standard output is restored. A
  // failure message would otherwise end up in the pipe.
  std::string got;
  {
    redirected_stream_t out(STDOUT_FILENO, false);
    trov::file_t f;
    ASSERT_EQ(f.open("", trov::file_open_write_only), TROV_OK);
    EXPECT_NE(f.write("xyz", 0, 3), 0);
    // Offset 3 follows directly on the 3 bytes written before. Like the reads above, writes to a
    // pipe have to be in sequence.
    EXPECT_NE(f.write("!", 3, 1), 0);
    EXPECT_EQ(f.close(), TROV_OK);
    ASSERT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);
    char buf[8];
    ssize_t const n = ::read(out.other_end_, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.assign(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "xyz!");
}

// Starting the write-back is a hint: whatever the range (no whole page,
// pages past the end, nothing) it neither fails nor changes a byte, and a
// pipe has nothing to write back.
TEST(file_t, start_write_back_keeps_the_bytes_for_any_range)
{
  temp_dir_t dir;
  std::string const path = dir.file("written");
  // 12388 bytes: with 4 KiB pages, three whole pages and a partial one of 100 bytes.
  std::vector<uint8_t> const bytes = pattern(3 * 4096 + 100);
  trov::file_t f;
  ASSERT_EQ(f.open(path.c_str(), trov::file_open_read_write), TROV_OK);
  ASSERT_NE(f.write(bytes.data(), 0, static_cast<uint32_t>(bytes.size())), 0);
  struct range_t
  {
    uint64_t offset_;
    uint64_t count_;
  };
  // With 4 KiB pages, the range from 4000 to 9000 contains one whole page, 4096 to 8191, and the
  // range from 10 to 110 contains none.
  range_t const ranges[] = {
    { 0, 0 },              // nothing
    { 10, 100 },           // inside the first page
    { 4000, 5000 },        // across pages, whole ones only
    { 0, bytes.size() },   // all of it, a partial page last
    { 1 << 20, 1 << 20 },  // beyond the end
  };
  for(auto const& range : ranges)
    EXPECT_NO_THROW(f.start_write_back(range.offset_, range.count_))
      << "offset " << range.offset_ << " count " << range.count_;
  f.sync_data();
  // Reads everything back after the hints and the sync, to show that no range disturbed the
  // content or the size.
  std::vector<uint8_t> read(bytes.size());
  ASSERT_EQ(f.read(read.data(), 0, static_cast<uint32_t>(read.size())), read.size());
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(f.close(), TROV_OK);
  EXPECT_EQ(disk_size(path), bytes.size());

  // Redirected only after the checks on the disk file, so their failure messages still reach the
  // real output.
  redirected_stream_t out(STDOUT_FILENO, false);
  trov::file_t pipe;
  ASSERT_EQ(pipe.open("", trov::file_open_write_only), TROV_OK);
  ASSERT_NE(pipe.write("x", 0, 1), 0);
  EXPECT_NO_THROW(pipe.start_write_back(0, 1 << 20));
  EXPECT_EQ(pipe.close(), TROV_OK);
}

// ---------------------------------------------------------------------------
// Memory mapping
// ---------------------------------------------------------------------------

struct mapped_file_t : ::testing::Test
{
  // 200000 is not a multiple of 4096: the last page starts at 196608 and holds 3392 bytes, so
  // views can end inside a page. A failed ASSERT in SetUp keeps the test body from running.
  void SetUp() override
  {
    data_ = pattern(200000);
    path_ = dir_.file("media");
    write_bytes(path_, data_);
    ASSERT_EQ(file_.open(path_.c_str(), 0), TROV_OK);
    ASSERT_EQ(file_.size(), 200000u);
  }

  // Members are destroyed in reverse order, so file_ goes before the directory that holds its
  // file.
  temp_dir_t dir_;
  std::string path_;
  std::vector<uint8_t> data_;
  trov::file_t file_;
};

TEST_F(mapped_file_t, views_are_widened_to_pages_and_cut_at_the_end)
{
  uint64_t const g = page();
  struct row_t
  {
    uint64_t offset_;
    uint32_t size_;
  };
  // The rows cover the middle, a range in the last page, the first and the last byte, an empty
  // request at the end and an exact 4 KiB page. With 4 KiB pages the empty request still gives a
  // view, because widening its start down to 196608 leaves 3392 bytes.
  row_t const rows[] = { { 70000, 100 }, { 199000, 100 }, { 0, 1 },
                         { 199999, 1 }, { 200000, 0 }, { 4096, 4096 } };
  for(auto const& row : rows)
  {
    // mmap takes offset and size by reference and replaces them with those of the view, so it gets
    // copies and the row keeps what was asked.
    uint64_t offset = row.offset_;
    uint32_t size = row.size_;
    uint8_t* view = static_cast<uint8_t*>(file_.mmap(offset, size));
    uint64_t const start = row.offset_ / g * g;
    // The end is rounded up to a page first and then cut to the file size. Touching pages wholly
    // behind the end of a mapped file raises SIGBUS.
    uint64_t const end = std::min<uint64_t>(
      (row.offset_ + row.size_ + g - 1) / g * g, 200000);
    EXPECT_EQ(offset, start) << row.offset_;
    EXPECT_EQ(size, end - start) << row.offset_;
    // The view begins at the returned offset, so the requested bytes lie at the difference between
    // the two offsets.
    EXPECT_EQ(0, std::memcmp(view + (row.offset_ - offset),
                             data_.data() + row.offset_, row.size_));
    // The caller owns the view and must unmap it with the widened size, not with the size it asked
    // for.
    ASSERT_EQ(::munmap(view, size), 0);
  }

  if(g == 4096)
  {
    // With 4 KiB pages the numbers are fixed.
    uint64_t offset = 70000;
    uint32_t size = 100;
    void* view = file_.mmap(offset, size);
    // 70000 lies in page 17, and 17 * 4096 = 69632. The end 70100 rounds up to 73728, which makes
    // the view one page long.
    EXPECT_EQ(offset, 69632u);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(70000 - offset, 368u);
    ::munmap(view, size);

    offset = 199000;
    size = 100;
    view = file_.mmap(offset, size);
    EXPECT_EQ(offset, 196608u);
    EXPECT_EQ(size, 3392u) << "the rounded end 200704 is cut to 200000";
    ::munmap(view, size);
  }
}

TEST_F(mapped_file_t, range_past_the_end_throws_read_error)
{
  // Ends at 200050, 50 bytes behind the end. A read would be cut short there, but a mapping is
  // refused as a whole.
  uint64_t offset = 199950;
  uint32_t size = 100;
  expect_throw([&] { file_.mmap(offset, size); }, TROV_IO_READ_ERROR,
               "Error reading from file " + path_ +
                 " offset=199950 size=100 filesize=200000");
  EXPECT_EQ(offset, 199950u) << "untouched on failure";

  // An offset so large that offset + size wraps must not pass the check.
  offset = UINT64_MAX - 10;
  // The sum wraps around to 89, which a plain comparison with the file size would accept.
  size = 100;
  expect_throw_containing([&] { file_.mmap(offset, size); }, TROV_IO_READ_ERROR,
                          " filesize=200000");
}

TEST_F(mapped_file_t, empty_view_throws_instead_of_mapping_nothing)
{
  // Needs a file that ends exactly on a page boundary. Then an empty request at the end has
  // nothing to widen to, the length stays 0, and the system rejects the mapping with EINVAL,
  // number 22.
  uint64_t const g = page();
  std::string const path = dir_.file("aligned");
  write_bytes(path, pattern(static_cast<std::size_t>(2 * g)));
  trov::file_t f;
  ASSERT_EQ(f.open(path.c_str(), 0), TROV_OK);
  uint64_t offset = 2 * g;
  uint32_t size = 0;
  expect_throw_containing([&] { f.mmap(offset, size); }, TROV_500,
                          "Unable to MapViewOfFile " + path + " [" +
                            std::to_string(2 * g) + ",0> filesize=" +
                            std::to_string(2 * g) + " err=22");
}

TEST_F(mapped_file_t, map_and_read_give_the_same_bytes)
{
  // A fixed seed makes the 200 ranges the same in each run, so a failure can be repeated.
  uint32_t x = 7;
  for(int i = 0; i < 200; ++i)
  {
    x = x * 1664525u + 1013904223u;
    uint64_t const offset = x % 200000;
    x = x * 1664525u + 1013904223u;
    // Between 1 and 70000 bytes, cut so that the range stays inside the file. At offset 199999 the
    // size can only be 1.
    uint32_t const size =
      static_cast<uint32_t>(1 + x % std::min<uint64_t>(70000, 200000 - offset));

    std::vector<uint8_t> read_back(size);
    ASSERT_EQ(file_.read(read_back.data(), offset, size), size);

    uint64_t map_offset = offset;
    uint32_t map_size = size;
    uint8_t* view = static_cast<uint8_t*>(file_.mmap(map_offset, map_size));
    // The view may be larger than the request but has to enclose it at both ends, or the
    // comparison below would read outside the mapping.
    ASSERT_LE(map_offset, offset);
    ASSERT_GE(map_offset + map_size, offset + size);
    EXPECT_EQ(0, std::memcmp(view + (offset - map_offset), read_back.data(),
                             size))
      << "offset " << offset << " size " << size;
    EXPECT_EQ(0, std::memcmp(read_back.data(), data_.data() + offset, size));
    ASSERT_EQ(::munmap(view, map_size), 0);
  }
}

TEST(file_t, writable_mapping_beyond_the_end_grows_the_file)
{
  temp_dir_t dir;
  std::string const path = dir.file("grow");
  write_bytes(path, pattern(100));
  trov::file_t f;
  ASSERT_EQ(f.open(path.c_str(), trov::file_open_read_write), TROV_OK);
  ASSERT_EQ(f.size(), 100u);

  // The range ends at 50 + 10000 = 10050, far behind the 100 bytes present. A read-only file would
  // throw here; a writable one is extended to that end first.
  uint64_t offset = 50;
  uint32_t size = 10000;
  uint8_t* view = static_cast<uint8_t*>(f.mmap(offset, size));
  EXPECT_EQ(offset, 0u);
  // The start is still moved down to a page boundary, but the end is not rounded up, since
  // rounding would make the file larger than requested.
  EXPECT_EQ(size, 10050u) << "a writable view ends where asked";
  EXPECT_EQ(f.size(), 10050u);
  EXPECT_EQ(disk_size(path), 10050u);

  EXPECT_EQ(view[0], pattern(100)[0]);
  // The last byte of the view lies in the part that was added, while offset 50 lies in the old
  // part. Both must be writable and reach the file.
  view[10049] = 'Z';
  view[50] = 'A';
  ASSERT_EQ(::munmap(view, size), 0);

  char buf[1];
  // Reads through the descriptor after the unmapping, which shows that the mapping is shared with
  // the file and not a private copy.
  ASSERT_EQ(f.read(buf, 10049, 1), 1u);
  EXPECT_EQ(buf[0], 'Z');
  ASSERT_EQ(f.read(buf, 50, 1), 1u);
  EXPECT_EQ(buf[0], 'A');
}

TEST(file_t, writable_mapping_never_shrinks_what_another_writer_added)
{
  temp_dir_t dir;
  std::string const path = dir.file("shared");
  write_bytes(path, pattern(100));
  trov::file_t f;
  ASSERT_EQ(f.open(path.c_str(), trov::file_open_read_write), TROV_OK);
  // The file_t was opened at size 100 and does not take part in this change, so the size it noted
  // at open is out of date.
  ASSERT_EQ(::truncate(path.c_str(), 50000), 0); // another writer appends

  uint64_t offset = 0;
  // 200 lies beyond the 100 bytes seen at open but within the 50000 now on disk. Setting the file
  // to 200 would cut off 49800 bytes of the other writer.
  uint32_t size = 200;
  void* view = f.mmap(offset, size);
  EXPECT_EQ(size, 200u);
  EXPECT_EQ(disk_size(path), 50000u);
  ::munmap(view, size);
}

// ---------------------------------------------------------------------------
// Rename
// ---------------------------------------------------------------------------

TEST(rename_file, replaces_the_destination)
{
  temp_dir_t dir;
  std::string const src = dir.file("new.ismc");
  std::string const dst = dir.file("live.ismc");
  write_text(src, "fresh manifest");
  write_text(dst, "old");
  trov::rename_file(src, dst);
  // The source name must be gone, which tells a rename from a copy.
  EXPECT_NE(::access(src.c_str(), F_OK), 0);
  trov::file_t f;
  ASSERT_EQ(f.open(dst.c_str(), 0), TROV_OK);
  char buf[32];
  // 14 is the full length of the new text. The 3 bytes of the old destination are replaced, not
  // overwritten in place.
  ASSERT_EQ(f.read(buf, 0, sizeof buf), 14u);
  EXPECT_EQ(std::string(buf, 14), "fresh manifest");
}

TEST(rename_file, moves_across_directories)
{
  temp_dir_t dir;
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  std::string const src = dir.file("a");
  std::string const dst = dir.file("sub/b");
  write_text(src, "x");
  trov::rename_file(src, dst);
  EXPECT_EQ(disk_size(dst), 1u);
}

TEST(rename_file, failures_carry_the_system_code)
{
  temp_dir_t dir;
  std::string const src = dir.file("missing");
  std::string const dst = dir.file("dst");
  // Both paths appear in the message, since the system's error number alone does not tell which of
  // them is at fault.
  expect_throw([&] { trov::rename_file(src, dst); },
               TROV_IO_NO_SUCH_FILE_OR_DIRECTORY,
               "MoveFileEx(" + src + "," + dst +
                 ") err=2 No such file or directory");

  write_text(dir.file("file"), "x");
  // "file" is a regular file, so it cannot serve as a directory in the destination path. The
  // source exists, which leaves the destination as the cause.
  std::string const bad_dst = dir.file("file/below");
  expect_throw_containing([&] { trov::rename_file(dir.file("file"), bad_dst); },
                          TROV_IO_NOT_A_DIRECTORY,
                          "MoveFileEx(" + dir.file("file") + "," + bad_dst +
                            ") err=20");
}

// ---------------------------------------------------------------------------
// System errors
// ---------------------------------------------------------------------------

TEST(map_system_error, maps_errno_to_result_codes)
{
  struct row_t
  {
    int error_;
    trov_result code_;
  };
  // Several system errors share one result code: anything that amounts to a refused access becomes
  // permission denied, and quota and file size limits count as full storage. Numbers without a
  // code of their own give TROV_500, and so does 0, so the mapping does not turn an error path
  // into TROV_OK.
  row_t const rows[] = {
    { ENOENT, TROV_IO_NO_SUCH_FILE_OR_DIRECTORY },
    { ENOTDIR, TROV_IO_NOT_A_DIRECTORY },
    { EACCES, TROV_IO_PERMISSION_DENIED },
    { EPERM, TROV_IO_PERMISSION_DENIED },
    { EISDIR, TROV_IO_PERMISSION_DENIED },
    { EEXIST, TROV_IO_PERMISSION_DENIED },
    { ETXTBSY, TROV_IO_PERMISSION_DENIED },
    { EBADF, TROV_IO_BADF },
    { ESPIPE, TROV_IO_SPIPE },
    { EMFILE, TROV_IO_TOO_MANY_OPEN_FILES },
    { ENFILE, TROV_IO_TOO_MANY_OPEN_FILES },
    { ENOMEM, TROV_OUT_OF_MEMORY },
    { ENAMETOOLONG, TROV_IO_FILENAME_TOO_LONG },
    { ENOSPC, TROV_IO_NO_SPACE_LEFT_ON_DEVICE },
    { EDQUOT, TROV_IO_NO_SPACE_LEFT_ON_DEVICE },
    { EFBIG, TROV_IO_NO_SPACE_LEFT_ON_DEVICE },
    { EINVAL, TROV_500 }, // the invalid-parameter error
    { 87, TROV_500 },
    { EIO, TROV_500 },
    { 0, TROV_500 },
    { -1, TROV_500 },
  };
  for(auto const& row : rows)
    EXPECT_EQ(trov::map_system_error(row.error_), row.code_) << row.error_;
}

TEST(system_error_text, number_and_system_message)
{
  EXPECT_EQ(trov::system_error_text(ENOENT), "err=2 No such file or directory");
  EXPECT_EQ(trov::system_error_text(EACCES), "err=13 Permission denied");
  // Numbers without a system message give the number alone.
  EXPECT_EQ(trov::system_error_text(12345), "err=12345");
  // The C library would supply a filler such as "Unknown error -1" for these numbers, and that
  // must not show up in the text.
  EXPECT_EQ(trov::system_error_text(-1), "err=-1");
}

TEST(throw_system_error, text_space_and_system_text_with_mapped_code)
{
  // EMFILE is 24 on Linux. One call has to yield both the mapped result code and the joined text.
  expect_throw([] { trov::throw_system_error("Cannot open x", EMFILE); },
               TROV_IO_TOO_MANY_OPEN_FILES,
               "Cannot open x err=24 Too many open files");
  expect_throw([] { trov::throw_system_error("odd", 12345); }, TROV_500,
               "odd err=12345");
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

TEST(sleep_ms, sleeps_at_least_the_time_asked)
{
  // The steady clock is not affected by changes to the system time. There is no upper bound,
  // because a busy machine may wake the thread much later.
  auto const start = std::chrono::steady_clock::now();
  trov::sleep_ms(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(20));
}

TEST(aligned_free, releases_aligned_allocations)
{
  // The size has to be a multiple of the alignment for aligned_alloc, and 256 is 4 * 64.
  void* p = std::aligned_alloc(64, 256);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  trov::aligned_free(p);
  // Null must be accepted, as with free, so that callers need no check of their own.
  trov::aligned_free(nullptr);
}

} // namespace
