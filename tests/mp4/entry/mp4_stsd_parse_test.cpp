// Sample-entry parsing: every entry kind from real ffmpeg files compared
// with ffprobe, the kinds ffmpeg cannot make built by hand from their
// published layouts, and damaged entries.

#include "mp4/entry/mp4_stsd_parse.h"

#include "codec/aac_util.h"
#include "codec/dvc_util.h"
#include "codec/vc1_util.h"
#include "core/mp4_memory_writer.h"
#include "mp4/mp4_track_media.h"
#include "mp4/mp4_views_stsd.h"
#include "core/mp4_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace trov;
using namespace trov_test;
using trov_test::expect_failure_containing;

namespace {

// The handler type goes into parse() beside the box, as the parser is told the track's handler as
// well as the entry's own fourcc. The tests reuse these two and build the rarer ones (text, subt,
// meta, sbtl) where they need them.
constexpr uint32_t vide = make_fourcc("vide");
constexpr uint32_t soun = make_fourcc("soun");

// Wraps the bytes, box header included, in a box view by pointer and length. Most callers pass a
// temporary vector and read the entry after it is gone, so they rely on the entry keeping its own
// copy of what it parsed. stsd_version is the version of the enclosing stsd box, which matters to
// sound descriptions.
std::shared_ptr<sample_entry_t> parse(std::vector<uint8_t> const& box,
                                      uint32_t handler, uint32_t stsd_version = 0)
{
  return stsd_parse_entry(stsd_version,
                          box_reader::box_t(box.data(), box.size()), handler);
}

// Throws instead of returning null, so an entry of the wrong class fails the test with a message
// and not with a crash. The reference points into the object owned by the shared pointer, so that
// pointer must outlive it.
template<class T>
T& as(std::shared_ptr<sample_entry_t> const& entry)
{
  T* p = dynamic_cast<T*>(entry.get());
  if(p == nullptr)
    throw std::runtime_error("sample entry of another class");
  return *p;
}

// The 78-byte VisualSampleEntry fixed part.
box_bytes_t visual_fields(uint16_t width, uint16_t height,
                          std::string const& compressor, uint32_t dref = 1)
{
  box_bytes_t b;
  // Sizes up to the name: 6 + 2 + 16 + 2 + 2 + 4 + 4 + 4 + 2 = 42, so the name's length byte lies
  // at offset 42 of the payload. The damaged_entries test patches it there, so a change in this
  // order must be followed there.
  b.zeros(6).u16(dref).zeros(16).u16(width).u16(height).u32(0x00480000)
    .u32(0x00480000).u32(0).u16(1).u8(static_cast<uint32_t>(compressor.size()));
  // Name and padding together fill 31 bytes: "JPEG Coding" has 11 characters and gets 20 zeros.
  // The std::min keeps the unsigned subtraction from wrapping for a longer name, which then gets
  // no padding and makes the fixed part longer than 78 bytes.
  b.chars(compressor.data(), compressor.size()).zeros(31 - std::min<std::size_t>(31, compressor.size()));
  return b.u16(24).u16(0xFFFF);
}

// Every entry made here is 64x48, which the field checks rely on. The children are appended as raw
// bytes, so a test can also pass data that is not a box, such as the inline VC-1 configuration.
std::vector<uint8_t> visual(char const* type, std::vector<uint8_t> const& children,
                            std::string const& compressor = "")
{
  return make_box(type, visual_fields(64, 48, compressor).bytes(children));
}

// The 28-byte AudioSampleEntry fixed part with a sound-description version.
box_bytes_t audio_fields(uint16_t version, uint16_t channels, uint32_t rate)
{
  // The rate is a 16.16 fixed-point number, hence the shift: 48000 becomes 0xBB800000. A rate
  // above 65535 would lose its upper bits. The sizes add up to 6 + 2 + 2 + 6 + 2 + 2 + 2 + 2 + 4 =
  // 28.
  return box_bytes_t().zeros(6).u16(1).u16(version).zeros(6).u16(channels)
    .u16(16).u16(0).u16(0).u32(rate << 16);
}

// Uses sound-description version 0, so the children follow the 28 fixed bytes directly. Tests of
// versions 1 and 2 call audio_fields() themselves to put the extra fields in between.
std::vector<uint8_t> audio(char const* type, std::vector<uint8_t> const& children,
                           uint16_t channels = 2, uint32_t rate = 48000)
{
  return make_box(type, audio_fields(0, channels, rate).bytes(children));
}

// The order is buffer size, maximum, average: btrt(1, 2, 3) must come back as a maximum of 2 and
// an average of 3. Different small values show which field was read.
std::vector<uint8_t> btrt(uint32_t buffer, uint32_t max, uint32_t avg)
{
  return make_box("btrt", box_bytes_t().u32(buffer).u32(max).u32(avg));
}

// The format given here is what get_original_fourcc() is expected to report, after renaming for
// the inline forms. The scheme version 0x00010000 holds the major version in its upper 16 bits, so
// it reads back as major version 1.
std::vector<uint8_t> sinf(char const* format, char const* scheme)
{
  return make_box("sinf", concat({
    make_box("frma", box_bytes_t().fourcc(format)),
    make_box("schm", box_bytes_t().full(0, 0).fourcc(scheme).u32(0x00010000)),
    make_box("schi", make_box("tenc", box_bytes_t().full(0, 0).u8(0).u8(0).u8(1)
                                        .u8(8).zeros(16)))}));
}

// An esds payload: ES_Descriptor { ES_ID, flags, DecoderConfigDescriptor {
// oti, stream type, buffer size, max, avg, [DecoderSpecificInfo] } }.
std::vector<uint8_t> esds(uint8_t oti, std::vector<uint8_t> const& dsi,
                          uint32_t max = 128000, uint32_t avg = 96000)
{
  // The fixed part takes 1 + 1 + 3 + 4 + 4 = 13 bytes. Descriptor lengths are written as a single
  // byte, which works up to 127, because the top bit of a length byte means that another one
  // follows.
  box_bytes_t dcd;
  dcd.u8(oti).u8(0x15).u24(6144).u32(max).u32(avg);
  // An empty configuration leaves the descriptor with tag 5 out altogether instead of writing one
  // of length 0. The tests of a built AudioSpecificConfig depend on that.
  if(!dsi.empty())
    dcd.u8(5).u8(static_cast<uint32_t>(dsi.size())).bytes(dsi);
  box_bytes_t es;
  // The outer length counts the nested descriptor with its tag and length: without a
  // DecoderSpecificInfo it is 2 + 1 + 1 + 1 + 13 = 18, with a two-byte one 22.
  es.u16(1).u8(0).u8(4).u8(static_cast<uint32_t>(dcd.get().size())).bytes(dcd);
  return make_box("esds", box_bytes_t().full(0, 0).u8(3)
                            .u8(static_cast<uint32_t>(es.get().size())).bytes(es));
}

// The payload of the first child of `type` of the first sample entry of
// the file's first track, found by walking the file's boxes.
std::vector<uint8_t> child_payload(std::string const& path, char const* type)
{
  std::vector<uint8_t> const file = read_bytes(path);
  std::vector<uint8_t> const needle = {uint8_t(type[0]), uint8_t(type[1]),
                                       uint8_t(type[2]), uint8_t(type[3])};
  // The box is found by a byte search for its four-character type, and the first match in the file
  // is taken.
  auto it = std::search(file.begin(), file.end(), needle.begin(), needle.end());
  // The 32-bit box size stands in the four bytes before the type, so a match closer than that to
  // the start of the file cannot be a box header.
  if(it == file.end() || it - file.begin() < 4)
    throw std::runtime_error(std::string("no ") + type);
  std::size_t const at = static_cast<std::size_t>(it - file.begin()) - 4;
  uint32_t const size = read_32(file.data() + at);
  // The size counts the 8 header bytes, so a box of size 11 at offset 100 gives bytes 108 to 110,
  // a payload of 3 bytes.
  return std::vector<uint8_t>(file.begin() + at + 8, file.begin() + at + size);
}

// ---------------------------------------------------------------------------
// Real files against ffprobe

struct real_row_t
{
  // Key of the test file in codec_media_t, and the label in failure traces.
  char const* name_;
  // Expected sample entry type, compared with both the parsed entry and ffprobe's codec tag. It
  // does not always tell the codec: MPEG-2 video shares mp4v and MP3 shares mp4a with other
  // codecs, which the object type in the esds box tells apart.
  char const* fourcc_;
  uint32_t handler_;
};

// Used by two tests, the comparison with ffprobe and the write-and-parse-again test, so a new row
// has to satisfy both and needs a file of that name in codec_media_t.
std::vector<real_row_t> const real_rows = {
  {"avc1", "avc1", vide},  {"avc3", "avc3", vide}, {"hvc1", "hvc1", vide},
  {"hev1", "hev1", vide},  {"av01", "av01", vide}, {"vp09", "vp09", vide},
  {"mp4v", "mp4v", vide},  {"mpeg2", "mp4v", vide},
  {"aac", "mp4a", soun},   {"aac51", "mp4a", soun}, {"ac3", "ac-3", soun},
  {"eac3", "ec-3", soun},  {"mp3", "mp4a", soun},   {"mov_aac", "mp4a", soun},
  // ffmpeg gives mov_text the handler 'sbtl'.
  {"tx3g", "tx3g", make_fourcc("sbtl")},
};

TEST(stsd_parse, real_entries_match_ffprobe)
{
  codec_media_t const& media = codec_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe are not installed");
  for(real_row_t const& row : real_rows)
  {
    SCOPED_TRACE(row.name_);
    std::string const path = media.path(row.name_);
    std::vector<trak_t> const traks = read_traks(read_bytes(path));
    // An assertion and not an expectation, because the lines below index the first track.
    ASSERT_EQ(traks.size(), 1u);
    ptree const stream = ffprobe_streams(ffprobe(path)).at(0);
    trak_t const& trak = traks[0];
    EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, row.handler_);
    ASSERT_EQ(trak.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 1u);
    // Sample entry indices count from 1, as in the file format, so 1 is the first entry.
    sample_entry_t const& entry = trak.get_sample_entry(1);
    EXPECT_EQ(fourcc_to_string(entry.fourcc_), row.fourcc_);
    EXPECT_EQ(fourcc_to_string(entry.fourcc_),
              stream.get<std::string>("codec_tag_string"));
    EXPECT_EQ(entry.data_reference_index_, 1u);
    // A tx3g row fits neither branch, so just its handler, fourcc and data reference index are
    // compared. The reference casts below throw for an entry of the wrong class, which fails the
    // test.
    if(row.handler_ == vide)
    {
      auto const& video = dynamic_cast<video_sample_entry_t const&>(entry);
      EXPECT_EQ(video.width_, stream.get<uint32_t>("width"));
      EXPECT_EQ(video.height_, stream.get<uint32_t>("height"));
    }
    else if(row.handler_ == soun)
    {
      auto const& audio = dynamic_cast<audio_sample_entry_t const&>(entry);
      EXPECT_EQ(audio.get_samplerate(), stream.get<uint32_t>("sample_rate"));
      EXPECT_EQ(audio.get_channel_count(), stream.get<uint32_t>("channels"));
    }
  }
}

