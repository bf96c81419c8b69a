/*
 * Exercises the sample entry classes from creation to writing: the factory picks a class from a
 * handler and a code, a codec payload is read into the entry, and entries are then cloned,
 * compared, merged and written out. Most tests run a table of rows against a freshly built entry,
 * so no state passes from one row to the next, and SCOPED_TRACE puts the row's name into a
 * failure. The factory table is shared by the creation, clone and write tests, so a new row has to
 * satisfy all three. Refused payloads are checked by result code, condition text and message,
 * which ties these tests to the wording of the readers' checks.
 */
#include "mp4/entry/mp4_sample_entry.h"

#include "codec/av1_util.h"
#include "codec/avc_util.h"
#include "codec/dvc_util.h"
#include "codec/hvc_util.h"
#include "codec/vc1_util.h"
#include "codec/vpc_util.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_util.h"
#include "mp4/mp4_sample_entry_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>

namespace {

using namespace trov;
using namespace trov_test;

// The argument is a reference to a polymorphic class, so typeid yields the class of the object
// itself rather than the base. Wrapping it in std::type_index makes it copyable and comparable,
// which lets the expected class sit in a table row.
std::type_index type_of(sample_entry_t const& entry)
{
  return typeid(entry);
}

// The parameter is a reference to an array of five characters, so a literal that is not four
// characters plus its terminator fails to compile. Codes held in a char const* cannot bind to it
// and go through code_of() instead.
uint32_t fcc(char const (&code)[5])
{
  return make_fourcc(code);
}

// ---------------------------------------------------------------------------
// Class tree and factory
// ---------------------------------------------------------------------------

struct factory_case_t
{
  char const* handler;
  char const* code;
  std::type_index type;
  char const* stored_code; // the entry's fourcc_ afterwards
};

// The handler decides first and the code second: 'wvtt' gives its own class under 'text' but the
// unknown class under 'subt', and 'stpp' does the reverse. Codes without a special meaning still
// give a video or audio entry under 'vide' and 'soun'. The two 'ttml' spellings are stored as
// 'dfxp', which is why the expected code is a column of its own.
std::vector<factory_case_t> const factory_cases = {
  {"vide", "avc1", typeid(video_sample_entry_t), "avc1"},
  {"vide", "zzzz", typeid(video_sample_entry_t), "zzzz"},
  {"soun", "mp4a", typeid(audio_sample_entry_t), "mp4a"},
  {"soun", "zzzz", typeid(audio_sample_entry_t), "zzzz"},
  {"hint", "rtmp", typeid(trov::adobe_mux_hint_sample_entry_t), "rtmp"},
  {"hint", "rtp ", typeid(trov::unknown_sample_entry_t), "rtp "},
  {"meta", "metx", typeid(trov::xml_meta_data_sample_entry_t), "metx"},
  {"meta", "urim", typeid(trov::uri_meta_sample_entry_t), "urim"},
  {"meta", "mebx", typeid(trov::unknown_sample_entry_t), "mebx"},
  {"subt", "sbtt", typeid(trov::text_subtitle_sample_entry_t), "sbtt"},
  {"subt", "stpp", typeid(trov::xml_subtitle_sample_entry_t), "stpp"},
  {"subt", "wvtt", typeid(trov::unknown_sample_entry_t), "wvtt"},
  {"sbtl", "csei", typeid(trov::plain_text_sample_entry_t), "csei"},
  {"text", "dfxp", typeid(trov::plain_text_sample_entry_t), "dfxp"},
  {"text", "ttml", typeid(trov::plain_text_sample_entry_t), "dfxp"},
  {"text", "TTML", typeid(trov::plain_text_sample_entry_t), "dfxp"},
  {"text", "stxt", typeid(trov::simple_text_sample_entry_t), "stxt"},
  {"text", "tx3g", typeid(trov::text_sample_entry_t), "tx3g"},
  {"text", "wvtt", typeid(trov::wvtt_sample_entry_t), "wvtt"},
  {"text", "stpp", typeid(trov::unknown_sample_entry_t), "stpp"},
  {"odsm", "mp4s", typeid(trov::unknown_sample_entry_t), "mp4s"},
};

TEST(create_sample_entry, picks_the_class_by_handler_and_code)
{
  for(factory_case_t const& c : factory_cases)
  {
    SCOPED_TRACE(std::string(c.handler) + "/" + c.code);
    std::shared_ptr<sample_entry_t> const entry =
      trov::create_sample_entry(code_of(c.handler), code_of(c.code));
    // An assertion rather than an expectation, because the lines below dereference the pointer.
    ASSERT_TRUE(entry);
    EXPECT_EQ(type_of(*entry), c.type);
    EXPECT_EQ(trov::fourcc_to_string(entry->fourcc_), c.stored_code);
    EXPECT_EQ(entry->data_reference_index_, 1u);
    EXPECT_TRUE(entry->codec_config_.empty());
    EXPECT_EQ(entry->max_bitrate_, 0u);
    EXPECT_EQ(entry->avg_bitrate_, 0u);
  }
}

// Cloning goes through the base class pointer here, so a subclass that fails to override clone()
// would show up as a wrong type for its row.
TEST(create_sample_entry, clone_keeps_the_class_and_every_field)
{
  for(factory_case_t const& c : factory_cases)
  {
    SCOPED_TRACE(std::string(c.handler) + "/" + c.code);
    std::shared_ptr<sample_entry_t> const entry =
      trov::create_sample_entry(code_of(c.handler), code_of(c.code));
    // Every field set here differs from what the factory leaves behind, so a field that the clone
    // misses cannot pass by matching its default.
    entry->codec_config_ = {1, 2, 3};
    entry->max_bitrate_ = 7;
    entry->other_boxes_ = {9};
    entry->sinfs_.emplace_back();
    entry->sinfs_.back().original_format_ = fcc("avc1");
    std::unique_ptr<sample_entry_t> const copy(entry->clone());
    EXPECT_EQ(type_of(*copy), c.type);
    // compare() ignores other boxes and protection records, so equality alone would not show that
    // they were copied. The two checks below cover them separately.
    EXPECT_EQ(copy->compare(*entry), 0);
    EXPECT_EQ(copy->other_boxes_, entry->other_boxes_);
    EXPECT_EQ(copy->get_original_fourcc(), fcc("avc1"));
    // Growing the copy's configuration must leave the source at three bytes, which shows that the
    // two entries do not share the buffer.
    copy->codec_config_.push_back(4);
    EXPECT_EQ(entry->codec_config_.size(), 3u);
  }
}

TEST(sample_entry_defaults, video_audio_and_text_kinds)
{
  // A VP9 entry: every default of a visual entry.
  video_sample_entry_t const vp09(fcc("vp09"));
  EXPECT_EQ(vp09.compressorname_, "VPC Coding");
  EXPECT_EQ(vp09.horizresolution_, 0x00480000u);
  EXPECT_EQ(vp09.vertresolution_, 0x00480000u);
  EXPECT_EQ(vp09.frame_count_, 1u);
  EXPECT_EQ(vp09.depth_, 24u);
  EXPECT_EQ(vp09.width_, 0u);
  EXPECT_EQ(vp09.height_, 0u);
  EXPECT_EQ(vp09.pixel_aspect_ratio_.x_, 1u);
  EXPECT_EQ(vp09.pixel_aspect_ratio_.y_, 1u);
  EXPECT_EQ(vp09.colr_.colour_type_, fcc("nclx"));
  EXPECT_EQ(vp09.colr_.colour_primaries_, 2u);
  EXPECT_EQ(vp09.colr_.transfer_characteristics_, 2u);
  EXPECT_EQ(vp09.colr_.matrix_coefficients_, 2u);
  EXPECT_FALSE(vp09.colr_.full_range_flag_);
  // The codec records are held by pointers that start out null. Reading a payload fills the one
  // that belongs to the code, so a null pointer means that no such record was read.
  EXPECT_FALSE(vp09.avcC_ || vp09.hvcC_ || vp09.av1C_ || vp09.vpcC_ ||
               vp09.dvc1_ || vp09.dvcC_ || vp09.mpeg2_seen_);
  // A code that has no compressor name gives an empty string, not a fallback text.
  EXPECT_EQ(video_sample_entry_t(fcc("mjp2")).compressorname_, "");

  audio_sample_entry_t const mp4a(fcc("mp4a"));
  EXPECT_EQ(mp4a.channel_count_, 2u);
  EXPECT_EQ(mp4a.sample_size_, 16u);
  EXPECT_EQ(mp4a.samplerate_, 0u);

  trov::text_sample_entry_t const tx3g(fcc("tx3g"));
  EXPECT_EQ(tx3g.display_flags_, 0u);
  EXPECT_EQ(tx3g.font_size_, 0u);
  EXPECT_EQ(tx3g.box_right_, 0);
  EXPECT_EQ(trov::wvtt_sample_entry_t(fcc("wvtt")).config_, "WEBVTT");
  EXPECT_EQ(trov::xml_subtitle_sample_entry_t(fcc("stpp")).namespace_,
            "http://www.w3.org/ns/ttml");
}

// The lookup is exact and case sensitive, so 'AVC1' finds nothing although 'avc1' does. A
// protected 'encv' entry has no name either, since the lookup sees that code and not the format
// behind it.
TEST(get_compressor_name, by_code)
{
  struct
  {
    char const* code;
    char const* name;
  } const cases[] = {
    {"av01", "AOM Coding"},  {"avc1", "AVC Coding"},  {"avc3", "AVC Coding"},
    {"dva1", "DOVI Coding"}, {"dvav", "DOVI Coding"}, {"dvh1", "DOVI Coding"},
    {"dvhe", "DOVI Coding"}, {"hev1", "HEVC Coding"}, {"hvc1", "HEVC Coding"},
    {"jpeg", "JPEG Coding"}, {"ovc1", "VC-1 Coding"}, {"vc-1", "VC-1 Coding"},
    {"vp08", "VPC Coding"},  {"vp09", "VPC Coding"},  {"vp10", "VPC Coding"},
    {"mp4v", ""},            {"encv", ""},            {"AVC1", ""}};
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(trov::get_compressor_name(code_of(c.code)), c.name);
    // The constructor has to apply the same lookup, so both are held to one table.
    EXPECT_EQ(video_sample_entry_t(code_of(c.code)).compressorname_, c.name);
  }
}

