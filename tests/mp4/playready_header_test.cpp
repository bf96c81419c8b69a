/*
 * Tests reading, sizing and writing of the PlayReady header object against byte tables built
 * independently by `object_table`. Valid objects go from table to `read`, then through `write`
 * back to the same table. Malformed input has to fail at a particular check with a particular
 * message, and objects too large for their 16-bit fields have to be refused before the first byte
 * is written.
 */
#include "mp4/playready_header.h"

#include "core/mp4_exception.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::playready_header_object_t;
using trov::playready_record_t;

// Little-endian byte table of the published header-object layout.
struct le_bytes_t
{
  // Low byte first; bits above the lowest 16 are dropped, so callers must pass values that fit.
  le_bytes_t& u16(uint32_t v)
  {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  // The low half goes first, which makes the four bytes little-endian as a whole: 0x00010009
  // becomes 9, 0, 1, 0.
  le_bytes_t& u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
  le_bytes_t& bytes(std::vector<uint8_t> const& b)
  {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

// ASCII text as UTF-16LE, the encoding the WRMHEADER record holds.
std::vector<uint8_t> utf16le(std::string const& text)
{
  std::vector<uint8_t> out;
  for(char c : text)
  {
    // The zero high byte is right only for ASCII; other characters would need a real conversion.
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

std::string const wrmheader =
  "<WRMHEADER xmlns=\"http://schemas.microsoft.com/DRM/2007/03/PlayReadyHeader\" "
  "version=\"4.0.0.0\"><DATA><PROTECTINFO><KEYLEN>16</KEYLEN><ALGID>AESCTR</ALGID>"
  "</PROTECTINFO><KID>AAECAwQFBgcICQoLDA0ODw==</KID></DATA></WRMHEADER>";

// The header object of the given records, from the layout: total length
// (this field included), record count, then type, length and value each.
std::vector<uint8_t> object_table(std::vector<playready_record_t> const& records)
{
  // 6 is the 4-byte length plus the 2-byte count, and each record adds 4 bytes for its type and
  // length. One record with a 37-byte value gives 6 + 4 + 37 = 47.
  uint32_t total = 6;
  for(auto const& r : records)
    total += 4 + static_cast<uint32_t>(r.value_.size());
  le_bytes_t b;
  b.u32(total).u16(static_cast<uint32_t>(records.size()));
  for(auto const& r : records)
    b.u16(r.type_).u16(static_cast<uint32_t>(r.value_.size())).bytes(r.value_);
  return b.bytes_;
}

// The returned count and the writer position are both compared with the computed size, so a
// disagreement between sizing and writing shows up in every test that calls this.
std::vector<uint8_t> write(playready_header_object_t const& object)
{
  std::vector<uint8_t> out(trov::playready_header_object_size(object));
  trov::memory_writer writer(out.data(), out.size());
  EXPECT_EQ(trov::playready_header_object_write(object, writer), out.size());
  EXPECT_EQ(writer.tell(), out.size());
  return out;
}

playready_header_object_t read(std::vector<uint8_t> const& bytes)
{
  playready_header_object_t object;
  trov::playready_header_object_read(object, bytes.data(), bytes.data() + bytes.size());
  return object;
}

void expect_same(playready_header_object_t const& a, std::vector<playready_record_t> const& b)
{
  // The assertion leaves only this helper, and it protects the loop from indexing past the shorter
  // list.
  ASSERT_EQ(a.records_.size(), b.size());
  for(std::size_t i = 0; i != b.size(); ++i)
  {
    EXPECT_EQ(a.records_[i].type_, b[i].type_);
    EXPECT_EQ(a.records_[i].value_, b[i].value_);
  }
}

} // namespace

TEST(playready_header, objects_round_trip_and_match_the_published_layout)
{
  playready_record_t const header{ 1, utf16le(wrmheader) };
  playready_record_t const license_store{ 3, std::vector<uint8_t>(37, 0xab) };
  // 65535 is the largest length a record can state. The object is then 6 + 4 + 65535 = 65545
  // bytes, which already needs more than 16 bits of the total length.
  playready_record_t const largest{ 1, std::vector<uint8_t>(65535, 0x20) };
  struct case_t
  {
    char const* name;
    std::vector<playready_record_t> records;
  };
  case_t const cases[] = {
    { "empty", {} },
    { "WRMHEADER", { header } },
    { "WRMHEADER and license store", { header, license_store } },
    { "a value of 65535 bytes", { largest } },
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The table serves as the input for `read` and as the expected output of `write`, so the
    // records and the exact bytes are both checked.
    std::vector<uint8_t> const table = object_table(c.records);
    playready_header_object_t const object = read(table);
    expect_same(object, c.records);
    EXPECT_EQ(trov::playready_header_object_size(object), table.size());
    EXPECT_EQ(write(object), table);
  }

  // The empty object is exactly six bytes: length 6, count 0.
  EXPECT_EQ(object_table({}), (std::vector<uint8_t>{ 6, 0, 0, 0, 0, 0 }));
}

TEST(playready_header, removing_the_license_store_shrinks_the_object_by_its_record)
{
  playready_record_t const header{ 1, utf16le(wrmheader) };
  playready_record_t const license_store{ 3, std::vector<uint8_t>(100, 1) };
  playready_header_object_t object = read(object_table({ header, license_store }));
  uint64_t const before = trov::playready_header_object_size(object);
  object.records_.pop_back();
  // A record costs its value and the 4 bytes of type and length. Nothing cached from reading may
  // remain in the size.
  EXPECT_EQ(trov::playready_header_object_size(object), before - 4 - 100);
  EXPECT_EQ(write(object), object_table({ header }));
}

TEST(playready_header, bytes_after_the_counted_records_are_ignored)
{
  playready_record_t const header{ 1, utf16le("<WRMHEADER/>") };
  std::vector<uint8_t> bytes = object_table({ header });
  bytes.insert(bytes.end(), { 9, 9, 9 });
  // The stated length must match the buffer or reading fails before it gets to the records. The
  // object grows from 34 to 37 bytes, so changing the lowest length byte is enough. The count
  // stays 1, which leaves the three added bytes unread.
  bytes[0] = static_cast<uint8_t>(bytes.size());
  expect_same(read(bytes), { header });
}

TEST(playready_header, malformed_objects_fail_with_a_clear_message)
{
  std::vector<uint8_t> const good = object_table({ { 1, utf16le("<WRMHEADER/>") } });
  std::vector<uint8_t> length_100(99, 0);
  length_100[0] = 100;
  std::vector<uint8_t> past_end = good;
  // Offset 8 follows the length (4), the count (2) and the record type (2), so this is the low
  // byte of the value length. It becomes 25 where 24 bytes remain.
  past_end[8] = static_cast<uint8_t>(past_end[8] + 1); // value length one too long
  // The total length of 8 is correct and one record is announced, so reading gets as far as the
  // record header before it fails.
  std::vector<uint8_t> short_record = { 8, 0, 0, 0, 1, 0, 1, 0 }; // 2 of 4 header bytes

  struct case_t
  {
    char const* name;
    std::vector<uint8_t> bytes;
    char const* condition;
    char const* message;
  };
  // Each entry passes the checks that precede the one it names. The five-byte case states its true
  // length of 5, so only the minimum size can reject it.
  case_t const cases[] = {
    { "five bytes", { 5, 0, 0, 0, 0 }, "size >= 6", "Missing PlayReady Header Object" },
    { "length 100 given in 99 bytes", length_100, "size == mp4_byteswap32(read_32(first))",
      "Invalid PlayReady Header Object" },
    { "a record past the end", past_end, "last - first >= record_size",
      "Invalid PlayReady Header Object" },
    { "a record header past the end", short_record, "last - first >= 4",
      "Invalid PlayReady Header Object" },
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov_test::expect_check([&] { read(c.bytes); }, TROV_415, c.condition, c.message);
  }
}

TEST(playready_header, what_the_16_bit_fields_cannot_hold_is_refused_before_writing)
{
  // The 0x77 fill makes a stray write visible in the last line, even one the writer position does
  // not show.
  std::vector<uint8_t> out(1 << 18, 0x77);
  trov::memory_writer writer(out.data(), out.size());

  playready_header_object_t too_long;
  too_long.records_.push_back({ 1, std::vector<uint8_t>(10, 0) });
  // The oversized record comes second on purpose: a check made while writing would already have
  // put out the header and the first record.
  too_long.records_.push_back({ 1, std::vector<uint8_t>(65536, 0) });
  trov_test::expect_check([&] { trov::playready_header_object_write(too_long, writer); },
                           TROV_500, "record.value_.size() <= UINT16_MAX",
                           "trov::playready_header_object_write");

  playready_header_object_t too_many;
  // 65536 is one more than the count field can hold; the records themselves can stay empty.
  too_many.records_.resize(65536);
  trov_test::expect_check([&] { trov::playready_header_object_write(too_many, writer); },
                           TROV_500, "object.records_.size() <= UINT16_MAX",
                           "trov::playready_header_object_write");
  EXPECT_EQ(writer.tell(), 0u);
  EXPECT_EQ(out[0], 0x77);
}
