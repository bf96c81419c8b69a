// The elementary-stream writers: the byte streams ffmpeg extracts from the
// segments (access unit delimiters, parameter sets), the PMT stream types
// and descriptors per codec and encryption, and HLS sample encryption
// checked block by block against the openssl command.

#include "hls/ts_es_writers.h"

#include "core/mp4_aes.h"
#include "core/mp4_exception.h"
#include "hls/mpegts_mux.h"
#include "hls/ts_test_media.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace trov;
using namespace trov_test;
using trov_test::hex_of_bytes;

// The same key and IV drive the encoder under test and the openssl command, which is what makes
// their ciphertexts comparable.
constexpr uint128_t test_key(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
constexpr uint128_t test_iv(0x1112131415161718ULL, 0x191a1b1c1d1e1f20ULL);

// Hands out a fresh encoder already set to test_iv, so a case starts its CBC chain independently
// of the cases before it.
std::unique_ptr<trov_aes_encoder> cbc_encoder()
{
  auto encoder = create_aes_encoder(aes_mode_cbc, test_key);
  encoder->set_iv(test_iv);
  return encoder;
}

// 32 hex digits.
std::string hex128(uint128_t value)
{
  // Two 64-bit halves of 16 digits each, plus the terminating NUL. The zero padding keeps leading
  // zeros, so test_key starts with "0001" and openssl gets all 32 digits.
  char buffer[33];
  std::snprintf(buffer, sizeof buffer, "%016llx%016llx",
                static_cast<unsigned long long>(value.high_),
                static_cast<unsigned long long>(value.low_));
  return buffer;
}

// AES-128-CBC of whole blocks by the openssl command.
std::vector<uint8_t> openssl_cbc(std::vector<uint8_t> const& plain)
{
  temp_dir_t dir;
  write_bytes(dir.file("in"), plain);
  // With -nopad the output is as long as the input, which must then be a multiple of 16 bytes.
  // check_pattern relies on this when it copies the ciphertext back byte for byte.
  run_command("openssl enc -aes-128-cbc -nopad -K " + hex128(test_key) + " -iv " + hex128(test_iv) +
              " -in '" + dir.file("in") + "' -out '" + dir.file("out") + "'");
  return read_bytes(dir.file("out"));
}

// Yields 1, 8, 15 and so on, modulo 256. As 7 is odd, the values repeat only after 256 bytes, so
// blocks near each other differ and a block encrypted at the wrong offset shows.
std::vector<uint8_t> counting(std::size_t size)
{
  std::vector<uint8_t> v(size);
  for(std::size_t i = 0; i != size; ++i)
    v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

class sample_aes_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!have_program("openssl"))
      QUILLON_SKIP_WITHOUT_PEER("no openssl");
  }
};

// Which byte ranges of a unit are encrypted: [begin, end) in CBC order.
struct pattern_case_t
{
  std::size_t size;
  std::vector<std::pair<std::size_t, std::size_t>> encrypted;
};

// Builds the expected unit independently of the writer: the encrypted ranges are joined, encrypted
// by openssl as one CBC chain, and put back at their old offsets. All bytes outside the ranges
// must equal the plain input, so a stray write fails too. Each range must be a multiple of 16
// bytes long.
void check_pattern(std::vector<uint8_t> const& plain, std::vector<uint8_t> const& got,
                   std::vector<std::pair<std::size_t, std::size_t>> const& encrypted)
{
  std::vector<uint8_t> chained;
  for(auto const& r : encrypted)
    chained.insert(chained.end(), plain.begin() + static_cast<std::ptrdiff_t>(r.first),
                   plain.begin() + static_cast<std::ptrdiff_t>(r.second));
  // Without ranges openssl is not run and the unit must come back unchanged.
  std::vector<uint8_t> const cipher = chained.empty() ? chained : openssl_cbc(chained);
  std::vector<uint8_t> expected = plain;
  // Runs on across the ranges, since the ciphertext has no gaps: for {32, 48} and {192, 208}, byte
  // 192 takes cipher[16].
  std::size_t k = 0;
  for(auto const& r : encrypted)
    for(std::size_t i = r.first; i != r.second; ++i)
      expected[i] = cipher[k++];
  EXPECT_EQ(hex_of_bytes(got), hex_of_bytes(expected)) << plain.size();
}

