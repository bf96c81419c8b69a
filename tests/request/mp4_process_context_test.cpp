/*
 * Exercises a request context from construction to release: its defaults, log splitting and
 * formatting, standard error capture, generator text, content keys and the storing of a caught
 * exception. Tests build the context in a context_holder, whose destructor runs the exit function.
 * Many then install record_log with a vector as its data and compare the collected records, while
 * tests of the real standard error output swap the descriptor through stderr_capture. Exit can
 * itself log, so a vector that receives such lines has to outlive the context.
 */
#include "io/process_context_life.h"

#include "core/mp4_aes.h"
#include "core/mp4_options.h"
#include "support/temp_files.h"
#include "core/mp4_time.h"
#include "core/mp4_version.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "io/mp4_handler_io_open.h"
#include "io/output_buckets.h"
#include "request/process_start_up.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A context in its own memory, released at the end of the test.
struct context_holder
{
  // Init builds the context inside the holder's own bytes and returns it, so the reference points
  // into this very object. A holder must not be copied: the copy's reference would still name the
  // first one's context, and exit would run on that one twice.
  explicit context_holder(mp4_global_context_t const* global = nullptr)
    : context(*mp4_process_context_init(&memory, global))
  {
  }
  // This also runs when a test has already called exit itself, so it relies on a second exit being
  // harmless.
  ~context_holder() { mp4_process_context_exit(&context); }

  // A plain byte array only guarantees an alignment of 1, so the context's own alignment has to be
  // asked for before one can be constructed here.
  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context;
};

struct log_record
{
  int level;
  std::string text;
};

// Has the signature of the log callback. The data pointer must be the address of a vector of
// log_record, as set in log_error_data_; the text is copied into a string, so a record stays valid
// after the caller's buffer is gone.
void record_log(void* data, int level, char const* text)
{
  static_cast<std::vector<log_record>*>(data)->push_back({ level, text });
}

// Redirects the standard error descriptor into a pipe while it lives.
class stderr_capture
{
public:
  // Descriptor 2 is duplicated before it is replaced, or there would be nothing to restore.
  // Closing the pipe's original write end leaves descriptor 2 as the only writer in this process.
  // Nothing reads the pipe until finish, so the output must fit in the pipe's buffer, or the
  // writing code blocks.
  stderr_capture()
  {
    EXPECT_EQ(::pipe(pipe_), 0);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(pipe_[1], STDERR_FILENO);
    ::close(pipe_[1]);
  }

  ~stderr_capture() { restore(); }

