/*
 * Checks how a chain of buckets is built from file, data: and stdin: URLs or from a reader, and
 * how a chain is written out, either appended to a URL or put in place of a file. All tests but
 * the stream one use a fixture with its own temporary directory and a process context whose open
 * callback notes each URL before opening it, so a test can tell what was opened and under which
 * name. Files are prepared and read back with plain standard streams, apart from the code under
 * test. The list of opened URLs is global: the fixture empties it before each test, and a test
 * that counts only the opens of a write must empty it again after building its chain.
 */
#include "io/output_buckets_file.h"

#include "core/mp4_exception.h"
#include "io/process_context_life.h"
#include "support/child_process.h"
#include "support/temp_files.h"
#include "core/mp4_uri.h"
#include "io/dir_names.h"
#include "io/memory_handler_io.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "io/mp4_handler_io_open.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using trov_test::io::contents;
using trov_test::io::expect_assertion;
using trov_test::temp_dir_t;

namespace {

using trov_test::io::names_in;

std::string text_of(std::vector<uint8_t> const& bytes)
{
  return std::string(bytes.begin(), bytes.end());
}

// A file that can't be opened reads as an empty string, so comparing with "" does not prove that
// the file exists; tests of empty files also use stat() or list the directory.
std::string read_file(std::string const& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(std::string const& path, std::string const& text)
{
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the bytes
  // are in the file before the caller goes on. Earlier contents are truncated.
  std::ofstream(path, std::ios::binary) << text;
}

// Adds exactly one link per call, which lets a test decide where the link boundaries fall. Callers
// pass temporary strings that are gone by the time the chain is read.
void append_text(buckets_t* buckets, std::string const& text)
{
  buckets_insert_tail(buckets, bucket_heap_create(text.data(), text.size()));
}

// Hands out the given texts one by one, then the end; optionally fails
// instead of the end.
class text_reader_t : public bucket_stream_reader_t
{
public:
  text_reader_t(std::vector<std::string> chunks, bool fail_at_end = false)
    : chunks_(std::move(chunks)), fail_at_end_(fail_at_end)
  {
  }

  uint32_t read(uint8_t* buffer, uint32_t size) override
  {
    // The index stays at the end once it gets there, so further reads give the same answer again:
    // 0, or another exception.
    if(next_ == chunks_.size())
    {
      if(fail_at_end_)
        throw trov::exception(TROV_IO_READ_ERROR, "reader failed");
      return 0;
    }
    // A text is handed out whole, one per call, so it must fit the caller's buffer. An empty text
    // would return 0 and look like the end of the stream.
    std::string const& chunk = chunks_[next_++];
    EXPECT_LE(chunk.size(), size);
    std::memcpy(buffer, chunk.data(), chunk.size());
    return static_cast<uint32_t>(chunk.size());
  }

private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  bool fail_at_end_;
};

// The URLs the open callback was asked for, in order.
std::vector<std::string> opened;

// Notes the URL before trying to open it, so an open that fails is on the list too; the test with
// the ftp URL depends on that order.
trov_handler_io_t* recording_open(mp4_process_context_t* context,
                                  char const* url, uint32_t flags)
{
  opened.push_back(url);
  return create_handler_io(context, url, flags);
}

class buckets_file_test : public ::testing::Test
{
protected:
  buckets_file_test()
  {
    opened.clear();
    context().open_handler_callback_ = &recording_open;
  }

  mp4_process_context_t& context() { return *context_.get(); }

  // Keeps the order of logging and drops lines of other levels, so the first element is the first
  // debug message since the lines were last cleared.
  std::vector<std::string> debug_lines() const
  {
    std::vector<std::string> lines;
    for(auto const& line : context_.lines_)
    {
      if(line.level == trov::log_level_debug)
        lines.push_back(line.text);
    }
    return lines;
  }

  // Declared before the context and so destroyed after it: the directory object outlives whatever
  // the context still holds.
  temp_dir_t dir_;
  trov_test::io::context_t context_;
};

} // namespace

// ---------------------------------------------------------------------------
// Chains over resources
// ---------------------------------------------------------------------------

TEST_F(buckets_file_test, file_range_to_the_end)
{
  std::string const path = dir_.file("seg.ts");
  std::vector<uint8_t> const bytes = trov_test::io::pattern(1000);
  write_file(path, text_of(bytes));
  trov::url_t const url = trov::create_url_from_path(path);

  // UINT64_MAX as the size means "to the end of the file": 1000 bytes from offset 200 leave 800.
  trov::unique_buckets_ptr chain =
    trov::buckets_file_create(&context(), url, 200, UINT64_MAX);
  EXPECT_STREQ(chain->content_type_, "video/MP2T");
  bucket_t* const link = chain->head_->next();
  // The chain is a ring closed by its head, which carries no data. A link whose successor is the
  // head is the last one, and here also the only one.
  ASSERT_EQ(link->next(), chain->head_);
  EXPECT_EQ(link->kind(), trov::bucket_kind_file);
  EXPECT_EQ(link->size(), 800u);
  EXPECT_EQ(contents(chain.get()),
            std::vector<uint8_t>(bytes.begin() + 200, bytes.end()));
}

TEST_F(buckets_file_test, file_range_with_size_reads_nothing)
{
  std::string const path = dir_.file("a.mp4");
  write_file(path, text_of(trov_test::io::pattern(1000)));
  trov::url_t const url = trov::create_url_from_path(path);

  // With an explicit size the length of the chain is known without asking the file, so creation
  // has no reason to read.
  trov::unique_buckets_ptr chain =
    trov::buckets_file_create(&context(), url, 0, 100);
  EXPECT_STREQ(chain->content_type_, "video/mp4");
  EXPECT_EQ(buckets_size(chain.get()), 100u);
  // The cache gives back the handler that the chain uses for this URL. The reference is kept, so
  // the counter below also shows the read made for the second chain.
  trov_handler_io_t& handler = context().handler_io_cache_->get_handler_io(url);
  EXPECT_EQ(handler.total_reads_, 0u);
  EXPECT_TRUE(handler.cached_ranges_.empty());

  // Running to the end reads ahead once to learn the size.
  trov::unique_buckets_ptr rest =
    trov::buckets_file_create(&context(), url, 100, UINT64_MAX);
  EXPECT_EQ(buckets_size(rest.get()), 900u);
  EXPECT_EQ(handler.total_reads_, 1u);
}

TEST_F(buckets_file_test, ranges_without_bytes_give_empty_chains)
{
  std::string const empty = dir_.file("empty.vtt");
  write_file(empty, "");
  trov::unique_buckets_ptr chain = trov::buckets_file_create(
    &context(), trov::create_url_from_path(empty), 0, UINT64_MAX);
  // An empty chain still gets the content type that goes with the file's name.
  EXPECT_TRUE(buckets_empty(chain.get()));
  EXPECT_STREQ(chain->content_type_, "text/vtt");

  std::string const small = dir_.file("small.mp4");
  write_file(small, "12345");
  // Offset 5 is exactly the end of the five bytes and offset 9 lies past it; both give an empty
  // chain and not an error.
  chain = trov::buckets_file_create(&context(),
                                    trov::create_url_from_path(small), 5,
                                    UINT64_MAX);
  EXPECT_TRUE(buckets_empty(chain.get()));
  chain = trov::buckets_file_create(&context(),
                                    trov::create_url_from_path(small), 9,
                                    UINT64_MAX);
  EXPECT_TRUE(buckets_empty(chain.get()));
}

TEST_F(buckets_file_test, missing_file_fails_with_its_code)
{
  // The failure comes when the chain is created, not when it is first read, and the message must
  // name the file.
  trov_test::io::expect_failure(
    [&] {
      trov::buckets_file_create(
        &context(), trov::create_url_from_path(dir_.file("none.mp4")), 0,
        UINT64_MAX);
    },
    TROV_IO_NO_SUCH_FILE_OR_DIRECTORY, { "none.mp4" });
}

TEST_F(buckets_file_test, data_urls)
{
  trov::unique_buckets_ptr chain = trov::buckets_file_create(
    &context(), trov::url_t("data:;base64,aGVsbG8="), 0, UINT64_MAX);
  // The URL is decoded at creation: the eight base64 characters become the five bytes of "hello"
  // in a heap link.
  EXPECT_EQ(buckets_size(chain.get()), 5u);
  EXPECT_EQ(chain->head_->next()->kind(), trov::bucket_kind_heap);
  EXPECT_EQ(text_of(contents(chain.get())), "hello");

  chain = trov::buckets_file_create(&context(), trov::url_t("data:,"), 0,
                                    UINT64_MAX);
  // Only the size is checked, so the chain may hold no link or a link of no bytes.
  EXPECT_EQ(buckets_size(chain.get()), 0u);

  // A data URL can only be taken whole. Each pair breaks one half of the condition: offset 1 to
  // the end, then offset 0 with a size of 3.
  for(std::pair<uint64_t, uint64_t> range :
      { std::make_pair(uint64_t(1), UINT64_MAX),
        std::make_pair(uint64_t(0), uint64_t(3)) })
  {
    expect_assertion(
      [&] {
        trov::buckets_file_create(&context(), trov::url_t("data:,hello"),
                                  range.first, range.second);
      },
      "offset == 0 && size == UINT64_MAX", "trov::buckets_file_create");
  }
  trov_test::io::expect_failure(
    [&] {
      trov::buckets_file_create(&context(), trov::url_t("data:text,x"), 0,
                                UINT64_MAX);
    },
    TROV_400, { "'/' expected in data URL" });
}

TEST_F(buckets_file_test, creation_is_logged_at_debug)
{
  std::string const path = dir_.file("a.mp4");
  write_file(path, "0123456789");
  trov::url_t const url = trov::create_url_from_path(path);
  context().log_level_ = trov::log_level_debug;
  // Cleared after the setup, so that the first line examined below comes from the data URL call.
  context_.lines_.clear();
  trov::buckets_file_create(&context(), trov::url_t("data:,secret"), 0,
                            UINT64_MAX);
  trov::buckets_file_create(&context(), url, 2, 3);
  trov::buckets_file_create(&context(), url, 0, UINT64_MAX);

  std::vector<std::string> const lines = debug_lines();
  // The log names only the kind of URL; the payload after the comma must not show up in this line.
  EXPECT_EQ(lines.front(), "buckets_file_create(data)");
  // Searched for and not expected at a fixed place, since opening the file may log lines of its
  // own. A bounded range is logged with offset and size, a range to the end with the URL alone.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "buckets_file_create(" + url.to_string() + ",2,3)"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "buckets_file_create(" + url.to_string() + ")"),
            lines.end());
}

