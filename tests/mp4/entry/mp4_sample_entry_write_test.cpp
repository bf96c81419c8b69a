/*
 * Checks the exact bytes that sample entries produce: text, audio and video entries are filled in,
 * written into memory and compared with layouts spelled out in hex. written() is the common path:
 * it takes size(), gives write() a buffer of just that length and requires the two to agree, and
 * written_hex() builds on it to compare whole entries. The layout helpers header_hex(),
 * audio_head() and video_head() build the expected fixed part, to which a test adds the boxes it
 * expects. Other tests set records or values that cannot be written and check which error is
 * raised. The media tests read an entry from an ffmpeg file, write it again, and either splice it
 * back for ffprobe to decode or compare its codec record.
 */
#include "mp4/entry/mp4_sample_entry.h"

#include "codec/av1_util.h"
#include "codec/avc_util.h"
#include "codec/dvc_util.h"
#include "codec/hvc_util.h"
#include "codec/vc1_util.h"
#include "codec/vpc_util.h"
#include "codec/video_config_test_media.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "mp4/mp4_sample_entry_media.h"
#include "mp4/mp4_writer.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace trov;
using namespace trov_test;

// The layouts below do not depend on brands.
trov::ftyp_t const& no_brands()
{
  // A function-local static, so the reference handed out stays valid for the whole run and the
  // tests share one object.
  static trov::ftyp_t const ftyp;
  return ftyp;
}

// What write() puts into a buffer of exactly size() bytes.
std::vector<uint8_t> written(sample_entry_t const& entry)
{
  // size() and write() work out the length separately, and callers allocate from the first before
  // they call the second. The return value, the writer's position and size() therefore have to be
  // the same number.
  std::size_t const size = entry.size(no_brands());
  std::vector<uint8_t> out(size);
  trov::memory_writer writer(out.data(), out.size());
  EXPECT_EQ(entry.write(no_brands(), writer), size);
  EXPECT_EQ(writer.tell(), size);
  return out;
}

// The entry's bytes with its size field, once checked against size(), shown
// as zeros so that the layouts below read as the fields after it.
std::string written_hex(sample_entry_t const& entry)
{
  std::vector<uint8_t> bytes = written(entry);
  EXPECT_EQ(trov::read_32(bytes.data()), bytes.size());
  std::fill(bytes.begin(), bytes.begin() + 4, 0);
  return hex_of_bytes(bytes);
}

// The header: size (zeros, see written_hex), code, six zero bytes, index 1.
std::string header_hex(char const* code_hex)
{
  return std::string("00000000") + code_hex + "000000000000" "0001";
}

