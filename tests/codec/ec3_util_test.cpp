/*
 * Checks the readers for the AC-3 (dac3) and E-AC-3 (dec3) configuration boxes and the AC-3 frame
 * size function. The first tests pack boxes with make_dac3 and make_dec3 and compare the decoded
 * rates, channel masks and packet sizes with tables written out here. The Ec3Ffmpeg tests then
 * take boxes from real encodes and compare them with ffprobe's report and the actual sample sizes.
 * Those encodes come from dolby_media_t, which makes them all on first use and shares them between
 * tests. An unknown packet size or rate is reported as 0, while malformed boxes must fail a named
 * check.
 */
#include "codec/ec3_util.h"

#include "codec/codec_test_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

namespace {

using trov::dac3_t;
using trov::dec3_t;
using trov_test::bit_packer_t;
using trov_test::bytes_of_hex;

// --- dac3 (ETSI TS 102 366 F.4) -----------------------------------------------

std::vector<uint8_t> make_dac3(uint32_t fscod, uint32_t acmod, uint32_t lfeon,
                               uint32_t bit_rate_code)
{
  // The fields add up to 24 bits, the exact three bytes dac3_t demands. bsid is fixed at 8 and
  // bsmod at 0, so tests of other values pack their own box.
  return bit_packer_t()
    .field("fscod", 2, fscod)
    .field("bsid", 5, 8)
    .field("bsmod", 3, 0)
    .field("acmod", 3, acmod)
    .field("lfeon", 1, lfeon)
    .field("bit_rate_code", 5, bit_rate_code)
    .field("reserved", 5, 0)
    .get();
}

TEST(Ec3Util, Dac3Fields)
{
  // Literal bytes pin the layout independently of the packer: 0x10 is fscod 0 and bsid 8, 0x3d
  // carries acmod 7, lfeon 1 and the top bits of the rate code 15, and 0xe0 the rest of it.
  std::vector<uint8_t> const b = bytes_of_hex("103de0");
  dac3_t const dac3(b.data(), b.size());
  EXPECT_EQ(b, make_dac3(0, 7, 1, 15));
  EXPECT_EQ(dac3.get_fscod(), 0u);
  EXPECT_EQ(dac3.get_bsid(), 8u);
  EXPECT_EQ(dac3.get_acmod(), 7u);
  EXPECT_EQ(dac3.get_lfeon(), 1u);
  EXPECT_EQ(dac3.get_bit_rate_code(), 15u);
  EXPECT_EQ(dac3.get_bitrate(), 448000u);
  EXPECT_EQ(dac3.get_samplerate(), 48000u);
  EXPECT_EQ(dac3.get_channel_count(), 6u);
  EXPECT_EQ(dac3.get_channel_configuration(), 0xf801u);
  // A frame holds 1536 samples, 32 ms at 48 kHz, and 448000 bit/s over that time is 1792 bytes.
  EXPECT_EQ(dac3.get_packet_size(), 1792u);

  // bsmod straddles bytes 0 and 1.
  std::vector<uint8_t> const m = bit_packer_t()
                                   .field("fscod", 2, 2)
                                   .field("bsid", 5, 6)
                                   .field("bsmod", 3, 5)
                                   .field("acmod", 3, 2)
                                   .field("lfeon", 1, 0)
                                   .field("bit_rate_code", 5, 0)
                                   .field("reserved", 5, 0)
                                   .get();
  dac3_t const mod(m.data(), m.size());
  EXPECT_EQ(mod.get_bsid(), 6u);
  EXPECT_EQ(mod.get_bsmod(), 5u);
  EXPECT_EQ(mod.get_samplerate(), 32000u);
  // Rate code 0 is 32 kbit/s, and 1536 samples at 32 kHz last 48 ms, which gives 192 bytes.
  EXPECT_EQ(mod.get_packet_size(), 192u);
  EXPECT_EQ(mod.get_bitrate(), 32000u);
}

TEST(Ec3Util, Dac3ChannelTables)
{
  // acmod 0 and 2 share one configuration and channel count. The LFE adds one channel and sets the
  // lowest configuration bit, whatever the acmod.
  struct
  {
    uint32_t acmod;
    uint32_t channels;
    uint32_t configuration;
  } const rows[] = {{0, 2, 0xa000}, {1, 1, 0x4000}, {2, 2, 0xa000}, {3, 3, 0xe000},
                    {4, 3, 0xa100}, {5, 4, 0xe100}, {6, 4, 0xb800}, {7, 5, 0xf800}};
  for(auto const& r : rows)
  {
    for(uint32_t lfe = 0; lfe != 2; ++lfe)
    {
      std::vector<uint8_t> const b = make_dac3(0, r.acmod, lfe, 0);
      dac3_t const dac3(b.data(), b.size());
      EXPECT_EQ(dac3.get_channel_count(), r.channels + lfe) << r.acmod;
      EXPECT_EQ(dac3.get_channel_configuration(), r.configuration | lfe) << r.acmod;
    }
  }
}

TEST(Ec3Util, Dac3PacketSizes)
{
  // At 44.1 kHz a frame of this rate is 417 or 418 words long, so there is no constant size to
  // report and 0 stands for that. The sample rate is still known.
  std::vector<uint8_t> const b441 = make_dac3(1, 2, 0, 10);
  EXPECT_EQ(dac3_t(b441.data(), 3).get_packet_size(), 0u);
  EXPECT_EQ(dac3_t(b441.data(), 3).get_samplerate(), 44100u);

  // Reserved bit_rate_code values have no known rate or size.
  for(uint32_t code = 19; code != 32; ++code)
  {
    std::vector<uint8_t> const b = make_dac3(0, 2, 0, code);
    EXPECT_EQ(dac3_t(b.data(), 3).get_bitrate(), 0u) << code;
    EXPECT_EQ(dac3_t(b.data(), 3).get_packet_size(), 0u) << code;
  }

  // Sample rate code 3 is treated differently by the two getters: the rate reads as 0, but asking
  // for the packet size fails inside ac3_get_framesize.
  std::vector<uint8_t> const reserved = make_dac3(3, 2, 0, 10);
  dac3_t const dac3(reserved.data(), reserved.size());
  EXPECT_EQ(dac3.get_samplerate(), 0u);
  trov_test::expect_check([&] { dac3.get_packet_size(); }, TROV_415,
                           "!\"reserved\"", "trov::ac3_get_framesize");
}

// ATSC A/52 Table 5.18: 16-bit words per syncframe by frmsizecod / 2 for
// 32 kHz, 44.1 kHz (even and odd frmsizecod) and 48 kHz.
TEST(Ec3Util, FrameSizesMatchAtscTable)
{
  // Rows are in bit_rate_code order, so the index doubles as the code. At 48 kHz the word count is
  // twice the kbit/s and at 32 kHz three times. At 44.1 kHz the exact length falls between two
  // words, for example 69.66 at 32 kbit/s, hence the two columns.
  struct
  {
    uint32_t kbps;
    uint32_t words_32;
    uint32_t words_44_even;
    uint32_t words_44_odd;
    uint32_t words_48;
  } const table[] = {
    {32, 96, 69, 70, 64},         {40, 120, 87, 88, 80},
    {48, 144, 104, 105, 96},      {56, 168, 121, 122, 112},
    {64, 192, 139, 140, 128},     {80, 240, 174, 175, 160},
    {96, 288, 208, 209, 192},     {112, 336, 243, 244, 224},
    {128, 384, 278, 279, 256},    {160, 480, 348, 349, 320},
    {192, 576, 417, 418, 384},    {224, 672, 487, 488, 448},
    {256, 768, 557, 558, 512},    {320, 960, 696, 697, 640},
    {384, 1152, 835, 836, 768},   {448, 1344, 975, 976, 896},
    {512, 1536, 1114, 1115, 1024}, {576, 1728, 1253, 1254, 1152},
    {640, 1920, 1393, 1394, 1280}};
  for(uint32_t i = 0; i != 19; ++i)
  {
    SCOPED_TRACE(table[i].kbps);
    for(uint32_t odd = 0; odd != 2; ++odd)
    {
      // The low bit of frmsizecod selects the padded frame, which matters only at 44.1 kHz; the
      // other rates must give the same size for both values.
      uint32_t const frmsizecod = 2 * i + odd;
      EXPECT_EQ(trov::ac3_get_framesize(0, frmsizecod), 2 * table[i].words_48);
      EXPECT_EQ(trov::ac3_get_framesize(1, frmsizecod),
                2 * (odd ? table[i].words_44_odd : table[i].words_44_even));
      EXPECT_EQ(trov::ac3_get_framesize(2, frmsizecod), 2 * table[i].words_32);
    }
    std::vector<uint8_t> const b = make_dac3(0, 2, 0, i);
    EXPECT_EQ(dac3_t(b.data(), 3).get_bitrate(), table[i].kbps * 1000);
  }
  // Sizes are in bytes, so 69 and 70 words become 138 and 140. Code 37 is the odd column of the
  // last row, 2 * 1394.
  EXPECT_EQ(trov::ac3_get_framesize(1, 0), 138u);
  EXPECT_EQ(trov::ac3_get_framesize(1, 1), 140u);
  EXPECT_EQ(trov::ac3_get_framesize(1, 37), 2788u);
  // 38 is the first code past the 19 rows, and it yields 0 instead of a failure.
  EXPECT_EQ(trov::ac3_get_framesize(0, 38), 0u);
}

// --- dec3 (ETSI TS 102 366 F.6) -----------------------------------------------

struct dec3_fields_t
{
  uint32_t data_rate = 640;
  uint32_t num_ind_sub = 0;
  uint32_t fscod = 0;
  uint32_t bsmod = 0;
  uint32_t acmod = 7;
  uint32_t lfeon = 1;
  uint32_t num_dep_sub = 0;
  uint32_t chan_loc = 0;
};

// Everything up to num_dep_sub takes 39 bits. Without a dependent substream one reserved bit
// completes 5 bytes; with one, the 9-bit chan_loc makes it 6.
bit_packer_t dec3_packer(dec3_fields_t const& f)
{
  bit_packer_t p;
  p.field("data_rate", 13, f.data_rate)
    .field("num_ind_sub", 3, f.num_ind_sub)
    .field("fscod", 2, f.fscod)
    .field("bsid", 5, 16)
    .field("reserved", 1, 0)
    .field("asvc", 1, 0)
    .field("bsmod", 3, f.bsmod)
    .field("acmod", 3, f.acmod)
    .field("lfeon", 1, f.lfeon)
    .field("reserved", 3, 0)
    .field("num_dep_sub", 4, f.num_dep_sub);
  if(f.num_dep_sub != 0)
    p.field("chan_loc", 9, f.chan_loc);
  else
    p.field("reserved", 1, 0);
  return p;
}

std::vector<uint8_t> make_dec3(dec3_fields_t const& f)
{
  return dec3_packer(f).get();
}

TEST(Ec3Util, Dec3Fields)
{
  dec3_fields_t f;
  std::vector<uint8_t> const b = make_dec3(f);
  ASSERT_EQ(b.size(), 5u);
  dec3_t const dec3(b.data(), b.size());
  EXPECT_EQ(dec3.get_data_rate(), 640u);
  EXPECT_EQ(dec3.get_bsid(), 16u);
  EXPECT_EQ(dec3.get_samplerate(), 48000u);
  // The size is derived from the data rate: 640000 / 8 bytes per second times 1536 / 48000 s is
  // 2560.
  EXPECT_EQ(dec3.get_packet_size(), 2560u);
  EXPECT_EQ(dec3.get_chan_loc(), 0x3fu);
  EXPECT_EQ(dec3.get_channel_count(), 6u);
  // The box ends before the extension byte, and a missing flag reads as 0.
  EXPECT_EQ(dec3.get_flag_ec3_extension_type_a(), 0u);

  f.bsmod = 6;
  f.fscod = 2;
  f.data_rate = 96;
  std::vector<uint8_t> const c = make_dec3(f);
  dec3_t const other(c.data(), c.size());
  EXPECT_EQ(other.get_bsmod(), 6u);
  EXPECT_EQ(other.get_samplerate(), 32000u);
  // 96000 / 8 * 1536 / 32000 = 576.
  EXPECT_EQ(other.get_packet_size(), 576u);

  // fscod 3: the rate is signalled only in the stream.
  f.fscod = 3;
  std::vector<uint8_t> const r = make_dec3(f);
  dec3_t const reduced(r.data(), r.size());
  EXPECT_EQ(reduced.get_samplerate(), 0u);
  // Here the unknown rate makes the packet size 0, while dac3_t fails for the same fscod.
  EXPECT_EQ(reduced.get_packet_size(), 0u);
}

TEST(Ec3Util, Dec3ChannelMasks)
{
  // The main surround pair is 0x30, the back centre 0x100 and the LFE 0x8. acmod 0 has no mask of
  // its own, so only the LFE bit can appear.
  uint32_t const by_acmod[8] = {0, 0x4, 0x3, 0x7, 0x103, 0x107, 0x33, 0x37};
  for(uint32_t acmod = 0; acmod != 8; ++acmod)
  {
    for(uint32_t lfe = 0; lfe != 2; ++lfe)
    {
      dec3_fields_t f;
      f.acmod = acmod;
      f.lfeon = lfe;
      std::vector<uint8_t> const b = make_dec3(f);
      EXPECT_EQ(dec3_t(b.data(), b.size()).get_chan_loc(), by_acmod[acmod] | (lfe ? 8 : 0));
    }
  }

  // chan_loc bits of a dependent substream, on a 5.0 main substream.
  struct
  {
    uint32_t chan_loc;
    uint32_t mask;
  } const rows[] = {
    {1u << 0, 0x37 | 0xc0},           // Lc/Rc
    {1u << 1, 0x37 | 0x600},          // Lrs/Rrs: surrounds move to the sides
    {1u << 2, 0x37 | 0x100},          // Cs
    {1u << 3, 0x37 | 0x800},          // Ts
    {1u << 4, 0x37},                  // Lsd/Rsd
    {1u << 5, 0x37},                  // Lw/Rw
    {1u << 6, 0x37 | 0x5000},         // Lvh/Rvh
    {1u << 7, 0x37 | 0x2000},         // Cvh
    {1u << 8, 0x37},                  // LFE2
    {0x1ff, 0x37 | 0x600 | 0xc0 | 0x100 | 0x800 | 0x5000 | 0x2000},
  };
  for(auto const& r : rows)
  {
    dec3_fields_t f;
    f.lfeon = 0;
    f.num_dep_sub = 1;
    f.chan_loc = r.chan_loc;
    std::vector<uint8_t> const b = make_dec3(f);
    ASSERT_EQ(b.size(), 6u);
    dec3_t const dec3(b.data(), b.size());
    EXPECT_EQ(dec3.get_chan_loc_bits(), r.chan_loc);
    EXPECT_EQ(dec3.get_chan_loc(), r.mask) << std::hex << r.chan_loc;
  }

  // 7.1: 5.1 plus a dependent substream with the rear surrounds. The
  // channel count covers the independent substream only.
  dec3_fields_t f;
  f.num_dep_sub = 1;
  f.chan_loc = 1u << 1;
  std::vector<uint8_t> const b = make_dec3(f);
  dec3_t const dec3(b.data(), b.size());
  // The dependent rear pair takes over 0x30 and the main surrounds become 0x600: 0x3f | 0x600 =
  // 0x63f.
  EXPECT_EQ(dec3.get_chan_loc(), 0x63fu);
  EXPECT_EQ(dec3.get_channel_count(), 6u);

  // Without main surrounds there is nothing to move.
  f.acmod = 2;
  f.lfeon = 0;
  std::vector<uint8_t> const s = make_dec3(f);
  // Stereo is 0x3, and the rear pair adds 0x30. The side bits 0x600 stay clear.
  EXPECT_EQ(dec3_t(s.data(), s.size()).get_chan_loc(), 0x33u);
}

// The optional extension is a flag byte followed by an index byte, directly behind the substream
// data: offsets 5 and 6 normally, 6 and 7 with a dependent substream.
TEST(Ec3Util, Dec3AtmosExtension)
{
  dec3_fields_t f;
  std::vector<uint8_t> b = make_dec3(f);
  b.push_back(0x01); // reserved 7, flag_ec3_extension_type_a 1
  dec3_t const flag_only(b.data(), b.size());
  EXPECT_EQ(flag_only.get_flag_ec3_extension_type_a(), 1u);
  // The flag byte ends the payload: there is no index to read.
  trov_test::expect_check([&] { flag_only.get_complexity_index_type_a(); }, TROV_415,
                           "offset < size_ && \"Invalid dec3 box\"",
                           "trov::dec3_t::get_complexity_index_type_a");

  b.push_back(16); // complexity_index_type_a
  // A new object is needed: flag_only was built with the old size, and push_back may have moved
  // the vector's storage.
  dec3_t const atmos(b.data(), b.size());
  EXPECT_EQ(atmos.get_complexity_index_type_a(), 16u);

  // With a dependent substream the flag byte moves one on.
  f.num_dep_sub = 1;
  f.chan_loc = 2;
  std::vector<uint8_t> d = make_dec3(f);
  d.push_back(0x01);
  d.push_back(12);
  dec3_t const dep(d.data(), d.size());
  EXPECT_EQ(dep.get_flag_ec3_extension_type_a(), 1u);
  EXPECT_EQ(dep.get_complexity_index_type_a(), 12u);

  // The index byte is present but the flag is 0, so asking for it is the caller's mistake and
  // fails with 500, not 415.
  std::vector<uint8_t> clear = make_dec3(dec3_fields_t());
  clear.push_back(0x00);
  clear.push_back(16);
  dec3_t const plain(clear.data(), clear.size());
  EXPECT_EQ(plain.get_flag_ec3_extension_type_a(), 0u);
  trov_test::expect_check(
    [&] { plain.get_complexity_index_type_a(); }, TROV_500,
    "get_flag_ec3_extension_type_a() != 0 && \"No complexity index in dec3 box "
    "without Atmos\"",
    "trov::dec3_t::get_complexity_index_type_a");
}

struct bad_box_t
{
  char const* name;
  std::vector<uint8_t> bytes;
  char const* condition;
  char const* where;
};

TEST(Ec3Util, RejectsBadBoxes)
{
  dec3_fields_t dep;
  dep.num_dep_sub = 1;
  // A dependent substream needs 6 bytes. The cut to 5 still passes the general minimum, so the
  // more specific check is the one that fires.
  std::vector<uint8_t> dep_cut = make_dec3(dep);
  dep_cut.resize(5);
  dec3_fields_t multi = dep;
  // Copied from dep, so this box breaks two rules at once and shows which one is reported.
  multi.num_ind_sub = 1;
  std::vector<uint8_t> multi_cut = make_dec3(multi);
  multi_cut.resize(5);

  // The size must match exactly, so one byte too many is refused just like one too few.
  bad_box_t const dac3_cases[] = {
    {"dac3_empty", {}, "size == 3 && \"Invalid dac3 box\"", "trov::dac3_t::dac3_t"},
    {"dac3_short", bytes_of_hex("103d"), "size == 3 && \"Invalid dac3 box\"",
     "trov::dac3_t::dac3_t"},
    {"dac3_long", bytes_of_hex("103de000"), "size == 3 && \"Invalid dac3 box\"",
     "trov::dac3_t::dac3_t"},
  };
  for(auto const& c : dac3_cases)
  {
    SCOPED_TRACE(c.name);
    trov_test::expect_check([&] { dac3_t(c.bytes.data(), c.bytes.size()); }, TROV_415,
                             c.condition, c.where);
  }

  bad_box_t const dec3_cases[] = {
    {"dec3_empty", {}, "size >= 5 && \"Invalid dec3 box\"", "trov::dec3_t::dec3_t"},
    {"dec3_short", bytes_of_hex("1400200f"), "size >= 5 && \"Invalid dec3 box\"",
     "trov::dec3_t::dec3_t"},
    {"dec3_two_independent", bytes_of_hex("1401200f00"),
     "get_num_ind_sub() == 0 && \"Multiple EC-3 substreams not supported\"",
     "trov::dec3_t::dec3_t"},
    // The substream count is checked before the dependent part's size.
    {"dec3_two_independent_cut", multi_cut,
     "get_num_ind_sub() == 0 && \"Multiple EC-3 substreams not supported\"",
     "trov::dec3_t::dec3_t"},
    {"dec3_dependent_cut", dep_cut,
     "(get_num_dep_sub() == 0 || size >= 6) && \"Invalid dec3 box\"",
     "trov::dec3_t::dec3_t"},
  };
  for(auto const& c : dec3_cases)
  {
    SCOPED_TRACE(c.name);
    trov_test::expect_check([&] { dec3_t(c.bytes.data(), c.bytes.size()); }, TROV_415,
                             c.condition, c.where);
  }
}

// --- ffmpeg as the outside reference ------------------------------------------

struct dolby_format_t
{
  char const* codec;  // ffmpeg encoder: ac3 or eac3
  char const* layout; // ffmpeg channel layout
  uint32_t rate;
  uint32_t kbps;
};

dolby_format_t const dolby_formats[] = {
  {"ac3", "mono", 48000, 96},         {"ac3", "stereo", 48000, 192},
  {"ac3", "2.1", 48000, 224},         {"ac3", "3.0", 32000, 320},
  {"ac3", "3.0(back)", 44100, 256},   {"ac3", "4.0", 48000, 384},
  {"ac3", "quad(side)", 48000, 384},  {"ac3", "5.0(side)", 32000, 448},
  {"ac3", "5.1(side)", 48000, 448},   {"ac3", "5.1(side)", 48000, 640},
  {"ac3", "3.1", 44100, 320},         {"ac3", "4.1", 32000, 384},
  {"ac3", "stereo", 44100, 128},      {"ac3", "mono", 32000, 64},
  {"eac3", "mono", 48000, 96},        {"eac3", "stereo", 48000, 192},
  {"eac3", "2.1", 32000, 192},        {"eac3", "3.0", 48000, 320},
  {"eac3", "3.0(back)", 48000, 256},  {"eac3", "4.0", 44100, 384},
  {"eac3", "quad(side)", 48000, 384}, {"eac3", "5.0(side)", 48000, 448},
  {"eac3", "5.1(side)", 48000, 640},  {"eac3", "5.1(side)", 32000, 448},
  {"eac3", "stereo", 44100, 128},     {"eac3", "stereo", 32000, 96},
  {"eac3", "3.1", 48000, 320},        {"eac3", "4.1", 44100, 384},
};

// Builds a file name that is unique per table row. Parentheses and the dots of the layout become
// underscores, so 5.1(side) at 48000 Hz and 448 kbit/s gives ac3_5_1_side__48000_448.mp4. The
// extension is added after the loop and keeps its dot.
std::string format_name(dolby_format_t const& f)
{
  std::string name = std::string(f.codec) + "_" + f.layout + "_" + std::to_string(f.rate) +
                     "_" + std::to_string(f.kbps);
  for(char& c : name)
  {
    if(c == '(' || c == ')' || c == '.')
      c = '_';
  }
  return name + ".mp4";
}

// ffmpeg's encodes of every format, made once, all at once.
class dolby_media_t
{
public:
  // The function-local static starts the encodes at the first call and keeps the temporary
  // directory until the program exits, so later tests find the same files.
  static dolby_media_t& get()
  {
    static dolby_media_t media;
    return media;
  }