TEST(buckets_stream, stream_and_stdin_chains)
{
  trov::unique_buckets_ptr chain = trov::buckets_stream_create(
    std::make_unique<text_reader_t>(std::vector<std::string>{ "ab", "cde", "f" }));
  EXPECT_EQ(buckets_size(chain.get()), UINT64_MAX);
  EXPECT_EQ(chain->head_->next()->kind(), trov::bucket_kind_strm);
  // A stream has no known size until it is read. Establishing the size reads 2 + 3 + 1 bytes and
  // must keep them, as the next line still gets them all.
  EXPECT_EQ(buckets_establish_size(chain.get()), 6u);
  EXPECT_EQ(text_of(contents(chain.get())), "abcdef");

  // Standard input, in a child whose standard input is a pipe.
  int const status = trov_test::run_in_child([] {
    int fds[2];
    if(::pipe(fds) != 0)
      return 1;
    // More than a pipe holds by default on Linux, so one process that wrote everything before
    // reading would block; hence the second process.
    std::string const input(100000, 'x');
    // The writer leaves through _exit(), so it runs none of the test program's cleanup. The
    // reading side must close its own copy of the write end, or it would never see the end of the
    // input.
    if(::fork() == 0)
    {
      ::close(fds[0]);
      std::size_t done = 0;
      while(done < input.size())
      {
        // A write to a pipe may take only part of the bytes, so the loop goes on from what was
        // accepted.
        ssize_t const n = ::write(fds[1], input.data() + done, input.size() - done);
        if(n <= 0)
          ::_exit(1);
        done += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    ::dup2(fds[0], 0);
    ::close(fds[0]);

    // A stdin: URL is read whole at once into one link.
    trov::unique_buckets_ptr in = trov::buckets_file_create(
      nullptr, trov::url_t("stdin:"), 0, UINT64_MAX);
    // The exit code tells which step failed: 1 for the pipe, 2 for a wrong size or more than one
    // link, 3 for wrong bytes.
    if(buckets_size(in.get()) != input.size() ||
       in->head_->next()->next() != in->head_)
      return 2;
    return text_of(contents(in.get())) == input ? 0 : 3;
  });
  EXPECT_EQ(status, 0);

  trov::unique_buckets_ptr lazy = trov::buckets_stdin_create();
  // Unlike the stdin: URL, this chain holds an unread stream link. Only its kind is checked,
  // because reading it would consume the test program's own standard input.
  EXPECT_EQ(lazy->head_->next()->kind(), trov::bucket_kind_strm);
}

// ---------------------------------------------------------------------------
// Writing chains
// ---------------------------------------------------------------------------

TEST_F(buckets_file_test, write_url_appends_every_link_in_order)
{
  std::string const path = dir_.file("log.txt");
  write_file(path, "old|");
  std::string const other = dir_.file("other.bin");
  write_file(other, "0123456789");

  trov::unique_buckets_ptr chain = trov::buckets_create();
  append_text(chain.get(), "heap|");
  append_text(chain.get(), ""); // no bytes: dropped
  trov::unique_buckets_ptr range = trov::buckets_file_create(
    &context(), trov::create_url_from_path(other), 2, 3);
  // Takes all 3 bytes of the range, "234" from offset 2, and puts them before the target's head,
  // which in a ring is the tail.
  buckets_move(range->head_, 3, chain->head_);
  buckets_insert_tail(chain.get(),
                      bucket_t::stream_create(std::make_unique<text_reader_t>(
                        std::vector<std::string>{ "|s1", "|s2" })));

  opened.clear(); // the cache opened other.bin
  trov::buckets_write_url(&context(), chain.get(),
                          trov::create_url_from_path(path));
  EXPECT_TRUE(buckets_empty(chain.get()));
  EXPECT_EQ(read_file(path), "old|heap|234|s1|s2");
  // The whole chain goes through a single open of the target, whatever the number and kind of its
  // links.
  EXPECT_EQ(opened, std::vector<std::string>{ "file://" + path });
}

TEST_F(buckets_file_test, write_url_of_empty_chain_opens_nothing)
{
  trov::unique_buckets_ptr chain = trov::buckets_create();
  // Opening this path would fail, so the call returning normally also shows that no open was
  // tried.
  trov::buckets_write_url(&context(), chain.get(),
                          trov::url_t("file:///nonexistent/dir/x"));
  EXPECT_TRUE(opened.empty());
}

TEST_F(buckets_file_test, write_file_replaces_the_target)
{
  std::string const target = dir_.file("a.ismc");
  // Longer than the 13 new bytes, so that overwriting in place without truncating would leave a
  // visible rest.
  write_file(target, "previous content that is longer");

  trov::unique_buckets_ptr chain = trov::buckets_create();
  for(char const* text : { "one,", "two,", "three" })
    append_text(chain.get(), text);
  trov::url_t const url("file://" + target);
  trov::buckets_write_file(&context(), chain.get(), url);

  EXPECT_TRUE(buckets_empty(chain.get()));
  EXPECT_EQ(read_file(target), "one,two,three");
  // Nothing is left beside it.
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{ "a.ismc" });

  // The bytes went through a new file beside the target, named after it.
  ASSERT_EQ(opened.size(), 1u);
  std::string const prefix = "file://" + target + ".kvx.";
  // Asserted, because taking the suffix below throws if the name is shorter than the prefix.
  ASSERT_EQ(opened[0].compare(0, prefix.size(), prefix), 0) << opened[0];
  // The writer's pid, then random hex digits.
  std::string const own = std::to_string(::getpid()) + ".";
  std::string const suffix = opened[0].substr(prefix.size());
  ASSERT_EQ(suffix.compare(0, own.size(), own), 0) << suffix;
  std::string const digits = suffix.substr(own.size());
  EXPECT_EQ(digits.size(), 16u);
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos);

  // A second write takes another name.
  append_text(chain.get(), "again");
  // The first write emptied the chain, so the same object can be filled and written again.
  trov::buckets_write_file(&context(), chain.get(), url);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[1], opened[0]);
  EXPECT_EQ(read_file(target), "again");
}