TEST_F(sample_aes_test, video_nal_pattern)
{
  // After 32 clear bytes, one block of 16 is encrypted and 144 are left clear, in turn, but a
  // block is encrypted only while more than 16 bytes remain. At size 208, offset 192 has exactly
  // 16 left and stays clear; at 209 it has 17 and is encrypted.
  std::vector<pattern_case_t> const cases = {
    {48, {}},                      // too short: clear
    {49, {{32, 48}}},              // 32 clear, one block, one clear byte
    {32 + 16 + 144 + 16, {{32, 48}}}, // the last 16 bytes stay clear
    {32 + 16 + 144 + 17, {{32, 48}, {192, 208}}},
    {400, {{32, 48}, {192, 208}, {352, 368}}},
  };
  for(auto const& c : cases)
  {
    auto encoder = cbc_encoder();
    std::vector<uint8_t> const plain = counting(c.size);
    std::vector<uint8_t> got = plain;
    sample_aes_encrypt_nal(*encoder, got.data(), got.data() + got.size());
    check_pattern(plain, got, c.encrypted);
    // The IV is back at the segment's, so the next unit starts afresh.
    EXPECT_EQ(encoder->get_iv(), test_iv);
    // A second run on the same encoder must give the same bytes, which fails if any chaining state
    // leaks from one unit into the next.
    std::vector<uint8_t> again = plain;
    sample_aes_encrypt_nal(*encoder, again.data(), again.data() + again.size());
    EXPECT_EQ(again, got);
  }
}

TEST_F(sample_aes_test, audio_frame_pattern)
{
  // The first 16 bytes stay clear and every whole block after them is encrypted. For 53 bytes, 37
  // follow the clear block: two blocks up to offset 48, then 5 clear bytes.
  std::vector<pattern_case_t> const cases = {
    {16, {}},
    {31, {}},                 // one clear block, a partial one: all clear
    {32, {{16, 32}}},         // the last 16 bytes encrypted
    {16 + 32 + 5, {{16, 48}}}, // whole blocks chained, the tail clear
    {16 + 128 + 48 + 3, {{16, 192}}},
  };
  for(auto const& c : cases)
  {
    auto encoder = cbc_encoder();
    std::vector<uint8_t> const plain = counting(c.size);
    std::vector<uint8_t> got = plain;
    sample_aes_encrypt_frame(*encoder, got.data(), got.data() + got.size());
    check_pattern(plain, got, c.encrypted);
    EXPECT_EQ(encoder->get_iv(), test_iv);
  }
}

// The elementary streams of the PMT: stream type, PID and descriptors.
struct es_entry_t
{
  uint8_t type;
  uint32_t pid;
  std::string descriptors; // hex
};

// Parses the first packet on PID 0x20 and takes the whole section to lie in it. Without such a
// packet the result is empty, which the caller's size check catches.
std::vector<es_entry_t> pmt_entries(std::vector<uint8_t> const& bytes)
{
  for(auto const& p : packets_of(bytes))
  {
    if(pid_of(p) != 0x20)
      continue;
    // The payload starts behind the 4-byte header or, with an adaptation field, behind its length
    // byte and contents as well. The extra 1 skips the pointer field, taken to be 0.
    std::size_t const start = (has_af(p) ? 5 + p[4] : 4) + 1;
    uint8_t const* s = p.data() + start;
    std::size_t const length = (s[1] & 0x0F) << 8 | s[2];
    std::size_t const info = (s[10] & 0x0F) << 8 | s[11];
    std::vector<es_entry_t> entries;
    // The section ends at 3 + length and its last 4 bytes are the CRC, so the loop stops where the
    // CRC starts.
    for(std::size_t i = 12 + info; i + 4 < 3 + length;)
    {
      std::size_t const es_info = (s[i + 3] & 0x0F) << 8 | s[i + 4];
      entries.push_back(es_entry_t{s[i], uint32_t(s[i + 1] & 0x1F) << 8 | s[i + 2],
                                   hex_of_bytes(s + i + 5, es_info)});
      i += 5 + es_info;
    }
    return entries;
  }
  return {};
}