  // Restores standard error and returns everything written meanwhile.
  std::string finish()
  {
    // Restoring first closes the last write end. Only then does read return 0 once the pipe is
    // drained; with a writer still open the loop below would wait forever.
    restore();
    std::string text;
    char buffer[4096];
    ssize_t n;
    while((n = ::read(pipe_[0], buffer, sizeof(buffer))) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

private:
  void restore()
  {
    // The destructor calls this again after finish, so a saved_ of -1 marks the work as done and
    // makes the second call do nothing.
    if(saved_ < 0)
      return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  int pipe_[2] = { -1, -1 };
  int saved_ = -1;
};

trov::uint128_t hex128(char const* text)
{
  return trov::uint128_t::uint128_t_from_hex(text, text + std::strlen(text));
}

// Turns each pair of hex digits into one byte, so "6bc1" gives 0x6b and 0xc1. The digit count must
// be even: with an odd count the step of 2 would jump over the terminating zero.
std::vector<uint8_t> hex_bytes(char const* text)
{
  std::vector<uint8_t> bytes;
  for(std::size_t i = 0; text[i] != '\0'; i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(text + i, 2), nullptr, 16)));
  return bytes;
}

// NIST SP 800-38A F.5.1 (CTR-AES128.Encrypt), first block.
char const nist_key[] = "2b7e151628aed2a6abf7158809cf4f3c";
char const nist_counter[] = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
char const nist_plain[] = "6bc1bee22e409f96e93d7e117393172a";
char const nist_cipher[] = "874d6191b620e3261bef6864990db6ce";

// The test that installs this lookup needs only an address that differs from lookup_encrypt_key;
// it does not ask it for a key.
std::unique_ptr<trov_aes_encoder> foreign_encrypt_lookup(
  trov::cpix::content_keys_t const*, uint32_t, trov::uint128_t const&)
{
  return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and release
// ---------------------------------------------------------------------------

TEST(mp4_process_context, init_installs_the_defaults)
{
  // Read before the context is built, so that start_time_ can be checked to lie between this
  // reading and a second one taken afterwards.
  uint64_t const before = trov::get_current_time_us();
  context_holder holder;
  mp4_process_context_t& context = holder.context;

  EXPECT_EQ(context.global_context, nullptr);
  EXPECT_EQ(context.filename_, nullptr);
  EXPECT_EQ(context.log_level_, 0);
  EXPECT_EQ(context.result_, TROV_OK);
  EXPECT_STREQ(context.result_text_, "");
  // An assertion that stops the test, since the next two lines dereference the pointer. The same
  // holds for buckets_ further down.
  ASSERT_NE(context.options_, nullptr);
  EXPECT_EQ(context.options_->begin, mp4_options_time_unset);
  EXPECT_TRUE(context.options_->version_tag);
  EXPECT_EQ(context.decrypt_key_callback_, &lookup_decrypt_key);
  EXPECT_EQ(context.encrypt_key_callback_, &lookup_encrypt_key);
  EXPECT_EQ(context.decrypt_keys_, nullptr);
  EXPECT_EQ(context.encrypt_keys_, nullptr);
  EXPECT_EQ(context.download_callback_, nullptr);
  EXPECT_EQ(context.log_error_callback_, &trov::stderr_log_callback);
  EXPECT_EQ(context.log_error_data_, &context);
  EXPECT_STREQ(context.progress_bar_, "");
  // A progress callback is installed only when standard error is a terminal. The expected value is
  // worked out at run time, so the test holds both in a console and with redirected output.
  EXPECT_EQ(context.progress_callback_ != nullptr, ::isatty(STDERR_FILENO) == 1);
  EXPECT_EQ(context.cerr_capture_, nullptr);
  EXPECT_EQ(context.s3_secret_key_, nullptr);
  EXPECT_EQ(context.is_post_, 0);
  EXPECT_EQ(context.open_handler_callback_, &create_handler_io);
  ASSERT_NE(context.buckets_, nullptr);
  EXPECT_STREQ(context.buckets_->content_type_, "video/mp4");
  EXPECT_TRUE(buckets_empty(context.buckets_));
  EXPECT_NE(context.handler_io_cache_, nullptr);
  EXPECT_GE(context.start_time_, before);
  EXPECT_LE(context.start_time_, trov::get_current_time_us());

  // The default variable lookup knows nothing.
  char const* value = "untouched";
  // The lookup returns length 0 and also writes the out parameter. Starting from "untouched" shows
  // that the empty string really comes from the call.
  EXPECT_EQ(context.get_variable_callback_(nullptr, "HTTP_HOST", &value), 0u);
  EXPECT_STREQ(value, "");
}

TEST(mp4_process_context, init_zeroes_reused_memory_and_exit_twice_is_harmless)
{
  alignas(mp4_process_context_t) unsigned char memory[sizeof(mp4_process_context_t)];
  // Filling the memory with a nonzero pattern makes a pointer field that init fails to set show up
  // as non-null instead of passing by luck.
  std::memset(memory, 0xA5, sizeof(memory));
  mp4_process_context_t* context = mp4_process_context_init(memory, nullptr);
  EXPECT_EQ(context->filename_, nullptr);
  EXPECT_NE(context->handler_io_cache_, nullptr);
  EXPECT_NE(context->buckets_, nullptr);
  EXPECT_EQ(context->transcode_proxy_pass_, nullptr);
  // Gives exit a key list to release as well. Exit then leaves the released pointers null, and the
  // second call at the end runs on that state.
  context->set_decrypt_keys({ { hex128(nist_key), hex128(nist_key) } });
  mp4_process_context_exit(context);
  EXPECT_EQ(context->options_, nullptr);
  EXPECT_EQ(context->decrypt_keys_, nullptr);
  EXPECT_EQ(context->handler_io_cache_, nullptr);
  EXPECT_EQ(context->buckets_, nullptr);
  mp4_process_context_exit(context);
}

namespace {

// What a handler saw of its context when it was destroyed.
struct teardown_record
{
  int handlers_destroyed = 0;
  bool buckets_alive = false;
  bool options_alive = false;
};

// The record that handler destructors write to. It must be set before the first observing handler
// is destroyed and stay valid until the last one is gone.
teardown_record* teardown = nullptr;

class observing_handler_t : public trov_handler_io_t
{
public:
  observing_handler_t(mp4_process_context_t* context, char const* url)
    : trov_handler_io_t(context, trov::url_t(url), trov::io_mode_read)
  {
  }

  ~observing_handler_t() override
  {
    // The counter adds up over all handlers, but the two flags are overwritten each time, so after
    // exit they hold what the last destroyed handler saw. That is the strictest moment for the
    // order of release.
    ++teardown->handlers_destroyed;
    teardown->buckets_alive = context_->buckets_ != nullptr;
    teardown->options_alive = context_->options_ != nullptr;
  }

  void flush(trov::io_buf_ptr& buf) override { buf.reset(); }

  trov::io_cached_ranges_t create_io_cached_ranges(
    trov::io_ranges_t const&) override
  {
    return {};
  }
};

trov_handler_io_t* observing_open(mp4_process_context_t* context,
                                  char const* url, uint32_t)
{
  // The caller gets a bare pointer and has to delete the handler; the destruction count in the
  // test below shows that the context's exit brings this about.
  return new observing_handler_t(context, url);
}

} // namespace

TEST(mp4_process_context, exit_destroys_the_handlers_first_and_the_buckets_last)
{
  teardown_record record;
  teardown = &record;
  {
    // The inner block ends the holder, and with it the context, before the record is read. The two
    // different URLs make the cache open two handlers, hence the expected count of 2.
    context_holder holder;
    holder.context.open_handler_callback_ = &observing_open;
    holder.context.handler_io_cache_->get_handler_io(trov::url_t("file:///m/a.mp4"));
    holder.context.handler_io_cache_->get_handler_io(trov::url_t("file:///m/b.mp4"));
  }
  EXPECT_EQ(record.handlers_destroyed, 2);
  EXPECT_TRUE(record.buckets_alive);
  EXPECT_TRUE(record.options_alive);
  teardown = nullptr;
}

TEST(mp4_process_context, cache_opens_files_through_the_default_factory)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("a.mp4");
  std::ofstream(path, std::ios::binary) << "0123456789";

  std::vector<log_record> log; // outlives the context that logs into it
  context_holder holder;
  mp4_process_context_t& context = holder.context;
  context.log_error_callback_ = &record_log;
  context.log_error_data_ = &log;
  context.log_level_ = trov::log_level_debug;

  trov::url_t const url = trov::create_url_from_path(path);
  trov_handler_io_t& handler = context.handler_io_cache_->get_handler_io(url);
  // A second request for the same URL has to give the same object, not merely an equal one, so
  // addresses are compared.
  EXPECT_EQ(&context.handler_io_cache_->get_handler_io(url), &handler);
  // Stops the test before the first three records are indexed. More records may follow, so the
  // count is only a lower bound.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].text, "get_handler_io: " + url.to_string() + " [not cached]");
  EXPECT_EQ(log[1].text, "create_handler_io_file_posix(" + url.to_string() + ")");
  EXPECT_EQ(log[2].text, "get_handler_io: " + url.to_string() + " [cached]");

  // A response link over the file, read before the context ends: the view
  // outlives the handler, which the cache destroys before the chain.
  buckets_insert_tail(context.buckets_, bucket_t::file_create(&handler, 2, 5));
  EXPECT_EQ(buckets_size(context.buckets_), 5u);
  uint8_t const* data = trov::buckets_flatten(context.buckets_);
  // Offset 2 and length 5 of "0123456789" select bytes 2 to 6, which are "23456".
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(data), 5), "23456");
}

