// The packet layer: CRC of MPEG-2 sections, PAT and PMT bytes, packet
// headers with adaptation fields and PCR, PES headers and lengths,
// stuffing, and the hold-back that ends a stream's segment with its
// continuity counter at 0.

#include "hls/ts_packetiser.h"
#include "hls/ts_psi.h"

#include "core/mp4_exception.h"
#include "hls/ts_test_media.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace trov;
using namespace trov_test;
using trov_test::hex_of_bytes;

// A muxer writing into its own chain, with one plain stream on a PID.
struct rig_t
{
  explicit rig_t(bool no_discontinuities, uint32_t pid = ts_audio_pid,
                 uint8_t stream_id = pes_stream_id_audio)
    : holder(0), options(make_options(no_discontinuities)),
      muxer(holder.context, holder.context.buckets_, options, nullptr)
  {
    muxer.pcr_pid_ = pid;
    auto s = std::make_unique<mpegts_stream_t>(muxer, stream_id, pid, nullptr);
    stream = s.get();
    if(pid == ts_video_pid)
      muxer.video_stream_ = std::move(s);
    else
      muxer.audio_stream_ = std::move(s);
  }

  static ts_mux_options_t make_options(bool no_discontinuities)
  {
    ts_mux_options_t o;
    o.no_discontinuities_ = no_discontinuities;
    return o;
  }

  std::vector<ts_packet_t> packets() { return packets_of(chain_bytes(holder.context.buckets_)); }

  // One PES of `size` payload bytes (counting 0, 1, 2, ...).
  void pes(uint64_t size, uint64_t dts, bool pad, bool random_access = true)
  {
    std::vector<uint8_t> payload(size);
    for(std::size_t i = 0; i != payload.size(); ++i)
      payload[i] = static_cast<uint8_t>(i);
    stream->payload_.begin_pes(dts, dts, false, random_access, true);
    stream->payload_.write(payload.data(), payload.data() + payload.size(), dts, dts);
    stream->payload_.end_pes(pad);
  }

  prep_context_t holder;
  ts_mux_options_t options;
  mpegts_muxer_t muxer;
  mpegts_stream_t* stream;
};

// The payload of a packet (behind its adaptation field).
std::vector<uint8_t> payload_of(ts_packet_t const& p)
{
  std::size_t const start = has_af(p) ? 5 + p[4] : 4;
  return std::vector<uint8_t>(p.begin() + static_cast<std::ptrdiff_t>(start), p.end());
}

TEST(crc32_mpeg2, check_value)
{
  // The published check value of CRC-32/MPEG-2 over "123456789".
  char const text[] = "123456789";
  EXPECT_EQ(crc32_mpeg2(0xFFFFFFFFu, reinterpret_cast<uint8_t const*>(text), 9),
            0x0376E6E7u);
  // Continuing from a previous value is the same as one pass.
  uint32_t const part = crc32_mpeg2(0xFFFFFFFFu, reinterpret_cast<uint8_t const*>(text), 4);
  EXPECT_EQ(crc32_mpeg2(part, reinterpret_cast<uint8_t const*>(text) + 4, 5), 0x0376E6E7u);
}

TEST(write_pat, bytes_and_stuffing)
{
  rig_t rig(true);
  rig.muxer.pat_cc_ = 5;
  write_pat(rig.muxer);
  auto const packets = rig.packets();
  ASSERT_EQ(packets.size(), 1u);
  ts_packet_t const& p = packets[0];
  // The section is 21 bytes of data at the end of the packet; the
  // adaptation field in front of it stuffs the rest.
  EXPECT_EQ(hex_of_bytes(p.data(), 6), "47400035a600");
  EXPECT_EQ(p[4], 188 - 21 - 1);
  std::vector<uint8_t> const tail(p.end() - 17, p.end());
  EXPECT_EQ(hex_of_bytes(std::vector<uint8_t>(tail.begin(), tail.end() - 4)),
            "0000b00d4157c100004157e020");
  // The CRC over the section with its CRC is 0 (no final XOR).
  EXPECT_EQ(crc32_mpeg2(0xFFFFFFFFu, tail.data() + 1, 16), 0u);
  for(std::size_t i = 6; i != 188 - 17; ++i)
    ASSERT_EQ(p[i], 0xFF) << i;
  EXPECT_EQ(rig.muxer.pat_cc_, 6u);
}