std::string hex_text(std::string const& text)
{
  return hex_of_bytes(reinterpret_cast<uint8_t const*>(text.data()), text.size());
}

class es_media_test : public ::testing::Test
{
protected:
  void SetUp() override { QUILLON_NEED_TS_MEDIA(); }

  // The NAL unit types of the first video packet, as ffprobe hands out
  // its bytes.
  static std::vector<int> first_nal_types(std::vector<uint8_t> const& ts, bool avc)
  {
    std::vector<uint8_t> const bytes = first_packet_data(ts, "v");
    std::vector<int> types;
    // Matching 00 00 01 finds three-byte and four-byte start codes alike, as the longer form ends
    // in the same three bytes.
    for(std::size_t i = 0; i + 3 < bytes.size(); ++i)
      if(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)
      {
        uint8_t const h = bytes[i + 3];
        // AVC keeps the type in the low 5 bits (0x67 gives 7), HEVC in the 6 bits below the top
        // one (0x40 gives 32).
        types.push_back(avc ? h & 0x1F : (h >> 1) & 0x3F);
        i += 3;
      }
    return types;
  }
};

TEST_F(es_media_test, avc1_gets_parameter_sets_at_idr_and_avc3_does_not)
{
  prep_context_t holder{0};
  tables_t tables = load_segment(holder.context, "avc_aac", {1}, 1);
  std::vector<uint8_t> const avc1 = mux(ism_t(url_t("x.ism")), tables, 1);
  // delimiter, SPS, PPS, then the slice (SEI units may come before it)
  auto const types = first_nal_types(avc1, true);
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types[0], 9);
  EXPECT_EQ(types[1], 7);
  EXPECT_EQ(types[2], 8);
  EXPECT_TRUE(types[3] == 5 || types[3] == 6) << types[3];

  tables = load_segment(holder.context, "avc_aac", {1}, 1);
  // Only the sample entry's code differs from the first run, so the missing parameter sets can be
  // put down to it.
  tables[0]->trak_.get_sample_entry(1).fourcc_ = make_fourcc("avc3");
  std::vector<uint8_t> const avc3 = mux(ism_t(url_t("x.ism")), tables, 1);
  auto const avc3_types = first_nal_types(avc3, true);
  ASSERT_GE(avc3_types.size(), 2u);
  EXPECT_EQ(avc3_types[0], 9);
  for(int type : avc3_types)
  {
    EXPECT_NE(type, 7);
    EXPECT_NE(type, 8);
  }
}

TEST_F(es_media_test, hevc_sync_samples_carry_the_record_parameter_sets)
{
  prep_context_t holder{0};
  tables_t const tables = load_segment(holder.context, "hevc", {1}, 1);
  auto const types = first_nal_types(mux(ism_t(url_t("x.ism")), tables, 1), false);
  // delimiter, VPS, SPS, PPS, then the sample's own units
  ASSERT_GE(types.size(), 5u);
  EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 4),
            (std::vector<int>{35, 32, 33, 34}));
}