// ---------------------------------------------------------------------------
// Logging
// ---------------------------------------------------------------------------

TEST(mp4_process_context, fresh_context_writes_only_errors_to_stderr)
{
  context_holder holder;
  mp4_process_context_t& context = holder.context;
  // With an empty bar no blanking or redrawing sequences are written, which the exact length check
  // below depends on.
  context.progress_bar_[0] = '\0';

  stderr_capture capture;
  context.log_trace("t");
  context.log_debug("d");
  context.log_info("i");
  context.log(trov::log_level_notice, "n");
  context.log_warning("w");
  context.log_error("broken input");
  std::string const text = capture.finish();

  // E, whole seconds, a point and three digits, a space, the text.
  ASSERT_EQ(text.size(), std::strlen("E0.000 broken input\n")) << text;
  // The three digits at positions 3 to 5 vary with timing and are left out of the comparison. The
  // length check needs a single digit of seconds, so it holds for a context less than ten seconds
  // old.
  EXPECT_EQ(text.substr(0, 3), "E0.");
  EXPECT_EQ(text.substr(6), " broken input\n");
}

TEST(mp4_process_context, log_splits_at_line_feeds)
{
  struct case_t
  {
    char const* text;
    std::vector<std::string> lines;
  };
  // Empty pieces give no record, a closing line feed is optional, and a carriage return stays in
  // the text. Thus "\nx\r\n" splits into an empty piece, "x\r" and another empty piece, and only
  // the middle one is logged.
  std::vector<case_t> const cases = {
    { "a\n\nb\n", { "a", "b" } },
    { "a\nb", { "a", "b" } },
    { "\n\n", {} },
    { "", {} },
    { "one line", { "one line" } },
    { "\nx\r\n", { "x\r" } },
  };

  context_holder holder;
  mp4_process_context_t& context = holder.context;
  std::vector<log_record> records;
  context.log_error_callback_ = &record_log;
  context.log_error_data_ = &records;

  for(case_t const& c : cases)
  {
    records.clear();
    context.log(trov::log_level_warning, c.text);
    // Stops on a wrong count, because the loop below indexes both lists with the same position.
    ASSERT_EQ(records.size(), c.lines.size()) << c.text;
    for(std::size_t i = 0; i != c.lines.size(); ++i)
    {
      EXPECT_EQ(records[i].text, c.lines[i]);
      EXPECT_EQ(records[i].level, trov::log_level_warning);
    }
  }

  // A null text and a missing callback log nothing and do not fail.
  records.clear();
  context.log(0, static_cast<char const*>(nullptr));
  EXPECT_TRUE(records.empty());
  context.log_error_callback_ = nullptr;
  context.log_error("nobody listens");
}