TEST(sample_entry_write, text_subtitle_metadata_hint_and_unknown_layouts)
{
  trov::plain_text_sample_entry_t const dfxp(make_fourcc("dfxp"));
  EXPECT_EQ(written_hex(dfxp), header_hex("64667870"));

  trov::plain_text_sample_entry_t csei(make_fourcc("csei"));
  // Only the low half survives: 0x10002 comes out as 0002. This field is cut, whereas the amhp
  // count further down is refused when it is too large.
  csei.data_reference_index_ = 0x10002; // written as 16 bits
  EXPECT_EQ(written_hex(csei), "00000000" "63736569" "000000000000" "0002");

  trov::unknown_sample_entry_t unknown(make_fourcc("mp4s"));
  unknown.data_ = bytes_of_hex("abcdef");
  EXPECT_EQ(written_hex(unknown), header_hex("6d703473") + "abcdef");

  trov::wvtt_sample_entry_t const wvtt(make_fourcc("wvtt"));
  // The vttC box is 14 bytes (0x0e): 8 of box header and the 6 letters WEBVTT, with no terminating
  // zero.
  EXPECT_EQ(written_hex(wvtt), header_hex("77767474") + "0000000e" "76747443" "574542565454");

  trov::simple_text_sample_entry_t stxt(make_fourcc("stxt"));
  stxt.mime_format_ = "text/css";
  // The lone 00 is the empty content encoding, which comes before the MIME format. The sbtt case
  // below fills the other string, so the pair of cases fixes the order of the two.
  EXPECT_EQ(written_hex(stxt), header_hex("73747874") + "00" "746578742f63737300");

  trov::text_subtitle_sample_entry_t sbtt(make_fourcc("sbtt"));
  sbtt.content_encoding_ = "gz";
  EXPECT_EQ(written_hex(sbtt), header_hex("73627474") + "677a00" "00");

  trov::xml_subtitle_sample_entry_t stpp(make_fourcc("stpp"));
  // With namespace_ left empty the entry writes the TTML namespace in its place. The two strings
  // after it stay empty but still cost their terminators.
  EXPECT_EQ(written_hex(stpp), header_hex("73747070") +
                                 hex_of_bytes(trov_test::box_bytes_t()
                                                .cstr("http://www.w3.org/ns/ttml")
                                                .get()) +
                                 "00" "00");
  stpp.namespace_ = "n";
  stpp.content_type_ = "a/b";
  // A content type adds a mime box after the three strings: 8 bytes of header, 4 of version and
  // flags, and "a/b" with its zero make 16 (0x10).
  EXPECT_EQ(written_hex(stpp), header_hex("73747070") + "6e00" "00" "00" +
                                 "00000010" "6d696d65" "00000000" "612f6200");

  trov::xml_meta_data_sample_entry_t metx(make_fourcc("metx"));
  metx.namespace_ = "x";
  // Here the namespace is the second of three strings, behind the content encoding, while in stpp
  // above it is the first.
  EXPECT_EQ(written_hex(metx), header_hex("6d657478") + "00" "7800" "00");
  metx.avg_bitrate_ = 1000;
  metx.buffer_size_db_ = 5;
  // Setting the bitrate fields brings in a btrt box of 20 bytes. Its order is buffer size,
  // maximum, average, so the unset maximum shows as zeros between 5 and 1000 (0x3e8).
  EXPECT_EQ(written_hex(metx), header_hex("6d657478") + "00" "7800" "00" +
                                 "00000014" "62747274" "00000005" "00000000" "000003e8");

  trov::uri_meta_sample_entry_t urim(make_fourcc("urim"));
  urim.uri_ = "u";
  urim.uri_init_ = {1, 2, 3}; // not written
  // The box size 0x0e is 8 bytes of header, 4 of version and flags, and "u" with its zero.
  EXPECT_EQ(written_hex(urim), header_hex("7572696d") + "0000000e" "75726920" "00000000" "7500");

  trov::adobe_mux_hint_sample_entry_t rtmp(make_fourcc("rtmp"));
  rtmp.hint_track_version_ = 1;
  rtmp.highest_compatible_version_ = 1;
  rtmp.max_packet_size_ = 0x1000;
  rtmp.amhp_entries_.push_back({1, 2, 3});
  rtmp.amhp_entries_.push_back({4, 5, 6});
  // The 35 bytes are the 16-byte header, three 16-bit fields (6) and an amhp box without entries
  // (8 of header, 4 of version and flags, 1 of count). An amhp entry adds 3, so two entries make
  // the box 13 + 6 = 19 bytes, or 0x13.
  EXPECT_EQ(rtmp.size(no_brands()), 35u + 3 * 2);
  EXPECT_EQ(written_hex(rtmp), header_hex("72746d70") + "0001" "0001" "1000" +
                                 "00000013" "616d6870" "00000000" "02" "010203" "040506");

  trov::text_sample_entry_t tx3g(make_fourcc("tx3g"));
  tx3g.display_flags_ = 0x20000000;
  tx3g.vertical_justification_ = -1;
  tx3g.box_bottom_ = -2;
  tx3g.font_id_ = 1;
  tx3g.font_size_ = 18;
  tx3g.text_color_rgba_[0] = 0xff;
  tx3g.text_color_rgba_[3] = 0xff;
  // 16 bytes of header and 30 of fixed fields. Negative values are written in two's complement at
  // the width of their field: -1 in 8 bits is ff, -2 in 16 bits is fffe.
  EXPECT_EQ(tx3g.size(no_brands()), 46u);
  EXPECT_EQ(written_hex(tx3g), header_hex("74783367") + "20000000" "00" "ff" "00000000" +
                                 "0000" "0000" "fffe" "0000" "0000" "0000" "0001" "00" "12" +
                                 "ff0000ff");
}

TEST(sample_entry_write, the_buffer_must_hold_the_entry)
{
  trov::wvtt_sample_entry_t const wvtt(make_fourcc("wvtt"));
  // The entry takes 16 + 14 = 30 bytes and gets 29. The writer has to raise an error there instead
  // of storing the last byte past the end of the vector.
  std::vector<uint8_t> small(wvtt.size(no_brands()) - 1);
  trov::memory_writer writer(small.data(), small.size());
  EXPECT_EQ(trov_test::thrown_by([&] { wvtt.write(no_brands(), writer); }).get_result(),
            TROV_500);
}

// ---------------------------------------------------------------------------
// Audio
// ---------------------------------------------------------------------------

// An audio entry: header, 8 zero bytes, channels, 16 bits, two zero fields,
// the rate as the integer part of 16.16.
std::string audio_head(char const* code_hex, char const* channels_hex,
                       char const* rate_hex)
{
  // This part is 36 bytes long, and the rate begins at offset 32 (16 + 8 + four 16-bit fields),
  // which is where the DTS test below looks for it.
  return header_hex(code_hex) + "0000000000000000" + channels_hex + "0010" "0000" "0000" +
         rate_hex + "0000";
}