TEST(stsd_parse, real_codec_details)
{
  codec_media_t const& media = codec_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe are not installed");
  // Returns the stsd by value, since the track list it comes from is gone when the lambda returns.
  // A reference into the result needs a named copy, as with avc and mov; the one-line checks use
  // the temporary within the same expression.
  auto entry_of = [&](char const* name) {
    return read_traks(read_bytes(media.path(name))).at(0).mdia_.minf_.stbl_.stsd_;
  };

  // Pixel aspect ratio and colour from pasp and colr.
  stsd_t const avc = entry_of("avc1");
  auto const& video = dynamic_cast<video_sample_entry_t const&>(avc[1]);
  ptree const stream = ffprobe_streams(ffprobe(media.path("avc1"))).at(0);
  // ffprobe is asked first, so a test file made without the 4:3 ratio shows up here and is not
  // mistaken for a parser error. The colour check below works the same way, with code 1 standing
  // for bt709 in each of the three nclx fields.
  EXPECT_EQ(stream.get<std::string>("sample_aspect_ratio"), "4:3");
  EXPECT_EQ(video.pixel_aspect_ratio_, frac32_t(4, 3));
  EXPECT_EQ(stream.get<std::string>("color_primaries"), "bt709");
  EXPECT_EQ(video.colr_.colour_type_, make_fourcc("nclx"));
  EXPECT_EQ(video.colr_.colour_primaries_, 1u);
  EXPECT_EQ(video.colr_.transfer_characteristics_, 1u);
  EXPECT_EQ(video.colr_.matrix_coefficients_, 1u);
  EXPECT_TRUE(video.avcC_ != nullptr);
  EXPECT_EQ(video.get_nal_unit_length_size(), 4u);

  for(char const* name : {"hvc1", "hev1"})
    EXPECT_TRUE(dynamic_cast<video_sample_entry_t const&>(entry_of(name)[1]).hvcC_ !=
                nullptr)
      << name;
  EXPECT_TRUE(dynamic_cast<video_sample_entry_t const&>(entry_of("av01")[1]).av1C_ !=
              nullptr);
  EXPECT_TRUE(dynamic_cast<video_sample_entry_t const&>(entry_of("vp09")[1]).vpcC_ !=
              nullptr);

  // AAC: the DecoderSpecificInfo; MP3: no DSI, so an AudioSpecificConfig of
  // object type 34 is built from the entry.
  auto const aac = get_audio_specific_config(entry_of("aac51")[1].codec_config_);
  // Object type 2 is AAC LC, and channel configuration 6 is the 5.1 layout, so a stereo default
  // taken from elsewhere would be noticed.
  EXPECT_EQ(aac.audio_object_type_, 2u);
  EXPECT_EQ(aac.channel_configuration_, 6u);
  auto const mp3 = get_audio_specific_config(entry_of("mp3")[1].codec_config_);
  EXPECT_EQ(mp3.audio_object_type_, 34u);
  EXPECT_EQ(mp3.sampling_frequency_, 48000u);

  // QuickTime AAC: the configuration from the esds in the wave box, the
  // channel layout box kept for writers.
  stsd_t const mov = entry_of("mov_aac");
  EXPECT_EQ(get_audio_specific_config(mov[1].codec_config_).channel_configuration_, 2u);
  std::vector<uint8_t> const& others = mov[1].other_boxes_;
  // other_boxes_ holds whole boxes one after the other, headers included. The first header needs 8
  // bytes, and its type is read at offset 4, after the size.
  ASSERT_GE(others.size(), 8u);
  EXPECT_EQ(read_32(others.data() + 4), make_fourcc("chan"));

  // AC-3: the dac3 payload is the configuration, and the packet size is the
  // constant sample size of the table.
  stbl_t const ac3 = read_traks(read_bytes(media.path("ac3"))).at(0).mdia_.minf_.stbl_;
  EXPECT_EQ(ac3.stsd_[1].codec_config_, child_payload(media.path("ac3"), "dac3"));
  auto const& ac3_entry = dynamic_cast<audio_sample_entry_t const&>(ac3.stsd_[1]);
  // A sample size of 0 in stsz means that sizes are listed per sample. Ruling it out first keeps
  // the next comparison from passing on two zeros.
  EXPECT_NE(ac3.stsz_.sample_size_, 0u);
  EXPECT_EQ(ac3.stsz_.sample_size_, ac3_entry.get_packet_size());
}

