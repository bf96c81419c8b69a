/*
 * Checks what sample entries answer about themselves: channels, rates, frame sizes, aspect ratios,
 * NAL unit length, MIME type and codec private data. The first part sets fields and configuration
 * bytes by hand and compares the getters with values worked out from those bytes, for the plain
 * code and, in several tests, for a protected entry that names it as its original format. The
 * second part builds entries from boxes of files made by ffmpeg and compares the answers with
 * ffprobe. Getters read the configuration when called, so a bad one shows up at the call and not
 * when it is assigned.
 */
#include "mp4/entry/mp4_sample_entry.h"

#include "codec/aac_util.h"
#include "codec/avc_util.h"
#include "codec/hvc_util.h"
#include "codec/vc1_util.h"
#include "codec/vpc_util.h"
#include "core/mp4_util.h"
#include "mp4/mp4_sample_entry_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace trov;
using namespace trov_test;

// A WAVEFORMATEX: tag 0x161, 6 channels, 48000 Hz, 16000 bytes/s, block
// align 4459, 16 bits, then cbSize and the codec data.
std::string const wfex_head = "6101" "0600" "80bb0000" "803e0000" "6b11" "1000";

// The SubFormat GUIDs of the DTS and E-AC-3 extensions, in GUID byte order.
std::string const dts_guid = "0120000000001000800000aa00389b71";
std::string const ec3_guid = "af87fba7022dfb42a4d405cd93843bdd";

// ---------------------------------------------------------------------------
// Audio properties
// ---------------------------------------------------------------------------

struct audio_case_t
{
  // Used as the trace label only; the code below it selects how config_hex is parsed.
  char const* name;
  char const* code;
  std::string config_hex;
  uint32_t channels;
  uint32_t rate;
  // In bytes. For AC-3 and E-AC-3 it is the size of one whole frame, elsewhere a block size that
  // depends on the codec.
  uint32_t packet_size;
  // Zero where the codec has no fixed number of samples per frame.
  uint32_t samples_per_frame;
  uint32_t bits_per_sample;
  char const* mime;
};