TEST_F(buckets_file_test, write_file_of_empty_chain_makes_an_empty_file)
{
  std::string const target = dir_.file("b.mpd");
  write_file(target, "old");
  trov::unique_buckets_ptr chain = trov::buckets_create();
  // Unlike a write to a URL, which does nothing for an empty chain, replacing a file must still
  // happen: the old contents have to go.
  trov::buckets_write_file(&context(), chain.get(),
                           trov::url_t("file://" + target));
  struct stat status;
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);

  std::string const fresh = dir_.file("new.mpd");
  trov::buckets_write_file(&context(), chain.get(),
                           trov::url_t("file://" + fresh));
  EXPECT_EQ(read_file(fresh), "");
  // The listing proves that new.mpd was really created and that neither write left a temporary
  // file.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{ "b.mpd", "new.mpd" }));
}

TEST_F(buckets_file_test, plain_absolute_path_is_replaced_not_appended)
{
  std::string const target = dir_.file("c.m3u8");
  write_file(target, "old playlist");
  trov::unique_buckets_ptr chain = trov::buckets_create();
  append_text(chain.get(), "#EXTM3U\n");
  // A path without a scheme also counts as a local file and is replaced in the same way.
  trov::buckets_write_file(&context(), chain.get(), trov::url_t(target));
  EXPECT_EQ(read_file(target), "#EXTM3U\n");
}

