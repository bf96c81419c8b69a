// The ID3v2.4 read views: syncsafe integers, tags and their footers, the
// frame walk with its padding, PRIV frames; every damaged input refused
// with its code and text; and the tags ffmpeg writes, read frame by frame
// against what ffprobe reports of the same file.

#include "metadata/id3_test_media.h"

#include "core/mp4_util.h"
#include "metadata/id3_reader.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov::id3::priv_i;
using trov::id3::tag_i;
using namespace trov_test;

using frame_list_t = std::vector<std::pair<std::string, uint32_t>>;

// The identifiers and whole sizes of a tag's frames, in order.
frame_list_t frames_of(bytes_t const& bytes)
{
  tag_i const tag(bytes.data(), bytes.size());
  frame_list_t frames;
  for(auto frame = tag.begin(); frame != tag.end(); ++frame)
    frames.emplace_back(trov::fourcc_to_string(*frame), frame.size());
  return frames;
}

// Reads all a caller may read of a tag: each frame's size, and each PRIV
// frame's owner and data.
void read_everything(bytes_t const& bytes)
{
  tag_i const tag(bytes.data(), bytes.size());
  for(auto frame = tag.begin(); frame != tag.end(); ++frame)
    if(*frame == trov::id3::FOURCC_PRIV)
      priv_i{frame}.get_private_size();
}

bytes_t priv_body(std::string const& owner, bytes_t const& data)
{
  return concat({bytes_of(owner), {0}, data});
}

TEST(id3_syncsafe, reads_seven_bits_a_byte)
{
  struct case_t
  {
    bytes_t bytes;
    uint32_t value;
  };
  for(case_t const& c : std::vector<case_t>{{{0x00, 0x00, 0x02, 0x01}, 257},
                                            {{0x7F, 0x7F, 0x7F, 0x7F}, 268435455},
                                            {{0x00, 0x00, 0x00, 0x00}, 0}})
    EXPECT_EQ(trov::id3::read_syncsafe(c.bytes.data()), c.value);
}

TEST(id3_syncsafe, a_top_bit_in_any_byte_is_damaged_input)
{
  for(std::size_t byte = 0; byte != 4; ++byte)
  {
    bytes_t bytes(4, 0);
    bytes[byte] = 0x80;
    trov_test::expect_check([&] { trov::id3::read_syncsafe(bytes.data()); }, TROV_415,
                            "(read_32(buf) & 0x80808080) == 0", "Invalid syncsafe");
  }
}

TEST(id3_tag, size_counts_header_frames_and_footer)
{
  bytes_t const frames = frame_bytes("TXXX", {3, 'a', 0, 'b', 0});
  bytes_t const plain = tag_bytes(frames);
  EXPECT_EQ(tag_i(plain.data(), plain.size()).size(), 10 + frames.size());

  bytes_t const footed = concat({tag_bytes(frames, 0x10), bytes_of("3DI"), {4, 0, 0x10},
                                 syncsafe_bytes(uint32_t(frames.size()))});
  tag_i const tag(footed.data(), footed.size());
  EXPECT_EQ(tag.size(), 20 + frames.size());
  EXPECT_EQ(frames_of(footed), (frame_list_t{{"TXXX", 15}}));

  // Other bytes where the footer begins: refused once they are there to
  // be seen; with fewer than size + 13 bytes the footer is not looked at
  // (and the tag does not fit its bytes).
  bytes_t bad = footed;
  bad[10 + frames.size()] = 'X';
  trov_test::expect_failure([&] { tag_i(bad.data(), bad.size()).size(); }, TROV_415,
                            "Invalid ID3 footer");
  bytes_t const short_footer(bad.begin(),
                             bad.begin() + static_cast<std::ptrdiff_t>(10 + frames.size() + 2));
  EXPECT_EQ(tag_i(short_footer.data(), short_footer.size()).size(), 20 + frames.size());
}

// Padding (zero bytes after the last frame) need not come in whole frame
// headers: ffmpeg and other taggers pad to any length.
TEST(id3_tag, the_walk_ends_at_padding_of_any_length)
{
  bytes_t const frames = concat({frame_bytes("TIT2", {3, 'T', 0}),
                                 frame_bytes("PRIV", priv_body("o", {1, 2}))});
  for(std::size_t padding : {0, 1, 9, 10, 16, 1024})
  {
    bytes_t const bytes = tag_bytes(concat({frames, bytes_t(padding, 0)}));
    EXPECT_EQ(frames_of(bytes), (frame_list_t{{"TIT2", 13}, {"PRIV", 14}})) << padding;
  }
  bytes_t const empty = tag_bytes({});
  EXPECT_TRUE(frames_of(empty).empty());
  bytes_t const only_padding = tag_bytes(bytes_t(7, 0));
  EXPECT_TRUE(frames_of(only_padding).empty());
}