// The AAC rows carry an AudioSpecificConfig. 1190 is 00010 0011 0010 in bits: object type 2, rate
// index 3 (48000 Hz), two channels. 2b118800 starts with object type 5 and a core rate index of 6
// (24000 Hz), followed by the extension rate of 48000 Hz, which is the one reported. The AC-3
// packet size follows from the bit rate: 448000 / 8 * 1536 / 48000 = 1792 bytes; 192 kbit/s gives
// 768. Entries without a usable configuration count two bytes per channel: 3 channels give 6.
TEST(audio_sample_entry_t, properties_by_code)
{
  // The entry headers say 3 channels, 8 bits, 11025 Hz: only codes without
  // a configuration answer with them.
  std::vector<audio_case_t> const cases = {
    {"HE-AAC", "mp4a", "2b118800", 2, 48000, 4, 1024, 8, "audio/aacp"},
    // HE-AAC v2: a mono core whose parametric stereo decodes to two
    // channels (explicit and backward-compatible signalling).
    {"HE-AAC v2", "mp4a", "eb098800", 2, 48000, 4, 1024, 8, "audio/aacp"},
    {"HE-AAC v2 compatible", "mp4a", "130856e59d4880", 2, 48000, 4, 1024, 8,
     "audio/aacp"},
    {"HE-AAC mono", "mp4a", "2b098800", 1, 48000, 2, 1024, 8, "audio/aacp"},
    {"AAC LC", "mp4a", "1190", 2, 48000, 4, 1024, 8, "audio/aac"},
    {"AAC main", "mp4a", "0a10", 2, 44100, 4, 1024, 8, "audio/aac"},
    {"AAC LTP", "mp4a", "2190", 2, 48000, 4, 1024, 8, ""},
    {"MPEG-1 layer 3", "mp4a", "f84640", 2, 48000, 1, 1152, 8, "audio/mpeg"},
    {"AC-3 5.1 at 448 kbit/s", "ac-3", "103de0", 6, 48000, 1792, 1536, 8,
     "audio/ac3"},
    {"E-AC-3 5.1 at 192 kbit/s", "ec-3", "0600000f00", 6, 48000, 768, 1536, 8,
     "audio/eac3"},
    {"dtsc", "dtsc", hex_of_bytes(make_ddts("000f")), 6, 48000, 1, 1024, 8, ""},
    {"dts+ has no fixed frame duration", "dts+",
     hex_of_bytes(make_ddts("000f")), 6, 48000, 1, 0, 8, ""},
    {"dtsx 512", "dtsx", "00400000003f8000", 6, 48000, 1, 512, 8, ""},
    {"dtsx 2048", "dtsx", "02400000003f8000", 6, 48000, 1, 2048, 8, ""},
    {"wma with WAVEFORMATEX", "wma ", wfex_head + "0000", 6, 48000, 4459, 0,
     16, ""},
    {"wma with a short config", "wma ", "61010600800000000000", 3, 11025, 6, 0,
     8, ""},
    {"other code", "sowt", "", 3, 11025, 6, 0, 8, ""},
  };
  for(audio_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    audio_sample_entry_t entry(code_of(c.code));
    // These values differ from those in the configurations, so an answer taken from the wrong
    // source cannot match by chance. The short wma row has 10 bytes where a WAVEFORMATEX needs 18,
    // and so falls back to them.
    entry.channel_count_ = 3;
    entry.sample_size_ = 8;
    entry.samplerate_ = 11025;
    entry.codec_config_ = bytes_of_hex(c.config_hex);
    EXPECT_EQ(entry.get_channel_count(), c.channels);
    EXPECT_EQ(entry.get_samplerate(), c.rate);
    EXPECT_EQ(entry.get_packet_size(), c.packet_size);
    EXPECT_EQ(entry.get_samples_per_frame(), c.samples_per_frame);
    EXPECT_EQ(entry.get_bits_per_sample(), c.bits_per_sample);
    EXPECT_EQ(entry.get_mime_type(), c.mime);

    // A protected entry answers as its original format.
    audio_sample_entry_t enca(entry);
    // The code is replaced by hand and the real one put into a sinf. If a getter looked at fourcc_
    // directly, it would see enca and fall back to the header values.
    enca.fourcc_ = make_fourcc("enca");
    enca.sinfs_.emplace_back();
    enca.sinfs_.back().original_format_ = code_of(c.code);
    EXPECT_EQ(enca.get_channel_count(), c.channels);
    EXPECT_EQ(enca.get_samples_per_frame(), c.samples_per_frame);
    EXPECT_EQ(enca.get_mime_type(), c.mime);
  }

  // Without a sample size the bits per sample default to 16.
  audio_sample_entry_t pcm(make_fourcc("sowt"));
  pcm.sample_size_ = 0;
  EXPECT_EQ(pcm.get_bits_per_sample(), 16u);
}

TEST(audio_sample_entry_t, properties_fail_on_a_bad_configuration)
{
  audio_sample_entry_t ac3(make_fourcc("ac-3"));
  // Two bytes where a dac3 payload has three. The assignment itself parses nothing, so each getter
  // has to run into the check on its own, and each is therefore wrapped in a call of its own.
  ac3.codec_config_ = bytes_of_hex("103d");
  for(auto const& call : {std::function<void()>([&] { ac3.get_channel_count(); }),
                          std::function<void()>([&] { ac3.get_samplerate(); }),
                          std::function<void()>([&] { ac3.get_packet_size(); })})
    expect_check(call, TROV_415, "size == 3 && \"Invalid dac3 box\"",
                 "trov::dac3_t::dac3_t");

  // No configuration is set at all. Every getter here goes through get_audio_specific_config,
  // which is why the same condition and function name are expected from each of the four calls.
  audio_sample_entry_t mp4a(make_fourcc("mp4a"));
  for(auto const& call : {std::function<void()>([&] { mp4a.get_channel_count(); }),
                          std::function<void()>([&] { mp4a.get_samplerate(); }),
                          std::function<void()>([&] { mp4a.get_mime_type(); }),
                          std::function<void()>([&] {
                            trov::get_audio_specific_config(mp4a);
                          })})
    expect_check(call, TROV_415,
                 "!data.empty() && \"Missing AudioSpecificConfig\"",
                 "trov::get_audio_specific_config");
}