TEST(mp4_process_context, fixed_level_forms_and_no_level_test)
{
  context_holder holder;
  mp4_process_context_t& context = holder.context;
  std::vector<log_record> records;
  context.log_error_callback_ = &record_log;
  context.log_error_data_ = &records;
  context.log_level_ = 0; // the log functions leave filtering to the callback

  context.log_error("e");
  context.log_warning(std::string("w"));
  context.log_info("i");
  context.log_debug(std::string("d\nd2"));
  context.log_trace("t");

  std::vector<std::pair<int, std::string>> got;
  for(log_record const& r : records)
    got.emplace_back(r.level, r.text);
  // The text "d\nd2" gives two records, both at level 4. Level 2 is absent because no call above
  // logs at notice.
  std::vector<std::pair<int, std::string>> const expected = {
    { 0, "e" }, { 1, "w" }, { 3, "i" }, { 4, "d" }, { 4, "d2" }, { 5, "t" }
  };
  EXPECT_EQ(got, expected);
}

TEST(stderr_log_writer, elapsed_time_and_level_letters)
{
  struct case_t
  {
    int level;
    uint64_t elapsed_us;
    char const* expected;
  };
  // Microseconds are cut down to milliseconds, not rounded: 999 gives 0.000 and 61000999 gives
  // 61.000. Seconds are not carried into minutes, so 3723456789 gives 3723.456. Levels outside 0
  // to 5, here 6 and -1, get the letter E.
  case_t const cases[] = {
    { 0, 1234567, "E1.234 x\n" },
    { 1, 5000, "W0.005 x\n" },
    { 2, 0, "N0.000 x\n" },
    { 3, 999, "I0.000 x\n" },
    { 4, 61000999, "D61.000 x\n" },
    { 5, 3723456789, "T3723.456 x\n" },
    { 6, 1000, "E0.001 x\n" },
    { -1, 1000, "E0.001 x\n" },
  };
  for(case_t const& c : cases)
  {
    EXPECT_EQ(trov::format_stderr_log_line(c.level, c.elapsed_us, "x", ""),
              c.expected);
  }
}

TEST(stderr_log_writer, blanks_and_redraws_a_shown_progress_bar)
{
  // The bar is ten characters long, so it is overwritten with ten spaces between two carriage
  // returns. The log line follows, ending in a line feed, and the bar is drawn again without one
  // so that it stays the current line.
  std::string const piece =
    trov::format_stderr_log_line(3, 1234567, "hello", "0123456789");
  EXPECT_EQ(piece, "\r          \rI1.234 hello\n0123456789");
}