// Entries written back (the brand record is not defined yet and the entry
// layouts do not look at it) and parsed again are the same entries.
TEST(stsd_parse, real_entries_read_back_as_written)
{
  codec_media_t const& media = codec_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe are not installed");
  alignas(16) static unsigned char const brands[64] = {};
  ftyp_t const& no_brands = *reinterpret_cast<ftyp_t const*>(brands);
  for(real_row_t const& row : real_rows)
  {
    SCOPED_TRACE(row.name_);
    trak_t const trak = read_traks(read_bytes(media.path(row.name_))).at(0);
    sample_entry_t const& entry = trak.get_sample_entry(1);
    std::vector<uint8_t> box(entry.size(no_brands));
    memory_writer writer(box.data(), box.size());
    // size() and write() must agree exactly, because the buffer was allocated from size().
    ASSERT_EQ(entry.write(no_brands, writer), box.size());
    // The size field at the start of the box is filled in here, so that parse() gets a complete
    // header whatever write() left in those four bytes.
    write_32(box.data(), static_cast<uint32_t>(box.size()));
    auto const again = parse(box, trak.mdia_.hdlr_.handler_type_);
    // Bitrates are left out: without brands no btrt box is written.
    EXPECT_EQ(again->compare_base(entry), 0);
    EXPECT_EQ(again->sinfs_.size(), entry.sinfs_.size());
    if(auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry))
    {
      EXPECT_EQ(as<video_sample_entry_t>(again).compare_video_fields(*video), 0);
    }
    if(auto const* audio = dynamic_cast<audio_sample_entry_t const*>(&entry))
    {
      EXPECT_TRUE(as<audio_sample_entry_t>(again).same_format(*audio));
    }
  }
}