// ---------------------------------------------------------------------------
// Video properties
// ---------------------------------------------------------------------------

TEST(video_sample_entry_t, nal_unit_length_size_by_code)
{
  struct
  {
    char const* code;
    uint32_t expected;
  } const cases[] = {{"avc1", 4}, {"avc3", 4}, {"dva1", 4}, {"dvav", 4},
                     {"hev1", 2}, {"hvc1", 2}, {"dvh1", 2}, {"dvhe", 2},
                     {"vp09", 0}, {"av01", 0}, {"mp4v", 0}};
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.code);
    video_sample_entry_t entry(code_of(c.code));
    // Both records are present for every code and give different lengths, 4 from avcC_ and 1 + 1 =
    // 2 from hvcC_. The result thus shows which record was consulted, and 0 shows that the code
    // uses neither.
    entry.avcC_ = std::make_unique<trov::avc::avcC_t>();
    entry.avcC_->nal_unit_length_ = 4;
    entry.hvcC_ = std::make_unique<trov::hvc::hvcC_t>();
    entry.hvcC_->length_size_minus_one_ = 1;
    EXPECT_EQ(entry.get_nal_unit_length_size(), c.expected);

    // The copy must bring both records along, or the getter would fail as it does for the bare
    // entries below.
    video_sample_entry_t encv(entry);
    encv.fourcc_ = make_fourcc("encv");
    encv.sinfs_.emplace_back();
    encv.sinfs_.back().original_format_ = code_of(c.code);
    EXPECT_EQ(encv.get_nal_unit_length_size(), c.expected);
  }

  // The record that the code names must be there.
  expect_check([] { video_sample_entry_t(make_fourcc("avc1")).get_nal_unit_length_size(); },
               TROV_500, "avcC_",
               "trov::video_sample_entry_t::get_nal_unit_length_size");
  expect_check([] { video_sample_entry_t(make_fourcc("dvhe")).get_nal_unit_length_size(); },
               TROV_500, "hvcC_",
               "trov::video_sample_entry_t::get_nal_unit_length_size");
}

// The ratio is width * par.x to height * par.y in lowest terms. For 352x288 with 12/11 that is
// 4224/3168, which reduces to 4/3. A zero width or height gives 0/1 instead of a division by zero.
TEST(video_sample_entry_t, display_aspect_ratio)
{
  struct
  {
    uint16_t width;
    uint16_t height;
    frac32_t par;
    uint32_t x;
    uint32_t y;
  } const cases[] = {
    {1920, 1080, frac32_t(1, 1), 16, 9},
    {1440, 1080, frac32_t(4, 3), 16, 9},
    {352, 288, frac32_t(12, 11), 4, 3},
    {720, 576, frac32_t(64, 45), 16, 9},
    {0, 1080, frac32_t(1, 1), 0, 1},
    {1920, 0, frac32_t(1, 1), 0, 1},
    // 196605/131066 after reduction: halved twice to fit 16 bits.
    {65535, 65533, frac32_t(3, 2), 49151, 32766},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    video_sample_entry_t entry(make_fourcc("avc1"));
    entry.width_ = c.width;
    entry.height_ = c.height;
    entry.pixel_aspect_ratio_ = c.par;
    // Both parts must fit 16 bits even when reduction does not get them there. In the last case
    // one halving gives 98302/65533, which is still too large above the line, and the second gives
    // 49151/32766; the lost remainders make the result approximate.
    frac32_t const dar = entry.get_display_aspect_ratio();
    EXPECT_EQ(dar.x_, c.x);
    EXPECT_EQ(dar.y_, c.y);
  }
}