TEST(write_pmt, streams_pcr_and_metadata_pointer)
{
  rig_t rig(true, ts_video_pid, pes_stream_id_video);
  write_pmt(rig.muxer);
  auto packets = rig.packets();
  ASSERT_EQ(packets.size(), 1u);
  std::vector<uint8_t> section = payload_of(packets[0]);
  ASSERT_EQ(section[0], 0x00); // pointer field
  section.erase(section.begin());
  uint32_t const length = (section[1] & 0x0F) << 8 | section[2];
  ASSERT_EQ(length + 3, section.size());
  EXPECT_EQ(crc32_mpeg2(0xFFFFFFFFu, section.data(), section.size()), 0u);
  // program 0x4157, PCR PID 0x21, no program info, one stream: type 0 (the
  // plain stream has none), PID 0x21, no descriptors.
  EXPECT_EQ(hex_of_bytes(std::vector<uint8_t>(section.begin(), section.end() - 4)),
            "02b0124157c10000e021f00000e021f000");
}

TEST(write_pmt, metadata_pointer_descriptor)
{
  rig_t rig(true);
  rig.muxer.metadata_stream_ =
    std::make_unique<mpegts_stream_t>(rig.muxer, pes_stream_id_private_1, ts_metadata_pid, nullptr);
  write_pmt(rig.muxer);
  std::vector<uint8_t> section = payload_of(rig.packets()[0]);
  std::string const hex = hex_of_bytes(section);
  EXPECT_NE(hex.find("f011" "250fffff49443320ff49443320001f4157"), std::string::npos) << hex;
  section.erase(section.begin());
  EXPECT_EQ(crc32_mpeg2(0xFFFFFFFFu, section.data(), section.size()), 0u);
}

// A packet header without adaptation field and `fill` - 4 payload bytes.
std::vector<uint8_t> packet_start(std::size_t fill)
{
  std::vector<uint8_t> v(fill, 0xAB);
  v[0] = 0x47;
  v[1] = 0x00;
  v[2] = 0x00;
  v[3] = 0x10;
  return v;
}

TEST(stuff_packet, with_and_without_adaptation_field)
{
  struct case_t
  {
    char const* name;
    std::vector<uint8_t> start; // bytes of the packet before stuffing
    std::string expected_head;  // hex of the stuffed packet's first bytes
    std::string expected_tail;  // hex of its last bytes
  };
  std::vector<case_t> const cases = {
    // One byte short, no adaptation field: a field of length 0.
    {"one byte", packet_start(187), "4700003000ab", "abab"},
    // Two bytes short: length 1 with a flags byte of 0.
    {"two bytes", packet_start(186), "470000300100ab", "abab"},
    // Many bytes short: flags 0 and 0xFF fill.
    {"many", std::vector<uint8_t>{0x47, 0x00, 0x00, 0x10, 0x01, 0x02},
     "47000030b500ffff", "ffff0102"},
    // An existing field (random access) grows; its flags stay.
    {"grows", std::vector<uint8_t>{0x47, 0x00, 0x00, 0x30, 0x01, 0x40, 0x09},
     "47000030b640ffff", "ff09"},
  };
  for(auto const& c : cases)
  {
    std::vector<uint8_t> packet(188, 0xEE);
    std::copy(c.start.begin(), c.start.end(), packet.begin());
    stuff_packet(packet.data(), static_cast<uint32_t>(c.start.size()));
    std::string const hex = hex_of_bytes(packet);
    EXPECT_EQ(hex.substr(0, c.expected_head.size()), c.expected_head) << c.name;
    EXPECT_EQ(hex.substr(hex.size() - c.expected_tail.size()), c.expected_tail) << c.name;
  }
}