TEST(sample_entry_write, audio_layouts_by_code)
{
  struct
  {
    char const* name;
    char const* code;
    std::string config_hex;
    std::string expected_hex;
  } const cases[] = {
    // The AC-3 and E-AC-3 headers always say 2 channels.
    {"ac-3", "ac-3", "103de0",
     audio_head("61632d33", "0002", "bb80") + "0000000b" "64616333" "103de0"},
    {"ec-3", "ec-3", "0600000f00",
     audio_head("65632d33", "0002", "bb80") + "0000000d" "64656333" "0600000f00"},
    {"dtsc", "dtsc", hex_of_bytes(make_ddts("000f")),
     audio_head("64747363", "0006", "bb80") + "0000001c" "64647473" +
       hex_of_bytes(make_ddts("000f"))},
    {"dtsx", "dtsx", "00400000003f8000",
     audio_head("64747378", "0006", "bb80") + "00000010" "75647473" "00400000003f8000"},
    {"wma", "wma ", "6101" "0100" "44ac0000" "803e0000" "0200" "1000" "0000",
     audio_head("776d6120", "0001", "ac44") + "0000001a" "77666578" "6101" "0100" "44ac0000" +
       "803e0000" "0200" "1000" "0000"},
    {"owma keeps its raw bytes", "owma", "0000000c7772617001020304",
     audio_head("6f776d61", "0003", "2b11") + "0000000c7772617001020304"},
    {"pcm", "sowt", "", audio_head("736f7774", "0002", "2b11")},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    audio_sample_entry_t entry(trov_test::code_of(c.code));
    // These values differ from those in the configs, so the expected bytes show which source wins.
    // The wma entry takes 1 channel and 44100 (ac44) from its config, and owma keeps 3 and 11025
    // (2b11). sowt keeps the rate but is written with 2 channels.
    entry.channel_count_ = 3;
    entry.samplerate_ = 11025;
    entry.sample_size_ = 24; // always written as 16
    entry.codec_config_ = bytes_of_hex(c.config_hex);
    EXPECT_EQ(written_hex(entry), c.expected_hex);
    // Two hex digits stand for one byte, so half the length of the expected text is the entry's
    // size.
    EXPECT_EQ(entry.size(no_brands()), c.expected_hex.size() / 2);
  }
}

TEST(sample_entry_write, dts_rates_name_their_family_and_fit_16_bits)
{
  struct
  {
    uint32_t rate;
    char const* expected_hex;
  } const cases[] = {{96000, "bb80"}, {192000, "bb80"}, {88200, "ac44"},
                     {64000, "7d00"}, {12000, "2ee0"}, {100000, "c350"}};
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.rate);
    std::vector<uint8_t> ddts = make_ddts("000f");
    // The rate is the first big-endian 32-bit field of the ddts payload. samplerate_ is left
    // alone, so the written rate has to come from this record.
    trov::write_32(ddts.data(), c.rate);
    audio_sample_entry_t dts(make_fourcc("dtse"));
    dts.codec_config_ = ddts;
    // The field holds at most 65535. 96000 and 192000 both come down to 48000 (bb80) and 88200 to
    // 44100. 64000 would fit but is still written as 32000, 12000 stays as it is, and 100000 is
    // halved once to 50000 (c350). The temporary vector lives until the end of the full
    // expression, so its data() pointer is valid during the call.
    EXPECT_EQ(hex_of_bytes(written(dts).data() + 32, 2), c.expected_hex);
  }
  // Other codes only shift: 96 kHz PCM is written as 48000.
  audio_sample_entry_t pcm(make_fourcc("sowt"));
  pcm.samplerate_ = 96000;
  EXPECT_EQ(hex_of_bytes(written(pcm).data() + 32, 2), "bb80");
}

TEST(sample_entry_write, mp4a_esds_carries_the_audio_specific_config)
{
  audio_sample_entry_t mp4a(make_fourcc("mp4a"));
  mp4a.codec_config_ = bytes_of_hex("1190");
  mp4a.buffer_size_db_ = 0x000300;
  mp4a.max_bitrate_ = 128000;
  mp4a.avg_bitrate_ = 96000;
  // The lengths nest from the inside out. The decoder config holds 13 bytes of its own and the
  // 4-byte specific info, 17 (0x11). The ES descriptor holds 3 bytes, that descriptor with its
  // 2-byte head (19) and the 3-byte SLConfig, 25 (0x19). The box adds 12 for its header, version
  // and flags and 2 for the outer head, 39 (0x27).
  EXPECT_EQ(written_hex(mp4a),
            audio_head("6d703461", "0002", "bb80") + "00000027" "65736473" "00000000" +
              "03" "19" "0000" "00" +                          // ES_Descriptor
              "04" "11" "40" "15" "000300" "0001f400" "00017700" + // DecoderConfig
              "05" "02" "1190" +                               // DecoderSpecificInfo
              "06" "01" "02");                                 // SLConfig
}