// A ratio above 1 widens the picture and one below 1 heightens it, so neither side shrinks. 1440 *
// 4 / 3 is 1920 with the height kept; for 10/11 the width is kept and 1080 * 11 / 10 is 1188.
TEST(video_sample_entry_t, apply_pixel_aspect_ratio_grows_the_smaller_side)
{
  struct
  {
    frac32_t par;
    uint32_t width;
    uint32_t height;
  } const cases[] = {
    {frac32_t(4, 3), 1920, 1080},
    {frac32_t(3, 4), 1440, 1440},
    {frac32_t(1, 1), 1440, 1080},
    {frac32_t(10, 11), 1440, 1188},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.par.x_) + "/" + std::to_string(c.par.y_));
    video_sample_entry_t entry(make_fourcc("avc1"));
    entry.pixel_aspect_ratio_ = c.par;
    // Both are changed in place by the call, so they are set anew for each case.
    uint32_t width = 1440;
    uint32_t height = 1080;
    entry.apply_pixel_aspect_ratio(width, height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }

  video_sample_entry_t wide(make_fourcc("avc1"));
  wide.pixel_aspect_ratio_ = frac32_t(2, 1);
  // Doubling 2^31 gives 2^32, one more than a uint32_t holds. The scaling must fail there and not
  // wrap around to a width of 0.
  uint32_t width = 0x80000000;
  uint32_t height = 1;
  expect_check([&] { wide.apply_pixel_aspect_ratio(width, height); }, TROV_500,
               "r <= std::numeric_limits<uint32_t>::max()", "trov::rescale_time");
}

// ---------------------------------------------------------------------------
// Codec private data
// ---------------------------------------------------------------------------

TEST(get_codec_private_data, by_code)
{
  // The values are little-endian unless noted: 0006 is 1536 samples and 0004 is 1024. For wma the
  // bytes after the 18-byte WAVEFORMATEX are returned, so a cbSize of 0 gives nothing, while a
  // configuration too short to be one is returned whole. ac-3 and dtsx give an empty result
  // although they have a configuration. A code that is not known gets its configuration back
  // unchanged.
  struct
  {
    char const* name;
    char const* code;
    std::string config_hex;
    std::string expected_hex;
  } const cases[] = {
    // Samples per frame, channel mask 0x3F, the GUID, the dec3 payload.
    {"ec-3", "ec-3", "0600000f00", "0006" "3f000000" + ec3_guid + "0600000f00"},
    // 1024 samples, speakers 0x3F, GUID, StreamConstruction, layout
    // big-endian, flags, two zero bytes.
    {"dtsl", "dtsl", hex_of_bytes(make_ddts("000f")),
     "0004" "3f000000" + dts_guid + "02" "000f" "40" "0000"},
    {"wma with WAVEFORMATEX", "wma ", wfex_head + "0000", ""},
    {"wma with codec data", "wma ", wfex_head + "0200" "abcd", "abcd"},
    {"wma without WAVEFORMATEX", "wma ", "abcd", "abcd"},
    {"ac-3", "ac-3", "103de0", ""},
    {"dtsx", "dtsx", "00400000003f8000", ""},
    {"mp4a", "mp4a", "1190", "1190"},
    {"owma", "owma", "0102", "0102"},
    {"other", "zzzz", "0a0b", "0a0b"},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    audio_sample_entry_t entry(code_of(c.code));
    entry.codec_config_ = bytes_of_hex(c.config_hex);
    EXPECT_EQ(hex_of_bytes(trov::get_codec_private_data(entry)), c.expected_hex);
  }
}

TEST(get_codec_private_data, video_codes)
{
  // The record exists but lists no parameter sets, so the result is empty and not a failure; a
  // missing record does fail, as checked below.
  video_sample_entry_t avc3(make_fourcc("avc3"));
  avc3.avcC_ = std::make_unique<trov::avc::avcC_t>();
  EXPECT_TRUE(trov::get_codec_private_data(avc3).empty());

  video_sample_entry_t hvc1(make_fourcc("hvc1"));
  // Four bytes are far too few for a real hvcC, yet they come back as they are: this path hands
  // out the stored configuration without parsing it.
  hvc1.codec_config_ = bytes_of_hex("01020304");
  EXPECT_EQ(hex_of_bytes(trov::get_codec_private_data(hvc1)), "01020304");

  // VC-1: the binding byte, sequence header and entry-point header as kept.
  video_sample_entry_t vc1(make_fourcc("ovc1"));
  // The bytes must go in through read_codec_boxes, which fills the dvc1_ record that the getter
  // requires. Setting codec_config_ alone would not do.
  vc1.read_codec_boxes(make_fourcc("ovc1"), bytes_of_hex("250000010fcbee"));
  EXPECT_EQ(hex_of_bytes(trov::get_codec_private_data(vc1)), "250000010fcbee");

  // AVC and VC-1 entries need their record, and so must be video entries.
  expect_check([] { trov::get_codec_private_data(video_sample_entry_t(make_fourcc("avc1"))); },
               TROV_500, "video && video->avcC_", "trov::get_codec_private_data");
  expect_check([] { trov::get_codec_private_data(audio_sample_entry_t(make_fourcc("vc-1"))); },
               TROV_500, "video && video->dvc1_", "trov::get_codec_private_data");
}