// Without a protection record the entry's own code is returned. With two records, 'avc1' followed
// by 'hvc1', the answer is 'avc1', so the order of sinfs_ matters.
TEST(get_original_fourcc, the_first_protection_record_names_the_codec)
{
  video_sample_entry_t entry(fcc("encv"));
  EXPECT_EQ(entry.get_original_fourcc(), fcc("encv"));
  entry.sinfs_.emplace_back();
  entry.sinfs_.back().original_format_ = fcc("avc1");
  entry.sinfs_.emplace_back();
  entry.sinfs_.back().original_format_ = fcc("hvc1");
  EXPECT_EQ(entry.get_original_fourcc(), fcc("avc1"));
}

// An avcC payload made by ffmpeg (libx264), kept for the records it holds.
std::vector<uint8_t> const& x264_avcC()
{
  // A function-local static is built on the first call and then shared, so callers get a reference
  // to the same bytes and must not expect a private copy.
  static std::vector<uint8_t> const payload = bytes_of_hex(
    "0164000dffe100196764000dacd9416096c08400000300040000"
    "0300c83c50a65801000668ebe3cb22c0fdf8f800");
  return payload;
}

// A version-1 vpcC payload: profile 0, level 3.1, 8 bits, 4:2:0 co-located,
// BT.709 in all three colour fields, limited range.
std::vector<uint8_t> const vp9_vpcC = bytes_of_hex("01000000001f82010101" "0000");

TEST(video_sample_entry_t, clone_owns_copies_of_its_records)
{
  video_sample_entry_t original(fcc("avc1"));
  // The avcC record comes from a real payload while the vpcC and mpeg2 records are attached by
  // hand. An entry read from a file would not normally hold this mix, but it lets one clone test
  // cover several pointers.
  original.read_codec_boxes(fcc("avc1"), x264_avcC());
  original.vpcC_ = std::make_unique<trov::vpc::vpcC_t>();
  original.vpcC_->level_ = 31;
  original.mpeg2_seen_ = std::make_unique<uint16_t>(0);
  ASSERT_TRUE(original.avcC_);

  std::unique_ptr<video_sample_entry_t> copy(original.clone());
  ASSERT_TRUE(copy->avcC_ && copy->vpcC_ && copy->mpeg2_seen_);
  // Different addresses show that the clone owns its own records. The comparison below shows equal
  // contents for avcC, but it does not look at vpcC, so the level checks further down are what
  // cover that record.
  EXPECT_NE(copy->avcC_.get(), original.avcC_.get());
  EXPECT_NE(copy->vpcC_.get(), original.vpcC_.get());
  EXPECT_EQ(copy->compare(original), 0);
  EXPECT_FALSE(copy->hvcC_ || copy->av1C_ || copy->dvc1_ || copy->dvcC_);

  // Each copied record is changed through the clone and then read back through the original.
  // Sharing a single record would turn the expected 13, 31 or 0 into 99, 10 or 5.
  copy->avcC_->sps_.clear();
  copy->avcC_->level_ = 99;
  copy->vpcC_->level_ = 10;
  *copy->mpeg2_seen_ = 5;
  EXPECT_EQ(original.avcC_->sps_.size(), 1u);
  EXPECT_EQ(original.avcC_->level_, 13u);
  EXPECT_EQ(original.vpcC_->level_, 31u);
  EXPECT_EQ(*original.mpeg2_seen_, 0u);

  // Assignment copies the records too, and drops those the source lacks.
  video_sample_entry_t target(fcc("hvc1"));
  // The target starts with a record that the source lacks, so an assignment that copied just the
  // non-null records would leave a stale hvcC behind.
  target.hvcC_ = std::make_unique<trov::hvc::hvcC_t>();
  target = original;
  EXPECT_FALSE(target.hvcC_);
  ASSERT_TRUE(target.avcC_);
  EXPECT_NE(target.avcC_.get(), original.avcC_.get());
  EXPECT_EQ(target.compare(original), 0);
  EXPECT_EQ(target.compressorname_, "AVC Coding");
}