TEST(payload_buffer, packet_headers_pcr_and_pes_header)
{
  rig_t rig(false);
  uint64_t const dts = 900000 + 3600;
  rig.pes(400, dts, false);
  auto const packets = rig.packets();
  ASSERT_EQ(packets.size(), 3u);
  ts_packet_t const& first = packets[0];
  EXPECT_TRUE(pusi_of(first));
  EXPECT_EQ(pid_of(first), ts_audio_pid);
  // First packet of the stream in the segment: discontinuity, random
  // access and PCR 125 ms before the decode time.
  EXPECT_EQ(af_flags(first), 0x80 | 0x40 | 0x10);
  EXPECT_EQ(first[4], 7);
  EXPECT_EQ(pcr_base_of(first), int64_t(dts - 11250));
  EXPECT_EQ(first[10] & 0x7E, 0x7E);
  EXPECT_EQ(first[11], 0x00);
  // PES header: PTS only, PES_packet_length = 3 + 5 + 400.
  std::vector<uint8_t> const pes = payload_of(first);
  EXPECT_EQ(hex_of_bytes(pes.data(), 9), "000001c0019884" "8005");
  uint64_t const pts = (uint64_t(pes[9] >> 1) & 7) << 30 | uint64_t(pes[10]) << 22 |
                       uint64_t(pes[11] >> 1) << 15 | uint64_t(pes[12]) << 7 | pes[13] >> 1;
  EXPECT_EQ(pts, dts);
  EXPECT_EQ(pes[9] >> 4, 0x2);
  // Later packets: no start, counters run on, no adaptation field but the
  // last packet's stuffing.
  for(std::size_t i = 0; i != packets.size(); ++i)
    EXPECT_EQ(cc_of(packets[i]), i);
  EXPECT_FALSE(pusi_of(packets[1]));
  EXPECT_FALSE(has_af(packets[1]));
  EXPECT_TRUE(has_af(packets[2]));
  // The payload bytes arrive whole and in order.
  std::vector<uint8_t> all;
  for(auto const& p : packets)
  {
    auto const part = payload_of(p);
    all.insert(all.end(), part.begin(), part.end());
  }
  ASSERT_EQ(all.size(), 14u + 400u);
  for(std::size_t i = 0; i != 400; ++i)
    ASSERT_EQ(all[14 + i], static_cast<uint8_t>(i));
}

TEST(payload_buffer, pes_header_with_dts)
{
  uint8_t out[19];
  ASSERT_EQ(write_pes_header(out, 0xE0, 900000, 903600, true), 19u);
  EXPECT_EQ(hex_of_bytes(out, 9), "000001e0000084c00a");
  EXPECT_EQ(out[9] >> 4, 0x3);
  EXPECT_EQ(out[14] >> 4, 0x1);
  ASSERT_EQ(write_pes_header(out, 0xBD, ts_no_time, ts_no_time, false), 9u);
  EXPECT_EQ(hex_of_bytes(out, 9), "000001bd0000800000");
  // Timestamps wrap at 33 bits.
  ASSERT_EQ(write_pes_header(out, 0xC0, ts_no_time, (uint64_t(1) << 33) + 5, true), 14u);
  uint8_t wrapped[14];
  write_pes_header(wrapped, 0xC0, ts_no_time, 5, true);
  EXPECT_EQ(hex_of_bytes(out, 14), hex_of_bytes(wrapped, 14));
}

TEST(payload_buffer, pcr_repeats_every_4500_ticks_and_at_random_access)
{
  rig_t rig(true);
  auto& buffer = rig.stream->payload_;
  std::vector<uint8_t> const bytes(184 * 3, 0x11);
  buffer.begin_pes(900000, 900000, false, false, true);
  buffer.write(bytes.data(), bytes.data() + 184, 900000, 900000);
  buffer.write(bytes.data(), bytes.data() + 184, 904499, 904499);
  buffer.write(bytes.data(), bytes.data() + 184, 904500, 904500);
  buffer.end_pes(false);
  auto const packets = rig.packets();
  std::vector<int64_t> pcrs;
  for(auto const& p : packets)
    if(pcr_base_of(p) >= 0)
      pcrs.push_back(pcr_base_of(p) + 11250);
  EXPECT_EQ(pcrs, (std::vector<int64_t>{900000, 904500}));
}