TEST(get_dts_codec_private_data, speaker_mask_from_the_channel_layout)
{
  // Each layout bit stands for a speaker or a pair and is mapped on its own. For 000f these are
  // 0x4 for C, 0x3 for L/R, 0x30 for Ls/Rs and 0x8 for LFE, together 0x3f. Lsr/Rsr maps to the
  // same 0x30 as Ls/Rs. Speakers without a mask bit are left out silently, so 3400 gives a mask of
  // 0. The six groups of c9a0 are nine speakers and set nine bits, 9 to 17.
  struct
  {
    char const* layout;
    char const* mask; // little-endian
  } const cases[] = {
    {"000f", "3f000000"}, // C, L/R, Ls/Rs, LFE
    {"0002", "03000000"}, // L/R
    {"0040", "30000000"}, // Lsr/Rsr
    {"3400", "00000000"}, // Lw/Rw, LFE2, Lhs/Rhs: none
    {"c9a0", "00fe0300"}, // Lhr/Rhr, Chr, Lss/Rss, Oh, Ch, Lh/Rh
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.layout);
    audio_sample_entry_t entry(make_fourcc("dtsh"));
    entry.codec_config_ = make_ddts(c.layout);
    std::vector<uint8_t> const ext = trov::get_dts_codec_private_data(entry);
    // The fields add up to 2 + 4 + 16 + 1 + 2 + 1 + 2 = 28 bytes, which puts the mask at offset 2
    // and the layout at 23. The size is asserted first because both reads below use bare pointers.
    ASSERT_EQ(ext.size(), 28u);
    // The mask is stored little-endian, whereas the layout checked next keeps the big-endian order
    // it has in the ddts payload.
    EXPECT_EQ(hex_of_bytes(ext.data() + 2, 4), c.mask);
    EXPECT_EQ(hex_of_bytes(ext.data() + 23, 2), c.layout);
  }
}

TEST(make_waveformatex, little_endian_fields_and_extra_bytes)
{
  EXPECT_EQ(hex_of_bytes(trov::make_waveformatex(0x161, 6, 48000, 16000, 4459,
                                                 16, bytes_of_hex("abcd"))),
            wfex_head + "0200" "abcd");
  // Without extra bytes the two bytes of cbSize are still written, as zero, so the result has 18
  // bytes. 176400 is 0x0002b110 and appears as 10b10200.
  std::vector<uint8_t> const bare =
    trov::make_waveformatex(0xfffe, 2, 44100, 176400, 4, 16, {});
  EXPECT_EQ(hex_of_bytes(bare), "feff" "0200" "44ac0000" "10b10200" "0400" "1000" "0000");

  // What it makes reads back as a 'wma ' entry's configuration.
  audio_sample_entry_t wma(make_fourcc("wma "));
  wma.read_codec_boxes(make_fourcc("wma "), bare);
  EXPECT_EQ(wma.get_channel_count(), 2u);
  EXPECT_EQ(wma.get_samplerate(), 44100u);
  // The structure counts bytes per second and the entry bits, hence the factor of 8: 1411200
  // bit/s.
  EXPECT_EQ(wma.avg_bitrate_, 176400u * 8);
}

// ---------------------------------------------------------------------------
// Media made by ffmpeg, read back and compared with ffprobe
// ---------------------------------------------------------------------------