TEST_F(buckets_file_test, failed_write_leaves_target_and_no_temporary_file)
{
  std::string const target = dir_.file("d.ismc");
  write_file(target, "keep me");

  trov::unique_buckets_ptr chain = trov::buckets_create();
  append_text(chain.get(), "first");
  // The stream delivers "chunk" and then throws, so the failure strikes in the middle of the
  // chain, with bytes already taken from it.
  buckets_insert_tail(chain.get(),
                      bucket_t::stream_create(std::make_unique<text_reader_t>(
                        std::vector<std::string>{ "chunk" }, true)));
  append_text(chain.get(), "last");

  trov_test::io::expect_failure(
    [&] {
      trov::buckets_write_file(&context(), chain.get(),
                               trov::url_t("file://" + target));
    },
    TROV_IO_READ_ERROR, { "reader failed" });
  // The target changes only once the new file is complete, so an error before that leaves it as it
  // was.
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{ "d.ismc" });
  // What was written is gone from the chain; the rest remains.
  EXPECT_FALSE(buckets_empty(chain.get()));
  // The last link is still "last", 4 bytes: links behind the failing one are not consumed.
  EXPECT_EQ(chain->head_->prev()->size(), 4u);
}

TEST_F(buckets_file_test, a_full_disk_is_the_servers_condition)
{
  trov::unique_buckets_ptr chain = trov::buckets_create();
  append_text(chain.get(), "fragment");
  trov_test::io::expect_failure(
    [&] {
      // On Linux this device opens normally and fails each write with ENOSPC. It is written in
      // place, since a replacement would go to a new file beside it.
      trov::buckets_write_url(&context(), chain.get(),
                              trov::url_t("file:///dev/full"));
    },
    TROV_IO_NO_SPACE_LEFT_ON_DEVICE, { "No space left on device" });
  EXPECT_EQ(trov_result_to_http_status(TROV_IO_NO_SPACE_LEFT_ON_DEVICE), 507u);
}