  std::string path(dolby_format_t const& f) const { return dir_.file(format_name(f)); }

  /// ffprobe's first stream of the file.
  trov_test::ptree stream(dolby_format_t const& f) const
  {
    // The JSON was written next to the media file by the constructor, so this only parses it and
    // starts no process.
    return trov_test::ffprobe_streams(
             trov_test::parse_json(trov_test::read_text(path(f) + ".json")))
      .at(0);
  }

private:
  dolby_media_t()
  {
    std::string command;
    for(auto const& f : dolby_formats)
    {
      // Each format is a subshell in the background, and && lets ffprobe run only after its encode
      // has succeeded. Layout and paths are in single quotes because names such as 5.1(side)
      // contain characters the shell would interpret.
      command += "( ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                 "sine=frequency=440:sample_rate=" + std::to_string(f.rate) +
                 " -t 1 -af 'aformat=channel_layouts=" + f.layout + "' -c:a " + f.codec +
                 " -b:a " + std::to_string(f.kbps) + "k '" + path(f) + "' && " +
                 trov_test::ffprobe_command(path(f)) + " > '" + path(f) + ".json' ) & ";
    }
    // wait holds the command until all background jobs have ended, since the tests read the files
    // as soon as the constructor returns.
    trov_test::run_command(command + "wait");
  }