// Each subclass is cloned through its own type and returns a pointer to that type. The caller owns
// the result, which is why each one goes straight into a unique_ptr.
TEST(sample_entry_clone, subclass_fields_are_copied)
{
  trov::adobe_mux_hint_sample_entry_t hint(fcc("rtmp"));
  hint.max_packet_size_ = 1400;
  hint.amhp_entries_.push_back({1, 2, 3});
  std::unique_ptr<trov::adobe_mux_hint_sample_entry_t> const hint_copy(hint.clone());
  EXPECT_EQ(hint_copy->max_packet_size_, 1400u);
  ASSERT_EQ(hint_copy->amhp_entries_.size(), 1u);
  EXPECT_EQ(hint_copy->amhp_entries_[0].trailer_length_, 3u);

  trov::uri_meta_sample_entry_t uri(fcc("urim"));
  uri.uri_ = "http://www.id3.org/";
  uri.uri_init_ = {1, 2};
  std::unique_ptr<trov::uri_meta_sample_entry_t> const uri_copy(uri.clone());
  EXPECT_EQ(uri_copy->uri_, uri.uri_);
  EXPECT_EQ(uri_copy->uri_init_, uri.uri_init_);

  trov::text_sample_entry_t text(fcc("tx3g"));
  text.text_color_rgba_[3] = 0xff;
  // A negative value shows that the box coordinates are signed and survive the copy as such.
  text.box_bottom_ = -3;
  std::unique_ptr<trov::text_sample_entry_t> const text_copy(text.clone());
  EXPECT_EQ(text_copy->text_color_rgba_[3], 0xff);
  EXPECT_EQ(text_copy->box_bottom_, -3);

  trov::unknown_sample_entry_t unknown(fcc("mp4s"));
  unknown.data_ = {0xaa};
  EXPECT_EQ(std::unique_ptr<trov::unknown_sample_entry_t>(unknown.clone())->data_,
            unknown.data_);
}

// ---------------------------------------------------------------------------
// Reading audio codec payloads
// ---------------------------------------------------------------------------

// A one-presentation udts payload: FrameDurationCode as given, 48 kHz,
// 8192-byte frames at most (MaxPayloadCode 2), six channels (mask 0x3f,
// channel-based).
std::vector<uint8_t> make_udts(char const* frame_duration_code_hex)
{
  // With a one-byte duration code this makes 8 bytes, the shortest payload the udts reader
  // accepts. The 6144000 expected for code 00 is 8192 * 8 bits per frame times 93.75 frames a
  // second, which means frames of 512 samples at 48 kHz.
  return bytes_of_hex(std::string(frame_duration_code_hex) + "40" "0000003f" "80" "00");
}

// One payload and what reading it must leave in the entry. A bit rate of 0 in a row means that the
// payload supplies no such rate, since the entry starts at 0.
struct audio_read_case_t
{
  char const* name;
  char const* code;
  std::vector<uint8_t> payload;
  uint32_t max_bitrate;
  uint32_t avg_bitrate;
  uint32_t channel_count;
};

// Covers the audio readers that are chosen by code. Each may set bit rates and channel count, but
// the payload itself is also kept unparsed in codec_config_, unlike the video records, which
// replace it.
TEST(audio_sample_entry_t, read_codec_boxes_by_code)
{
  // In the 'wma ' rows the byte rate is little endian: 803e0000 is 16000 bytes a second, and 16000
  // * 8 gives the expected average of 128000. One row ends right after a cbSize of 0 and the other
  // has a cbSize of 2 with two bytes following, so both ends of the size check are met.
  std::vector<audio_read_case_t> const cases = {
    // fscod 0, acmod 7 with LFE, bit_rate_code 15 (448 kbit/s).
    {"ac-3 5.1", "ac-3", bytes_of_hex("103de0"), 0, 448000, 6},
    // ChannelLayout 0x000F: C, L/R, Ls/Rs, LFE.
    {"dtsc", "dtsc", make_ddts("000f"), 1536000, 768000, 6},
    {"dts+ stereo", "dts+", make_ddts("0002"), 1536000, 768000, 2},
    {"dtsx", "dtsx", make_udts("00"), 6144000, 0, 6},
    // data_rate 640, 48 kHz, acmod 7 with LFE.
    {"ec-3 640 kbit/s", "ec-3", bytes_of_hex("1400200f00"), 640000, 640000, 6},
    // WAVEFORMATEX: tag 0x161, 6 channels, 48000 Hz, 16000 bytes/s, align
    // 4459, 16 bits, cbSize 0.
    {"wma exactly 18 bytes", "wma ",
     bytes_of_hex("6101" "0600" "80bb0000" "803e0000" "6b11" "1000" "0000"), 0,
     128000, 6},
    {"wma with its codec data", "wma ",
     bytes_of_hex("6101" "0100" "80bb0000" "803e0000" "6b11" "1000" "0200" "abcd"),
     0, 128000, 1},
    {"mp4a AAC LC mono", "mp4a", bytes_of_hex("1188"), 0, 0, 1},
    {"mp4a HE-AAC stereo", "mp4a", bytes_of_hex("2b118800"), 0, 0, 2},
    // An unknown code keeps the header's channel count.
    {"sowt", "sowt", bytes_of_hex("0102"), 0, 0, 5},
  };
  for(audio_read_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    audio_sample_entry_t entry(code_of(c.code));
    // No payload in the table describes five channels, so a 5 afterwards means that the reader
    // left the header's count alone, as expected for 'sowt'. The odd sample rate serves the same
    // purpose.
    entry.channel_count_ = 5;
    entry.samplerate_ = 12345;
    entry.read_codec_boxes(code_of(c.code), c.payload);
    EXPECT_EQ(entry.max_bitrate_, c.max_bitrate);
    EXPECT_EQ(entry.avg_bitrate_, c.avg_bitrate);
    EXPECT_EQ(entry.channel_count_, c.channel_count);
    EXPECT_EQ(entry.codec_config_, c.payload);
    // The rate stays as the entry header gave it.
    EXPECT_EQ(entry.samplerate_, 12345u);
  }
}