TEST(stderr_log_writer, writes_one_piece_with_the_progress_bar)
{
  context_holder holder;
  mp4_process_context_t& context = holder.context;
  context.log_level_ = trov::log_level_info;
  std::strcpy(context.progress_bar_, "0123456789");
  // Moving the start back makes the log show about 1.234 seconds. The checks below compare only
  // "I1.2", which leaves some 65 milliseconds for the calls before the tenths digit would change
  // to 3.
  context.start_time_ = trov::get_current_time_us() - 1234567;

  stderr_capture capture;
  context.log_info("first\nsecond");
  // Debug lies above the info level set here, so this line must add nothing to the output; the
  // exact size check would catch it.
  context.log_debug("hidden");
  std::string const text = capture.finish();

  // Blanking takes 12 characters, "I1.234 first\n" takes 13 and the bar 10, which makes 35 for the
  // first line. The word "second" is one letter longer than "first", so the total is 2 * 35 + 1 =
  // 71.
  std::string const blank = "\r          \r";
  std::string const bar = "0123456789";
  // Two lines, each with the bar blanked before and redrawn after.
  ASSERT_EQ(text.size(), 2 * (blank.size() + std::strlen("I1.234 first\n") + bar.size()) + 1)
    << text;
  EXPECT_EQ(text.substr(0, blank.size() + 4), blank + "I1.2");
  EXPECT_NE(text.find(" first\n" + bar + blank + "I1.2"), std::string::npos);
  // The 8 is the length of " second\n". Nothing may follow the redrawn bar.
  EXPECT_EQ(text.substr(text.size() - 8 - bar.size()), " second\n" + bar);
}

TEST(stderr_progress_writer, shows_and_ends_the_progress_line)
{
  context_holder holder;
  mp4_process_context_t& context = holder.context;

  stderr_capture capture;
  // With false the text is kept in progress_bar_ and no line feed is written, so log lines can
  // blank and redraw it. With true the line is ended with a line feed and the stored bar is
  // emptied, so later log lines leave it alone.
  trov::stderr_progress_callback(&context, " 25%[==>  ]", false);
  EXPECT_STREQ(context.progress_bar_, " 25%[==>  ]");
  trov::stderr_progress_callback(&context, "100%[====>]", true);
  EXPECT_STREQ(context.progress_bar_, "");
  EXPECT_EQ(capture.finish(), "\r 25%[==>  ]\r100%[====>]\n");
}

TEST(stderr_progress_writer, text_must_be_1_to_79_characters)
{
  context_holder holder;
  mp4_process_context_t& context = holder.context;
  // The longest text accepted. The checked length counts the terminating zero: "x" counts as 2 and
  // passes "> 1", and 79 characters count as 80. Since 80 characters are refused, the array holds
  // exactly 80 bytes.
  std::string const longest(79, '=');

  stderr_capture capture;
  trov::stderr_progress_callback(&context, "x", false);
  trov::stderr_progress_callback(&context, longest.c_str(), false);
  EXPECT_EQ(std::string(context.progress_bar_), longest);
  capture.finish();

  // The empty text counts as 1 and fails the lower bound; 80 and 200 characters count as 81 and
  // 201 and fail the upper one.
  for(std::string const& bad : { std::string(), std::string(80, '='), std::string(200, '=') })
  {
    try
    {
      trov::stderr_progress_callback(&context, bad.c_str(), false);
      ADD_FAILURE() << "accepted " << bad.size() << " characters";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.result_, TROV_500);
      EXPECT_NE(std::string(e.what()).find(
                  "'progress_len > 1 && progress_len <= "
                  "sizeof(mp4_process_context.progress_bar_)'"),
                std::string::npos)
        << e.what();
    }
  }
  // A refused text leaves the shown bar as it was.
  EXPECT_EQ(std::string(context.progress_bar_), longest);
}

// ---------------------------------------------------------------------------
// Standard-error capture
// ---------------------------------------------------------------------------