TEST(stsd_parse, protected_entries_read_the_codec_under_protection)
{
  media_set_t const& media = media_set_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe are not installed");
  std::vector<trak_t> const traks = read_traks(read_bytes(media.path("cenc")));
  // One video and one audio track, so the loop goes through both branches once.
  ASSERT_EQ(traks.size(), 2u);
  for(trak_t const& trak : traks)
  {
    sample_entry_t const& entry = trak.get_sample_entry(1);
    ASSERT_EQ(entry.sinfs_.size(), 1u);
    EXPECT_EQ(entry.sinfs_[0].schm_.scheme_type_, make_fourcc("cenc"));
    if(trak.mdia_.hdlr_.handler_type_ == vide)
    {
      // A protected entry keeps encv or enca as its own fourcc, and the sinf supplies the original
      // one. The codec box must be read by the original type, which the avcC and codec_config_
      // checks show.
      EXPECT_EQ(entry.fourcc_, make_fourcc("encv"));
      EXPECT_EQ(entry.get_original_fourcc(), make_fourcc("avc1"));
      EXPECT_TRUE(dynamic_cast<video_sample_entry_t const&>(entry).avcC_ != nullptr);
    }
    else
    {
      EXPECT_EQ(entry.fourcc_, make_fourcc("enca"));
      EXPECT_EQ(entry.get_original_fourcc(), make_fourcc("mp4a"));
      EXPECT_FALSE(entry.codec_config_.empty());
    }
  }
}

// ---------------------------------------------------------------------------
// Hand-made entries

TEST(stsd_parse, video_fields_pasp_and_last_nclx)
{
  std::vector<uint8_t> const colr1 =
    make_box("colr", box_bytes_t().fourcc("nclx").u16(9).u16(16).u16(9).u8(0x80));
  std::vector<uint8_t> const colr2 =
    make_box("colr", box_bytes_t().fourcc("nclx").u16(1).u16(1).u16(1).u8(0));
  // A colr box of another colour type. It follows colr1 in the entry, so the checks on primaries 9
  // and transfer 16 fail if it replaces the nclx values.
  std::vector<uint8_t> const prof = make_box("colr", box_bytes_t().fourcc("prof").zeros(4));
  auto entry = parse(visual("jpeg", concat({make_box("pasp", box_bytes_t().u32(16).u32(11)),
                                            colr1, prof, btrt(1, 2, 3)}),
                            "JPEG Coding"),
                     vide);
  auto const& v = as<video_sample_entry_t>(entry);
  EXPECT_EQ(v.width_, 64u);
  EXPECT_EQ(v.height_, 48u);
  EXPECT_EQ(v.compressorname_, "JPEG Coding");
  EXPECT_EQ(v.depth_, 24u);
  EXPECT_EQ(v.pixel_aspect_ratio_, frac32_t(16, 11));
  EXPECT_EQ(v.colr_.colour_primaries_, 9u);
  EXPECT_EQ(v.colr_.transfer_characteristics_, 16u);
  // The full-range flag is the top bit of the last nclx byte, hence 0x80 in colr1.
  EXPECT_TRUE(v.colr_.full_range_flag_);
  EXPECT_EQ(v.max_bitrate_, 2u);

  // With two nclx boxes the last one wins: colr2 has primaries 1 and a clear range flag, and both
  // must replace the values 9 and 0x80 of colr1.
  auto later = parse(visual("jpeg", concat({colr1, colr2})), vide);
  EXPECT_EQ(as<video_sample_entry_t>(later).colr_.colour_primaries_, 1u);
  EXPECT_FALSE(as<video_sample_entry_t>(later).colr_.full_range_flag_);
}

TEST(stsd_parse, dolby_vision_vc1_and_dts_entries)
{
  codec_media_t const& media = codec_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe are not installed");
  // dvcC: version 1.0, profile 8, level 4, RPU and base layer present,
  // compatibility ID 1.
  std::vector<uint8_t> const dvcC =
    make_box("dvcC", box_bytes_t().u8(1).u8(0).u16(8 << 9 | 4 << 3 | 4 | 1).u8(0x10).zeros(19));
  // Taken from a real file, because the parser needs an HEVC configuration it can read; this is
  // why a test of hand-made entries needs ffmpeg.
  std::vector<uint8_t> const hvcC =
    make_box("hvcC", child_payload(media.path("hvc1"), "hvcC"));
  auto dv = parse(visual("dvh1", concat({hvcC, dvcC})), vide);
  EXPECT_TRUE(as<video_sample_entry_t>(dv).dvcC_ != nullptr);
  EXPECT_TRUE(as<video_sample_entry_t>(dv).hvcC_ != nullptr);
  // For dvh1 the Dolby Vision record is required beside hvcC, while the dvhe check further down
  // covers the opposite case, a record without hvcC.
  expect_failure_containing([&] { parse(visual("dvh1", hvcC), vide); }, TROV_415,
                            "sample_description.dvcC_ != last");
  // Profiles 8 to 10 carry the same record in a dvvC box, later ones in dvwC.
  for(char const* const type : {"dvvC", "dvwC"})
  {
    SCOPED_TRACE(type);
    std::vector<uint8_t> record = dvcC;
    // Bytes 4 to 7 of a box are its type, so overwriting them renames the box and leaves its size
    // and record as they were.
    std::copy(type, type + 4, record.begin() + 4);
    auto later = parse(visual("dvh1", concat({hvcC, record})), vide);
    ASSERT_TRUE(as<video_sample_entry_t>(later).dvcC_ != nullptr);
    // The profile takes the upper 7 bits of the 16-bit field: 8 << 9 | 4 << 3 | 4 | 1 is 0x1025,
    // and 0x1025 >> 9 is 8.
    EXPECT_EQ(as<video_sample_entry_t>(later).dvcC_->dv_profile_, 8u);
  }
  expect_failure_containing([&] { parse(visual("dvhe", dvcC), vide); }, TROV_415,
                            "Need exactly one hvcC box");

  // dvc1 of the main profile: profile and level byte, then 16 header bytes.
  auto vc1 = parse(visual("vc-1", make_box("dvc1", box_bytes_t().u8(0x40).zeros(16))),
                   vide);
  EXPECT_TRUE(as<video_sample_entry_t>(vc1).dvc1_ != nullptr);

  // ddts: 48 kHz, 1509 kbit/s, 24 bits, core stereo.
  std::vector<uint8_t> const ddts = make_box(
    "ddts", box_bytes_t().u32(48000).u32(1509000).u32(1509000).u8(24).u8(0x02)
              .u8(0x08).u16(0).u16(0x0006).u8(0));
  auto dts = parse(audio("dtsc", ddts), soun);
  EXPECT_EQ(as<audio_sample_entry_t>(dts).get_samplerate(), 48000u);
  expect_failure_containing([&] { parse(audio("dtsc", {}), soun); }, TROV_415,
                            "Need exactly one ddts box");
  // The message names udts and not ddts, so dtsx entries are checked for a configuration box of
  // their own.
  expect_failure_containing([&] { parse(audio("dtsx", {}), soun); }, TROV_415,
                            "sample_description.udts_ != last");
}