// A payload that must be refused, together with the check that must refuse it. Two readers can
// fail with the same result code, so the condition and its location are what prove that the
// intended check fired.
struct failure_case_t
{
  char const* name;
  char const* code;
  std::vector<uint8_t> payload;
  trov_result result;
  // This is the text of the condition as the failing check reports it, message part included.
  // Rewording a condition in a reader means changing it here too.
  char const* condition;
  char const* where;
};

// Most rows miss the required size by a single byte: 2 and 4 against exactly 3 for dac3, 19
// against 20 for ddts, 7 against 8 for udts, 4 against 5 for dec3 and 17 against 18 for wfex. The
// last row has its 18 bytes but announces one more, and it fails with TROV_500 instead of
// TROV_415.
TEST(audio_sample_entry_t, read_codec_boxes_refuses_bad_payloads)
{
  std::vector<failure_case_t> const cases = {
    {"dac3 of 2 bytes", "ac-3", bytes_of_hex("103d"), TROV_415,
     "size == 3 && \"Invalid dac3 box\"", "trov::dac3_t::dac3_t"},
    {"dac3 of 4 bytes", "ac-3", bytes_of_hex("103de000"), TROV_415,
     "size == 3 && \"Invalid dac3 box\"", "trov::dac3_t::dac3_t"},
    {"ddts of 19 bytes", "dtse",
     [] {
       // The helper's payload has exactly the 20 bytes required, so dropping one gives the longest
       // payload that is still too short.
       std::vector<uint8_t> b = make_ddts("000f");
       b.pop_back();
       return b;
     }(),
     TROV_415, "size >= 20 && \"Invalid ddts box\"", "trov::ddts_i::ddts_i"},
    {"udts of 7 bytes", "dtsx", bytes_of_hex("00400000003f80"), TROV_415,
     "size >= 8 && \"Invalid udts box\"", "trov::udts_i::udts_i"},
    {"dec3 of 4 bytes", "ec-3", bytes_of_hex("1400200f"), TROV_415,
     "size >= 5 && \"Invalid dec3 box\"", "trov::dec3_t::dec3_t"},
    {"wfex of 17 bytes", "wma ",
     bytes_of_hex("6101" "0600" "80bb0000" "803e0000" "6b11" "1000" "00"),
     TROV_415, "priv_data.size() >= 18", "Invalid wfex box"},
    {"wfex whose cbSize runs past the end", "wma ",
     bytes_of_hex("6101" "0600" "80bb0000" "803e0000" "6b11" "1000" "0100"),
     TROV_500, "buffer + 18 + private_size <= box_end", "Invalid wfex box"},
  };
  for(failure_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    audio_sample_entry_t entry(code_of(c.code));
    expect_check([&] { entry.read_codec_boxes(code_of(c.code), c.payload); },
                 c.result, c.condition, c.where);
  }

  // An empty payload is an error for 'mp4a' too: without an AudioSpecificConfig there is nothing
  // to take a channel count from.
  audio_sample_entry_t mp4a(fcc("mp4a"));
  expect_check([&] { mp4a.read_codec_boxes(fcc("mp4a"), {}); }, TROV_415,
               "!data.empty() && \"Missing AudioSpecificConfig\"",
               "trov::get_audio_specific_config");
}

TEST(audio_sample_entry_t, reads_as_the_code_given_not_its_own)
{
  // A protected entry is read as its original format.
  audio_sample_entry_t entry(fcc("enca"));
  entry.sinfs_.emplace_back();
  entry.sinfs_.back().original_format_ = fcc("ac-3");
  // The code passed in selects the reader, so the AC-3 values appear while fourcc_ keeps saying
  // 'enca'. A caller with a protected entry has to pass the original format.
  entry.read_codec_boxes(fcc("ac-3"), bytes_of_hex("103de0"));
  EXPECT_EQ(entry.fourcc_, fcc("enca"));
  EXPECT_EQ(entry.avg_bitrate_, 448000u);
  EXPECT_EQ(entry.channel_count_, 6u);
}

// ---------------------------------------------------------------------------
// Reading video codec payloads
// ---------------------------------------------------------------------------

TEST(video_sample_entry_t, avc1_keeps_the_parsed_record_only)
{
  video_sample_entry_t entry(fcc("avc1"));
  entry.read_codec_boxes(fcc("avc1"), x264_avcC());
  ASSERT_TRUE(entry.avcC_);
  EXPECT_EQ(entry.avcC_->nal_unit_length_, 4u);
  // Once the record is parsed it is the one place that holds the configuration. Keeping the raw
  // bytes as well would leave two versions that could drift apart when PPS are merged in.
  EXPECT_TRUE(entry.codec_config_.empty());
  // The entry began with a size of 0 by 0 and an aspect ratio of 1:1, so these values can have
  // come only from the SPS.
  EXPECT_EQ(entry.width_, 352u);
  EXPECT_EQ(entry.height_, 288u);
  EXPECT_EQ(entry.pixel_aspect_ratio_, trov::frac32_t(12, 11));

  // Without an SPS the frame size stays as the entry header gave it.
  video_sample_entry_t bare(fcc("avc3"));
  bare.width_ = 640;
  bare.height_ = 360;
  bare.read_codec_boxes(fcc("avc3"), bytes_of_hex("01640028ffe000"));
  ASSERT_TRUE(bare.avcC_);
  EXPECT_TRUE(bare.avcC_->sps_.empty());
  EXPECT_EQ(bare.width_, 640u);
  EXPECT_EQ(bare.height_, 360u);
}

// An empty or non-standard hvcC payload is tolerated rather than refused: the entry gets a default
// record, so hvcC_ is not null after reading. The bytes themselves are dropped.
TEST(video_sample_entry_t, hevc_without_a_standard_record_keeps_a_default_one)
{
  // The braced list lives until the loop ends, so binding its vectors by reference is valid.
  for(std::vector<uint8_t> const& payload :
      {std::vector<uint8_t>(), bytes_of_hex("00"), bytes_of_hex("0001020304")})
  {
    SCOPED_TRACE(hex_of_bytes(payload));
    video_sample_entry_t entry(fcc("hvc1"));
    entry.read_codec_boxes(fcc("hvc1"), payload);
    ASSERT_TRUE(entry.hvcC_);
    EXPECT_EQ(entry.hvcC_->compare(trov::hvc::hvcC_t()), 0);
    EXPECT_TRUE(entry.codec_config_.empty());
  }
}

