// Emulation prevention on the way into a bucket chain, checked against an
// independent loop, the RBSP reader and ffmpeg.

#include "io/nal_writer.h"

#include "core/mp4_annexb_test_util.h"
#include "core/mp4_memory_writer.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using trov::bit_writer_t;
using trov_test::bytes_t;
bytes_t contents(buckets_t* buckets)
{
  bytes_t all(::buckets_size(buckets));
  if(!all.empty())
    trov::buckets_flatten_to_buffer(buckets, all.data());
  return all;
}

// The bytes that a NAL writer makes of `payload`, written through a bit
// writer in pieces of random width (whole bytes and bit views).
bytes_t escape_through_nal_writer(bytes_t const& payload, std::mt19937& random)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  {
    trov::bucket_writer writer(buckets.get(), 0);
    trov::nal_writer_t sink(writer);
    bit_writer_t os(sink);
    std::size_t i = 0;
    while(i != payload.size())
    {
      std::size_t const n = std::min<std::size_t>(payload.size() - i, random() % 40);
      if(random() % 2)
        os.write_buffer_bits(payload.data() + i, static_cast<uint32_t>(n * 8));
      else
        for(std::size_t k = 0; k != n; ++k)
          os.write_uint(8, payload[i + k]);
      i += n;
    }
  }
  return contents(buckets.get());
}

TEST(nal_writer, edge_cases)
{
  struct row_t
  {
    bytes_t in;
    bytes_t out;
  } const rows[] = {
    {{0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x01}},
    {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
    {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x00}},
    {{0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x03}},
    {{0x00, 0x00, 0x02, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x03, 0x00}},
    {{0x00, 0x00}, {0x00, 0x00}},
    {{0x00, 0x01, 0x00, 0x00, 0x03}, {0x00, 0x01, 0x00, 0x00, 0x03, 0x03}},
  };
  for(auto const& row : rows)
  {
    trov::unique_buckets_ptr buckets = trov::buckets_create();
    {
      trov::bucket_writer writer(buckets.get(), 0);
      trov::nal_writer_t sink(writer);
      for(uint8_t b : row.in)
        sink.put_byte(b);
    }
    EXPECT_EQ(contents(buckets.get()), row.out) << trov_test::hex_of_bytes(row.in);
  }
}

TEST(nal_writer, round_trips_random_payloads_against_independent_loops)
{
  std::mt19937 random(21);
  for(int round = 0; round != 300; ++round)
  {
    bytes_t const payload = trov_test::zero_heavy_payload(random, random() % 300);
    bytes_t const escaped = escape_through_nal_writer(payload, random);
    ASSERT_EQ(escaped, trov_test::reference_escape(payload));
    ASSERT_EQ(trov_test::reference_unescape(escaped), payload);
    // No start code or 00 00 00 can appear inside an escaped unit.
    for(std::size_t i = 0; i + 2 < escaped.size(); ++i)
      ASSERT_FALSE(escaped[i] == 0 && escaped[i + 1] == 0 && escaped[i + 2] <= 2)
        << "at " << i;
    // The RBSP reader gives the payload back.
    trov::rbsp_bitstream_t is(escaped.data(), escaped.data() + escaped.size());
    bytes_t back;
    while(trov::bits_to_decode(is) != 0)
      back.push_back(static_cast<uint8_t>(trov::read_bits(is, 8)));
    ASSERT_EQ(back, payload);
    EXPECT_EQ(is.emulation_prevention_bytes(), escaped.size() - payload.size());
  }
}

// An SEI NAL unit (user_data_unregistered with `uuid` and `data`) written
// through the NAL writer, start code included.
bytes_t sei_unit(bytes_t const& uuid, bytes_t const& data)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  {
    trov::bucket_writer writer(buckets.get(), 0);
    bytes_t const start = {0x00, 0x00, 0x00, 0x01};
    writer.write_vector(start);
    trov::nal_writer_t sink(writer);
    bit_writer_t os(sink);
    os.write_uint(8, 0x06); // nal_ref_idc 0, type 6
    os.write_uint(8, 5);    // user_data_unregistered
    std::size_t size = uuid.size() + data.size();
    for(; size >= 255; size -= 255)
      os.write_uint(8, 0xFF);
    os.write_uint(8, size);
    os.write_buffer_bits(uuid.data(), static_cast<uint32_t>(uuid.size() * 8));
    os.write_buffer_bits(data.data(), static_cast<uint32_t>(data.size() * 8));
    trov::write_rbsp_trailing_bits(os);
  }
  return contents(buckets.get());
}

TEST(nal_writer, ffmpeg_reads_back_an_sei_payload_written_with_emulation_prevention)
{
  if(!trov_test::have_ffmpeg())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  bytes_t stream = trov_test::ffmpeg_annexb("libx264", "h264");
  ASSERT_FALSE(stream.empty());

  std::mt19937 random(77);
  bytes_t const uuid = {0x51, 0x75, 0x69, 0x6c, 0x6c, 0x6f, 0x6e, 0x2d,
                        0x62, 0x69, 0x74, 0x73, 0x2d, 0x74, 0x65, 0x73};
  bytes_t data = trov_test::zero_heavy_payload(random, 700);
  data.back() = 0x01; // a small value right before the trailing bits
  bytes_t const unit = sei_unit(uuid, data);
  ASSERT_GT(unit.size(), 4 + 2 + 3 + uuid.size() + data.size()); // escaped

  // Put the unit in front of the first slice (after x264's own SEI).
  uint8_t const* first = stream.data();
  uint8_t const* last = first + stream.size();
  uint8_t const* p = trov::find_nal_unit_begin(first, last);
  while(p != last && (*p & 0x1f) != 5)
    p = trov::find_nal_unit_begin(p, last);
  ASSERT_NE(p, last);
  std::size_t const at = static_cast<std::size_t>(p - first) - 3;
  ASSERT_EQ(trov_test::hex_of_bytes(stream.data() + at, 3), "000001");
  stream.insert(stream.begin() + static_cast<long>(at), unit.begin(), unit.end());

  auto const traced = trov_test::trace_headers(stream, "h264");
  bool found = false;
  for(auto const& nal : traced)
  {
    bytes_t got_uuid, got_data;
    for(auto const& field : nal)
    {
      if(field.name_.rfind("uuid_iso_iec_11578[", 0) == 0)
        got_uuid.push_back(static_cast<uint8_t>(field.value_));
      if(field.name_.rfind("user_data_payload_byte[", 0) == 0)
        got_data.push_back(static_cast<uint8_t>(field.value_));
    }
    if(got_uuid != uuid)
      continue;
    found = true;
    EXPECT_EQ(got_data, data);
    EXPECT_EQ(nal.back().name_, "rbsp_alignment_zero_bit");
  }
  EXPECT_TRUE(found) << "ffmpeg did not trace the SEI unit";
}

} // namespace