TEST(sample_entry_write, long_decoder_configs_take_multi_byte_descriptor_lengths)
{
  // 223 bytes make every descriptor length above 127 (two length bytes);
  // the fuzzer found the size function refusing such an entry.
  for(std::size_t config_size : {110u, 223u, 20000u})
  {
    // With 110 bytes only the outermost length grows: the decoder config is 13 + 2 + 110 = 125 and
    // still fits one byte, but the ES descriptor is 3 + 2 + 125 + 3 = 133 and needs two. The
    // 20000-byte config takes three length bytes.
    audio_sample_entry_t mp4a(make_fourcc("mp4a"));
    mp4a.codec_config_.assign(config_size, 0xA0);
    std::string const hex = written_hex(mp4a);
    std::size_t const esds = hex.find("65736473");
    ASSERT_NE(esds, std::string::npos) << config_size;
    // The box size is the four bytes, eight hex digits, in front of the type. Counted from there
    // it must reach the end of the text, which also shows that nothing follows the esds box.
    uint32_t const esds_size = std::stoul(hex.substr(esds - 8, 8), nullptr, 16);
    EXPECT_EQ(esds_size * 2 + esds - 8, hex.size()) << config_size;
    // The decoder-specific information's length: 7 bits a byte, high first.
    std::string length_hex;
    // The high bit marks that another length byte follows. 223 is 1 * 128 + 95 and gives 81 5f.
    // 20000 is 1 * 16384 + 28 * 128 + 32 and gives 81 9c 20, while 110 stays a single byte.
    if(config_size >= 16384)
      length_hex = "81" "9c" "20";
    else if(config_size >= 128)
      length_hex = hex_of_bytes(std::vector<uint8_t>{uint8_t(0x80 | (config_size >> 7)),
                                                     uint8_t(config_size & 0x7f)});
    else
      length_hex = hex_of_bytes(std::vector<uint8_t>{uint8_t(config_size)});
    // The a0 filler must come straight after the length, so a length with a byte too many or too
    // few is not found.
    EXPECT_NE(hex.find("05" + length_hex + "a0a0"), std::string::npos) << config_size;
  }
}

// ---------------------------------------------------------------------------
// Video
// ---------------------------------------------------------------------------

// A visual entry: header, 16 zero bytes, size, 72 dpi, zero, one frame, the
// compressor name (length and 31 bytes), depth 24, -1.
std::string video_head(char const* code_hex, char const* size_hex,
                       std::string const& name)
{
  // The name is padded to 62 hex digits, 31 bytes, but the length byte is taken from the name as
  // passed, so names given here must have no more than 31 characters. The whole part is 86 bytes,
  // the offset at which the tests below look for the first box.
  std::string padded = hex_of_bytes(std::vector<uint8_t>(name.begin(), name.end()));
  padded.resize(62, '0');
  return header_hex(code_hex) + std::string(32, '0') + size_hex + "00480000" "00480000" +
         "00000000" "0001" + hex_of_bytes(std::vector<uint8_t>(1, uint8_t(name.size()))) +
         padded + "0018" "ffff";
}