TEST(video_sample_entry_t, vp_payload_or_whole_vpcC_box)
{
  video_sample_entry_t bare(fcc("vp09"));
  bare.read_codec_boxes(fcc("vp09"), vp9_vpcC);
  ASSERT_TRUE(bare.vpcC_);
  EXPECT_EQ(bare.vpcC_->level_, 31u);
  EXPECT_EQ(bare.vpcC_->bit_depth_, 8u);
  // The colour information comes from the record...
  EXPECT_EQ(bare.colr_.colour_primaries_, 1u);
  EXPECT_EQ(bare.colr_.transfer_characteristics_, 1u);
  EXPECT_EQ(bare.colr_.matrix_coefficients_, 1u);
  EXPECT_TRUE(bare.codec_config_.empty());
  // The record has no frame size to offer, so the width stays at its default, in contrast to
  // 'avc1', where the SPS supplies it.
  EXPECT_EQ(bare.width_, 0u);

  // ...but not when the record came as a whole box.
  std::vector<uint8_t> const box = trov_test::make_box("vpcC", vp9_vpcC);
  for(char const* code : {"vp08", "vp09", "vp10"})
  {
    SCOPED_TRACE(code);
    video_sample_entry_t whole(code_of(code));
    // The payload here starts with a box header. The reader must recognise it, skip it and arrive
    // at the same record as from the bare bytes, while the colour fields stay at their default of
    // 2.
    whole.read_codec_boxes(code_of(code), box);
    ASSERT_TRUE(whole.vpcC_);
    EXPECT_EQ(*whole.vpcC_, *bare.vpcC_);
    EXPECT_EQ(whole.colr_.colour_primaries_, 2u);
    EXPECT_TRUE(whole.codec_config_.empty());
  }

  // A box header whose size is not the payload's is read as a payload, and
  // the record reader refuses it.
  std::vector<uint8_t> wrong_size = box;
  // The box size is big endian, so index 3 is its lowest byte. Adding one makes the stated size
  // disagree with the number of bytes given, which is the condition for treating the data as a
  // box.
  wrong_size[3] = static_cast<uint8_t>(wrong_size[3] + 1);
  video_sample_entry_t refused(fcc("vp09"));
  EXPECT_EQ(trov_test::thrown_by([&] {
              refused.read_codec_boxes(fcc("vp09"), wrong_size);
            }).get_result(),
            TROV_415);
}

TEST(video_sample_entry_t, vc1_and_its_smooth_streaming_form)
{
  // An advanced-profile dvc1 without sequence header.
  video_sample_entry_t vc1(fcc("vc-1"));
  // Seven bytes are the minimum, so this is the shortest accepted record and its header part is
  // empty. The upper four bits of the first byte, 0xc4, are the expected profile 12.
  vc1.read_codec_boxes(fcc("vc-1"), bytes_of_hex("c4800cffffffff"));
  ASSERT_TRUE(vc1.dvc1_);
  EXPECT_EQ(vc1.dvc1_->profile_, 12u);
  EXPECT_TRUE(vc1.dvc1_->seqhdr_ephdr_.empty());
  EXPECT_EQ(vc1.pixel_aspect_ratio_, trov::frac32_t(1, 1));
  EXPECT_TRUE(vc1.codec_config_.empty());

  video_sample_entry_t short_dvc1(fcc("vc-1"));
  expect_check([&] {
    short_dvc1.read_codec_boxes(fcc("vc-1"), bytes_of_hex("c4800cffff"));
  }, TROV_415, "size >= 7", "Invalid dvc1 box");

  // 'ovc1' carries the headers bare and becomes 'vc-1'.
  std::vector<uint8_t> const headers = bytes_of_hex("250000010fcbee");
  video_sample_entry_t ovc1(fcc("ovc1"));
  // Reading changes the entry's own code here, unlike the protected audio entry above, which keeps
  // its code. Anything that needs to know the source was 'ovc1' must look before this call.
  ovc1.read_codec_boxes(fcc("ovc1"), headers);
  EXPECT_EQ(ovc1.fourcc_, fcc("vc-1"));
  ASSERT_TRUE(ovc1.dvc1_);
  // The headers are stored unchanged in the new record, with no bytes cut off or added.
  EXPECT_EQ(ovc1.dvc1_->seqhdr_ephdr_, headers);
  EXPECT_EQ(ovc1.pixel_aspect_ratio_, trov::frac32_t(1, 1));
}

TEST(video_sample_entry_t, other_codes)
{
  video_sample_entry_t mp4v(fcc("mp4v"));
  // There is no parsed record for this code, so the bytes must stay in codec_config_ or the
  // configuration would be lost.
  mp4v.read_codec_boxes(fcc("mp4v"), bytes_of_hex("000001b001"));
  EXPECT_EQ(hex_of_bytes(mp4v.codec_config_), "000001b001");

  video_sample_entry_t jpeg(fcc("jpeg"));
  jpeg.read_codec_boxes(fcc("jpeg"), bytes_of_hex("ffd8"));
  // For 'jpeg' the payload is ignored altogether. The comparison with a newly built entry confirms
  // that reading left no trace in the fields it covers.
  EXPECT_TRUE(jpeg.codec_config_.empty());
  EXPECT_EQ(jpeg.compare(video_sample_entry_t(fcc("jpeg"))), 0);

  // A record reader's failure passes through.
  video_sample_entry_t av01(fcc("av01"));
  EXPECT_EQ(trov_test::thrown_by([&] {
              av01.read_codec_boxes(fcc("av01"), bytes_of_hex("81000c00"));
            }).get_result(),
            TROV_415);
}

// Builds a payload of the full size from its leading bytes. resize() fills the remainder with
// zeros, so a test has to spell out just the part that varies.
std::vector<uint8_t> dvcC_payload(char const* first_five)
{
  std::vector<uint8_t> payload = bytes_of_hex(first_five);
  payload.resize(trov::dvc::dvcC_payload_size);
  return payload;
}