TEST(cerr_capture, collected_text_is_logged_at_debug_on_exit)
{
  // Kept to show that installing the capture replaces the stream's buffer and that exit puts this
  // same one back.
  std::streambuf* const original = std::cerr.rdbuf();
  std::vector<log_record> records;
  {
    // The collected text is logged only when the context exits, so the records are declared
    // outside this block and checked after it.
    context_holder holder;
    mp4_process_context_t& context = holder.context;
    context.log_error_callback_ = &record_log;
    context.log_error_data_ = &records;

    trov::install_cerr_capture(context);
    trov::cerr_capture_t* const capture = context.cerr_capture_;
    ASSERT_NE(capture, nullptr);
    trov::install_cerr_capture(context); // a second install keeps the first
    EXPECT_EQ(context.cerr_capture_, capture);
    EXPECT_NE(std::cerr.rdbuf(), original);

    std::cerr << "library says\nhello";
    EXPECT_TRUE(records.empty());
  }
  EXPECT_EQ(std::cerr.rdbuf(), original);

  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, trov::log_level_debug);
  // The prefix is put before the whole collected text, which is then split at line feeds, so only
  // the first line carries it.
  EXPECT_EQ(records[0].text, "std::cerr: library says");
  EXPECT_EQ(records[1].level, trov::log_level_debug);
  EXPECT_EQ(records[1].text, "hello");
}

TEST(cerr_capture, empty_capture_logs_nothing_and_only_one_is_active)
{
  std::vector<log_record> records;
  context_holder first;
  first.context.log_error_callback_ = &record_log;
  first.context.log_error_data_ = &records;
  trov::install_cerr_capture(first.context);

  {
    // The stream has one buffer for the whole process, so the check concerns captures in other
    // contexts too. The refused install leaves cerr_capture_ null, so this context has no capture
    // to undo when it ends.
    context_holder second;
    trov_test::expect_check(
      [&] { trov::install_cerr_capture(second.context); }, TROV_500,
      "installed && \"std::cerr is already captured\"",
      "trov::cerr_capture_t::cerr_capture_t");
    EXPECT_EQ(second.context.cerr_capture_, nullptr);
  }

  // Exits early, so that the capture is released while the test is still running. The holder's
  // destructor calls exit on the same context again.
  mp4_process_context_exit(&first.context);
  EXPECT_TRUE(records.empty());

  // Released, so another context may capture now.
  context_holder third;
  trov::install_cerr_capture(third.context);
  EXPECT_NE(third.context.cerr_capture_, nullptr);
}

// ---------------------------------------------------------------------------
// Generator text and version tag
// ---------------------------------------------------------------------------

TEST(version_tag, is_24_characters_with_version_and_build)
{
  std::string const tag = create_version_tag();
  // The fixed parts take 10 and 7 characters, which leaves 7 for the version. A version string of
  // another length changes the total and fails here.
  EXPECT_EQ(tag.size(), 24u);
  EXPECT_EQ(tag, " (version=" QUILLON_VERSION "-21847)");
}

TEST(mp4_process_context, created_with_text)
{
  // The context keeps a pointer to the global context, so the global one is created before the
  // holders and destroyed after them.
  mp4_global_context_t* global = mp4_global_context_create();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->product_text(), "Kavex");
  {
    context_holder holder(global);
    mp4_process_context_t& context = holder.context;

    std::string const text = context.created_with_text();
    EXPECT_EQ(text, "Kavex" + create_version_tag());
    EXPECT_EQ(text.size(), 5u + 24u);

    context.options_->version_tag = false; // suppress_version_tag
    EXPECT_EQ(context.created_with_text(), "Kavex");

    // Without an options record the tag is appended.
    mp4_options_t* options = context.options_;
    // The record is taken away only for this check and put back afterwards, so that exit still
    // finds it to release.
    context.options_ = nullptr;
    EXPECT_EQ(context.created_with_text(), "Kavex" + create_version_tag());
    context.options_ = options;
  }
  {
    context_holder holder(nullptr);
    EXPECT_EQ(holder.context.created_with_text(), create_version_tag());
  }
  mp4_global_context_destroy(global);
}

// ---------------------------------------------------------------------------
// Content keys
// ---------------------------------------------------------------------------