class sample_entry_media : public ::testing::Test
{
protected:
  // A skip raised in SetUp keeps the test body from running, so the tests below can take the media
  // files as present.
  void SetUp() override
  {
    if(!trov_test::sample_entry_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }

  static std::string path(char const* name)
  {
    return trov_test::sample_entry_media_t::get().path(name);
  }
};

// The Annex B form of an avcC payload, read here without the library: each
// SPS and PPS behind a four-byte start code.
std::vector<uint8_t> annexb_of_avcC(std::vector<uint8_t> const& avcC)
{
  std::vector<uint8_t> out;
  // Skips version, profile, compatibility, level and the byte with the NAL length size. Byte 5 is
  // the SPS count.
  std::size_t pos = 5;
  for(int list = 0; list != 2; ++list)
  {
    // The SPS count shares its byte with three reserved bits, which are masked off: 0xe1 means one
    // SPS. The PPS count has the whole byte. Reading with at() makes a truncated record throw.
    uint32_t count = avcC.at(pos++);
    if(list == 0)
      count &= 0x1f;
    for(uint32_t i = 0; i != count; ++i)
    {
      // Sizes are two bytes, most significant first. They are replaced by the start code and do
      // not appear in the output.
      std::size_t const size = std::size_t(avcC.at(pos)) << 8 | avcC.at(pos + 1);
      pos += 2;
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), avcC.begin() + static_cast<std::ptrdiff_t>(pos),
                 avcC.begin() + static_cast<std::ptrdiff_t>(pos + size));
      pos += size;
    }
  }
  return out;
}

// Compares the two parts and not the quotient, so the library's fraction must be in the same terms
// as the one ffprobe prints.
void expect_ratio(frac32_t const& value, std::string const& ffprobe_text)
{
  std::pair<uint32_t, uint32_t> const ratio = trov_test::ffprobe_ratio(ffprobe_text);
  EXPECT_EQ(value.x_, ratio.first) << ffprobe_text;
  EXPECT_EQ(value.y_, ratio.second) << ffprobe_text;
}

// The cast to a reference throws if the entry is of another kind, which fails the test. The result
// refers into the shared entry, so the caller must keep that pointer alive; the tests hold it in a
// named variable for this reason.
video_sample_entry_t const& as_video(std::shared_ptr<trov::sample_entry_t> const& e)
{
  return dynamic_cast<video_sample_entry_t const&>(*e);
}

TEST_F(sample_entry_media, avc1_agrees_with_ffprobe)
{
  trov_test::first_entry_t const file(path("avc"));
  ASSERT_EQ(file.fourcc(), make_fourcc("avc1"));
  std::vector<uint8_t> const avcC = file.payload(&trov::sample_description_i::avcC_);
  auto const shared = trov::create_sample_entry_from_boxes(file.handler_type(),
                                                           file.fourcc(), avcC);
  video_sample_entry_t const& entry = as_video(shared);
  trov_test::ptree const probe = trov_test::ffprobe_stream_with_data(path("avc"));

  // The factory gets just the handler, the code and the avcC, so the frame size and pixel aspect
  // ratio have to come from the SPS inside the record.
  EXPECT_EQ(entry.get_width(), probe.get<uint32_t>("width"));
  EXPECT_EQ(entry.get_height(), probe.get<uint32_t>("height"));
  expect_ratio(entry.get_pixel_aspect_ratio(), probe.get<std::string>("sample_aspect_ratio"));
  expect_ratio(entry.get_display_aspect_ratio(), probe.get<std::string>("display_aspect_ratio"));
  EXPECT_EQ(entry.get_nal_unit_length_size(), probe.get<uint32_t>("nal_length_size"));
  EXPECT_EQ(entry.compressorname_, "AVC Coding");

  // ffprobe's extradata is the avcC; the codec private data is its Annex B
  // form.
  std::vector<uint8_t> const extradata = trov_test::ffprobe_extradata(probe);
  ASSERT_EQ(hex_of_bytes(extradata), hex_of_bytes(avcC));
  std::vector<uint8_t> const annexb = annexb_of_avcC(extradata);
  // Two bare start codes would take eight bytes. More than that shows that the parser above found
  // real parameter sets, so the comparison below is not between two empty results.
  ASSERT_GT(annexb.size(), 8u);
  EXPECT_EQ(hex_of_bytes(trov::get_codec_private_data(entry)), hex_of_bytes(annexb));
}