TEST(video_sample_entry_t, dolby_vision_must_be_single_track)
{
  // Version 1.0, profile 5, level 6, RPU and base layer, compatibility 1.
  std::vector<uint8_t> const single = dvcC_payload("01000a3510");
  video_sample_entry_t entry(fcc("dvh1"));
  entry.read_dolby_vision_config(single);
  ASSERT_TRUE(entry.dvcC_);
  // The third byte, 0x0a, holds the profile above its lowest bit, and 0x0a >> 1 is 5. The fourth,
  // 0x35, holds the level in its upper five bits, 00110, which is 6, followed by the flags 101.
  EXPECT_EQ(entry.dvcC_->dv_profile_, 5u);
  EXPECT_EQ(entry.dvcC_->dv_level_, 6u);
  // This reader keeps both forms, the parsed record and the raw bytes, whereas the avcC, hvcC and
  // vpcC readers leave codec_config_ empty.
  EXPECT_EQ(entry.codec_config_, single);

  // The rows differ from the accepted payload only in the low three bits of the fourth byte.
  // Profile and level stay the same, so the refusal depends on the layer flags alone.
  for(char const* bytes : {"01000a3410" /* no base layer */,
                           "01000a3110" /* no RPU */,
                           "01000a3310" /* enhancement layer, no base */})
  {
    SCOPED_TRACE(bytes);
    video_sample_entry_t dual(fcc("dvhe"));
    expect_check([&] { dual.read_dolby_vision_config(dvcC_payload(bytes)); },
                 TROV_415, "single_track",
                 "Dolby Vision must be Single Track Essence");
  }

  video_sample_entry_t short_box(fcc("dvav"));
  expect_check([&] {
    short_box.read_dolby_vision_config(bytes_of_hex("01000a3510"));
  }, TROV_415, "size >= 24", "Invalid dvcC box");
}

// Runs the factory and the payload reading as one step. The handler decides whether the payload is
// parsed: sound and video entries use their codec readers, while the other kinds tried here store
// it untouched.
TEST(create_sample_entry_from_boxes, fills_by_handler)
{
  auto const ac3 = trov::create_sample_entry_from_boxes(fcc("soun"), fcc("ac-3"),
                                                        bytes_of_hex("103de0"));
  // A cast to a reference throws if the factory chose another class, which fails the test at once.
  // The reference stays valid because the pointer above it lives until the end of the test.
  auto const& ac3_entry = dynamic_cast<audio_sample_entry_t const&>(*ac3);
  EXPECT_EQ(ac3_entry.avg_bitrate_, 448000u);
  EXPECT_EQ(ac3_entry.channel_count_, 6u);

  auto const vp9 =
    trov::create_sample_entry_from_boxes(fcc("vide"), fcc("vp09"), vp9_vpcC);
  auto const& vp9_entry = dynamic_cast<video_sample_entry_t const&>(*vp9);
  ASSERT_TRUE(vp9_entry.vpcC_);
  EXPECT_EQ(vp9_entry.compressorname_, "VPC Coding");

  // Other kinds keep the payload as it is.
  for(char const* handler : {"text", "hint", "subt"})
  {
    SCOPED_TRACE(handler);
    auto const other = trov::create_sample_entry_from_boxes(
      code_of(handler), fcc("wvtt"), bytes_of_hex("574542565454"));
    EXPECT_EQ(hex_of_bytes(other->codec_config_), "574542565454");
  }

  // An empty payload is still handed to the reader, so its failure reaches the caller and no
  // half-filled entry is returned.
  expect_check([] {
    trov::create_sample_entry_from_boxes(fcc("soun"), fcc("ac-3"), {});
  }, TROV_415, "size == 3 && \"Invalid dac3 box\"", "trov::dac3_t::dac3_t");
}

// ---------------------------------------------------------------------------
// Comparison and merging
// ---------------------------------------------------------------------------

struct compare_case_t
{
  char const* name;
  std::function<void(sample_entry_t&)> change; // applied to the right side
  int base;                                    // compare_base(left, right)
  int full;                                    // compare(left, right)
};

// Fixes the sort order of the base class: code, configuration and data reference index make up
// compare_base(), and compare() adds the two bit rates after that. Results are exactly -1, 0 or 1,
// since the reversed comparison is checked by plain negation.
TEST(sample_entry_t, compare_base_then_bitrates)
{
  // The left side is 'mp4a' with configuration {1, 2}. Against {1} it is longer and gives 1, while
  // against {1, 0x80} it gives -1 because 2 is below 128. Read as signed, 0x80 would be -128 and
  // turn that result round. The same concern lies behind the 0xff000000 and 0xffffffff rows.
  std::vector<compare_case_t> const cases = {
    {"equal", [](sample_entry_t&) {}, 0, 0},
    {"config is a longer string",
     [](sample_entry_t& e) { e.codec_config_ = {1, 2, 3}; }, -1, -1},
    {"config is a prefix", [](sample_entry_t& e) { e.codec_config_ = {1}; }, 1, 1},
    {"config bytes are unsigned",
     [](sample_entry_t& e) { e.codec_config_ = {1, 0x80}; }, -1, -1},
    {"code decides before the config",
     [](sample_entry_t& e) {
       // The two changes pull in opposite directions: 'mp4b' sorts after 'mp4a', but {0} sorts
       // before {1, 2}. A result of -1 shows that the code was compared first.
       e.fourcc_ = fcc("mp4b");
       e.codec_config_ = {0};
     },
     -1, -1},
    {"codes compare unsigned",
     [](sample_entry_t& e) { e.fourcc_ = 0xff000000; }, -1, -1},
    {"data reference index",
     [](sample_entry_t& e) { e.data_reference_index_ = 0; }, 1, 1},
    {"only the maximum bit rate",
     [](sample_entry_t& e) { e.max_bitrate_ = 1; }, 0, -1},
    {"only the average bit rate",
     [](sample_entry_t& e) { e.avg_bitrate_ = 0xffffffff; }, 0, -1},
    {"buffer size, protection and other boxes do not count",
     [](sample_entry_t& e) {
       e.buffer_size_db_ = 5;
       e.sinfs_.emplace_back();
       e.other_boxes_ = {1};
     },
     0, 0},
  };
  for(compare_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    audio_sample_entry_t left(fcc("mp4a"));
    left.codec_config_ = {1, 2};
    audio_sample_entry_t right(left);
    c.change(right);
    EXPECT_EQ(left.compare_base(right), c.base);
    EXPECT_EQ(right.compare_base(left), -c.base);
    // The qualified name switches off virtual dispatch, so this tests the base class's comparison
    // alone. The plain call two lines down runs the audio version, which must agree because the
    // audio fields are equal.
    EXPECT_EQ(left.sample_entry_t::compare(right), c.full);
    EXPECT_EQ(right.sample_entry_t::compare(left), -c.full);
    EXPECT_EQ(left.compare(right), c.full);
  }
}