TEST(payload_buffer, audio_pes_length_field_limit)
{
  struct case_t
  {
    uint64_t payload;
    uint32_t expected;
  };
  // 3 + 5 + payload: exact below 65536, 0 from there.
  for(case_t const c : {case_t{100, 108}, case_t{65527, 65535}, case_t{65528, 0},
                        case_t{70000, 0}})
  {
    for(bool pad : {false, true})
    {
      rig_t rig(pad);
      rig.pes(c.payload, 900000, pad);
      auto const pes = payload_of(rig.packets()[0]);
      EXPECT_EQ(uint32_t(pes[4]) << 8 | pes[5], c.expected) << c.payload << " pad " << pad;
    }
  }
  // Video keeps 0.
  rig_t video(false, ts_video_pid, pes_stream_id_video);
  video.pes(100, 900000, false);
  auto const pes = payload_of(video.packets()[0]);
  EXPECT_EQ(pes[4], 0);
  EXPECT_EQ(pes[5], 0);
}

// The counter after each stream's last packet must be back at 0, with the
// held bytes spread over the last packets.
TEST(payload_buffer, continuity_padding_ends_at_counter_zero)
{
  // Payload sizes that leave the counter at each value before the end.
  for(uint64_t size = 100; size != 100 + 16 * 184; size += 184)
  {
    rig_t rig(true);
    rig.pes(size, 900000, true);
    auto const packets = rig.packets();
    ASSERT_EQ(cc_of(packets.back()), 15u) << size;
    EXPECT_EQ(packets.size() % 16, 0u) << size;
    std::vector<uint8_t> all;
    for(auto const& p : packets)
    {
      EXPECT_EQ(af_flags(p) & 0x80, 0) << "no discontinuity flag";
      auto const part = payload_of(p);
      all.insert(all.end(), part.begin(), part.end());
    }
    ASSERT_EQ(all.size(), 14u + size) << size;
    for(std::size_t i = 0; i != size; ++i)
      ASSERT_EQ(all[14 + i], static_cast<uint8_t>(i)) << size;
  }
}

TEST(payload_buffer, counter_at_13_gets_three_more_packets)
{
  rig_t rig(true);
  // 162 payload bytes in the first packet (behind the PCR and the PES
  // header), 184 in each of the next 11, 100 in the 13th; then 17 more
  // bytes are held back.
  uint64_t const size = (188 - 4 - 8 - 14) + 11 * 184 + 100 + 17;
  rig.pes(size, 900000, true);
  auto const packets = rig.packets();
  ASSERT_EQ(packets.size(), 16u);
  // One held byte joins the 13th packet; the counter is then at 13, and
  // 16 - 13 = 3 packets follow: all 16 held bytes but two, then one each.
  EXPECT_EQ(payload_of(packets[12]).size(), 101u);
  EXPECT_EQ(payload_of(packets[13]).size(), 14u);
  EXPECT_EQ(payload_of(packets[14]).size(), 1u);
  EXPECT_EQ(payload_of(packets[15]).size(), 1u);
  EXPECT_EQ(cc_of(packets[15]), 15u);
}

TEST(payload_buffer, continue_pes_fails_in_a_packet_that_starts_a_pes)
{
  rig_t rig(false, ts_video_pid, pes_stream_id_video);
  auto& buffer = rig.stream->payload_;
  std::vector<uint8_t> const small(20, 0x22);
  buffer.begin_pes(900000, 900000, true, true, true);
  buffer.write(small.data(), small.data() + small.size(), 900000, 900000);
  // Still in the PES's first packet: a new packet starts the next PES.
  buffer.begin_pes(903600, 903600, true, false, true);
  buffer.write(small.data(), small.data() + small.size(), 903600, 903600);
  buffer.end_pes(false);
  auto const packets = rig.packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_TRUE(pusi_of(packets[0]));
  EXPECT_TRUE(pusi_of(packets[1]));
}