TEST(content_keys, matching_entry_gives_working_ctr_coders)
{
  trov::uint128_t const kid = hex128("000102030405060708090a0b0c0d0e0f");
  // The first entry matches the kid but has no key, so the search has to go on to the third. A
  // lookup that stopped at the first match would find nothing usable.
  trov::cpix::content_keys_t const keys = {
    { kid, trov::optional<trov::uint128_t>() }, // same kid, no key: skipped
    { hex128("ffffffffffffffffffffffffffffffff"), hex128(nist_counter) },
    { kid, hex128(nist_key) },
  };

  context_holder holder;
  mp4_process_context_t& context = holder.context;
  context.set_decrypt_keys(keys);
  context.set_encrypt_keys(keys);
  ASSERT_NE(context.decrypt_keys_, nullptr);
  EXPECT_NE(context.decrypt_keys_, &keys); // a copy

  std::vector<uint8_t> const plain = hex_bytes(nist_plain);
  std::vector<uint8_t> const cipher = hex_bytes(nist_cipher);

  std::unique_ptr<trov_aes_encoder> encoder = context.encrypt_key_callback_(
    context.encrypt_keys_, trov::aes_mode_ctr, kid);
  ASSERT_NE(encoder, nullptr);
  // In counter mode the IV is the first counter block, so it must be set before coding. The
  // decoder below needs the same value, because both directions combine the data with the same key
  // stream.
  encoder->set_iv(hex128(nist_counter));
  std::vector<uint8_t> out(16);
  encoder->code(plain.data(), out.data(), out.size());
  EXPECT_EQ(out, cipher);

  std::unique_ptr<trov_aes_decoder> decoder = context.decrypt_key_callback_(
    context.decrypt_keys_, trov::aes_mode_ctr, kid);
  ASSERT_NE(decoder, nullptr);
  decoder->set_iv(hex128(nist_counter));
  decoder->code(cipher.data(), out.data(), out.size());
  EXPECT_EQ(out, plain);
}

TEST(content_keys, no_list_no_match_or_no_key_gives_none)
{
  trov::uint128_t const kid = hex128("000102030405060708090a0b0c0d0e0f");
  trov::uint128_t const other = hex128("0f0e0d0c0b0a09080706050403020100");
  trov::cpix::content_keys_t const without_key = { { kid, trov::optional<trov::uint128_t>() } };
  trov::cpix::content_keys_t const other_kid = { { other, hex128(nist_key) } };
  trov::cpix::content_keys_t const empty;

  // Four lists without a usable key: none at all, an empty one, the right kid without a key, and a
  // key under another kid. Each gives a null coder and not an exception.
  for(trov::cpix::content_keys_t const* keys :
      { static_cast<trov::cpix::content_keys_t const*>(nullptr), &empty, &without_key, &other_kid })
  {
    EXPECT_EQ(lookup_decrypt_key(keys, trov::aes_mode_ctr, kid), nullptr);
    EXPECT_EQ(lookup_encrypt_key(keys, trov::aes_mode_cbc, kid), nullptr);
  }

  // A fresh context has no lists at all.
  context_holder holder;
  EXPECT_EQ(holder.context.decrypt_key_callback_(holder.context.decrypt_keys_,
                                                 trov::aes_mode_ctr, kid),
            nullptr);
}

TEST(content_keys, set_keys_replaces_the_copy)
{
  trov::uint128_t const kid = hex128("000102030405060708090a0b0c0d0e0f");
  context_holder holder;
  mp4_process_context_t& context = holder.context;

  context.set_decrypt_keys({ { kid, hex128(nist_key) } });
  // Setting an empty list is not the same as having none: the pointer stays non-null, the list
  // behind it is empty, and the key set before can no longer be found.
  context.set_decrypt_keys({});
  ASSERT_NE(context.decrypt_keys_, nullptr);
  EXPECT_TRUE(context.decrypt_keys_->empty());
  EXPECT_EQ(lookup_decrypt_key(context.decrypt_keys_, trov::aes_mode_ctr, kid), nullptr);
}

TEST(content_keys, set_encrypt_keys_with_a_foreign_lookup_changes_nothing)
{
  trov::uint128_t const kid = hex128("000102030405060708090a0b0c0d0e0f");
  trov::cpix::content_keys_t foreign_keys = { { kid, hex128(nist_key) } };
  {
    context_holder holder;
    mp4_process_context_t& context = holder.context;
    context.encrypt_key_callback_ = &foreign_encrypt_lookup;
    // The list is a local of this test, so neither the setter nor exit may free or change it. The
    // context must leave it alone as long as the encrypt lookup is not the default one.
    context.encrypt_keys_ = &foreign_keys;

    context.set_encrypt_keys({ { hex128(nist_counter), hex128(nist_counter) } });
    EXPECT_EQ(context.encrypt_keys_, &foreign_keys);
    ASSERT_EQ(foreign_keys.size(), 1u);
    EXPECT_EQ(foreign_keys[0].kid_, kid);

    // The decrypt side still has the default lookup and takes its copy.
    context.set_decrypt_keys(foreign_keys);
    EXPECT_NE(context.decrypt_keys_, nullptr);
  }
  // Exit left the foreign list alone (it is not the context's to free).
  EXPECT_EQ(foreign_keys.size(), 1u);
}