// Separates two notions of equality. compare() sees any difference in format or bit rate, while
// same_format() overlooks the bit rates, as the last row shows with -1 and true.
TEST(audio_sample_entry_t, compare_and_same_format)
{
  struct
  {
    char const* name;
    std::function<void(audio_sample_entry_t&)> change;
    int compare;
    bool same_format;
  } const cases[] = {
    {"channels", [](audio_sample_entry_t& e) { e.channel_count_ = 6; }, -1, false},
    {"sample size", [](audio_sample_entry_t& e) { e.sample_size_ = 8; }, 1, false},
    {"rate", [](audio_sample_entry_t& e) { e.samplerate_ = 44100; }, 1, false},
    {"bit rate only", [](audio_sample_entry_t& e) { e.avg_bitrate_ = 1; }, -1, true},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    audio_sample_entry_t left(fcc("mp4a"));
    left.samplerate_ = 48000;
    audio_sample_entry_t right(left);
    c.change(right);
    EXPECT_EQ(left.compare(right), c.compare);
    EXPECT_EQ(right.compare(left), -c.compare);
    EXPECT_EQ(left.same_format(right), c.same_format);
  }
}

TEST(sample_entry_t, merge_takes_the_larger_bit_rates)
{
  // Two audio entries that differ only in their bit rates stay two entries
  // when inserted, but merge into one that carries the larger rates.
  audio_sample_entry_t left(fcc("mp4a"));
  left.codec_config_ = bytes_of_hex("1190");
  left.max_bitrate_ = 200000;
  left.avg_bitrate_ = 96000;
  audio_sample_entry_t right(left);
  right.max_bitrate_ = 150000;
  right.avg_bitrate_ = 128000;
  EXPECT_NE(left.compare(right), 0);
  // Merging changes the object it is called on, so a clone is used and left stays intact for the
  // second half of the test.
  std::unique_ptr<audio_sample_entry_t> merged(left.clone());
  // Each rate is chosen on its own: the larger maximum, 200000, comes from the left and the larger
  // average, 128000, from the right.
  EXPECT_TRUE(merged->merge(right));
  EXPECT_TRUE(merged->same_format(right));
  EXPECT_EQ(merged->max_bitrate_, 200000u);
  EXPECT_EQ(merged->avg_bitrate_, 128000u);

  // A different configuration or code does not merge and changes nothing.
  for(auto const& change :
      std::vector<std::function<void(audio_sample_entry_t&)>>{
        [](audio_sample_entry_t& e) { e.codec_config_ = bytes_of_hex("1210"); },
        [](audio_sample_entry_t& e) { e.fourcc_ = fcc("ac-3"); },
        [](audio_sample_entry_t& e) { e.data_reference_index_ = 2; }})
  {
    audio_sample_entry_t other(right);
    // This rate is above the left one, so a merge that raised the rates before finding the
    // mismatch would leave 999999 behind and be caught.
    other.max_bitrate_ = 999999;
    change(other);
    std::unique_ptr<audio_sample_entry_t> unchanged(left.clone());
    EXPECT_FALSE(unchanged->merge(other));
    EXPECT_EQ(unchanged->max_bitrate_, 200000u);
    EXPECT_EQ(unchanged->avg_bitrate_, 96000u);
  }
}

// Each row changes one side of a 1280 by 720 entry and states how the changed side compares with
// the unchanged one. That is why right stands on the left of the calls here, the opposite of the
// base and audio tables.
TEST(video_sample_entry_t, compare_video_fields_in_order)
{
  struct
  {
    char const* name;
    std::function<void(video_sample_entry_t&)> change;
    int compare;
  } const cases[] = {
    {"width", [](video_sample_entry_t& e) { e.width_ = 1920; }, 1},
    {"height before resolution",
     [](video_sample_entry_t& e) {
       // The height falls from 720 to 1 while the resolution rises to its maximum. The expected -1
       // is possible only if the height is compared first.
       e.height_ = 1;
       e.horizresolution_ = 0xffffffff;
     },
     -1},
    {"horizontal resolution",
     [](video_sample_entry_t& e) { e.horizresolution_ = 0x00960000; }, 1},
    {"vertical resolution",
     [](video_sample_entry_t& e) { e.vertresolution_ = 0; }, -1},
    {"frame count", [](video_sample_entry_t& e) { e.frame_count_ = 2; }, 1},
    {"compressor name",
     [](video_sample_entry_t& e) { e.compressorname_ = "AVC Codinh"; }, 1},
    {"compressor name prefix",
     [](video_sample_entry_t& e) { e.compressorname_ = "AVC"; }, -1},
    {"depth", [](video_sample_entry_t& e) { e.depth_ = 32; }, 1},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    video_sample_entry_t left(fcc("avc1"));
    left.width_ = 1280;
    left.height_ = 720;
    video_sample_entry_t right(left);
    c.change(right);
    EXPECT_EQ(right.compare_video_fields(left), c.compare);
    EXPECT_EQ(left.compare_video_fields(right), -c.compare);
    EXPECT_EQ(right.compare(left), c.compare);
    // A difference in any of these fields also blocks merging, so entries that describe different
    // pictures stay separate.
    EXPECT_FALSE(right.merge(left));
  }

  // Aspect ratio, colour and the records other than avcC and hvcC are not
  // compared.
  video_sample_entry_t left(fcc("vp09"));
  video_sample_entry_t right(left);
  right.pixel_aspect_ratio_ = trov::frac32_t(4, 3);
  right.colr_.full_range_flag_ = true;
  right.vpcC_ = std::make_unique<trov::vpc::vpcC_t>();
  right.av1C_ = std::make_unique<trov::av1::av1C_t>();
  right.dvc1_ = std::make_unique<trov::vc1::dvc1_t>();
  right.dvcC_ = std::make_unique<trov::dvc::dvcC_t>();
  // Entries that differ in the fields above still count as equal and merge. Code that needs to
  // tell such entries apart cannot rely on compare().
  EXPECT_EQ(left.compare(right), 0);
  EXPECT_TRUE(left.merge(right));
}