TEST_F(sample_entry_media, hvc1_agrees_with_ffprobe)
{
  trov_test::first_entry_t const file(path("hevc"));
  ASSERT_EQ(file.fourcc(), make_fourcc("hvc1"));
  std::vector<uint8_t> const hvcC = file.payload(&trov::sample_description_i::hvcC_);
  auto const shared = trov::create_sample_entry_from_boxes(file.handler_type(),
                                                           file.fourcc(), hvcC);
  // A copy, because the frame size is filled in below and as_video gives const access.
  video_sample_entry_t entry = as_video(shared);
  trov_test::ptree const probe = trov_test::ffprobe_stream_with_data(path("hevc"));

  // The frame size comes from the entry header, not from the hvcC.
  EXPECT_EQ(entry.get_width(), 0u);
  // Offsets count from the start of the sample entry box: 8 bytes of box header, 8 of common entry
  // fields and 16 that are predefined or reserved put the width at 32 and the height at 34.
  entry.width_ = static_cast<uint16_t>(file.field16(32));
  entry.height_ = static_cast<uint16_t>(file.field16(34));
  EXPECT_EQ(entry.get_width(), probe.get<uint32_t>("width"));
  EXPECT_EQ(entry.get_height(), probe.get<uint32_t>("height"));
  expect_ratio(entry.get_pixel_aspect_ratio(), probe.get<std::string>("sample_aspect_ratio"));
  expect_ratio(entry.get_display_aspect_ratio(), probe.get<std::string>("display_aspect_ratio"));

  std::vector<uint8_t> const extradata = trov_test::ffprobe_extradata(probe);
  // Guards the access to byte 21 below; the fixed part of the record is 23 bytes long.
  ASSERT_GT(extradata.size(), 22u);
  // lengthSizeMinusOne is the low two bits of byte 21 of the record.
  EXPECT_EQ(entry.get_nal_unit_length_size(), (extradata[21] & 3u) + 1);
  EXPECT_EQ(hex_of_bytes(trov::get_codec_private_data(entry)), hex_of_bytes(extradata));
}

TEST_F(sample_entry_media, av01_agrees_with_ffprobe)
{
  trov_test::first_entry_t const file(path("av1"));
  ASSERT_EQ(file.fourcc(), make_fourcc("av01"));
  std::vector<uint8_t> const av1C = file.payload(&trov::sample_description_i::av1C_);
  auto const shared = trov::create_sample_entry_from_boxes(file.handler_type(),
                                                           file.fourcc(), av1C);
  video_sample_entry_t const& entry = as_video(shared);
  trov_test::ptree const probe = trov_test::ffprobe_stream_with_data(path("av1"));

  // As with AVC, no header field is set here, so these sizes come from what the av1C payload
  // carries.
  EXPECT_EQ(entry.get_width(), probe.get<uint32_t>("width"));
  EXPECT_EQ(entry.get_height(), probe.get<uint32_t>("height"));
  expect_ratio(entry.get_display_aspect_ratio(), probe.get<std::string>("display_aspect_ratio"));
  // AV1 has no NAL units, and 0 states that there is no length prefix to read.
  EXPECT_EQ(entry.get_nal_unit_length_size(), 0u);
  EXPECT_EQ(entry.compressorname_, "AOM Coding");
  EXPECT_EQ(hex_of_bytes(trov::get_codec_private_data(entry)),
            hex_of_bytes(trov_test::ffprobe_extradata(probe)));
}