TEST(sample_entry_write, video_fields_and_optional_boxes)
{
  video_sample_entry_t vp09(make_fourcc("vp09"));
  vp09.width_ = 320;
  vp09.height_ = 240;
  vp09.read_codec_boxes(make_fourcc("vp09"), bytes_of_hex("01000000001f820101010000"));
  // The expected record comes from the library's own vpcC writer, so this test fixes where the box
  // stands and what surrounds it, not the bytes inside.
  std::string const vpcC_box = hex_of_bytes(trov::vpc::vpcC_write(*vp09.vpcC_));
  // BT.709 colour is plain: no colr box.
  EXPECT_EQ(written_hex(vp09), video_head("76703039", "014000f0", "VPC Coding") + vpcC_box);

  vp09.max_bitrate_ = 2;
  vp09.avg_bitrate_ = 1;
  vp09.pixel_aspect_ratio_ = trov::frac32_t(4, 3);
  vp09.colr_.colour_primaries_ = 9;
  vp09.colr_.transfer_characteristics_ = 16;
  vp09.colr_.matrix_coefficients_ = 9;
  vp09.colr_.full_range_flag_ = true;
  // The optional boxes follow the codec record in the order btrt, pasp, colr. Full range is the
  // top bit of the last colr byte, hence 80, and that box is 8 + 4 + 3 * 2 + 1 = 19 bytes (0x13).
  EXPECT_EQ(written_hex(vp09), video_head("76703039", "014000f0", "VPC Coding") + vpcC_box +
                                 "00000014" "62747274" "00000000" "00000002" "00000001" +
                                 "00000010" "70617370" "00000004" "00000003" +
                                 "00000013" "636f6c72" "6e636c78" "0009" "0010" "0009" "80");

  // The compressor name is cut to 31 characters.
  video_sample_entry_t named(make_fourcc("mjp2"));
  named.compressorname_ = std::string(40, 'x');
  std::vector<uint8_t> const bytes = written(named);
  // 86 bytes means that this code adds no box behind the fixed fields. The name's length byte is
  // at offset 50 and its 31 characters fill 51 to 81, so the check at 81 sees the last one kept.
  ASSERT_EQ(bytes.size(), 86u);
  EXPECT_EQ(bytes[50], 31u);
  EXPECT_EQ(bytes[81], 'x');

  video_sample_entry_t icc(make_fourcc("mjp2"));
  icc.colr_.colour_type_ = make_fourcc("rICC");
  // The colour type is refused as early as size(), before a caller has allocated anything.
  expect_check([&] { icc.size(no_brands()); }, TROV_500, "!\"Unsupported colour_type\"",
               "trov::video_sample_entry_t::size");
}

TEST(sample_entry_write, video_needs_the_records_its_code_names)
{
  struct
  {
    char const* code;
    bool with_base_record;
    char const* record;
  } const cases[] = {{"av01", false, "av1C_"}, {"avc1", false, "avcC_"},
                     {"avc3", false, "avcC_"}, {"dva1", false, "avcC_"},
                     {"hvc1", false, "hvcC_"}, {"dvhe", false, "hvcC_"},
                     {"dvh1", true, "dvcC_"},  {"dvav", true, "dvcC_"},
                     {"vc-1", false, "dvc1_"}, {"vp08", false, "vpcC_"}};
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.code);
    video_sample_entry_t entry(trov_test::code_of(c.code));
    // Dolby Vision needs its base-layer record first, then its own.
    if(c.with_base_record)
    {
      // Both base records are set whichever one the code uses, so that the Dolby Vision record is
      // the only thing left to complain about.
      entry.avcC_ = std::make_unique<trov::avc::avcC_t>();
      entry.hvcC_ = std::make_unique<trov::hvc::hvcC_t>();
    }
    expect_check([&] { entry.size(no_brands()); }, TROV_500, c.record,
                 "trov::video_sample_entry_t::size");
    // The buffer is far larger than the entry, so the error cannot come from lack of space. The
    // function expected is still size(), because write() runs into the same check there.
    std::vector<uint8_t> buffer(4096);
    trov::memory_writer writer(buffer.data(), buffer.size());
    expect_check([&] { entry.write(no_brands(), writer); }, TROV_500, c.record,
                 "trov::video_sample_entry_t::size");
  }

  // VC-1 is written for the advanced profile only.
  video_sample_entry_t simple(make_fourcc("vc-1"));
  simple.dvc1_ = std::make_unique<trov::vc1::dvc1_t>();
  simple.dvc1_->profile_ = trov::vc1::profile_t::SIMPLE;
  expect_check([&] { simple.size(no_brands()); }, TROV_500,
               "dvc1->profile_ == vc1::profile_t::ADVANCED",
               "trov::video_sample_entry_t::size");
}

TEST(sample_entry_write, vc1_and_dolby_vision_records_read_back)
{
  video_sample_entry_t vc1(make_fourcc("vc-1"));
  std::vector<uint8_t> const dvc1 = bytes_of_hex("c4b02e00000019" "250000010fcbee");
  vc1.read_codec_boxes(make_fourcc("vc-1"), dvc1);
  std::vector<uint8_t> const bytes = written(vc1);
  // The 14 payload bytes have to return unchanged after being parsed into dvc1_. With the box
  // header they make 22 (0x16).
  EXPECT_EQ(hex_of_bytes(std::vector<uint8_t>(bytes.begin() + 86, bytes.end())),
            "00000016" "64766331" + hex_of_bytes(dvc1));

  video_sample_entry_t dvh1(make_fourcc("dvh1"));
  std::vector<uint8_t> dvcC = bytes_of_hex("01000a3510");
  // The record is 24 bytes long and resize() fills the rest with zeros. With its header the box
  // takes 32 bytes.
  dvcC.resize(24);
  dvh1.read_dolby_vision_config(dvcC);
  // A default record is enough here, but it must exist: without hvcC_ size() throws before it gets
  // to the Dolby Vision record.
  dvh1.hvcC_ = std::make_unique<trov::hvc::hvcC_t>();
  std::vector<uint8_t> const dv_bytes = written(dvh1);
  // hvcC (23 bytes of an empty record), then dvcC.
  ASSERT_EQ(dv_bytes.size(), 86u + 31 + 32);
  EXPECT_EQ(hex_of_bytes(dv_bytes.data() + 86 + 31, 32), "00000020" "64766343" + hex_of_bytes(dvcC));
}