TEST(stsd_parse, inline_vc1_configurations)
{
  // 'ovc1': 112 bytes of the VC-1 header block, then the configuration to
  // the end of the entry.
  std::vector<uint8_t> const config = {0x25, 0x00, 0x00, 0x01, 0x0f, 0xc1, 0x23};
  auto ovc1 = parse(visual("ovc1", box_bytes_t().zeros(112).bytes(config)), vide);
  // The inline form is reported as an ordinary vc-1 entry, so code that uses the entry has one
  // layout to handle. The configuration must come back whole, without the 112 bytes before it.
  EXPECT_EQ(ovc1->fourcc_, make_fourcc("vc-1"));
  ASSERT_TRUE(as<video_sample_entry_t>(ovc1).dvc1_ != nullptr);
  EXPECT_EQ(as<video_sample_entry_t>(ovc1).dvc1_->seqhdr_ephdr_, config);

  // 'encv': the sinf that names ovc1 ends the configuration.
  std::vector<uint8_t> const protection = sinf("ovc1", "piff");
  // The inline configuration carries no length, so the parser has to notice where the sinf starts.
  // The btrt placed after the sinf shows that reading goes on with normal child boxes from there.
  auto encv = parse(visual("encv", box_bytes_t().zeros(112).bytes(config).bytes(protection)
                                     .bytes(btrt(1, 2, 3))),
                    vide);
  EXPECT_EQ(encv->fourcc_, make_fourcc("encv"));
  // The sinf names ovc1, yet the original fourcc is reported as vc-1, the same renaming as for the
  // clear entry. The entry's own fourcc stays encv.
  EXPECT_EQ(encv->get_original_fourcc(), make_fourcc("vc-1"));
  ASSERT_EQ(encv->sinfs_.size(), 1u);
  EXPECT_EQ(encv->avg_bitrate_, 3u);
  ASSERT_TRUE(as<video_sample_entry_t>(encv).dvc1_ != nullptr);
  EXPECT_EQ(as<video_sample_entry_t>(encv).dvc1_->seqhdr_ephdr_, config);
}

TEST(stsd_parse, inline_waveformatex)
{
  std::vector<uint8_t> const wfex =
    make_waveformatex(0x0162, 2, 48000, 16000, 4459, 16, {0x10, 0x00});
  auto owma = parse(make_box("owma", audio_fields(0, 2, 48000).bytes(wfex)
                                       .bytes(btrt(0, 1, 1))),
                    soun);
  // As with ovc1, the inline form gets the fourcc of the form with a box, here 'wma ' with its
  // trailing space.
  EXPECT_EQ(owma->fourcc_, make_fourcc("wma "));
  EXPECT_EQ(owma->codec_config_, wfex);
  // The bitrate comes from the WAVEFORMATEX, whose rate is in bytes per second: 16000 * 8 =
  // 128000. The btrt after it says 1, which must not win.
  EXPECT_EQ(owma->avg_bitrate_, 128000u);

  auto enca = parse(make_box("enca", audio_fields(0, 2, 48000).bytes(wfex)
                                       .bytes(sinf("owma", "piff"))),
                    soun);
  EXPECT_EQ(enca->get_original_fourcc(), make_fourcc("wma "));
  // The structure has to end by its own size fields, leaving the sinf after it to be read as a box
  // and not as part of the configuration.
  EXPECT_EQ(enca->codec_config_, wfex);
  ASSERT_EQ(enca->sinfs_.size(), 1u);

  // Without the inline form a 'wma ' entry needs its wfex box.
  expect_failure_containing([&] { parse(audio("wma ", {}), soun); }, TROV_415,
                            "Need exactly one wfex box");
}

