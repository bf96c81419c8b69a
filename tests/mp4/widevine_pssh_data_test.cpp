/*
 * Checks the serialised Widevine PSSH message in two ways: against byte strings put together by
 * hand, and against what protoc prints when it decodes the message without a schema. The
 * hand-built comparisons need nothing outside the process. The protoc checks write the message to
 * a temporary file, run the tool on it and search or compare its text, and they are skipped when
 * the tool cannot be run. The two key ids at the top are shared by the tests.
 */
#include "mp4/widevine_pssh_data.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using trov::uint128_t;

uint128_t const kid_1 =
  trov::uuid_to_uint128_ntbs("10000000-1000-1000-1000-100000000001");
uint128_t const kid_2 =
  trov::uuid_to_uint128_ntbs("0123abcd-4567-89ef-0123-456789abcdef");

std::vector<uint8_t> uuid_bytes(uint128_t const& kid)
{
  std::vector<uint8_t> bytes(16);
  trov::write_uint128(bytes.data(), kid);
  return bytes;
}

void append(std::vector<uint8_t>& out, std::vector<uint8_t> const& bytes)
{
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append(std::vector<uint8_t>& out, std::string const& text)
{
  out.insert(out.end(), text.begin(), text.end());
}

bool have_protoc()
{
  return std::system("protoc --version >/dev/null 2>&1") == 0;
}

// What `protoc --decode_raw` makes of the message: an outside reader of the
// wire format.
std::string decode_raw(std::vector<uint8_t> const& message)
{
  // mkstemp replaces the six X characters in place, so this must be a writable array, and the same
  // array later names the file for protoc and for the removal.
  char path[] = "/tmp/widevine_pssh_XXXXXX";
  int const fd = ::mkstemp(path);
  EXPECT_NE(fd, -1);
  EXPECT_EQ(::write(fd, message.data(), message.size()),
            static_cast<ssize_t>(message.size()));
  ::close(fd);
  std::string const text =
    trov_test::run_command(std::string("protoc --decode_raw < ") + path);
  std::remove(path);
  return text;
}

} // namespace

TEST(widevine_pssh_data, one_key_id_is_the_60_byte_header)
{
  // Each tag byte is the field number times 8 plus the wire type: 0x08 is field 1 as a varint,
  // 0x12 is field 2 with a length, here 0x10 for the 16 bytes of the key id. The total is 4 + 16 +
  // 2 + 8 + 2 + 24 + 2 + 2 = 60.
  std::vector<uint8_t> expected = { 0x08, 0x01, 0x12, 0x10 };
  append(expected, uuid_bytes(kid_1));
  append(expected, std::vector<uint8_t>{ 0x1A, 0x08 });
  append(expected, std::string("kvx-cenc"));
  append(expected, std::vector<uint8_t>{ 0x22, 0x18 });
  append(expected, std::string("EAAAABAAEAAQABAAAAAAAQ=="));
  append(expected, std::vector<uint8_t>{ 0x2A, 0x00, 0x32, 0x00 });

  EXPECT_EQ(trov::create_widevine_pssh_data({ kid_1 }), expected);
  EXPECT_EQ(expected.size(), 60u);
}

TEST(widevine_pssh_data, several_key_ids_have_no_provider_or_content_id)
{
  // The repeated field 2 keeps the order of the argument, so kid_2 comes first: 4 + 16 + 2 + 16 +
  // 4 = 42 bytes.
  std::vector<uint8_t> expected = { 0x08, 0x01, 0x12, 0x10 };
  append(expected, uuid_bytes(kid_2));
  append(expected, std::vector<uint8_t>{ 0x12, 0x10 });
  append(expected, uuid_bytes(kid_1));
  append(expected, std::vector<uint8_t>{ 0x2A, 0x00, 0x32, 0x00 });

  EXPECT_EQ(trov::create_widevine_pssh_data({ kid_2, kid_1 }), expected);
  EXPECT_EQ(expected.size(), 42u);
}

TEST(widevine_pssh_data, an_empty_key_list_is_refused)
{
  trov_test::expect_failure_containing(
    [] { trov::create_widevine_pssh_data({}); }, TROV_500, "!kids.empty()");
}

TEST(widevine_pssh_data, fields_that_are_set_later_use_multi_byte_varints)
{
  trov::widevine_pssh_data_t pssh({ kid_1 });
  // 300 does not fit the 7 bits of a single varint byte and becomes 0xAC 0x02; the length 200
  // below likewise takes two bytes, 0xC8 0x01.
  pssh.crypto_period_index_ = 300;
  pssh.protection_scheme_ = 0x63656e63;
  pssh.grouped_license_.assign(200, 0xAB);
  std::vector<uint8_t> bytes(trov::size(pssh));
  trov::memory_writer writer(bytes.data(), bytes.size());
  trov::write(writer, pssh);
  EXPECT_EQ(writer.tell(), bytes.size());

  if(!have_protoc())
    QUILLON_SKIP_WITHOUT_PEER("protoc (protobuf-compiler) is not installed");
  std::string const text = decode_raw(bytes);
  EXPECT_NE(text.find("7: 300\n"), std::string::npos) << text;
  EXPECT_NE(text.find("9: 1667591779\n"), std::string::npos) << text;
  // protoc prints unprintable bytes in octal, and 0xAB is 253 in octal.
  EXPECT_NE(text.find("8: \"\\253\\253"), std::string::npos) << text;
}

TEST(widevine_pssh_data, protoc_reads_the_fields_we_meant)
{
  if(!have_protoc())
    QUILLON_SKIP_WITHOUT_PEER("protoc (protobuf-compiler) is not installed");
  std::string const one = decode_raw(trov::create_widevine_pssh_data({ kid_1 }));
  EXPECT_EQ(one,
            "1: 1\n"
            "2: \"\\020\\000\\000\\000\\020\\000\\020\\000\\020\\000\\020\\000\\000\\000\\000\\001\"\n"
            "3: \"kvx-cenc\"\n"
            "4: \"EAAAABAAEAAQABAAAAAAAQ==\"\n"
            "5: \"\"\n"
            "6: \"\"\n");

  std::string const two =
    decode_raw(trov::create_widevine_pssh_data({ kid_2, kid_1 }));
  EXPECT_EQ(two.find("3:"), std::string::npos) << two;
  EXPECT_EQ(two.find("4:"), std::string::npos) << two;
  auto const first_key = two.find("2: ");
  ASSERT_NE(first_key, std::string::npos);
  EXPECT_NE(two.find("2: ", first_key + 1), std::string::npos) << two;
}