TEST_F(buckets_file_test, a_replacement_that_does_not_fit_keeps_the_target)
{
  // The file size limit fills the "disk" part-way through the new file.
  std::string const target = dir_.file("f.isml");
  write_file(target, "keep me");
  // Runs in a child because the size limit and the signal setting hold for the whole process, and
  // a lowered hard limit can't normally be raised again.
  int const rc = trov_test::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // The signal is ignored first, as it would otherwise kill the child. The limit lets 100 of the
    // 300 bytes through; the next write fails with EFBIG, which must be reported as a lack of
    // space.
    rlimit const lim = { 100, 100 };
    if(::setrlimit(RLIMIT_FSIZE, &lim) != 0)
      return 10;
    trov::unique_buckets_ptr chain = trov::buckets_create();
    append_text(chain.get(), std::string(300, 'x'));
    try
    {
      trov::buckets_write_file(&context(), chain.get(),
                               trov::url_t("file://" + target));
      return 11;
    }
    catch(trov::exception const& e)
    {
      // Exit codes tell the outcomes apart: 10 when the limit can't be set, 11 when the write
      // succeeds after all, 12 for another error code.
      return e.get_result() == TROV_IO_NO_SPACE_LEFT_ON_DEVICE ? 0 : 12;
    }
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{ "f.isml" });
}