// ---------------------------------------------------------------------------
// Storing a caught exception in the context
// ---------------------------------------------------------------------------

TEST(store_exception_result, trov_and_std_exceptions)
{
  struct case_t
  {
    std::function<void()> raise;
    trov_result code;
    uint32_t status;
    std::string text;
  };
  std::string const long_text(300, 'x');
  // Each library exception keeps its own code, while a standard exception gets TROV_STD_EXCEPTION
  // and status 500. Stored text is limited to 255 characters, so 300 letters come back as 255.
  std::vector<case_t> const cases = {
    { [] { throw trov::exception(TROV_404, "missing fragment"); }, TROV_404, 404,
      "missing fragment" },
    { [] { throw trov::exception(TROV_NOP, "nothing"); }, TROV_NOP, 304, "nothing" },
    { [] { throw std::runtime_error("disk on fire"); }, TROV_STD_EXCEPTION, 500,
      "disk on fire" },
    { [&] { throw trov::exception(TROV_415, long_text); }, TROV_415, 415,
      std::string(255, 'x') },
    { [&] { throw std::logic_error(long_text); }, TROV_STD_EXCEPTION, 500,
      std::string(255, 'x') },
  };

  for(case_t const& c : cases)
  {
    context_holder holder;
    mp4_process_context_t& context = holder.context;
    uint32_t status = 0;
    try
    {
      c.raise();
    }
    catch(...)
    {
      // Has to be called inside a catch block, because it takes the exception from the one being
      // handled and not from an argument.
      status = trov::store_exception_result(context);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(context.result_, c.code);
    EXPECT_EQ(std::string(context.result_text_), c.text);
  }
}

// The client is told what failed; where in the program it failed is
// logged, once, and only when there is such a place to tell: at info for
// a client's mistake (4xx), at error for a server's fault.
TEST(store_exception_result, source_locations_go_to_the_log_only)
{
  context_holder holder;
  mp4_process_context_t& context = holder.context;
  std::vector<log_record> lines;
  context.log_error_callback_ = &record_log;
  context.log_error_data_ = &lines;
  struct case_t
  {
    trov_result code;
    uint32_t status;
    int level;
  };
  for(case_t const& c : {case_t{TROV_400, 400, trov::log_level_info},
                         case_t{TROV_500, 500, trov::log_level_error}})
  {
    SCOPED_TRACE(c.status);
    lines.clear();
    uint32_t status = 0;
    try
    {
      // The condition is false on purpose. The macro puts its source text into the message, so
      // changing the expression means changing the expected texts below.
      TROV_ASSERT_CODE(c.code, 1 + 1 == 3);
    }
    catch(...)
    {
      status = trov::store_exception_result(context);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_STREQ(context.result_text_, "precondition failed '1 + 1 == 3'");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.level);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    // The line number after the colon is left out, since it moves with each edit above it.
    EXPECT_EQ(lines[0].text.rfind(
                "precondition failed '1 + 1 == 3' in mp4_process_context_test.cpp:", 0),
              0u)
      << lines[0].text;
  }

  lines.clear();
  try
  {
    throw trov::exception(TROV_404, "missing fragment");
  }
  catch(...)
  {
    trov::store_exception_result(context);
  }
  EXPECT_STREQ(context.result_text_, "missing fragment");
  EXPECT_TRUE(lines.empty());
}

TEST(store_exception_result, other_exceptions_pass_through)
{
  context_holder holder;
  mp4_process_context_t& context = holder.context;
  try
  {
    try
    {
      throw 42;
    }
    catch(...)
    {
      // An exception that is neither of the known kinds leaves this call again, so the next line
      // is reached only if it was swallowed. The outer catch then receives the same int, and the
      // context's result stays untouched.
      trov::store_exception_result(context);
      ADD_FAILURE() << "the int was swallowed";
    }
  }
  catch(int value)
  {
    EXPECT_EQ(value, 42);
  }
  EXPECT_EQ(context.result_, TROV_OK);
  EXPECT_STREQ(context.result_text_, "");
}

TEST(store_exception_result, outside_a_handler_is_an_error_not_a_crash)
{
  context_holder holder;
  // No exception is being handled here, so the call fails its own precondition with an ordinary
  // exception that expect_check can examine.
  trov_test::expect_check(
    [&] { trov::store_exception_result(holder.context); }, TROV_500,
    "std::current_exception() != nullptr", "trov::store_exception_result");
}