  trov_test::temp_dir_t dir_;
};

class Ec3Ffmpeg : public ::testing::Test
{
protected:
  // Looks for the programs before the test body runs, because the body's first call to
  // dolby_media_t::get() would launch them.
  void SetUp() override
  {
    if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe not installed");
  }
};

// The Dolby channel configuration of an ffmpeg layout: L C R, the surround
// pair (side or back) as Ls Rs, the back centre as Cs, LFE.
uint32_t dolby_configuration(uint32_t mask)
{
  // 5.1(side) has the mask 0x60f: the front three give 0xe000, the side pair 0x1800 and the LFE 1,
  // together 0xf801. A pair at the back, 0x30, maps to the same two bits.
  uint32_t value = 0;
  if(mask & 0x1) value |= 0x8000;
  if(mask & 0x4) value |= 0x4000;
  if(mask & 0x2) value |= 0x2000;
  if(mask & 0x210) value |= 0x1000;
  if(mask & 0x420) value |= 0x0800;
  if(mask & 0x100) value |= 0x0100;
  if(mask & 0x8) value |= 0x0001;
  return value;
}

// Side surrounds folded onto the back pair, as the E-AC-3 mask names the
// main surrounds.
uint32_t fold_sides(uint32_t mask)
{
  // Shifting by five moves 0x200 to 0x10 and 0x400 to 0x20, so 0x60f becomes 0x3f. Masks without
  // side channels pass through unchanged.
  return (mask & ~0x600u) | ((mask & 0x600u) >> 5);
}

TEST_F(Ec3Ffmpeg, Dac3MatchesFfprobeAndFrames)
{
  for(auto const& f : dolby_formats)
  {
    // Wrapped in std::string to compare the characters; two char pointers would compare addresses.
    if(std::string(f.codec) != "ac3")
      continue;
    std::string const path = dolby_media_t::get().path(f);
    SCOPED_TRACE(path);
    trov_test::mp4_file_t const file(path);
    std::vector<uint8_t> const box = file.box_payload("dac3");
    dac3_t const dac3(box.data(), box.size());
    auto const stream = dolby_media_t::get().stream(f);
    uint32_t const layout =
      trov_test::ffmpeg_layout_mask(stream.get<std::string>("channel_layout"));

    EXPECT_EQ(stream.get<std::string>("codec_name"), "ac3");
    EXPECT_EQ(dac3.get_samplerate(), f.rate);
    EXPECT_EQ(dac3.get_samplerate(), stream.get<uint32_t>("sample_rate"));
    EXPECT_EQ(dac3.get_channel_count(), stream.get<uint32_t>("channels"));
    EXPECT_EQ(dac3.get_channel_configuration(), dolby_configuration(layout));
    EXPECT_EQ(dac3.get_lfeon(), (layout & 0x8) ? 1u : 0u);
    EXPECT_EQ(dac3.get_bitrate(), f.kbps * 1000);
    EXPECT_EQ(dac3.get_bitrate(), stream.get<uint32_t>("bit_rate"));

    // Every frame has the size of A/52 Table 5.18; at 44.1 kHz the padded
    // and unpadded sizes alternate, so the entry gives none.
    std::vector<uint32_t> const sizes = file.sample_sizes();
    // Without any samples the loop below would pass without checking anything.
    ASSERT_FALSE(sizes.empty());
    uint32_t const code = dac3.get_bit_rate_code();
    for(uint32_t size : sizes)
    {
      if(f.rate == 44100)
      {
        // The box stores only the rate code, so both frmsizecod values built from it are allowed.
        // At 128 kbit/s that is 556 or 558 bytes.
        EXPECT_TRUE(size == trov::ac3_get_framesize(1, 2 * code) ||
                    size == trov::ac3_get_framesize(1, 2 * code + 1))
          << size;
      }
      else
      {
        EXPECT_EQ(size, dac3.get_packet_size());
      }
    }
    if(f.rate == 44100)
    {
      EXPECT_EQ(dac3.get_packet_size(), 0u);
    }
  }
}

TEST_F(Ec3Ffmpeg, Dec3MatchesFfprobeAndFrames)
{
  for(auto const& f : dolby_formats)
  {
    if(std::string(f.codec) != "eac3")
      continue;
    std::string const path = dolby_media_t::get().path(f);
    SCOPED_TRACE(path);
    trov_test::mp4_file_t const file(path);
    std::vector<uint8_t> const box = file.box_payload("dec3");
    dec3_t const dec3(box.data(), box.size());
    auto const stream = dolby_media_t::get().stream(f);
    uint32_t const layout =
      trov_test::ffmpeg_layout_mask(stream.get<std::string>("channel_layout"));

    EXPECT_EQ(stream.get<std::string>("codec_name"), "eac3");
    EXPECT_EQ(dec3.get_samplerate(), f.rate);
    EXPECT_EQ(dec3.get_samplerate(), stream.get<uint32_t>("sample_rate"));
    EXPECT_EQ(dec3.get_channel_count(), stream.get<uint32_t>("channels"));
    // These encodes have no dependent substream, so the surrounds must appear in the 0x30 position
    // even where ffmpeg calls them side channels.
    EXPECT_EQ(dec3.get_chan_loc(), fold_sides(layout));
    EXPECT_EQ(dec3.get_num_dep_sub(), 0u);
    EXPECT_EQ(dec3.get_data_rate(), f.kbps);

    // Every frame (1536 samples) has the packet size, and ffprobe's bit rate
    // is that size over the frame's duration. At 44.1 kHz the data rate is
    // rounded to whole kbit/s, so the size derived from it may miss the
    // frame's by a word.
    std::vector<uint32_t> const sizes = file.sample_sizes();
    ASSERT_FALSE(sizes.empty());
    for(uint32_t size : sizes)
    {
      if(f.rate == 44100)
      {
        // The two bytes of tolerance are one word in either direction. Both comparisons add
        // instead of subtracting, so the unsigned values cannot wrap below zero.
        EXPECT_LE(size, dec3.get_packet_size() + 2);
        EXPECT_GE(size + 2, dec3.get_packet_size());
      }
      else
      {
        EXPECT_EQ(size, dec3.get_packet_size());
      }
    }
    // For 640 kbit/s at 48 kHz this is 2560 * 8 * 48000 / 1536 = 640000. The first frame can stand
    // for all of them, and the emptiness check above makes the index valid.
    EXPECT_EQ(stream.get<uint64_t>("bit_rate"), uint64_t(sizes[0]) * 8 * f.rate / 1536);
  }
}

} // namespace