// The bad entries at the end are, in order: version 1 with 8 of its 16 extra bytes, version 2 with
// an offset far past the end, version 2 with offset 4, which points into the box header, and
// version 2 cut off before its offset field is complete.
TEST(stsd_parse, sound_description_versions)
{
  // Version 1 adds 16 bytes; here they are shaped as a 'free' box so that
  // reading them as child boxes (stsd version 1) is visible.
  std::vector<uint8_t> const v1_extra = make_box("free", box_bytes_t().zeros(8));
  std::vector<uint8_t> const entry_box =
    make_box("xyzw", audio_fields(1, 2, 44100).bytes(v1_extra).bytes(btrt(0, 7, 5)));

  auto v0 = parse(entry_box, soun, 0);
  // In a version 0 stsd the 16 extra bytes are skipped, so btrt is the first child and nothing
  // lands in other_boxes_.
  EXPECT_EQ(v0->avg_bitrate_, 5u);
  EXPECT_TRUE(v0->other_boxes_.empty());
  auto v1 = parse(entry_box, soun, 1);
  EXPECT_EQ(v1->avg_bitrate_, 5u);
  // In a version 1 stsd the children start right after the 28 fixed bytes, although the entry says
  // version 1 too. The extra bytes are then read as a 'free' box and kept, 8 header and 8 payload
  // bytes.
  EXPECT_EQ(v1->other_boxes_, v1_extra);
  EXPECT_EQ(as<audio_sample_entry_t>(v1).samplerate_, 44100u);

  // Version 2: the child boxes at the 32-bit offset at 28 (from the box start).
  auto v2 = parse(make_box("xyzw", audio_fields(2, 2, 1).u32(72).zeros(32)
                                     .bytes(btrt(0, 9, 8)).get()),
                  soun);
  // The offset 72 is the sum of what precedes btrt: 8 header bytes, 28 fixed bytes, the 4-byte
  // offset itself and 32 zeros.
  EXPECT_EQ(v2->avg_bitrate_, 8u);

  // Offsets outside the entry are bad input.
  for(std::vector<uint8_t> const& bad :
      {make_box("xyzw", audio_fields(1, 2, 1).zeros(8)),
       make_box("xyzw", audio_fields(2, 2, 1).u32(0x7FFFFFF0).zeros(32)),
       make_box("xyzw", audio_fields(2, 2, 1).u32(4).zeros(32)),
       make_box("xyzw", audio_fields(2, 2, 1).u16(0))})
    expect_failure_containing([&] { parse(bad, soun); }, TROV_415,
                              "Sound description child boxes outside");
}

TEST(stsd_parse, esds_variants)
{
  // No DecoderSpecificInfo and AAC LC: a configuration is built.
  auto built = parse(audio("mp4a", esds(0x40, {}), 2, 44100), soun);
  // The esds gives object type 0x40 and no configuration, so rate and channel count can come just
  // from the entry. That is why this case uses 44100 and not the helper's default of 48000.
  auto const asc = get_audio_specific_config(built->codec_config_);
  EXPECT_EQ(asc.audio_object_type_, 2u);
  EXPECT_EQ(asc.sampling_frequency_, 44100u);
  EXPECT_EQ(asc.channel_configuration_, 2u);
  // The three values are the fixed ones that esds() writes, so they show that the bitrates and
  // buffer size are read from the DecoderConfigDescriptor.
  EXPECT_EQ(built->max_bitrate_, 128000u);
  EXPECT_EQ(built->avg_bitrate_, 96000u);
  EXPECT_EQ(built->buffer_size_db_, 6144u);

  // The DecoderSpecificInfo is taken as it is, and overrides btrt.
  auto dsi = parse(audio("mp4a", concat({btrt(1, 2, 3), esds(0x40, {0x11, 0x90})})), soun);
  // The two bytes 0x11 0x90 are 00010 0011 0010 000 in bits: object type 2, frequency index 3 for
  // 48000 Hz, and 2 channels, in line with the entry around them.
  EXPECT_EQ(dsi->codec_config_, (std::vector<uint8_t>{0x11, 0x90}));
  EXPECT_EQ(dsi->avg_bitrate_, 96000u);

  // An ES_Descriptor of length 3: no configuration, bitrates unchanged.
  auto bare = parse(audio("mp4a", concat({btrt(1, 2, 3),
                                          make_box("esds", box_bytes_t().full(0, 0).u8(3)
                                                             .u8(3).u16(1).u8(0))})),
                    soun);
  EXPECT_TRUE(bare->codec_config_.empty());
  // The average of 3 is the one from btrt: an esds without a DecoderConfigDescriptor has no
  // bitrates to put in its place.
  EXPECT_EQ(bare->avg_bitrate_, 3u);

  // QuickTime: the esds inside a wave box.
  auto wave = parse(audio("mp4a", make_box("wave", esds(0x40, {0x11, 0x90}))), soun);
  EXPECT_EQ(wave->codec_config_, (std::vector<uint8_t>{0x11, 0x90}));
  expect_failure_containing(
    [&] { parse(audio("mp4a", make_box("wave", concat({esds(0x40, {}), esds(0x40, {})}))), soun); },
    TROV_415, "has_esds == 1");

  // Damaged esds boxes: codes and texts of bad input.
  struct bad_t
  {
    // The whole box with its header, placed as the single child of an mp4a entry.
    std::vector<uint8_t> esds_;
    // Part of the expected message, which tells the rows apart, as all of them fail with the same
    // code.
    char const* text_;
  };
  // In order: a 6-byte payload where 9 are needed; tag 4 where 3 must come first; length 0x7F with
  // 3 bytes left; tag 6 where the DecoderConfigDescriptor belongs; such a descriptor with 2 of its
  // 13 fixed bytes; and a length whose first four bytes all have the continuation bit set.
  std::vector<bad_t> const bad = {
    {make_box("esds", box_bytes_t().full(0, 0).u8(3).u8(1)), "size >= 9"},
    {make_box("esds", box_bytes_t().full(0, 0).u8(4).u8(3).u16(1).u8(0)), "Missing ES_Descriptor"},
    {make_box("esds", box_bytes_t().full(0, 0).u8(3).u8(0x7F).u16(1).u8(0)), "Invalid esds box"},
    {make_box("esds", box_bytes_t().full(0, 0).u8(3).u8(5).u16(1).u8(0).u8(6).u8(0)),
     "Missing DecoderConfigDescriptor"},
    {make_box("esds", box_bytes_t().full(0, 0).u8(3).u8(7).u16(1).u8(0).u8(4).u8(2).u16(0x4015)),
     "Invalid DecoderConfigDescriptor"},
    {make_box("esds", box_bytes_t().full(0, 0).u8(3).u8(0x85).u8(0x85).u8(0x85).u8(0x85).u8(5)),
     "Invalid esds box"},
  };
  for(bad_t const& row : bad)
    expect_failure_containing([&] { parse(audio("mp4a", row.esds_), soun); }, TROV_415,
                              row.text_);
  expect_failure_containing([&] { parse(audio("mp4a", {}), soun); }, TROV_415,
                            "Need exactly one esds box");
}