TEST(id3_tag, an_extended_header_is_stepped_over)
{
  bytes_t const extended = concat({syncsafe_bytes(6), {1, 0}});
  bytes_t const bytes = tag_bytes(concat({extended, frame_bytes("TIT2", {3, 'T', 0})}), 0x40);
  EXPECT_EQ(frames_of(bytes), (frame_list_t{{"TIT2", 13}}));
}

TEST(id3_priv, owner_and_private_data)
{
  bytes_t const data = {0, 0, 0, 0, 0, 0x0D, 0xBB, 0xA0};
  bytes_t const bytes = tag_bytes(concat(
    {frame_bytes("PRIV", priv_body("com.apple.streaming.transportStreamTimestamp", data)),
     frame_bytes("PRIV", priv_body("empty", {}))}));
  tag_i const tag(bytes.data(), bytes.size());
  auto frame = tag.begin();
  priv_i const timestamp(frame);
  EXPECT_EQ(timestamp.get_owner(), "com.apple.streaming.transportStreamTimestamp");
  EXPECT_EQ(timestamp.get_private_size(), 8u);
  EXPECT_EQ(bytes_t(timestamp.get_private_data(), timestamp.get_private_data() + 8), data);
  EXPECT_EQ(trov::read_64(timestamp.get_private_data()), 900000u);
  priv_i const empty(++frame);
  EXPECT_EQ(empty.get_owner(), "empty");
  EXPECT_EQ(empty.get_private_size(), 0u);
}

// A PRIV view over another frame is the caller's mistake, not the input's.
TEST(id3_priv, another_frame_is_an_internal_failure)
{
  bytes_t const bytes = tag_bytes(frame_bytes("TXXX", {3, 0, 0}));
  tag_i const tag(bytes.data(), bytes.size());
  trov_test::expect_check([&] { priv_i{tag.begin()}; }, TROV_500,
                          "*frame == FOURCC_PRIV && \"Invalid PRIV frame\"",
                          "trov::id3::priv_i::priv_i");
}

