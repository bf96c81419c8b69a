// PES assembly and the unit loaders, fed payloads directly.

#include "input/mpegts_pid_loader.h"

#include "input/mpegts_stream.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace trov_test {
namespace {

using bytes_t = std::vector<uint8_t>;
using trov::NOPTS_VALUE;

// A unit as the loader's callback reported it, with its bytes as upper-case hex so that a mismatch
// is readable in the test output.
struct unit_t
{
  uint64_t dts;
  int32_t cto;
  std::string hex;
};

// A loader of a stream type whose units are collected.
struct loader_t
{
  loader_t(uint32_t stream_type)
    : holder(0), loader(trov::mpegts::create_pid_loader(holder.context, stream_type, 0x101))
  {
    // The callback captures `this`, so a loader_t has to stay where it was constructed for as long
    // as its loader may deliver units.
    loader->bind([this](uint64_t dts, int32_t cto, buckets_t* buckets, uint64_t,
                        uint32_t) {
      uint64_t const size = buckets_size(buckets);
      // An empty unit is not flattened; it is recorded as an empty string.
      uint8_t const* p = size == 0 ? nullptr : trov::buckets_flatten(buckets);
      std::string hex = hex_of_bytes(p, size);
      std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
      units.push_back({dts, cto, hex});
    });
  }

  // One packet's payload; positions advance a packet at a time.
  void payload(bytes_t const& bytes, bool unit_start)
  {
    loader->insert_payload(bytes.data(), bytes.data() + bytes.size(), unit_start, position);
    position += 188;
  }