TEST(stsd_parse, protection_records_in_file_order)
{
  // Both records name the same original format and differ in scheme, so the order of sinfs_ can be
  // checked. The original type xyzw is no known codec, hence the empty configuration, and the
  // unknown abcd box is kept with its header.
  auto entry = parse(audio("enca", concat({sinf("xyzw", "cenc"), sinf("xyzw", "cbcs"),
                                           make_box("abcd", box_bytes_t().u32(1))})),
                     soun);
  ASSERT_EQ(entry->sinfs_.size(), 2u);
  EXPECT_EQ(entry->sinfs_[0].schm_.scheme_type_, make_fourcc("cenc"));
  EXPECT_EQ(entry->sinfs_[1].schm_.scheme_type_, make_fourcc("cbcs"));
  EXPECT_EQ(entry->sinfs_[0].schm_.major_version_, 1u);
  EXPECT_EQ(entry->get_original_fourcc(), make_fourcc("xyzw"));
  EXPECT_EQ(entry->other_boxes_, make_box("abcd", box_bytes_t().u32(1)));
  EXPECT_TRUE(entry->codec_config_.empty());
}

TEST(stsd_parse, text_subtitle_and_metadata_entries)
{
  uint32_t const text = make_fourcc("text");
  auto wvtt = parse(make_box("wvtt", box_bytes_t().zeros(6).u16(1)
                                       .bytes(make_box("vttC", box_bytes_t().chars("WEBVTT\nX", 8)))),
                    text);
  EXPECT_EQ(as<wvtt_sample_entry_t>(wvtt).config_, "WEBVTT\nX");
  // A vttC box in an entry other than wvtt gives TROV_500, unlike the TROV_415 of damaged input.
  // The uri box in a metx entry below is treated the same way.
  expect_failure_containing(
    [&] {
      parse(make_box("stxt", box_bytes_t().zeros(6).u16(1).cstr("").cstr("text/plain")
                               .bytes(make_box("vttC", box_bytes_t().chars("WEBVTT", 6)))),
            text);
    },
    TROV_500, "plain_text_sample_entry.fourcc_ == FOURCC_wvtt");
  auto stxt = parse(make_box("stxt", box_bytes_t().zeros(6).u16(0).cstr("utf-8").cstr("text/plain")),
                    text);
  // The entry was written with data reference index 0, and it is read as 1, the first index that
  // exists.
  EXPECT_EQ(stxt->data_reference_index_, 1u);
  EXPECT_EQ(as<simple_text_sample_entry_t>(stxt).content_encoding_, "utf-8");
  EXPECT_EQ(as<simple_text_sample_entry_t>(stxt).mime_format_, "text/plain");

  auto tx3g = parse(make_box("tx3g", box_bytes_t().zeros(6).u16(2).u32(0x20000000)
                                       .u8(1).u8(0xFF).u32(0x000000FF)
                                       .u16(0).u16(1).u16(0xFFFE).u16(640)
                                       .u16(0).u16(0).u16(1).u8(1).u8(18).u32(0xFFFFFFFF)
                                       .bytes(make_box("ftab", box_bytes_t().u16(0)))),
                    text);
  // Justifications and box edges are signed: 0xFF reads as -1 and 0xFFFE as -2. The edges are
  // stored as top, left, bottom, right, and colours as red, green, blue, alpha, so 0x000000FF is
  // black with an alpha of 255 in element 3.
  auto const& t = as<text_sample_entry_t>(tx3g);
  EXPECT_EQ(tx3g->data_reference_index_, 2u);
  EXPECT_EQ(t.display_flags_, 0x20000000u);
  EXPECT_EQ(t.horizontal_justification_, 1);
  EXPECT_EQ(t.vertical_justification_, -1);
  EXPECT_EQ(t.background_color_rgba_[3], 0xFFu);
  EXPECT_EQ(t.box_left_, 1);
  EXPECT_EQ(t.box_bottom_, -2);
  EXPECT_EQ(t.box_right_, 640);
  EXPECT_EQ(t.font_id_, 1u);
  EXPECT_EQ(t.face_style_flags_, 1u);
  EXPECT_EQ(t.font_size_, 18u);
  EXPECT_EQ(t.text_color_rgba_[0], 0xFFu);

  uint32_t const subt = make_fourcc("subt");
  auto stpp = parse(make_box("stpp", box_bytes_t().zeros(6).u16(1)
                                       .cstr("http://www.w3.org/ns/ttml").cstr("").cstr("")
                                       .bytes(make_box("mime", box_bytes_t().full(0, 0)
                                                                 .cstr("application/ttml+xml;codecs=im1t")))),
                    subt);
  EXPECT_EQ(as<xml_subtitle_sample_entry_t>(stpp).content_type_,
            "application/ttml+xml;codecs=im1t");
  // The third string has characters but no terminating zero before the entry ends, which is an
  // error. A string that is absent altogether is accepted, as the metx case below shows.
  expect_failure_containing(
    [&] {
      parse(make_box("stpp", box_bytes_t().zeros(6).u16(1).cstr("ns").cstr("").chars("abc", 3)),
            subt);
    },
    TROV_415, "Invalid zero-terminated string");
  auto sbtt = parse(make_box("sbtt", box_bytes_t().zeros(6).u16(1).cstr("").cstr("text/x-x")), subt);
  EXPECT_EQ(as<text_subtitle_sample_entry_t>(sbtt).mime_format_, "text/x-x");

  uint32_t const meta = make_fourcc("meta");
  auto metx = parse(make_box("metx", box_bytes_t().zeros(6).u16(1).cstr("").cstr("urn:x")),
                    meta);
  EXPECT_EQ(as<xml_meta_data_sample_entry_t>(metx).namespace_, "urn:x");
  // The entry ends right after the namespace, so the schema location is missing and comes back
  // empty.
  EXPECT_TRUE(as<xml_meta_data_sample_entry_t>(metx).schema_location_.empty());
  auto urim = parse(make_box("urim", box_bytes_t().zeros(6).u16(1)
                                       .bytes(make_box("uri ", box_bytes_t().full(0, 0)
                                                                 .cstr("http://www.id3.org/")))),
                    meta);
  EXPECT_EQ(as<uri_meta_sample_entry_t>(urim).uri_, "http://www.id3.org/");
  expect_failure_containing(
    [&] {
      parse(make_box("metx", box_bytes_t().zeros(6).u16(1).cstr("").cstr("urn:x").cstr("")
                               .bytes(make_box("uri ", box_bytes_t().full(0, 0).cstr("u")))),
            meta);
    },
    TROV_500, "meta_data_sample_entry.fourcc_ == FOURCC_urim");

  // mett and fourccs nobody knows are kept whole as unknown entries.
  for(char const* type : {"mett", "qqqq"})
  {
    auto unknown = parse(make_box(type, box_bytes_t().zeros(6).u16(3).cstr("").cstr("text/x")), meta);
    EXPECT_EQ(unknown->fourcc_, fourcc_from_string(type));
    EXPECT_EQ(unknown->data_reference_index_, 3u);
    // Everything after the 8 bytes of the common part is kept uninterpreted, and the data
    // reference index is still read.
    EXPECT_EQ(as<unknown_sample_entry_t>(unknown).data_,
              box_bytes_t().cstr("").cstr("text/x").get());
  }
}