TEST(video_sample_entry_t, compare_and_merge_of_the_records)
{
  video_sample_entry_t with_avcC(fcc("avc1"));
  with_avcC.read_codec_boxes(fcc("avc1"), x264_avcC());
  // The copy has its own avcC, so resetting it below leaves with_avcC complete.
  video_sample_entry_t without(with_avcC);
  without.avcC_.reset();

  // Only one has an avcC: neither equal nor mergeable, absent sorts first.
  EXPECT_EQ(without.compare(with_avcC), -1);
  EXPECT_EQ(with_avcC.compare(without), 1);
  EXPECT_FALSE(std::unique_ptr<video_sample_entry_t>(without.clone())->merge(with_avcC));
  EXPECT_FALSE(std::unique_ptr<video_sample_entry_t>(with_avcC.clone())->merge(without));

  // A second PPS under a new id joins the record; one that reuses the id
  // with other contents conflicts.
  video_sample_entry_t more(with_avcC);
  // The vector appends a copy of its own first element. push_back() has to cope with that even
  // when it reallocates. The copy is then given id 1 and another value, so it counts as a new PPS.
  more.avcC_->pps_.push_back(more.avcC_->pps_.front());
  more.avcC_->pps_.back().pic_parameter_set_id_ = 1;
  more.avcC_->pps_.back().pic_init_qp_minus26_ = 3;
  // The records differ just in their number of PPS, one against two, and the shorter list sorts
  // first.
  EXPECT_EQ(with_avcC.compare(more), -1);
  std::unique_ptr<video_sample_entry_t> merged(with_avcC.clone());
  EXPECT_TRUE(merged->merge(more));
  EXPECT_EQ(merged->avcC_->pps_.size(), 2u);
  EXPECT_EQ(merged->compare(more), 0);

  video_sample_entry_t conflicting(with_avcC);
  // The id stays the same while the contents change, so neither version could be kept without
  // breaking the slices that refer to the other. The merge must refuse and leave its record as it
  // was.
  conflicting.avcC_->pps_.front().pic_init_qp_minus26_ = 5;
  std::unique_ptr<video_sample_entry_t> refused(with_avcC.clone());
  EXPECT_FALSE(refused->merge(conflicting));
  EXPECT_EQ(refused->compare(with_avcC), 0);

  // hvcC: absent before present, two present ones must be equal to merge.
  video_sample_entry_t hevc(fcc("hvc1"));
  video_sample_entry_t hevc_with(hevc);
  hevc_with.hvcC_ = std::make_unique<trov::hvc::hvcC_t>();
  EXPECT_EQ(hevc.compare(hevc_with), -1);
  EXPECT_FALSE(hevc.merge(hevc_with));
  video_sample_entry_t hevc_other(hevc_with);
  // Two hvcC records with different levels are not combined the way PPS lists are in avcC: any
  // difference between them means no merge.
  hevc_other.hvcC_->general_level_idc_ = 93;
  EXPECT_EQ(hevc_with.compare(hevc_other), -1);
  EXPECT_FALSE(hevc_with.merge(hevc_other));
  // The right side is a separate copy, so this shows that equal contents are enough and that the
  // two entries need not share a record.
  EXPECT_TRUE(hevc_other.merge(video_sample_entry_t(hevc_other)));
}

// A fuzzing find: an avc1 entry whose avcC lists two PPS of id 0 with
// different bodies (the second has constrained_intra_pred_flag set) would
// not merge with its own clone. The bytes are the fuzz input: the code
// (avc1) and handler (video) selectors, then the avcC payload.
TEST(video_sample_entry_t, an_avcC_reusing_a_pps_id_merges_with_its_copy)
{
  // The lengths add up to the 52 checked below: 2 selector bytes, 6 of avcC header, 2 + 25 for the
  // SPS, 1 for the PPS count and twice 2 + 6 for the PPS.
  std::vector<uint8_t> const input = bytes_of_hex(
    "0801"
    "0164000dffe1"
    "0019" "6764000dacd9416096c084000003000400000300c83c50a658"
    "02"
    "0006" "68ebe3cb22c0"
    "0006" "68ebe3cba2c0");
  ASSERT_EQ(input.size(), 52u);
  // Leaves out the two selector bytes, because the handler and code they stand for are passed by
  // name in the next call.
  std::vector<uint8_t> const payload(input.begin() + 2, input.end());
  std::shared_ptr<sample_entry_t> const made =
    trov::create_sample_entry_from_boxes(fcc("vide"), fcc("avc1"), payload);
  // static_cast makes no check of its own. It relies on the factory giving a video entry for the
  // 'vide' handler, as the factory table requires.
  auto const& entry = static_cast<video_sample_entry_t const&>(*made);
  ASSERT_NE(entry.avcC_, nullptr);
  // What a decoder keeps: the last PPS of id 0.
  ASSERT_EQ(entry.avcC_->pps_.size(), 1u);
  // The flag is set only in the second PPS, so finding it here proves that the later one replaced
  // the earlier one during reading.
  EXPECT_TRUE(entry.avcC_->pps_[0].constrained_intra_pred_flag_);

  std::unique_ptr<sample_entry_t> const copy(entry.clone());
  auto& same = static_cast<video_sample_entry_t&>(*copy);
  EXPECT_EQ(entry.compare(same), 0);
  EXPECT_TRUE(same.merge(entry));
  // Merging an equal entry must add nothing. A repeated PPS in the result would show up as a
  // difference here.
  EXPECT_EQ(entry.compare(same), 0);
}

// Holds size() and write() to each other. The size is needed before anything is written, so a
// write that disagrees with it would misplace whatever follows the entry.
TEST(sample_entry_t, every_class_writes_what_its_size_says)
{
  // The brand record is not defined yet; the entries do not look at it.
  alignas(16) static unsigned char const storage[64] = {};
  trov::ftyp_t const& brands = *reinterpret_cast<trov::ftyp_t const*>(storage);
  for(factory_case_t const& c : factory_cases)
  {
    SCOPED_TRACE(std::string(c.handler) + "/" + c.code);
    std::shared_ptr<sample_entry_t> const entry =
      trov::create_sample_entry(code_of(c.handler), code_of(c.code));
    if(c.type == typeid(video_sample_entry_t))
      continue; // needs its codec record, see the write tests
    if(entry->fourcc_ == fcc("mp4a"))
      entry->codec_config_ = bytes_of_hex("1190"); // its esds needs one
    std::size_t const size = entry->size(brands);
    // Four marker bytes follow the space that size() asked for. The writer is given the whole
    // buffer, so a write that runs up to four bytes too far is not stopped but shows up as a
    // damaged marker.
    std::vector<uint8_t> buffer(size + 4, 0xee);
    trov::memory_writer writer(buffer.data(), buffer.size());
    EXPECT_EQ(entry->write(brands, writer), size);
    EXPECT_EQ(writer.tell(), size);
    EXPECT_EQ(hex_of_bytes(buffer.data() + size, 4), "eeeeeeee");
    // The header names the entry's own code.
    EXPECT_EQ(trov::read_32(buffer.data() + 4), entry->fourcc_);
  }
}

} // namespace