  // Declared before `loader`, because the loader is created from this holder's context, and
  // destroyed after it.
  prep_context_t holder;
  std::unique_ptr<trov::mpegts::pid_loader> loader;
  std::vector<unit_t> units;
  // The payload of the first packet starts after the 4-byte transport packet header.
  uint64_t position = 4;
};

// Spreads a 33-bit time over five bytes as 3, 15 and 15 bits, each group closed by a marker bit,
// with `prefix` in the top four bits. With prefix 2, 90000 becomes 21 00 05 BF 21.
void put_timestamp(bytes_t& out, uint8_t prefix, uint64_t t)
{
  out.push_back(uint8_t(prefix << 4 | ((t >> 29) & 0x0e) | 1));
  out.push_back(uint8_t(t >> 22));
  out.push_back(uint8_t(((t >> 14) & 0xfe) | 1));
  out.push_back(uint8_t(t >> 7));
  out.push_back(uint8_t((t << 1) | 1));
}

// A PES around `payload`; `pts` NOPTS_VALUE for none, `dts` NOPTS_VALUE for
// a PTS alone; `sized` writes PES_packet_length.
bytes_t pes(bytes_t const& payload, uint64_t pts, uint64_t dts = NOPTS_VALUE,
            bool sized = true, uint8_t stream_id = 0xc0)
{
  bytes_t times;
  uint8_t flags = 0;
  if(pts != NOPTS_VALUE && dts == NOPTS_VALUE)
  {
    flags = 0x80;
    put_timestamp(times, 2, pts);
  }
  else if(pts != NOPTS_VALUE)
  {
    // The flags and the prefixes go together: 0x80 with prefix 2 for a PTS alone, 0xc0 with prefix
    // 3 on the PTS and 1 on the DTS when both are present.
    flags = 0xc0;
    put_timestamp(times, 3, pts);
    put_timestamp(times, 1, dts);
  }
  // The length counts what follows its own field: three fixed header bytes, the timestamps and the
  // payload. Two payload bytes with a PTS give 3 + 5 + 2 = 10. Zero leaves the end of the PES
  // open.
  std::size_t const length = sized ? 3 + times.size() + payload.size() : 0;
  bytes_t p = {0x00, 0x00, 0x01, stream_id, uint8_t(length >> 8), uint8_t(length), 0x80, flags,
               uint8_t(times.size())};
  p.insert(p.end(), times.begin(), times.end());
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

TEST(mpegts_pid_loader, unwraps_the_33_bit_clock)
{
  loader_t ac3(0x81);
  // The first time lies 592 ticks before 2^33 = 8589934592. The later ones have wrapped, so the
  // loader must add 2^33: 600 becomes 8589935192.
  for(uint64_t t : {8589934000ull, 600ull, 1200ull})
    ac3.payload(pes({0x0b, 0x77}, t), true);
  ac3.loader->on_end_of_stream();
  ASSERT_EQ(ac3.units.size(), 3u);
  EXPECT_EQ(ac3.units[0].dts, 8589934000u);
  EXPECT_EQ(ac3.units[1].dts, 8589935192u);
  EXPECT_EQ(ac3.units[2].dts, 8589935792u);
}

TEST(mpegts_pid_loader, takes_the_offset_from_pts_and_dts)
{
  loader_t ac3(0x81);
  ac3.payload(pes({0x01}, 900, 0), true);
  ac3.payload(pes({0x02}, 1800), true);
  // Without a timestamp a PES keeps the times before it.
  ac3.payload(pes({0x03}, NOPTS_VALUE), true);
  // No end of stream is needed here: these PES state their length, so each unit is complete as
  // soon as its last byte is in.
  ASSERT_EQ(ac3.units.size(), 3u);
  EXPECT_EQ(ac3.units[0].dts, 0u);
  EXPECT_EQ(ac3.units[0].cto, 900);
  EXPECT_EQ(ac3.units[1].dts, 1800u);
  EXPECT_EQ(ac3.units[1].cto, 0);
  EXPECT_EQ(ac3.units[2].dts, 1800u);
}

TEST(mpegts_pid_loader, drops_packets_before_the_first_unit_start)
{
  loader_t ac3(0x81);
  // Bytes that continue an unseen PES have neither a length nor a time to go with them, so they
  // must not end up in the first unit.
  ac3.payload({0x0b, 0x77, 0x00}, false);
  ac3.payload(pes({0x0b, 0x77}, 90000), true);
  ASSERT_EQ(ac3.units.size(), 1u);
  EXPECT_EQ(ac3.units[0].hex, "0B77");
}

// The AUD, SPS, PPS and IDR slice of one access unit, then the next AUD.
bytes_t const annexb = bytes_of_hex("00000001" "09F0"
                                    "000001" "6742C00DD9"
                                    "000001" "68CE3C80"
                                    "000001" "65888400000300000002AB"
                                    "00000001" "09F0"
                                    "000001" "41E0");
// Start codes of three and of four bytes both turn into a 4-byte big-endian length; the slice, for
// example, has 11 bytes and gets 0000000B.
std::string const first_unit = "00000002" "09F0"
                               "00000005" "6742C00DD9"
                               "00000004" "68CE3C80"
                               "0000000B" "65888400000300000002AB";

TEST(mpegts_pid_loader, cuts_avc_access_units)
{
  loader_t avc(0x1b);
  avc.payload(pes(annexb, 3003 + 9000, 9000, false, 0xe0), true);
  // The second delimiter is what closes the first unit. The PES has no length, so the last unit
  // stays open until the end of the stream.
  ASSERT_EQ(avc.units.size(), 1u);
  // Start codes become lengths; 00 00 03 and 00 00 02 stay as they are.
  EXPECT_EQ(avc.units[0].hex, first_unit);
  // The first unit's offset moves its decode time: offset 0.
  EXPECT_EQ(avc.units[0].dts, 12003u);
  EXPECT_EQ(avc.units[0].cto, 0);
  avc.loader->on_end_of_stream();
  ASSERT_EQ(avc.units.size(), 2u);
  EXPECT_EQ(avc.units[1].hex, "0000000209F0" "0000000241E0");
}

TEST(mpegts_pid_loader, avc_start_codes_across_packets)
{
  // One byte per packet: start codes and held zeros span packets.
  loader_t avc(0x1b);
  // The header travels alone with an empty payload, so the time must be kept for a unit whose
  // first byte arrives in a later packet.
  bytes_t const header = pes({}, 9000, NOPTS_VALUE, false, 0xe0);
  avc.payload(bytes_t(header.begin(), header.end()), true);
  for(uint8_t byte : annexb)
    avc.payload({byte}, false);
  avc.loader->on_end_of_stream();
  ASSERT_EQ(avc.units.size(), 2u);
  EXPECT_EQ(avc.units[0].hex, first_unit);
  EXPECT_EQ(avc.units[0].dts, 9000u);
}

// An MPEG-1 Layer II frame at 128 kbit/s: 384 bytes at 48 kHz.
bytes_t mp2_frame()
{
  // A Layer II frame takes 144 * 128000 / 48000 = 384 bytes and holds 1152 samples, which last
  // 1152 * 90000 / 48000 = 2160 ticks.
  bytes_t frame = {0xff, 0xfd, 0x84, 0x00};
  frame.resize(384, 0x55);
  return frame;
}

TEST(mpegts_pid_loader, frames_mpeg_audio)
{
  loader_t mpg(0x03);
  bytes_t two = mp2_frame();
  bytes_t const second = mp2_frame();
  two.insert(two.end(), second.begin(), second.end());
  // The PES ends 100 bytes into a third frame; the other 284 bytes open the next PES.
  two.insert(two.end(), second.begin(), second.begin() + 100);
  mpg.payload(pes(two, 90000), true);
  // The carried-over frame keeps its step; the next PES's time follows it.
  bytes_t rest(second.begin() + 100, second.end());
  rest.insert(rest.end(), second.begin(), second.end());
  mpg.payload(pes(rest, 200000), true);
  mpg.payload(pes(mp2_frame(), 300000), true);
  mpg.loader->on_end_of_stream();
  ASSERT_EQ(mpg.units.size(), 5u);
  EXPECT_EQ(mpg.units[0].hex.size(), 768u);
  // Frames that start in the first PES count on from its time in steps of 2160: 90000, 92160,
  // 94320. The first frame to start in the second PES takes that one's 200000.
  EXPECT_EQ(mpg.units[0].dts, 90000u);
  EXPECT_EQ(mpg.units[1].dts, 92160u);
  EXPECT_EQ(mpg.units[2].dts, 94320u);
  EXPECT_EQ(mpg.units[3].dts, 200000u);
  EXPECT_EQ(mpg.units[4].dts, 300000u);
}

TEST(mpegts_pid_loader, passes_splice_sections_at_once)
{
  loader_t scte35(0x86);
  bytes_t const section = bytes_of_hex("00FC300F0000000000000FFF");
  // Splice sections do not travel in PES packets, so there is no timestamp to report, and the
  // payload comes out whole, including its leading 00 byte.
  scte35.payload(section, true);
  ASSERT_EQ(scte35.units.size(), 1u);
  EXPECT_EQ(scte35.units[0].dts, NOPTS_VALUE);
  EXPECT_EQ(scte35.units[0].hex, "00FC300F0000000000000FFF");
}

// A whole-PES unit without PES_packet_length ends where the next PES of
// its PID starts, or with the stream; one with a length that the next PES
// interrupts was cut short.
TEST(mpegts_pid_loader, whole_pes_units_end_at_their_length_or_the_next_start)
{
  loader_t id3(0x15);
  id3.payload(pes(bytes_of_hex("AABB"), 90000, NOPTS_VALUE, false, 0xbd), true);
  id3.payload(bytes_of_hex("CC"), false);
  // With no length given, the loader cannot know yet that CC was the last byte.
  EXPECT_TRUE(id3.units.empty());
  id3.payload(pes(bytes_of_hex("DD"), 180000, NOPTS_VALUE, false, 0xbd), true);
  id3.loader->on_end_of_stream();
  ASSERT_EQ(id3.units.size(), 2u);
  EXPECT_EQ(id3.units[0].dts, 90000u);
  EXPECT_EQ(id3.units[0].hex, "AABBCC");
  EXPECT_EQ(id3.units[1].dts, 180000u);
  EXPECT_EQ(id3.units[1].hex, "DD");

  loader_t cut(0x15);
  bytes_t first = pes(bytes_of_hex("AABBCC"), 90000, NOPTS_VALUE, true, 0xbd);
  // The header still promises three payload bytes while only two are sent.
  first.resize(first.size() - 1);
  cut.payload(first, true);
  expect_failure_containing(
    [&] { cut.payload(pes(bytes_of_hex("DD"), 180000, NOPTS_VALUE, true, 0xbd), true); },
    TROV_415, "PES shorter than its PES_packet_length");
  EXPECT_TRUE(cut.units.empty());
}

// One damaged payload with a part of the failure text it must cause. `name` becomes the test's
// name, so it may hold only letters, digits and underscores.
struct bad_pes_t
{
  char const* name;
  uint32_t stream_type;
  bytes_t payload;
  char const* text;
};

class mpegts_pid_loader_damage : public testing::TestWithParam<bad_pes_t>
{
};

TEST_P(mpegts_pid_loader_damage, fails_as_damaged_media)
{
  bad_pes_t const& c = GetParam();
  loader_t loader(c.stream_type);
  expect_failure_containing(
    [&] {
      // Both calls belong inside the checked function, since a unit that is merely unfinished can
      // be found out only when the stream ends.
      loader.payload(c.payload, true);
      loader.loader->on_end_of_stream();
    },
    TROV_415, c.text);
}

// The damage lies in single header fields. A header length of 0xFF has no bytes behind it; a
// length of 2 is too small for a 5-byte PTS; stuffing of FF 00 breaks the rule that it is all FF;
// and a PES length of 4 leaves 4 - 3 = 1 payload byte where two follow.
INSTANTIATE_TEST_SUITE_P(
  bytes, mpegts_pid_loader_damage,
  testing::Values(
    bad_pes_t{"no_start_code", 0x81, bytes_of_hex("000002C00000"), "PES header not found"},
    bad_pes_t{"forbidden_flags", 0x81, bytes_of_hex("000001C0000080400021000100010001"),
              "Forbidden PTS/DTS flags"},
    bad_pes_t{"header_past_payload", 0x81, bytes_of_hex("000001C000008080FF"),
              "PES header longer than its packet"},
    bad_pes_t{"pts_past_header", 0x81, bytes_of_hex("000001C00000808002FFFF"),
              "pes_t::parse"},
    bad_pes_t{"bad_stuffing", 0x81, bytes_of_hex("000001C00000800002FF00"), "PES stuffing"},
    bad_pes_t{"payload_past_length", 0x81, bytes_of_hex("000001C00004800000AABB"),
              "pid_loader::insert_payload"},
    // Five bytes promised, two there when the stream ends.
    bad_pes_t{"unfinished_unit", 0x81, bytes_of_hex("000001C00008800000AABB"),
              "ac3_loader::on_end_of_stream"}),
  [](testing::TestParamInfo<bad_pes_t> const& info) { return std::string(info.param.name); });

TEST(mpegts_pid_loader, ca_units_carry_no_timestamp)
{
  prep_context_t holder(0);
  auto loader = trov::mpegts::create_ca_4b13_loader(holder.context, 0x1ff0);
  // The PES is well formed, with a length of 3 + 5 + 2 = 10, so the PTS is the only thing the
  // loader can object to.
  bytes_t const unit = pes({0x01, 0x02}, 90000, NOPTS_VALUE, true, 0xbd);
  expect_failure_containing(
    [&] { loader->insert_payload(unit.data(), unit.data() + unit.size(), true, 4); },
    TROV_415, "ca_4b13_loader::on_start");
}

} // namespace
} // namespace trov_test