TEST(stsd_parse, damaged_entries)
{
  struct row_t
  {
    // Shown in the trace, as many rows share the same code.
    char const* name_;
    std::vector<uint8_t> box_;
    uint32_t handler_;
    trov_result code_;
    char const* text_;
  };
  std::vector<uint8_t> long_name = visual("avc1", {}, "");
  // The length byte lies after the 8 header bytes and 42 bytes of fields; 32 is one more than the
  // field can hold. The entry has no avcC either, so the expected message also shows that the name
  // is checked before the children.
  long_name[8 + 42] = 32;
  std::vector<uint8_t> const short_video = make_box("avc1", box_bytes_t().zeros(77));
  // The short rows miss the limit by one byte where they can: 7 of 8, 77 of 78, 27 of 28, and 37
  // of 38 for tx3g. The child of declared size 100 has 12 bytes and is the one row with
  // TROV_PREMATURE_END_OF_BOX. The inline wfex ends in the little-endian extra size 0xFF 0x00,
  // which is 255 bytes with none following.
  std::vector<row_t> const rows = {
    {"short entry", make_box("avc1", box_bytes_t().zeros(7)), vide, TROV_415,
     "Invalid SampleEntry box"},
    {"short visual", short_video, vide, TROV_415, "size >= 78"},
    {"compressor name too long", long_name, vide, TROV_415, "compressor_name_size <= 31"},
    {"no avcC", visual("avc1", {}), vide, TROV_415, "Need exactly one avcC box"},
    {"no av1C", visual("av01", {}), vide, TROV_415, "Need exactly one av1C box"},
    {"no vpcC", visual("vp09", {}), vide, TROV_415, "Need exactly one vpcC box"},
    {"no dvc1", visual("vc-1", {}), vide, TROV_415, "Need exactly one dvc1 box"},
    {"short ovc1", visual("ovc1", box_bytes_t().zeros(100)), vide, TROV_415, "Invalid ovc1 box"},
    {"zero pasp", visual("jpeg", make_box("pasp", box_bytes_t().u32(0).u32(1))), vide,
     TROV_415, "Invalid sample-aspect-ratio"},
    {"short pasp", visual("jpeg", make_box("pasp", box_bytes_t().u32(1))), vide, TROV_415,
     "Invalid pasp box"},
    {"short nclx", visual("jpeg", make_box("colr", box_bytes_t().fourcc("nclx").u16(1))), vide,
     TROV_415, "Invalid nclx colr box"},
    {"child past the entry", visual("jpeg", box_bytes_t().u32(100).fourcc("pasp").u32(1)), vide,
     TROV_PREMATURE_END_OF_BOX, "Missing"},
    {"short audio", make_box("mp4a", box_bytes_t().zeros(27)), soun, TROV_415, "size >= 28"},
    {"no dac3", audio("ac-3", {}), soun, TROV_415, "Need exactly one dac3 box"},
    {"no dec3", audio("ec-3", {}), soun, TROV_415, "Need exactly one dec3 box"},
    {"short btrt", audio("xyzw", make_box("btrt", box_bytes_t().u32(1))), soun, TROV_415,
     "Invalid btrt box"},
    {"short tx3g", make_box("tx3g", box_bytes_t().zeros(37)), make_fourcc("text"), TROV_415,
     "size >= 8 + 30"},
    {"oversize inline wfex", make_box("owma", audio_fields(0, 2, 1).zeros(16).u8(0xFF).u8(0)),
     soun, TROV_415, "Invalid wfex box"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name_);
    expect_failure_containing([&] { parse(row.box_, row.handler_); }, row.code_, row.text_);
  }
}

} // namespace