// The Dolby Vision binding defines the record's box by profile: players
// look for dvvC (profiles 8 to 10) and dvwC (above) and skip a dvcC there.
TEST(sample_entry_write, dolby_vision_record_box_follows_the_profile)
{
  struct case_t
  {
    uint32_t profile;
    char const* box;
  };
  // The profiles sit on both sides of the two changes, 7 to 8 and 10 to 11, so a limit that is off
  // by one would show.
  case_t const cases[] = {{0, "dvcC"},  {4, "dvcC"},  {5, "dvcC"}, {7, "dvcC"},
                          {8, "dvvC"},  {9, "dvvC"},  {10, "dvvC"},
                          {11, "dvwC"}, {20, "dvwC"}};
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.profile);
    // The profile takes the upper seven bits of the third byte, hence the shift: profile 5 gives
    // 0x0a, the same byte as in the test above, and profile 11 gives 0x16.
    std::vector<uint8_t> record = {1, 0, static_cast<uint8_t>(c.profile << 1),
                                   uint8_t(6 << 3 | 4 | 1), 0x10};
    record.resize(24);
    video_sample_entry_t dvh1(make_fourcc("dvh1"));
    dvh1.read_dolby_vision_config(record);
    dvh1.hvcC_ = std::make_unique<trov::hvc::hvcC_t>();
    std::vector<uint8_t> const bytes = written(dvh1);
    // The visual entry (86 bytes), an empty hvcC (31), then the record.
    ASSERT_EQ(bytes.size(), 86u + 31 + 32);
    uint8_t const* const box = bytes.data() + 86 + 31;
    EXPECT_EQ(trov::read_32(box), 32u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(box + 4), 4), c.box);
    // Only the box type depends on the profile; the 24 bytes inside are the same under the three
    // names.
    EXPECT_EQ(hex_of_bytes(box + 8, 24), hex_of_bytes(record));
  }
}

// ---------------------------------------------------------------------------
// Entries written in place of ffmpeg's own and read back by ffprobe
// ---------------------------------------------------------------------------

class sample_entry_write_media : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!trov_test::sample_entry_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }
};

// The file with its first sample entry replaced by `entry` (whose size
// field is filled in here, as the sample-description writer does), every
// enclosing box grown or shrunk to match. ffmpeg writes the moov after the
// media data, so no chunk offset moves.
std::vector<uint8_t> with_entry(std::vector<uint8_t> file, std::string const& code,
                                std::vector<uint8_t> entry)
{
  // The offsets run from the outermost box to the entry itself. They are taken before the edit and
  // stay valid after it, since the enclosing boxes start ahead of the bytes that are replaced.
  std::vector<std::size_t> const starts = trov_test::box_path(file, trov_test::entry_path(code));
  std::size_t const at = starts.back();
  uint32_t const old_size = trov_test::be32_at(file, at);
  trov_test::put_be32_at(entry, 0, static_cast<uint32_t>(entry.size()));
  file.erase(file.begin() + static_cast<std::ptrdiff_t>(at),
             file.begin() + static_cast<std::ptrdiff_t>(at + old_size));
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), entry.begin(), entry.end());
  // The last offset is the entry, whose size is already set, so the loop stops before it. If a box
  // of 1000 bytes has its entry go from 200 to 180, its size becomes 980. An enclosing box left
  // out would have a size that no longer matches its contents.
  for(std::size_t i = 0; i + 1 < starts.size(); ++i)
    trov_test::put_be32_at(file, starts[i],
                           static_cast<uint32_t>(trov_test::be32_at(file, starts[i]) +
                                                 entry.size() - old_size));
  return file;
}