TEST_F(es_media_test, stream_types_and_descriptors)
{
  struct case_t
  {
    char const* name;
    uint32_t track;
    bool encrypted;
    char const* language;
    uint8_t type;
    std::string descriptors; // hex; "*" stands for any bytes
  };
  // The encrypted AC-3 descriptor carries the first 10 bytes of the track's sample data as setup,
  // hence the 0a before them. Its length 0x16 is 22: two four-letter codes, 4 bytes of fields and
  // these 10.
  auto const first_bytes = [](char const* name) {
    prep_context_t holder{0};
    tables_t const t = load_segment(holder.context, name, {1}, 0);
    return hex_of_bytes(buckets_flatten_range(t[0]->fragment_samples_.data_.get(), 0, 10), 10);
  };
  std::string const ac3_setup = first_bytes("ac3");
  std::vector<case_t> const cases = {
    {"ac3", 1, false, "und", 0x81, "6a0100"},
    {"ac3", 1, false, "eng", 0x81, "6a0100" "0a04" + hex_text("eng") + "00"},
    {"ac3", 1, true, "und", 0xC1,
     "0f04" + hex_text("ac3d") + "0516" + hex_text("apad") + hex_text("zac3") + "0000010a" +
       ac3_setup},
    {"eac3", 1, false, "und", 0x87, "cc03*"},
    {"avc_aac", 2, false, "und", 0x0F, "0e03*"},
    {"avc_aac", 2, true, "und", 0xCF,
     "0f04" + hex_text("aacd") + "05{apad}" + hex_text("apad") + hex_text("zaac") +
       "000001{asc}"},
    {"avc_aac", 1, false, "und", 0x1B, "0e03*"},
    {"avc_aac", 1, true, "und", 0xDB, "0f04" + hex_text("zavc") + "0e03*"},
    {"hevc", 1, false, "und", 0x24, "380d*"},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.track) +
                 (c.encrypted ? " SAMPLE-AES" : " clear") + " " + c.language);
    prep_context_t holder{0};
    tables_t const tables = load_segment(holder.context, c.name, {c.track}, 0);
    tables[0]->trak_.mdia_.mdhd_.language_ = c.language;
    auto encoder = cbc_encoder();
    std::vector<uint8_t> const bytes =
      mux(ism_t(url_t("x.ism")), tables, 0, c.encrypted ? encoder.get() : nullptr);
    auto const entries = pmt_entries(bytes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, c.type);
    std::string expected = c.descriptors;
    std::vector<uint8_t> const& asc = tables[0]->trak_.get_sample_entry(1).codec_config_;
    if(expected.find("{asc}") != std::string::npos)
    {
      // The length covers 12 fixed bytes (two four-letter codes, three bytes and the config's
      // length byte) plus the config: a 2-byte config gives 14, or 0e. The sizes come from the
      // loaded track, so they are filled in here.
      expected.replace(expected.find("{apad}"), 6,
                       hex_of_bytes(std::vector<uint8_t>{uint8_t(12 + asc.size())}));
      expected.replace(expected.find("{asc}"), 5,
                       hex_of_bytes(std::vector<uint8_t>{uint8_t(asc.size())}) +
                         hex_of_bytes(asc) + "*");
    }
    // A star limits the comparison to the bytes before it; otherwise the descriptors must match in
    // full, with nothing extra behind them.
    std::size_t const star = expected.find('*');
    if(star == std::string::npos)
      EXPECT_EQ(entries[0].descriptors, expected);
    else
      EXPECT_EQ(entries[0].descriptors.substr(0, star), expected.substr(0, star));
  }
}

TEST_F(es_media_test, oversized_fields_fail_naming_the_field)
{
  prep_context_t holder{0};
  tables_t const tables = load_segment(holder.context, "avc_aac", {2}, 0);
  // An AAC frame too long for the ADTS frame length.
  ts_mux_options_t const options;
  mpegts_muxer_t muxer(holder.context, holder.context.buckets_, options, nullptr);
  muxer.pcr_pid_ = ts_audio_pid;
  auto stream = create_audio_stream(muxer, *tables[0], nullptr, {});
  sample_t sample;
  sample.sample_description_index_ = 1;
  // The ADTS length field has 13 bits and counts the header: with a 7-byte header, 8185 bytes make
  // 8192, one above the maximum of 8191.
  std::vector<uint8_t> const frame(8185, 0);
  trov_test::expect_failure_containing(
    [&] { stream->write(sample, frame.data(), frame.data() + frame.size(), 900000, 900000); },
    TROV_415, "aac_frame_length");
  // A setup too long for its length byte.
  trov_test::expect_failure_containing(
    [&] {
      // 255 is the most a length byte can hold, so 256 is the smallest size that must fail.
      write_audio_setup_information(tables[0]->trak_.get_sample_entry(1),
                                    std::vector<uint8_t>(256, 0));
    },
    TROV_500, "setup_data_length");
}

} // namespace