TEST_F(buckets_file_test, write_file_follows_no_planted_link)
{
  // A link planted under the old fixed name must not redirect the write.
  std::string const victim = dir_.file("victim");
  write_file(victim, "untouched");
  std::string const target = dir_.file("e.ismc");
  // The link stands at "e.ismc.kvx", which is only the beginning of the name the write uses; that
  // name goes on with the pid and random digits.
  ASSERT_EQ(::symlink(victim.c_str(), (target + ".kvx").c_str()), 0);

  trov::unique_buckets_ptr chain = trov::buckets_create();
  append_text(chain.get(), "new");
  trov::buckets_write_file(&context(), chain.get(),
                           trov::url_t("file://" + target));
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_EQ(read_file(target), "new");
}

TEST_F(buckets_file_test, write_file_to_a_missing_directory_fails_cleanly)
{
  trov::unique_buckets_ptr chain = trov::buckets_create();
  append_text(chain.get(), "x");
  trov_test::io::expect_failure(
    [&] {
      trov::buckets_write_file(&context(), chain.get(),
                               trov::url_t("file://" + dir_.file("no/f.mp4")));
    },
    TROV_IO_NO_SUCH_FILE_OR_DIRECTORY, { "Can't create temporary file" });
  // Creating the temporary file fails before any link is consumed or the open callback is called,
  // so the chain is still whole and could be written elsewhere.
  EXPECT_FALSE(buckets_empty(chain.get()));
  EXPECT_TRUE(opened.empty());
}

TEST_F(buckets_file_test, write_file_of_other_urls_writes_in_place)
{
  // A URL that names no local file goes straight to the open callback.
  trov::unique_buckets_ptr chain = trov::buckets_create();
  append_text(chain.get(), "x");
  trov_test::io::expect_failure(
    [&] {
      trov::buckets_write_file(&context(), chain.get(),
                               trov::url_t("ftp://h/out.mp4"));
    },
    TROV_400, { "unsupported URL scheme 'ftp'" });
  // The URL is noted exactly as given, without the ".kvx." suffix: no temporary name is made for a
  // target that can't be replaced by renaming a local file.
  EXPECT_EQ(opened, std::vector<std::string>{ "ftp://h/out.mp4" });
}