// The entry read from a file made by ffmpeg: the codec payload through the
// factory, the header fields as stored.
std::shared_ptr<sample_entry_t> entry_of(trov_test::first_entry_t const& file,
                                         std::string const& path)
{
  using trov::sample_description_i;
  uint32_t const code = file.fourcc();
  std::vector<uint8_t> payload;
  // The payload must be in the form the entry keeps. For mp4a that is only the decoder-specific
  // info, because the entry builds the descriptors around it when it writes. A code not named here
  // is read as dec3, so a new format in the tests needs its own branch.
  if(code == make_fourcc("avc1"))
    payload = file.payload(&sample_description_i::avcC_);
  else if(code == make_fourcc("hvc1"))
    payload = file.payload(&sample_description_i::hvcC_);
  else if(code == make_fourcc("av01"))
    payload = file.payload(&sample_description_i::av1C_);
  else if(code == make_fourcc("vp09"))
    payload = file.payload(&sample_description_i::vpcC_);
  else if(code == make_fourcc("mp4a"))
    payload = trov_test::mp4_file_t(path).decoder_specific_info();
  else if(code == make_fourcc("ac-3"))
    payload = file.payload(&sample_description_i::dac3_);
  else
    payload = file.payload(&sample_description_i::dec3_);
  auto entry = trov::create_sample_entry_from_boxes(file.handler_type(), code, payload);
  // The pointer cast yields null for an entry that is not video, which leads to the audio branch.
  // There the reference cast throws if the entry is not audio either.
  if(auto* video = dynamic_cast<video_sample_entry_t*>(entry.get()))
  {
    // The offsets count from the start of the entry: width and height come after 16 bytes of
    // header and 16 zero bytes, the channel count at 24 and the integer part of the rate at 32, as
    // in the layout helpers above.
    video->width_ = static_cast<uint16_t>(file.field16(32));
    video->height_ = static_cast<uint16_t>(file.field16(34));
  }
  else
  {
    auto& audio = dynamic_cast<audio_sample_entry_t&>(*entry);
    audio.channel_count_ = static_cast<uint16_t>(file.field16(24));
    audio.samplerate_ = file.field16(32);
  }
  return entry;
}

// What ffprobe says of a stream and how many frames it decodes.
struct probed_t
{
  trov_test::ptree stream;
  std::string frames;
};

probed_t probe(std::string const& path)
{
  probed_t out;
  out.stream = trov_test::ffprobe_first_stream(path);
  // A second run, because ffprobe fills in nb_read_frames only when asked to count, and it has to
  // decode the stream to do so.
  out.frames = trov_test::ffprobe_first_stream(path, "-count_frames")
                 .get<std::string>("nb_read_frames");
  return out;
}

TEST_F(sample_entry_write_media, ffmpeg_reads_and_decodes_what_was_written)
{
  char const* const names[] = {"avc", "hevc", "av1", "vp9", "aac", "aac_stereo", "ac3", "eac3"};
  trov_test::temp_dir_t dir;
  for(char const* name : names)
  {
    SCOPED_TRACE(name);
    std::string const path = trov_test::sample_entry_media_t::get().path(name);
    trov_test::first_entry_t const file(path);
    std::shared_ptr<sample_entry_t> const entry = entry_of(file, path);
    std::string const code = trov::fourcc_to_string(file.fourcc());
    std::string const patched = dir.file(std::string(name) + ".mp4");
    trov_test::write_bytes(patched,
                           with_entry(trov_test::read_bytes(path), code, written(*entry)));

    probed_t const before = probe(path);
    probed_t const after = probe(patched);
    EXPECT_EQ(after.frames, before.frames);
    // Equal counts alone would also pass if neither file could be decoded.
    EXPECT_NE(after.frames, "0");
    for(char const* field : {"codec_name", "codec_tag_string", "profile", "width", "height",
                             "pix_fmt", "channels", "sample_rate", "channel_layout"})
      EXPECT_EQ(after.stream.get<std::string>(field, "-"),
                before.stream.get<std::string>(field, "-"))
        << field;
    // ffmpeg writes a pasp box even for square pixels; the entry writes one
    // only when the spacings differ.
    if(file.handler_type() == make_fourcc("vide"))
    {
      EXPECT_EQ(after.stream.get<std::string>("sample_aspect_ratio", "1:1"),
                before.stream.get<std::string>("sample_aspect_ratio", "1:1"));
    }
  }
}

TEST_F(sample_entry_write_media, hvcC_is_written_back_byte_for_byte)
{
  trov_test::first_entry_t const file(trov_test::sample_entry_media_t::get().path("hevc"));
  std::vector<uint8_t> const hvcC = file.payload(&trov::sample_description_i::hvcC_);
  video_sample_entry_t entry(make_fourcc("hvc1"));
  // The record is parsed into hvcC_ and later written from there, so the comparison covers both
  // directions and not a plain copy of the input.
  entry.read_codec_boxes(make_fourcc("hvc1"), hvcC);
  std::vector<uint8_t> const bytes = written(entry);
  ASSERT_GT(bytes.size(), 86u + 8);
  // Skips the 86 fixed bytes and the 8-byte box header, then takes as many bytes as the original
  // record had; boxes behind it are left out.
  EXPECT_EQ(hex_of_bytes(std::vector<uint8_t>(bytes.begin() + 86 + 8,
                                              bytes.begin() + 86 + 8 +
                                                static_cast<std::ptrdiff_t>(hvcC.size()))),
            hex_of_bytes(hvcC));
}

} // namespace

