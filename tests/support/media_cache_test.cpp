/*
 * Tests the cache at two levels: media_cache_t alone with small makers written here, and
 * make_with_ffmpeg against the real ffmpeg and the build's shared cache. The first kind works in a
 * temporary folder of its own, so a test can list the folder and know exactly what was kept or
 * left behind. The second kind needs ffmpeg installed and compares the cached copies with a run
 * that goes round the cache. A table of options checks which commands may be cached at all,
 * without running them.
 */
#include "support/media_cache.h"
#include "support/peers.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::media_cache_t;

// The order of a directory listing is unspecified, so the callers compare it only with no name or
// a single one. A folder that does not exist makes the iterator throw, which fails the test.
std::vector<std::string> names_in(std::string const& dir)
{
  std::vector<std::string> names;
  for(auto const& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

bool write(std::string const& path, std::string const& bytes)
{
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

TEST(media_cache, a_key_is_the_whole_command_the_extension_and_the_version)
{
  trov_test::temp_dir_t dir;
  media_cache_t const cache(dir.path(), "ffmpeg version 5");
  std::string const key = "-f lavfi -i testsrc2 -t 2";
  std::string const name = cache.name(key, ".mp4");
  // The same inputs must give the same name again; a count or a time in the hash would make every
  // lookup miss.
  EXPECT_EQ(name, cache.name(key, ".mp4"));
  EXPECT_EQ(".mp4", name.substr(name.size() - 4));

  struct other_t
  {
    char const* what;
    std::string name;
  };
  // Each entry changes one input of the name and leaves the others as they were, so a name equal
  // to the first points at the input that was left out of the hash.
  std::vector<other_t> const others = {
    {"another option", cache.name(key + " -g 25", ".mp4")},
    {"a shorter command", cache.name("-f lavfi -i testsrc2", ".mp4")},
    {"another extension", cache.name(key, ".ts")},
    {"another ffmpeg", media_cache_t(dir.path(), "ffmpeg version 6").name(key, ".mp4")},
  };
  for(auto const& other : others)
    EXPECT_NE(name, other.name) << other.what;
}

TEST(media_cache, a_file_is_made_once_and_then_read_from_the_cache)
{
  trov_test::temp_dir_t dir;
  media_cache_t const cache(dir.file("made"), "v");
  // Counts the maker's calls, which is how the test tells a file that was made from one that was
  // found.
  int made = 0;
  auto const maker = [&made](std::string const& path, std::string&) {
    ++made;
    return write(path, "bytes");
  };
  std::string output;
  std::string const first = cache.get("a", ".mp4", maker, output);
  std::string const second = cache.get("a", ".mp4", maker, output);
  EXPECT_EQ(1, made);
  EXPECT_EQ(first, second);
  EXPECT_EQ("bytes", trov_test::read_text_file(first));
  // One name in the folder shows that the file was kept under its hash and also that the working
  // ".part" name is gone after the rename.
  EXPECT_EQ(std::vector<std::string>{cache.name("a", ".mp4")}, names_in(cache.dir()));

  // Another key must not be answered with the file of "a", so the maker runs a second time.
  cache.get("b", ".mp4", maker, output);
  EXPECT_EQ(2, made);
}

TEST(media_cache, a_failed_maker_keeps_nothing)
{
  trov_test::temp_dir_t dir;
  media_cache_t const cache(dir.path(), "v");
  struct case_t
  {
    char const* what;
    media_cache_t::maker_t maker;
    char const* output;
  };
  // The two ways to fail: the maker says so itself and leaves half a file, or it claims success
  // with no file there. In the first its own words must survive; in the second it wrote none, so
  // get supplies them.
  std::vector<case_t> const cases = {
    {"failed after writing half",
     [](std::string const& path, std::string& output) {
       write(path, "half");
       output = "ffmpeg: broken";
       return false;
     },
     "ffmpeg: broken"},
    {"said it made a file it did not make",
     [](std::string const&, std::string&) { return true; }, "nothing was made at "},
  };
  for(auto const& c : cases)
  {
    std::string output;
    EXPECT_EQ("", cache.get("a", ".mp4", c.maker, output)) << c.what;
    // Position 0 means the output starts with the expected text. The second case can only be
    // matched by its start, since the path after it holds a process id and a count.
    EXPECT_EQ(0u, output.find(c.output)) << c.what << ": " << output;
    // An empty folder shows that the half-written working file was removed too. It also lets the
    // next case use the same key "a" and still reach its maker.
    EXPECT_TRUE(names_in(dir.path()).empty()) << c.what;
  }
}

// Two makers of the same file at once, each holding half of it written
// until the other has started: both end with the whole file, and a reader
// watching the kept name all along never sees a part of it.
TEST(media_cache, two_makers_at_once_both_get_the_whole_file)
{
  trov_test::temp_dir_t dir;
  media_cache_t const cache(dir.path(), "v");
  // 1 << 20 is 1048576 bytes, so each maker stops after 524288, a size the reader can tell from
  // the whole.
  std::string const whole(1 << 20, 'x');
  std::atomic<int> started{0};
  auto const maker = [&](std::string const& path, std::string&) {
    std::ofstream out(path, std::ios::binary);
    // Flushed so that the half is really in the file during the wait, not in the stream's buffer
    // where the reader could never see it.
    out << whole.substr(0, whole.size() / 2) << std::flush;
    ++started;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Neither maker finishes before the other has started, so neither can find the other's kept
    // file and skip its own work. The deadline of 30 seconds keeps a maker that stays alone from
    // hanging the test; the count of 2 checked below then fails.
    while(started < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    out << whole.substr(whole.size() / 2);
    return static_cast<bool>(out);
  };

  std::atomic<bool> done{false};
  std::atomic<bool> saw_part{false};
  std::string const kept = dir.file(cache.name("a", ".mp4"));
  std::thread reader([&] {
    while(!done)
    {
      std::error_code error;
      auto const size = std::filesystem::file_size(kept, error);
      // An error means the kept name is not there yet, which is fine; once it is there, its size
      // must be the whole one at every look.
      if(!error && size != whole.size())
        saw_part = true;
      std::this_thread::yield();
    }
  });
  std::string got[2];
  std::thread makers[2];
  for(int i = 0; i != 2; ++i)
    makers[i] = std::thread([&, i] {
      std::string output;
      // Each thread writes only its own element and its own output, so no lock is needed; `got` is
      // read after both have been joined.
      got[i] = cache.get("a", ".mp4", maker, output);
    });
  for(auto& m : makers)
    m.join();
  // Set after both makers are joined, so the reader watches through both renames, the second of
  // which replaces a file already in place.
  done = true;
  reader.join();

  // Both makers ran, so the overlap did happen and neither call was answered by a file kept
  // earlier.
  EXPECT_EQ(2, started);
  EXPECT_FALSE(saw_part);
  for(auto const& path : got)
  {
    EXPECT_EQ(kept, path);
    // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of text, as
    // EXPECT_EQ would.
    EXPECT_TRUE(trov_test::read_text_file(path) == whole);
  }
  // Only the kept name remains: both working files were renamed away, although they ended up at
  // the same path.
  EXPECT_EQ(std::vector<std::string>{cache.name("a", ".mp4")}, names_in(dir.path()));
}

// The cache stands in for ffmpeg only because ffmpeg makes the same bytes
// from the same arguments; and each test's copy is its own to change.
TEST(media_cache, a_copy_from_the_cache_is_what_ffmpeg_makes_and_private)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  // Contains none of the words that makes_same_bytes refuses, so both calls below go through the
  // cache.
  std::string const options =
    "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=330:sample_rate=48000 "
    "-t 1 -c:v libx264 -g 25 -c:a aac -b:a 64k";
  trov_test::temp_dir_t dir;
  std::string output;
  ASSERT_TRUE(trov_test::make_with_ffmpeg(options, dir.file("first.mp4"), output)) << output;
  ASSERT_TRUE(trov_test::make_with_ffmpeg(options, dir.file("second.mp4"), output)) << output;
  // Run directly with the same arguments, past the cache, as the measure for both copies. The kept
  // file may come from an earlier test program, so this also compares runs made at different
  // times.
  std::string const fresh = dir.file("fresh.mp4");
  ASSERT_TRUE(trov_test::run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y " +
                                         options + " '" + fresh + "'",
                                       output))
    << output;
  std::string const made = trov_test::read_text_file(fresh);
  // Two empty strings would compare equal below and prove nothing.
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(trov_test::read_text_file(dir.file("first.mp4")) == made);
  EXPECT_TRUE(trov_test::read_text_file(dir.file("second.mp4")) == made);

  // Overwrites one copy; the other copy and the kept file must not change with it, as they would
  // if the files were linked together.
  ASSERT_TRUE(write(dir.file("first.mp4"), "changed"));
  EXPECT_TRUE(trov_test::read_text_file(dir.file("second.mp4")) == made);
  // Puts the path together as get does: the folder, a slash and the hashed name of the same
  // options and extension.
  std::string const kept = trov_test::build_media_cache().dir() + "/" +
                           trov_test::build_media_cache().name(options, ".mp4");
  EXPECT_TRUE(trov_test::read_text_file(kept) == made);
  // Without it nothing would be kept at all.
  EXPECT_EQ(0u, trov_test::build_media_cache().version().find("ffmpeg version "));
}

TEST(media_cache, only_commands_that_make_the_same_bytes_each_time_are_kept)
{
  struct case_t
  {
    std::string options;
    bool same;
  };
  std::string const temp = std::filesystem::temp_directory_path().string();
  // Two ordinary commands that may be cached, then one that reads from the temporary folder, then
  // one for each word that makes_same_bytes looks for. Nothing is run, so the input file named in
  // the third need not exist.
  std::vector<case_t> const cases = {
    {"-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -g 25", true},
    {"-f lavfi -i sine=frequency=440 -t 2 -c:a aac -b:a 64k -movflags +faststart", true},
    {"-i '" + temp + "/quillon-test-x/in.mp4' -c copy", false},
    {"-f lavfi -i testsrc2 -t 1 -encryption_scheme cenc-aes-ctr -encryption_key 00", false},
    {"-f lavfi -i testsrc -t 2 -movflags frag_keyframe -write_prft wallclock", false},
    {"-f lavfi -i testsrc2 -t 8 -c:v libx264 -b:v 800k -maxrate 800k", false},
    {"-f lavfi -i testsrc2 -t 8 -c:v libx264 -b:v 400k -bufsize 200k", false},
    {"-f lavfi -i testsrc2 -t 2 -c:v libx264 -x264-params nal-hrd=cbr", false},
  };
  for(auto const& c : cases)
    EXPECT_EQ(c.same, trov_test::makes_same_bytes(c.options)) << c.options;
}

TEST(media_cache, a_command_reading_a_temporary_file_is_not_kept)
{
  if(!trov_test::have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  trov_test::temp_dir_t dir;
  std::string output;
  ASSERT_TRUE(trov_test::make_with_ffmpeg("-f lavfi -i testsrc2=size=64x48 -t 0.2",
                                          dir.file("in.mp4"), output))
    << output;
  // The input's path lies in the temporary folder and is part of the options, which is what makes
  // them uncacheable.
  std::string const options = "-i '" + dir.file("in.mp4") + "' -c copy";
  ASSERT_TRUE(trov_test::make_with_ffmpeg(options, dir.file("out.mp4"), output)) << output;
  // Asks for the name the result would have had in the shared cache, then checks that the output
  // was made all the same.
  EXPECT_FALSE(std::filesystem::exists(trov_test::build_media_cache().dir() + "/" +
                                       trov_test::build_media_cache().name(options, ".mp4")));
  EXPECT_FALSE(trov_test::read_text_file(dir.file("out.mp4")).empty());
}

} // namespace