TEST_F(sample_entry_media, vp09_payload_and_whole_box_agree)
{
  trov_test::first_entry_t const file(path("vp9"));
  ASSERT_EQ(file.fourcc(), make_fourcc("vp09"));
  auto const from_payload = trov::create_sample_entry_from_boxes(
    file.handler_type(), file.fourcc(),
    file.payload(&trov::sample_description_i::vpcC_));
  // The factory is given the same vpcC once as bare payload and once with its box header. Both
  // forms are accepted and must yield equal records.
  auto const from_box = trov::create_sample_entry_from_boxes(
    file.handler_type(), file.fourcc(),
    file.whole_box(&trov::sample_description_i::vpcC_));
  trov_test::ptree const probe = trov_test::ffprobe_first_stream(path("vp9"));

  video_sample_entry_t const& entry = as_video(from_payload);
  // Both pointers are asserted before they are dereferenced in the comparison.
  ASSERT_TRUE(entry.vpcC_);
  ASSERT_TRUE(as_video(from_box).vpcC_);
  EXPECT_EQ(*as_video(from_box).vpcC_, *entry.vpcC_);
  EXPECT_EQ(probe.get<std::string>("profile"),
            "Profile " + std::to_string(entry.vpcC_->profile_));
  EXPECT_EQ(entry.vpcC_->bit_depth_, 8u);
  EXPECT_EQ(entry.get_nal_unit_length_size(), 0u);
  // The payload path takes the colour information from the record.
  EXPECT_EQ(entry.colr_.colour_primaries_, entry.vpcC_->colour_primaries_);
  EXPECT_EQ(entry.colr_.full_range_flag_, entry.vpcC_->video_full_range_flag_ != 0);
}

struct audio_file_case_t
{
  // The key under which the media set keeps the file, not a path; path() turns it into one.
  char const* file;
  char const* code;
  char const* mime;
};

TEST_F(sample_entry_media, audio_agrees_with_ffprobe)
{
  audio_file_case_t const cases[] = {
    {"aac", "mp4a", "audio/aac"},
    {"aac_stereo", "mp4a", "audio/aac"},
    {"ac3", "ac-3", "audio/ac3"},
    {"eac3", "ec-3", "audio/eac3"},
  };
  for(audio_file_case_t const& c : cases)
  {
    SCOPED_TRACE(c.file);
    trov_test::first_entry_t const file(path(c.file));
    ASSERT_EQ(file.fourcc(), code_of(c.code));
    std::vector<uint8_t> payload;
    // The AudioSpecificConfig lies inside the descriptors of the entry and needs an extraction of
    // its own, while ac-3 and ec-3 have a box whose payload is the configuration.
    if(file.fourcc() == make_fourcc("mp4a"))
      payload = trov_test::mp4_file_t(path(c.file)).decoder_specific_info();
    else if(file.fourcc() == make_fourcc("ac-3"))
      payload = file.payload(&trov::sample_description_i::dac3_);
    else
      payload = file.payload(&trov::sample_description_i::dec3_);

    auto const shared =
      trov::create_sample_entry_from_boxes(file.handler_type(), file.fourcc(), payload);
    auto& entry = dynamic_cast<audio_sample_entry_t&>(*shared);
    // The rate in the entry header is a 16.16 fixed-point number at offset 32, so the 16 bits
    // there are its integer part. The factory does not see the header, so the field is set here.
    entry.samplerate_ = file.field16(32);
    trov_test::ptree const probe = trov_test::ffprobe_stream_with_data(path(c.file));

    EXPECT_EQ(entry.get_channel_count(), probe.get<uint32_t>("channels"));
    // The plain field is checked beside the getter: the factory must have filled it from the
    // configuration, since nothing in this test sets it.
    EXPECT_EQ(entry.channel_count_, probe.get<uint32_t>("channels"));
    EXPECT_EQ(entry.get_samplerate(), probe.get<uint32_t>("sample_rate"));
    EXPECT_EQ(entry.get_samples_per_frame(),
              trov_test::ffprobe_frame_samples(path(c.file)));
    EXPECT_EQ(entry.get_mime_type(), c.mime);
    // mp4a: the AudioSpecificConfig; AC-3 and E-AC-3 carry none there.
    std::vector<uint8_t> const extradata = trov_test::ffprobe_extradata(probe);
    if(file.fourcc() == make_fourcc("mp4a"))
    {
      EXPECT_EQ(hex_of_bytes(trov::get_codec_private_data(entry)), hex_of_bytes(extradata));
    }
    else
    {
      // ffprobe reports no extradata for these two, so there is nothing to compare the private
      // data with, and the bit rate from the configuration is checked in its place.
      EXPECT_TRUE(extradata.empty());
      // The configured bit rates are the nominal ones ffprobe reports.
      EXPECT_EQ(entry.avg_bitrate_, probe.get<uint32_t>("bit_rate"));
    }
  }
}

} // namespace