TEST(payload_buffer, continue_pes_moves_the_tail_behind_a_new_header)
{
  rig_t rig(false, ts_video_pid, pes_stream_id_video);
  auto& buffer = rig.stream->payload_;
  std::vector<uint8_t> const first(300, 0x33);
  std::vector<uint8_t> const second(10, 0x44);
  buffer.begin_pes(900000, 900000, true, true, true);
  buffer.write(first.data(), first.data() + first.size(), 900000, 900000);
  buffer.begin_pes(903600, 903600, true, false, true);
  buffer.write(second.data(), second.data() + second.size(), 903600, 903600);
  buffer.end_pes(false);
  auto const packets = rig.packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_TRUE(pusi_of(packets[1]));
  auto const payload = payload_of(packets[1]);
  // The new header starts the payload; the previous PES's tail follows it
  // (so no alignment flag), then the new bytes.
  EXPECT_EQ(hex_of_bytes(payload.data(), 9), "000001e0000080" "8005");
  std::size_t const tail = 300 - (188 - 4 - 8 - 14);
  for(std::size_t i = 0; i != tail; ++i)
    ASSERT_EQ(payload[14 + i], 0x33);
  for(std::size_t i = 0; i != 10; ++i)
    ASSERT_EQ(payload[14 + tail + i], 0x44);
}

// ---------------------------------------------------------------------------
// The packetiser's edge cases, read back by ffmpeg's demuxer: a private
// stream (stream_type 6, which ffmpeg hands out as opaque data, one packet
// per PES) after a PAT and a PMT, written as the multiplexer writes samples
// (a begin, one or more writes, an end; under continuity padding the last
// PES ends padded). ffmpeg must find every PES with its bytes and time; the
// packets must keep their counters running on, end a padded stream at 15,
// and carry a PCR at each PES's start.

class private_stream_t : public mpegts_stream_t
{
public:
  explicit private_stream_t(mpegts_muxer_t& muxer)
    : mpegts_stream_t(muxer, pes_stream_id_private_1, ts_audio_pid, nullptr)
  {
  }
  uint8_t get_stream_type() const override { return 0x06; }
};

struct pes_case_t
{
  std::string name;
  bool pad;
  // Each PES: the sizes of its writes; the PES are 40 ms apart.
  std::vector<std::vector<uint32_t>> pes;
};