namespace {

TEST(sample_entry_write, values_that_do_not_fit_their_fields_are_refused_not_cut)
{
  // 256 amhp entries do not fit the 8-bit count.
  trov::adobe_mux_hint_sample_entry_t rtmp(make_fourcc("rtmp"));
  // 255 is the largest count that one byte can hold and must still be written in full.
  rtmp.amhp_entries_.resize(255);
  EXPECT_EQ(rtmp.size(no_brands()), 35u + 3 * 255);
  EXPECT_EQ(written(rtmp).size(), 35u + 3 * 255);
  rtmp.amhp_entries_.resize(256);
  expect_check([&] { rtmp.size(no_brands()); }, TROV_500, "amhp.size() <= 255",
               "trov::{anonymous}::amhp_size");
  // 256 entries would need 35 + 768 = 803 bytes, so the buffer is large enough and the refusal is
  // due to the count. It comes from amhp_write, after the 16-byte header and the three 16-bit
  // fields are out, which explains the position 22 checked below.
  std::vector<uint8_t> buffer(2048);
  trov::memory_writer writer(buffer.data(), buffer.size());
  expect_check([&] { rtmp.write(no_brands(), writer); }, TROV_500, "amhp.size() <= 255",
               "trov::{anonymous}::amhp_write");
  EXPECT_EQ(writer.tell(), 22u); // nothing of the amhp box was written

  // An AV1 presentation delay has four bits.
  video_sample_entry_t av01(make_fourcc("av01"));
  av01.av1C_ = std::make_unique<trov::av1::av1C_t>();
  av01.av1C_->initial_presentation_delay_present_ = true;
  av01.av1C_->initial_presentation_delay_minus_one_ = 15;
  std::vector<uint8_t> const bytes = written(av01);
  // The fourth payload byte holds the present flag (0x10) and the delay in the low four bits: 0x10
  // | 15 = 0x1f. A delay of 16 is itself 0x10 and would run into the flag, so it has to be
  // refused.
  EXPECT_EQ(bytes[86 + 8 + 3], 0x1f);
  av01.av1C_->initial_presentation_delay_minus_one_ = 16;
  trov::memory_writer av1_writer(buffer.data(), buffer.size());
  expect_check([&] { av01.write(no_brands(), av1_writer); }, TROV_500,
               "!av1C.initial_presentation_delay_present_ || "
               "av1C.initial_presentation_delay_minus_one_ < 16",
               "trov::av1::av1C_payload_write");
}

TEST(sample_entry_write, a_protected_entry_chooses_its_boxes_by_its_codec)
{
  video_sample_entry_t encv(make_fourcc("encv"));
  trov::sinf_t sinf;
  // The code encv does not name a codec. The original format does, which is why avcC_ is the
  // record needed here.
  sinf.original_format_ = make_fourcc("avc1");
  encv.sinfs_.push_back(sinf);
  encv.avcC_ = std::make_unique<trov::avc::avcC_t>();
  encv.max_bitrate_ = 1000;
  std::vector<uint8_t> const bytes = written(encv);
  uint64_t const avcC_size = 8 + encv.avcC_->get_fourcc_data().size();
  // The sum is the fixed part, the avcC box and a 20-byte btrt, so the entry does not write its
  // sinfs_ itself. The maximum bitrate alone is enough to bring in the btrt.
  ASSERT_EQ(bytes.size(), 86 + avcC_size + 20);
  EXPECT_EQ(trov::read_32(bytes.data() + 4), make_fourcc("encv"));
  EXPECT_EQ(trov::read_32(bytes.data() + 86 + 4), make_fourcc("avcC"));
  EXPECT_EQ(trov::read_32(bytes.data() + 86 + avcC_size + 4), make_fourcc("btrt"));

  // mp4v and vc-1 never get a btrt.
  video_sample_entry_t mp4v(make_fourcc("mp4v"));
  mp4v.max_bitrate_ = 1000;
  std::vector<uint8_t> const mp4v_bytes = written(mp4v);
  EXPECT_EQ(trov::read_32(mp4v_bytes.data() + 86 + 4), make_fourcc("esds"));
  // The esds box runs to the end of the entry, so there is no btrt behind it although a bitrate is
  // set.
  EXPECT_EQ(mp4v_bytes.size(), 86 + trov::read_32(mp4v_bytes.data() + 86));
}

} // namespace
