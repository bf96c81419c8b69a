// ".meta" lists of timed ID3 tag files: reading the list (times, types,
// references, encodings by byte-order mark, blank lines), the track a
// server manifest gets, and the samples, times and bitrate of the loaded
// track over tag files made by our ID3 writer; damaged lists and tags, and
// references that would leave the list's place, refused with their codes.

#include "metadata/meta_reader.h"

#include "core/mp4_util.h"
#include "io/output_buckets_file.h"
#include "metadata/id3_test_media.h"
#include "metadata/id3_writer.h"
#include "metadata/meta_list.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "support/context_holder.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using trov::meta_entry_t;
using trov::sample_table_t;
using trov::url_t;
using namespace trov_test;

// A processing context whose log lines are kept, at a fresh context's level.
struct test_context_t : trov_test::context_holder_t
{
  test_context_t() { keep_log_lines(trov::log_level_error); }
};

url_t url_of(std::string const& path) { return trov::create_url_from_path(path); }

// A tag as our writer makes it: one COMM frame with `text`, then `padding`
// zero bytes inside the frame area.
bytes_t id3_tag(std::string const& text, std::size_t padding = 0)
{
  // The padding is joined to the frame before the size is taken, so the header counts it: 37 zero
  // bytes make the stated size 37 larger, and the reader must tell them from another frame.
  bytes_t const frames = concat(
    {written_by([&](trov::bucket_writer& w) { trov::id3::write_comm(w, "note", text); }),
     bytes_t(padding, 0)});
  bytes_t header(trov::id3::tag_header_size);
  trov::id3::write_tag_header(header.data(), frames.size(), false);
  return concat({header, frames});
}