// Each damaged tag is refused with its code and text before a byte past
// what it was given is read (the sanitizer builds check the last part).
TEST(id3_tag, damaged_tags_are_refused)
{
  bytes_t const frame = frame_bytes("PRIV", priv_body("o", {0x5A, 0x5A}));
  bytes_t const good = tag_bytes(frame);
  auto with = [&](std::size_t at, uint8_t value) {
    bytes_t bytes = good;
    bytes[at] = value;
    return bytes;
  };
  auto cut = [&](std::size_t size) {
    return bytes_t(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
  };
  // A frame area that ends inside the next frame header.
  bytes_t const half_header = tag_bytes(concat({frame, bytes_of("TIT2")}));
  // A frame whose size reaches one byte past the frame area, which the tag's
  // bytes go on to hold.
  bytes_t frame_past_tag = concat({good, {0}});
  frame_past_tag[10 + 7] = uint8_t(frame_past_tag[10 + 7] + 1);
  bytes_t const footer_without_3di =
    concat({tag_bytes(frame, 0x10), bytes_of("ID3"), {4, 0, 0x10}, syncsafe_bytes(13)});
  bytes_t const extended_too_long = tag_bytes(concat({syncsafe_bytes(100), {1, 0}}), 0x40);
  bytes_t const extended_too_short = tag_bytes(concat({syncsafe_bytes(5), {1, 0}}), 0x40);
  bytes_t const extended_cut = tag_bytes({0, 0}, 0x40);
  bytes_t const unterminated_owner = tag_bytes(frame_bytes("PRIV", bytes_of("owner")));

  struct case_t
  {
    char const* name;
    bytes_t bytes;
    trov_result code;
    std::string text;
  };
  std::vector<case_t> const cases = {
    {"nothing", {}, TROV_415, "Missing ID3 header"},
    {"half a header", cut(9), TROV_415, "Missing ID3 header"},
    {"not ID3", with(0, 'i'), TROV_415, "Invalid ID3 header"},
    {"ID3v2.3", with(3, 3), TROV_415, "ID3v2.3 not supported (must be ID3v2.4)"},
    {"tag size top bit", with(9, 0x80), TROV_415, "(Invalid syncsafe)"},
    {"tag past its bytes", cut(good.size() - 1), TROV_415,
     "'size() <= size_ && \"Invalid ID3 tag\"'"},
    {"header only", cut(10), TROV_415, "'size() <= size_ && \"Invalid ID3 tag\"'"},
    {"footer past its bytes", concat({tag_bytes(frame, 0x10), bytes_of("3DI")}), TROV_415,
     "'size() <= size_ && \"Invalid ID3 tag\"'"},
    {"footer without 3DI", footer_without_3di, TROV_415, "Invalid ID3 footer"},
    {"frame past its tag", frame_past_tag, TROV_415,
     "'offset_ + size <= size_ && \"Invalid ID3 frame\"'"},
    {"frame size top bit", with(10 + 6, 0x81), TROV_415, "(Invalid syncsafe)"},
    {"frame header past its tag", half_header, TROV_415,
     "'offset_ + frame_header_size <= size_ && \"Invalid ID3 frame\"'"},
    {"extended header past the frames", extended_too_long, TROV_415,
     "Invalid ID3 extended header"},
    {"extended header too short", extended_too_short, TROV_415,
     "Invalid ID3 extended header"},
    {"extended header cut", extended_cut, TROV_415, "Invalid ID3 extended header"},
    {"PRIV owner without zero", unterminated_owner, TROV_415,
     "Invalid zero-terminated string"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The view over a private copy of exactly the given bytes.
    bytes_t const bytes = c.bytes;
    trov_test::expect_failure_containing([&] { read_everything(bytes); }, c.code, c.text);
  }
  EXPECT_NO_THROW(read_everything(good));
}

// Tags as ffmpeg writes them: title, comment and a user text (TXXX frames
// in ffmpeg's ID3v2.4 writer), its encoder name and an attached picture.
// The size of each frame follows from what ffprobe reads of the same file:
// text frames hold encoding byte 3 and zero-terminated UTF-8, the picture
// frame the MIME type, the picture type, an empty description and the
// picture's bytes.
using id3_ffmpeg = trov_test::id3_ffmpeg_test;

TEST_F(id3_ffmpeg, frames_match_what_ffprobe_reads)
{
  std::string const mp3 = trov_test::make_tagged_mp3(
    dir_, "-metadata title='Hello, world' -metadata comment='A comment' -metadata foo=bar");
  trov_test::ptree const probe =
    trov_test::ffprobe_json(mp3, "-show_format -show_streams -show_packets");
  trov_test::ptree const& tags = probe.get_child("format.tags");
  std::size_t const picture = trov_test::picture_packet_size(probe);
  ASSERT_NE(picture, 0u);

  auto text = [](std::string const& value) { return uint32_t(10 + 1 + value.size() + 1); };
  auto user_text = [&](std::string const& key) {
    return uint32_t(text(key) + tags.get<std::string>(key).size() + 1);
  };
  frame_list_t expected = {
    {"TIT2", text(tags.get<std::string>("title"))},
    {"TXXX", user_text("comment")},
    {"TXXX", user_text("foo")},
    {"TSSE", text(tags.get<std::string>("encoder"))},
    {"APIC", uint32_t(10 + 1 + sizeof "image/png" + 1 + 1 + picture)},
  };
  bytes_t const bytes = trov_test::read_bytes(mp3);
  frame_list_t frames = frames_of(bytes);
  std::sort(expected.begin(), expected.end());
  std::sort(frames.begin(), frames.end());
  EXPECT_EQ(frames, expected);

  // The text frames hold the very values ffprobe gives, the picture frame
  // the picture.
  bytes_t const cover = trov_test::read_bytes(dir_.file("cover.png"));
  tag_i const tag(bytes.data(), bytes.size());
  for(auto frame = tag.begin(); frame != tag.end(); ++frame)
  {
    std::string const body(frame.body(), frame.body() + frame.body_size());
    std::string const id = trov::fourcc_to_string(*frame);
    if(id == "TIT2")
    {
      EXPECT_EQ(body, std::string("\x03", 1) + tags.get<std::string>("title") + '\0');
    }
    else if(id == "TXXX")
    {
      std::string const key = body.substr(1, body.find('\0') - 1);
      EXPECT_EQ(body.substr(1 + key.size() + 1), tags.get<std::string>(key) + '\0');
    }
    else if(id == "APIC")
    {
      EXPECT_EQ(body.substr(body.size() - cover.size()),
                std::string(cover.begin(), cover.end()));
    }
  }
  // The tag ends where the audio begins: the first MPEG audio sync word.
  std::size_t const end = tag.size();
  ASSERT_LT(end + 1, bytes.size());
  EXPECT_EQ(bytes[end], 0xFF);
  EXPECT_EQ(bytes[end + 1] & 0xE0, 0xE0);
}

} // namespace