// Bytes that differ from packet to packet, so that a payload put in the
// wrong place shows.
std::vector<uint8_t> pattern(std::size_t size, std::size_t seed)
{
  std::vector<uint8_t> bytes(size);
  uint32_t x = static_cast<uint32_t>(seed * 2654435761u + 1);
  for(uint8_t& b : bytes)
  {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

TEST(payload_buffer, edge_cases_read_back_by_ffmpeg)
{
  if(!have_program("ffmpeg") || !have_program("ffprobe"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe");
  std::vector<std::vector<uint32_t>> many(40, std::vector<uint32_t>{300});
  std::vector<pes_case_t> cases = {
    {"one payload of 184", false, {{184}}},
    {"183", false, {{183}}},
    {"185", false, {{185}}},
    {"184, 183, 185 in turn", false, {{184}, {183}, {185}, {184}, {1}}},
    {"184, 183, 185 in turn, padded", true, {{184}, {183}, {185}, {184}, {17}}},
    {"writes that end inside and at packet ends", false, {{1, 184, 183, 185, 368, 17, 18}}},
    {"many small writes", true, {std::vector<uint32_t>(300, 7)}},
    {"a PES of many packets", false, {{5000}}},
    {"a PES of many packets, padded", true, {{5000}}},
    // Past the 512 packets of one output block (below the 200 KiB at which
    // ffmpeg cuts a PES of unknown length).
    {"a PES of several blocks", false, {{100000, 1, 90000}}},
    {"a PES of several blocks, padded", true, {{100000, 1, 90000}}},
    {"counters wrap", false, many},
    {"counters wrap, padded", true, many},
  };
  // A padded PES that leaves the counter at each value before its end.
  for(uint32_t k = 0; k != 17; ++k)
    cases.push_back({"padded from counter " + std::to_string(k), true, {{100 + k * 184}}});
  for(pes_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    prep_context_t holder(0);
    ts_mux_options_t options;
    options.no_discontinuities_ = c.pad;
    mpegts_muxer_t muxer(holder.context, holder.context.buckets_, options, nullptr);
    muxer.pcr_pid_ = ts_audio_pid;
    muxer.audio_stream_ = std::make_unique<private_stream_t>(muxer);
    payload_buffer& buffer = muxer.audio_stream_->payload_;
    write_pat(muxer);
    write_pmt(muxer);

    std::vector<std::vector<uint8_t>> expected;
    std::vector<uint64_t> times;
    for(std::size_t i = 0; i != c.pes.size(); ++i)
    {
      uint64_t const dts = 900000 + i * 3600;
      std::vector<uint8_t> all;
      buffer.begin_pes(dts, dts, false, i == 0, true);
      for(uint32_t size : c.pes[i])
      {
        std::vector<uint8_t> const bytes = pattern(size, all.size() + i * 7919);
        buffer.write(bytes.data(), bytes.data() + bytes.size(), dts, dts);
        all.insert(all.end(), bytes.begin(), bytes.end());
      }
      buffer.end_pes(c.pad && i + 1 == c.pes.size());
      expected.push_back(all);
      times.push_back(dts);
    }

    std::vector<uint8_t> const ts = chain_bytes(holder.context.buckets_);
    ASSERT_EQ(ts.size() % ts_packet_size, 0u);
    // Our own reading: sync bytes, counters, PCRs.
    uint32_t next_cc = 0;
    bool first = true;
    std::vector<int64_t> pcrs;
    std::size_t packets = 0;
    for(ts_packet_t const& p : packets_of(ts))
    {
      ASSERT_EQ(p[0], 0x47);
      if(pid_of(p) != ts_audio_pid)
        continue;
      ++packets;
      if(!first)
      {
        EXPECT_EQ(cc_of(p), next_cc) << "packet " << packets;
      }
      first = false;
      next_cc = (cc_of(p) + 1) & 15;
      EXPECT_EQ(bool(af_flags(p) & 0x80), !c.pad && packets == 1) << "packet " << packets;
      if(pcr_base_of(p) >= 0)
        pcrs.push_back(pcr_base_of(p) + int64_t(pcr_lead));
    }
    if(c.pad)
    {
      EXPECT_EQ(next_cc, 0u) << "the stream ends with its counter at 15";
    }
    EXPECT_EQ(pcrs, std::vector<int64_t>(times.begin(), times.end()));

    // ffmpeg's reading: one data packet per PES, with its bytes and time.
    temp_dir_t dir;
    write_bytes(dir.file("in.ts"), ts);
    ptree const info = parse_json(run_command(
      "ffprobe -v error -show_entries stream=codec_type:packet=pts,size -of json '" +
      dir.file("in.ts") + "'"));
    EXPECT_EQ(info.get<std::string>("streams..codec_type", ""), "data");
    std::vector<uint64_t> probed_times;
    std::vector<std::size_t> probed_sizes;
    for(auto const& packet : info.get_child("packets"))
    {
      probed_times.push_back(packet.second.get<uint64_t>("pts"));
      probed_sizes.push_back(packet.second.get<std::size_t>("size"));
    }
    std::vector<std::size_t> sizes;
    std::vector<uint8_t> joined;
    for(auto const& pes : expected)
    {
      sizes.push_back(pes.size());
      joined.insert(joined.end(), pes.begin(), pes.end());
    }
    EXPECT_EQ(probed_times, times);
    EXPECT_EQ(probed_sizes, sizes);
    run_command("ffmpeg -nostdin -v error -y -i '" + dir.file("in.ts") +
                "' -map 0:d -c copy -f data '" + dir.file("out.bin") + "'");
    EXPECT_TRUE(read_bytes(dir.file("out.bin")) == joined) << "the payload bytes";
  }
}

} // namespace