std::string text_of(bytes_t const& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Passes the text as a pointer pair without its terminating zero; empty text makes an empty range.
// A list that is refused throws out of here.
std::vector<meta_entry_t> read_list(std::string const& text)
{
  auto const* first = reinterpret_cast<uint8_t const*>(text.data());
  return trov::read_meta_list(first, first + text.size());
}

// A folder with tags a.id3 (0 bytes of padding), b.id3 and c.id3, and the
// list "list.meta" written into it.
struct meta_dir_t
{
  meta_dir_t()
  {
    dir.write_file("a.id3", text_of(id3_tag("first")));
    dir.write_file("b.id3", text_of(id3_tag("second", 37)));
    dir.write_file("sub/c.id3", text_of(id3_tag("third")));
  }

  // Each list gets a file of its own: the context keeps what it read of a
  // file for its whole request.
  sample_table_t load(std::string const& list)
  {
    // The counter is raised before use, so the first list is list1.meta. It lies in the top
    // directory, from which lists name sub/c.id3.
    std::string const path = dir.write_file("list" + std::to_string(++lists) + ".meta", list);
    trov::ism_input_t const input{trov::smil_attributes_t(url_of(path))};
    return trov::load_samples_meta(
      t.context, trov::buckets_file_create(&t.context, url_of(path), 0, UINT64_MAX), input);
  }

  uint64_t size_of(std::string const& name) const
  {
    return trov_test::read_bytes(dir.file(name)).size();
  }

  temp_dir_t dir;
  test_context_t t;
  int lists = 0;
};

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned. A path
// that ends in a slash gives an empty name.
std::string base_name(std::string const& path) { return path.substr(path.rfind('/') + 1); }

// The result refers into the table, which must outlive its use. A temporary, as in
// entry_of(m.load(...)).avg_bitrate_, lives to the end of the full expression, which is enough
// there.
trov::sample_entry_t const& entry_of(sample_table_t const& table)
{
  return *table.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.at(0);
}

// ---------------------------------------------------------------------------
// The list

TEST(meta_list, lines_give_time_type_and_reference)
{
  // Times come out in microseconds however they are written: 2.5s is 2500000 and 00:00:04 is
  // 4000000. The empty line yields no entry, and the carriage return is dropped although the two
  // blanks before it stay.
  std::vector<meta_entry_t> const entries = read_list(
    "0 id3 a.id3\n"
    "\n"
    "  \t2.5s\tid3   sub/with space.id3  \r\n"
    "00:00:04 id3 http://example.com/x.id3?v=1\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].time_, 0u);
  EXPECT_EQ(entries[1].time_, 2500000u);
  EXPECT_EQ(entries[2].time_, 4000000u);
  EXPECT_EQ(entries[0].type_, "id3");
  EXPECT_EQ(entries[0].reference_.path_, "a.id3");
  // Blanks inside a reference and at its end are part of the name.
  EXPECT_EQ(entries[1].reference_.path_, "sub/with space.id3  ");
  EXPECT_EQ(entries[2].reference_.to_string(), "http://example.com/x.id3?v=1");
}

// Latin-1 text as UTF-16 code units, big- or little-endian.
std::string utf16_of(std::string const& latin1, bool big_endian)
{
  // The first 256 Unicode code points equal Latin-1, so a zero byte beside each character is the
  // whole conversion: 0xe9 becomes 00 e9 in big-endian order and e9 00 in little-endian order.
  std::string out;
  for(char c : latin1)
  {
    char const units[2] = {'\0', c};
    out += big_endian ? units[0] : units[1];
    out += big_endian ? units[1] : units[0];
  }
  return out;
}

TEST(meta_list, the_encoding_follows_the_byte_order_mark)
{
  std::string const latin1 = "1 id3 caf\xe9.id3\r\n";
  std::string const name = "caf\xc3\xa9.id3"; // in UTF-8
  // The UTF-8 mark stands in a literal of its own because a hex escape takes every hex digit that
  // follows: joined to the text, the 1 would be read as part of \xbf.
  struct
  {
    char const* encoding;
    std::string text;
  } const cases[] = {
    {"utf-8", "\xef\xbb\xbf" "1 id3 " + name + "\n"},
    {"utf-16be", "\xfe\xff" + utf16_of(latin1, true)},
    {"utf-16le", "\xff\xfe" + utf16_of(latin1, false)},
    {"latin-1", latin1},
  };
  for(auto const& c : cases)
  {
    // Each encoding must give the same entry, with the name in UTF-8. The row without a mark
    // covers the fallback, where a lone 0xe9 byte is read as Latin-1.
    std::vector<meta_entry_t> const entries = read_list(c.text);
    ASSERT_EQ(entries.size(), 1u) << c.encoding;
    EXPECT_EQ(entries[0].time_, 1000000u) << c.encoding;
    EXPECT_EQ(entries[0].reference_.path_, name) << c.encoding;
  }
}

TEST(meta_list, empty_lists_have_no_entries)
{
  for(char const* text : {"", "\n", "\n\n \t\r\n", "\xef\xbb\xbf"})
    EXPECT_TRUE(read_list(text).empty()) << text;
}

TEST(meta_list, damaged_lines_are_refused_with_their_number)
{
  struct
  {
    char const* text;
    char const* error;
  } const cases[] = {
    {"1 id3 a.id3\n\n1 id3 b.id3\n",
     "invalid time: 1 id3 b.id3 (line 3 must start later than previous tag)"},
    {"2 id3 a.id3\n1 id3 b.id3\n",
     "invalid time: 1 id3 b.id3 (line 2 must start later than previous tag)"},
    {"1 ID3 a.id3\n", "invalid type: 1 ID3 a.id3 (line 1 must be id3)"},
    {"1 id3x a.id3\n", "invalid type: 1 id3x a.id3 (line 1 must be id3)"},
    {"1\n", "invalid type: 1 (line 1 must be id3)"},
    {"1 id3 \n", "invalid reference: 1 id3  (line 1 names no tag file)"},
    // A time word that holds more than a time, or no time at all.
    {"0 id3 a.id3\n1.5x id3 b.id3\n", "invalid entry: 1.5x id3 b.id3 (line 2: not a time: 1.5x)"},
    {"abc id3 a.id3\n", "invalid entry: abc id3 a.id3 (line 1: not a time: abc ("},
    {"1 id3 C:/a.id3\n", "invalid entry: 1 id3 C:/a.id3 (line 1: not a URL: C:/a.id3)"},
    {"1 id3 a%zz.id3\n", "invalid entry: 1 id3 a%zz.id3 (line 1: "},
  };
  for(auto const& c : cases)
    trov_test::expect_failure_containing([&] { read_list(c.text); }, TROV_415, c.error);
}

TEST(meta_list, a_list_holds_a_bounded_number_of_entries)
{
  // The loop runs one past the limit: times 0 to 100000 on 100001 lines. They rise strictly, so
  // the order rule cannot refuse the list first.
  std::string text;
  for(uint64_t i = 0; i <= trov::max_meta_entries; ++i)
    text += std::to_string(i) + " id3 a\n";
  trov_test::expect_failure_containing(
    [&] { read_list(text); }, TROV_415,
    "too many entries: 100000 id3 a (line 100001 is past the limit of 100000)");
  text.resize(text.size() - std::string("100000 id3 a\n").size());
  EXPECT_EQ(read_list(text).size(), trov::max_meta_entries);
}

// ---------------------------------------------------------------------------
// References

TEST(meta_reference, a_local_list_names_files_in_its_own_directory)
{
  temp_dir_t dir;
  temp_dir_t other;
  dir.write_file("sub/a.id3", "x");
  // The file outside exists, so a refusal below comes from its place and not from a missing file.
  other.write_file("b.id3", "x");
  test_context_t t;
  url_t const list = url_of(dir.file("list.meta"));
  auto resolve = [&](std::string const& reference) {
    return trov::resolve_meta_reference(t.context, list, url_t(reference));
  };
  EXPECT_EQ(resolve("sub/a.id3"), url_of(dir.file("sub/a.id3")));
  EXPECT_EQ(resolve("sub/../sub/a.id3"), url_of(dir.file("sub/a.id3")));
  EXPECT_EQ(resolve("file://" + dir.file("sub/a.id3")).path_, dir.file("sub/a.id3"));

  // By name the link lies in the list's directory, but its target does not. It has to be refused
  // with the rest, so a check of the path's text alone would not be enough.
  std::string const link = dir.file("link.id3");
  ASSERT_EQ(::symlink(other.file("b.id3").c_str(), link.c_str()), 0);
  // Other schemes are refused for a local list as well, http among them. The empty string matches
  // any message, so only the code counts.
  for(std::string const& reference :
      {std::string("../b.id3"), "../" + base_name(other.path()) + "/b.id3", other.file("b.id3"), "file://" + other.file("b.id3"), std::string("link.id3"),
       std::string("http://example.com/a.id3"), std::string("data:,ID3"),
       std::string("stdin:")})
    trov_test::expect_failure_containing([&] { resolve(reference); }, TROV_403, "") ;
  // A URL of an empty scheme and an empty path names no file at all.
  for(char const* reference : {":.", ":"})
    trov_test::expect_failure_containing([&] { resolve(reference); }, TROV_415,
                                         "names no file");
}

TEST(meta_reference, a_list_read_over_http_names_files_over_http)
{
  test_context_t t;
  // The list's last path segment and its query are both replaced: t/1.id3 lands in /a/b/ and does
  // not inherit token=s. A leading slash starts from the root of the host instead.
  url_t const list("https://cdn.example.com/a/b/list.meta?token=s");
  auto resolve = [&](std::string const& reference) {
    return trov::resolve_meta_reference(t.context, list, url_t(reference)).to_string();
  };
  EXPECT_EQ(resolve("t/1.id3"), "https://cdn.example.com/a/b/t/1.id3");
  EXPECT_EQ(resolve("/x.id3"), "https://cdn.example.com/x.id3");
  EXPECT_EQ(resolve("http://other.example.com/y.id3"), "http://other.example.com/y.id3");
  // Another host was accepted above, but another kind of source is not: local files, inline data,
  // standard input and ftp are all refused.
  for(char const* reference :
      {"file:///etc/passwd", "file:/etc/passwd", "data:,ID3", "stdin:", "ftp://h/x.id3"})
    trov_test::expect_failure_containing([&] { resolve(reference); }, TROV_403,
                                         "Reference of a timed-metadata list outside its place");
}

// ---------------------------------------------------------------------------
// The track

TEST(meta_track, the_manifest_gets_one_timed_metadata_track)
{
  test_context_t t;
  // The test writes nothing at this path; the track is expected all the same, pointing to the list
  // through src.
  url_t const url("file:///nowhere/list.meta");
  trov::ism_t ism(url);
  trov::ism_add_meta(t.context, ism, trov::ism_input_t(trov::smil_attributes_t(url)));
  ASSERT_EQ(ism.tracks_.size(), 1u);
  trov::trak_t const& trak = ism.tracks_[0].trak_;
  EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, trov::fourcc::meta);
  ASSERT_EQ(trak.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 1u);
  EXPECT_EQ(trak.mdia_.minf_.stbl_.stsd_.sample_entries_[0]->fourcc_, trov::make_fourcc("urim"));
  EXPECT_EQ(ism.tracks_[0].src, url);

  // A filter for other tracks leaves the manifest as it was.
  trov::ism_input_t audio_only{trov::smil_attributes_t(url)};
  audio_only.track_type_ = "audio";
  trov::ism_t other(url);
  trov::ism_add_meta(t.context, other, audio_only);
  EXPECT_TRUE(other.tracks_.empty());
}

TEST(meta_track, samples_times_and_durations_follow_the_list)
{
  // All values are milliseconds. A sample lasts until the next one starts, and the last gets 1:
  // starts 0, 2500 and 4000 give 2500, 1500 and 1. Sample times are cut down, so 0.999999 s is
  // 999, while base_media_decode_time for the same list is 1000; at 60000.5 ms both are 60000.
  struct
  {
    char const* list;
    std::vector<uint64_t> dts;
    std::vector<uint32_t> durations;
    uint64_t base_media_decode_time;
  } const cases[] = {
    {"0 id3 a.id3\n2.5 id3 b.id3\n4.0s id3 sub/c.id3\n", {0, 2500, 4000}, {2500, 1500, 1}, 0},
    {"0.999999 id3 a.id3\n", {999}, {1}, 1000},
    {"00:01:00.0005 id3 a.id3\n\n00:01:00.0015 id3 a.id3\n", {60000, 60001}, {1, 1}, 60000},
    {"", {}, {}, 0},
    {"\n\n", {}, {}, 0},
  };
  for(auto const& c : cases)
  {
    meta_dir_t m;
    sample_table_t const table = m.load(c.list);
    std::vector<uint64_t> dts;
    std::vector<uint32_t> durations;
    for(trov::sample_t const& s : table.fragment_samples_)
    {
      dts.push_back(s.dts_);
      durations.push_back(s.duration_);
      EXPECT_EQ(s.flags_, 0x02800040u);
      EXPECT_EQ(s.cto_, 0);
      EXPECT_EQ(s.sample_description_index_, 1u);
      EXPECT_EQ(s.aux_size_, 0u);
    }
    EXPECT_EQ(dts, c.dts) << c.list;
    EXPECT_EQ(durations, c.durations) << c.list;
    EXPECT_EQ(table.fragment_samples_.base_media_decode_time_, c.base_media_decode_time)
      << c.list;
    EXPECT_EQ(table.trak_.mdia_.mdhd_.timescale_, 1000u);
    EXPECT_EQ(table.trak_.mdia_.hdlr_.handler_type_, trov::fourcc::meta);
    // The cast throws if the entry has another type. It runs for the empty lists too, whose track
    // is described although it has no samples.
    auto const& entry = dynamic_cast<trov::uri_meta_sample_entry_t const&>(entry_of(table));
    EXPECT_EQ(entry.fourcc_, trov::make_fourcc("urim"));
    EXPECT_EQ(entry.uri_, "http://www.id3.org/");
  }
}

TEST(meta_track, samples_are_the_tag_files_whole)
{
  meta_dir_t m;
  sample_table_t table = m.load("1 id3 a.id3\n3 id3 b.id3\n5 id3 sub/c.id3\n");
  std::vector<uint8_t> data(::buckets_size(table.fragment_samples_.data_.get()));
  trov::buckets_flatten_to_buffer(table.fragment_samples_.data_.get(), data.data());
  // Each sample must start where the one before ended, and after the loop pos must equal the full
  // length, so there are no gaps and nothing is left over.
  uint64_t pos = 0;
  char const* const names[] = {"a.id3", "b.id3", "sub/c.id3"};
  for(std::size_t i = 0; i < 3; ++i)
  {
    trov::sample_t const& s = table.fragment_samples_.samples_.at(i);
    bytes_t const file = trov_test::read_bytes(m.dir.file(names[i]));
    EXPECT_EQ(s.pos_, pos) << names[i];
    ASSERT_EQ(s.size_, file.size()) << names[i];
    EXPECT_EQ(bytes_t(data.begin() + s.pos_, data.begin() + s.pos_ + s.size_), file) << names[i];
    pos += s.size_;
  }
  EXPECT_EQ(pos, data.size());
}

TEST(meta_track, the_average_bitrate_counts_kilobits_over_the_last_time)
{
  meta_dir_t m;
  // Three tags of 100 000 bytes: 2400 kilobits over 7000 ms, 342.9 rounded
  // up, in bits.
  std::string const big = text_of(id3_tag(std::string(100000 - 29, 'x')));
  ASSERT_EQ(big.size(), 100000u);
  m.dir.write_file("big.id3", big);
  sample_table_t const table = m.load("0 id3 big.id3\n2 id3 big.id3\n7 id3 big.id3\n");
  EXPECT_EQ(entry_of(table).avg_bitrate_, 343000u);

  // A single tag at 0 has no span to measure over; nor has no tag.
  EXPECT_EQ(entry_of(m.load("0 id3 a.id3\n")).avg_bitrate_, 0u);
  EXPECT_EQ(entry_of(m.load("")).avg_bitrate_, 0u);
  // Less than a kilobit over a second rounds to nothing.
  EXPECT_EQ(entry_of(m.load("1 id3 a.id3\n")).avg_bitrate_, 0u);
}

TEST(meta_track, frames_are_logged_at_info_level)
{
  meta_dir_t m;
  m.t.context.log_level_ = trov::log_level_info;
  m.load("1 id3 a.id3\n");
  // The tag header is 10 bytes and a.id3 has no padding, so what remains is the one frame. The
  // logged size includes the frame's own header.
  uint32_t const frame_size = static_cast<uint32_t>(m.size_of("a.id3") - 10);
  EXPECT_EQ(m.t.count(trov::log_level_info, "ID3: id=COMM size=" + std::to_string(frame_size)), 1);
  m.t.lines.clear();
  // Info lines must now be absent. Without clearing the kept lines first, the count would still
  // find the one from the first load.
  m.t.context.log_level_ = trov::log_level_notice;
  m.load("1 id3 a.id3\n");
  EXPECT_EQ(m.t.count(trov::log_level_info, "ID3: id=COMM size=" + std::to_string(frame_size)), 0);
}

TEST(meta_track, damaged_tags_are_refused)
{
  bytes_t const good = id3_tag("x");
  bytes_t v3 = good;
  // Byte 3 of the tag header, right after the letters ID3, is the major version.
  v3[3] = 3;
  bytes_t short_frame = good;
  // Byte 9 is the lowest byte of the tag size, which goes from 20 to 23. That is still a valid
  // syncsafe byte, so the size itself is refused and not its form.
  short_frame[9] = static_cast<uint8_t>(short_frame[9] + 3); // frame area past the file
  bytes_t bad_frame = id3_tag("x", 4);
  // The frame starts at 10 and its size field fills its bytes 4 to 7, so this is the lowest one.
  // 0x7f is valid in form, but 127 bytes do not fit in a frame area of 24.
  bad_frame[10 + 7] = 0x7f; // COMM body size past the frame area
  bytes_t bad_syncsafe = good;
  bad_syncsafe[8] = 0x80;
  struct
  {
    char const* name;
    bytes_t bytes;
    char const* error;
  } const cases[] = {
    {"empty", {}, "Missing ID3 header"},
    {"short", bytes_of("ID3\x04"), "Missing ID3 header"},
    {"not id3", concat({bytes_of("XYZ"), bytes_t(good.begin() + 3, good.end())}),
     "Invalid ID3 header"},
    {"version 3", v3, "ID3v2.3 not supported (must be ID3v2.4)"},
    {"syncsafe", bad_syncsafe, "Invalid syncsafe"},
    {"cut", short_frame, "Invalid ID3 tag"},
    {"frame", bad_frame, "Invalid ID3 frame"},
  };
  for(auto const& c : cases)
  {
    meta_dir_t m;
    m.dir.write_file("bad.id3", text_of(c.bytes));
    // The bad tag comes second, behind a good one: a single tag that cannot be read fails the
    // whole load.
    trov_test::expect_failure_containing([&] { m.load("0 id3 a.id3\n1 id3 bad.id3\n"); },
                                         TROV_415, c.error);
  }
}

TEST(meta_track, padding_of_any_length_ends_the_frames)
{
  // A frame header is 10 bytes, so the lengths lie below, on and above it. With 1 or 3 bytes left
  // there is no room for a header, and the frames must still end without an error.
  for(std::size_t padding : {1, 3, 10, 11, 257})
  {
    meta_dir_t m;
    m.dir.write_file("p.id3", text_of(id3_tag("padded", padding)));
    sample_table_t const table = m.load("0 id3 p.id3\n");
    ASSERT_EQ(table.fragment_samples_.size(), 1u) << padding;
    EXPECT_EQ(table.fragment_samples_.samples_[0].size_, m.size_of("p.id3")) << padding;
  }
}

TEST(meta_track, a_missing_or_oversized_tag_file_fails_the_track)
{
  meta_dir_t m;
  EXPECT_NE(trov_test::thrown_by([&] { m.load("0 id3 a.id3\n1 id3 none.id3\n"); }).get_result(),
            TROV_OK);
  // Sparse: its size is known without writing 16 MB.
  std::string const big = m.dir.write_file("big.id3", text_of(id3_tag("x")));
  // One byte over 16 MiB, the smallest size past the limit. The valid tag at the front does not
  // help.
  ASSERT_EQ(::truncate(big.c_str(), 16 * 1024 * 1024 + 1), 0);
  trov_test::expect_failure_containing([&] { m.load("0 id3 big.id3\n"); }, TROV_415,
                                       "big.id3 is past the limit of 16777216 bytes");
  // So is a list larger than any list of entries could need.
  std::string const list = m.dir.write_file("big.meta", "0 id3 a.id3\n");
  // Again one byte over. The list is opened by hand because load would write a list of its own.
  ASSERT_EQ(::truncate(list.c_str(), 64 * 1024 * 1024 + 1), 0);
  trov::ism_input_t const input{trov::smil_attributes_t(url_of(list))};
  trov_test::expect_failure_containing(
    [&] {
      trov::load_samples_meta(
        m.t.context, trov::buckets_file_create(&m.t.context, url_of(list), 0, UINT64_MAX), input);
    },
    TROV_415, "timed-metadata list of 67108865 bytes is past the limit of 67108864");
}

TEST(meta_track, references_that_leave_the_list_directory_are_refused)
{
  meta_dir_t m;
  temp_dir_t outside;
  outside.write_file("o.id3", text_of(id3_tag("outside")));
  for(std::string const& reference :
      {"../" + base_name(outside.path()) + "/o.id3",
       outside.file("o.id3"), "file://" + outside.file("o.id3")})
    trov_test::expect_failure_containing(
      [&] { m.load("0 id3 a.id3\n1 id3 " + reference + "\n"); }, TROV_403, "");
  // The same list in the tag's own directory reads it.
  std::string const path = outside.write_file("list.meta", "1 id3 o.id3\n");
  // The input now names the list beside the tag, and the file refused above is accepted: its place
  // relative to the list decides.
  trov::ism_input_t const input{trov::smil_attributes_t(url_of(path))};
  EXPECT_EQ(trov::load_samples_meta(
              m.t.context, trov::buckets_file_create(&m.t.context, url_of(path), 0, UINT64_MAX),
              input)
              .fragment_samples_.size(),
            1u);
}

TEST(meta_track, times_beyond_32_bit_milliseconds_are_refused)
{
  meta_dir_t m;
  // 4294967.295 s is 2^32 - 1 ms, one past the limit. The accepted time below is 2^32 - 2, which
  // is also the first sample's duration; with the last sample's 1 ms the track ends at 2^32 - 1.
  trov_test::expect_failure_containing([&] { m.load("0 id3 a.id3\n4294967.295 id3 a.id3\n"); },
                                       TROV_415, "past the limit of 4294967294 ms");
  EXPECT_EQ(m.load("0 id3 a.id3\n4294967.294 id3 a.id3\n").fragment_samples_.samples_[0].duration_,
            4294967294u);
}

} // namespace
