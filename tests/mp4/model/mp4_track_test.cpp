// The track and movie models: built from ffmpeg-made files and compared
// with ffprobe, built from hand-made boxes for the rules ffmpeg never
// exercises, and their defaults.

#include "mp4/model/mp4_track.h"

#include "mp4/model/mp4_movie.h"
#include "mp4/mp4_track_media.h"
#include "core/mp4_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

using namespace trov;
using namespace trov_test;
using trov_test::expect_failure_containing;

namespace {

TEST(track_model, ffmpeg_tracks_match_ffprobe)
{
  media_set_t const& media = media_set_t::get();
  // Without the tools there are no files to read and no reference values, so the test is skipped
  // instead of failing.
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe are not installed");
  for(char const* name : {"plain", "fast", "offset"})
  {
    SCOPED_TRACE(name);
    std::string const path = media.path(name);
    std::vector<trak_t> const traks = read_traks(read_bytes(path));
    std::vector<ptree> const streams = ffprobe_streams(ffprobe(path));
    // Must stop the test on a mismatch, because the loop pairs track i with stream i and would
    // otherwise index past the shorter list.
    ASSERT_EQ(traks.size(), streams.size());
    for(std::size_t i = 0; i != traks.size(); ++i)
    {
      trak_t const& trak = traks[i];
      ptree const& stream = streams[i];
      // These are values the model sets while reading, not what the file says; header_rules shows
      // the same with flags 0 and duration 5000 in the box.
      EXPECT_EQ(trak.tkhd_.flags_, 7u);
      EXPECT_EQ(trak.tkhd_.duration_, 0u);
      // ffprobe prints the id in hexadecimal, such as 0x1; base 16 accepts that prefix.
      EXPECT_EQ(trak.tkhd_.track_id_,
                std::stoul(stream.get<std::string>("id"), nullptr, 16));
      std::string const time_base = stream.get<std::string>("time_base");
      EXPECT_EQ("1/" + std::to_string(trak.mdia_.mdhd_.timescale_), time_base);
      // ffprobe leaves out the audio priming that the edit list skips,
      // except when the track starts late.
      uint64_t const duration_ts = stream.get<uint64_t>("duration_ts");
      // For example, if the edit list skips 1024 ticks of priming, the header duration may be 1024
      // larger than the one ffprobe reports.
      uint64_t const duration = trak.mdia_.mdhd_.duration_;
      EXPECT_TRUE(duration == duration_ts ||
                  duration == duration_ts + trak.edts_.get_media_time())
        << duration << " " << duration_ts;
      EXPECT_EQ(trak.mdia_.mdhd_.creation_time_, 0u);
      // ffprobe has no language tag for an undetermined language, so the default is und, the code
      // the model uses.
      EXPECT_EQ(trak.mdia_.mdhd_.language_,
                stream.get<std::string>("tags.language", "und"));

      // One self-contained data reference.
      ASSERT_EQ(trak.mdia_.minf_.dref_.table_.size(), 1u);
      // Flag 1 means that the media data is in the same file. The index into dref starts at 1,
      // like the sample description index.
      EXPECT_EQ(trak.mdia_.minf_.dref_[1].flags_, 1u);

      std::string const type = stream.get<std::string>("codec_type");
      if(type == "video")
      {
        EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, make_fourcc("vide"));
        EXPECT_TRUE(has_video_handler(trak));
        EXPECT_TRUE(is_video(trak));
        EXPECT_FALSE(is_image(trak));
        EXPECT_FALSE(is_audio(trak));
        // The handler name is replaced by a fixed one for the handler type, so the name in the
        // file does not show up here.
        EXPECT_EQ(trak.mdia_.hdlr_.name_, "KVX Video Handler");
        EXPECT_TRUE(trak.mdia_.minf_.vmhd_ != nullptr);
        // The track header holds the size in 16.16 fixed point, so the pixel count from ffprobe is
        // shifted by 16.
        EXPECT_EQ(trak.tkhd_.width_, stream.get<uint32_t>("width") << 16);
        EXPECT_EQ(trak.tkhd_.height_, stream.get<uint32_t>("height") << 16);
      }
      else
      {
        // Streams other than video must be audio; a data or subtitle stream in these files would
        // fail here.
        EXPECT_EQ(type, "audio");
        EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, make_fourcc("soun"));
        EXPECT_TRUE(is_audio(trak));
        EXPECT_FALSE(has_video_handler(trak));
        EXPECT_TRUE(trak.mdia_.minf_.smhd_ != nullptr);
        EXPECT_EQ(trak.tkhd_.volume_, 0x0100);
      }

      // A start time shows as a leading empty edit of that length (the
      // movie timescale of ffmpeg's files is 1000).
      double const start = stream.get<double>("start_time");
      // Has to stop the test when the list is empty, since both branches below read the first
      // edit.
      ASSERT_FALSE(trak.edts_.empty());
      if(start >= 1.0)
      {
        // A media time of -1 marks an empty edit, during which nothing is presented. A start of
        // 2.0 s would need a length of 2000, with one tick allowed for rounding.
        EXPECT_EQ(trak.edts_.edits_[0].media_time_, -1);
        EXPECT_NEAR(double(trak.edts_.edits_[0].segment_duration_), start * 1000, 1.0);
      }
      else
        EXPECT_GE(trak.edts_.edits_[0].media_time_, 0);
    }
  }
}

// Edit lists and data references against a second box parser.
TEST(track_model, edits_and_data_references_agree_with_mp4box)
{
  media_set_t const& media = media_set_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe are not installed");
  // MP4Box is checked apart from ffmpeg, because either may be missing, and its reason becomes the
  // skip message.
  std::string const reason = mp4box_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);
  for(char const* name : {"plain", "offset", "cenc", "3gp"})
  {
    SCOPED_TRACE(name);
    std::string const path = media.path(name);
    std::vector<trak_t> const traks = read_traks(read_bytes(path));
    ptree const tree = mp4box_tree(path);
    ptree const& boxes = tree.get_child("boxes");
    for(std::size_t i = 0; i != traks.size(); ++i)
    {
      edts_t const& edts = traks[i].edts_;
      // Asks for the elst number i in the whole tree and pairs it with track i. This works only
      // while each track before it has an edit list, so these files must keep that property.
      ptree const* elst = find_node(boxes, "elst", static_cast<int>(i));
      ASSERT_TRUE(elst != nullptr);
      // Children of a property tree cannot be reached by number, so they are copied into a vector
      // to walk both lists in step.
      std::vector<ptree> entries;
      for(auto const& e : elst->get_child("fields.entries"))
        entries.push_back(e.second);
      ASSERT_EQ(edts.edits_.size(), entries.size());
      for(std::size_t k = 0; k != entries.size(); ++k)
      {
        EXPECT_EQ(edts.edits_[k].segment_duration_, entries[k].get<uint64_t>("segment_duration"));
        // Read as a signed value, because an empty edit has media time -1.
        EXPECT_EQ(edts.edits_[k].media_time_, entries[k].get<int64_t>("media_time"));
        EXPECT_EQ(edts.edits_[k].media_rate_integer_, entries[k].get<int16_t>("media_rate_integer"));
      }
      // Box types have four characters, so the trailing space belongs to the name.
      ptree const* url = find_node(boxes, "url ", static_cast<int>(i));
      ASSERT_TRUE(url != nullptr);
      ASSERT_EQ(traks[i].mdia_.minf_.dref_.table_.size(), 1u);
      EXPECT_EQ(traks[i].mdia_.minf_.dref_[1].flags_, url->get<uint32_t>("fields.flags"));
    }
  }
}

TEST(track_model, ffmpeg_language_and_kind)
{
  media_set_t const& media = media_set_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe are not installed");
  std::vector<trak_t> const traks = read_traks(read_bytes(media.path("plain")));
  // The audio track is taken by position below, so a file with another number of tracks has to
  // stop the test here.
  ASSERT_EQ(traks.size(), 2u);
  trak_t const& audio = traks[1];
  EXPECT_EQ(audio.mdia_.mdhd_.language_, "fra");
  // With no extended language to take precedence, get_language returns the three-letter code of
  // the media header.
  EXPECT_EQ(audio.mdia_.get_language(), "fra");
  bool commentary = false;
  // Looks through all kinds, so neither the order nor additional kinds matter.
  for(scheme_id_value_pair_t const& kind : audio.udta_.kinds_)
    commentary = commentary || kind.value == "commentary";
  EXPECT_TRUE(commentary);
}

// ---------------------------------------------------------------------------
// Hand-made tracks

std::vector<uint8_t> tkhd(uint32_t flags, uint32_t duration)
{
  // Version 0 layout with 32-bit times. Creation time 11, modification time 12, track id 3, layer
  // 1 and alternate group 2 all differ, so a field read from the wrong offset is noticed. The
  // words from 0x00010000 to 0x40000000 form the identity matrix, followed by the size in 16.16
  // fixed point.
  return make_box("tkhd", box_bytes_t().full(0, flags).u32(11).u32(12).u32(3).u32(0)
                            .u32(duration).zeros(8).u16(1).u16(2).u16(0x0100).u16(0)
                            .u32(0x00010000).zeros(12).u32(0x00010000).zeros(12)
                            .u32(0x40000000).u32(320 << 16).u32(240 << 16));
}

std::vector<uint8_t> hdlr(char const* type, std::string const& name)
{
  // The zeros around the handler type are fields that ISO BMFF predefines or reserves; the name
  // ends with a zero byte.
  return make_box("hdlr", box_bytes_t().full(0, 0).u32(0).fourcc(type).zeros(12).cstr(name));
}

// Wraps the given pieces into a complete track. The extra boxes go between tkhd and mdia, and an
// empty media_header leaves that box out. The sample table holds nothing but stsd, so the model
// must cope without the other tables.
std::vector<uint8_t> trak_box(char const* handler, std::string const& name,
                              std::vector<uint8_t> const& media_header,
                              std::vector<uint8_t> const& entries,
                              std::vector<uint8_t> const& extra = {})
{
  // The language packs three letters into 5 bits each, counted from 1: e=5, n=14, g=7 gives 5*1024
  // + 14*32 + 7 = 0x15c7. The duration of all ones means unknown.
  std::vector<uint8_t> const mdhd =
    make_box("mdhd", box_bytes_t().full(0, 0).u32(5).u32(6).u32(90000)
                       .u32(0xFFFFFFFF).u16(0x15c7).u16(0)); // "eng"
  std::vector<uint8_t> const dinf = make_box(
    "dinf", make_box("dref", box_bytes_t().full(0, 0).u32(1)
                               .bytes(make_box("url ", box_bytes_t().full(0, 1)))));
  // The entry count stays 1 however many entry boxes are passed in. A test that passes more shows
  // that the model goes by the boxes it finds and not by this count.
  std::vector<uint8_t> const stbl = make_box(
    "stbl", make_box("stsd", box_bytes_t().full(0, 0).u32(1).bytes(entries)));
  std::vector<uint8_t> const minf = make_box("minf", concat({media_header, dinf, stbl}));
  return make_box("trak", concat({tkhd(0, 5000), extra,
                                  make_box("mdia", concat({mdhd, hdlr(handler, name), minf}))}));
}

// Callers pass a temporary buffer that is gone at the end of their statement, so the returned
// track must not depend on these bytes.
trak_t build(std::vector<uint8_t> const& bytes)
{
  return trak_t(trak_i(box_reader::box_t(bytes.data(), bytes.size())));
}

std::vector<uint8_t> entry(char const* type)
{
  // Six reserved bytes and data reference index 1 start each sample entry. The 20 zeros after them
  // cover the fixed fields of an audio entry.
  return make_box(type, box_bytes_t().zeros(6).u16(1).zeros(20));
}

TEST(track_model, header_rules)
{
  // The balance is written as 0x0100 on purpose: the model is expected to come out with 0.
  std::vector<uint8_t> const smhd = make_box("smhd", box_bytes_t().full(0, 0).u16(0x0100).u16(0));
  std::vector<uint8_t> const tref = make_box(
    "tref", concat({make_box("hint", box_bytes_t().u32(1)),
                    make_box("cdsc", box_bytes_t().u32(2).u32(3))}));
  // Version 1 uses 64-bit fields. UINT64_MAX has the same bits as -1, so the first edit reads as
  // an empty one of length 100, followed by media from 1024.
  std::vector<uint8_t> const edts = make_box(
    "edts", make_box("elst", box_bytes_t().full(1, 0).u32(2).u64(100).u64(UINT64_MAX)
                               .u16(1).u16(0).u64(200).u64(1024).u16(1).u16(0)));
  // The same kind is written twice, and the track must keep it once.
  std::vector<uint8_t> const udta = make_box(
    "udta", concat({make_box("cprt", box_bytes_t().full(0, 0).u16(0x15c7).cstr("(c) me")),
                    make_box("kind", box_bytes_t().full(0, 0).cstr("urn:k").cstr("main")),
                    make_box("kind", box_bytes_t().full(0, 0).cstr("urn:k").cstr("main"))}));
  trak_t const trak = build(trak_box("soun", "Anything", smhd, entry("xyzw"),
                                     concat({tref, edts, udta})));
  // The box carried flags 0, duration 5000 and creation time 11. None of them survive, while id,
  // layer, group, size and matrix are taken over.
  EXPECT_EQ(trak.tkhd_.flags_, 7u);
  EXPECT_EQ(trak.tkhd_.duration_, 0u);
  EXPECT_EQ(trak.tkhd_.creation_time_, 0u);
  EXPECT_EQ(trak.tkhd_.track_id_, 3u);
  EXPECT_EQ(trak.tkhd_.layer_, 1u);
  EXPECT_EQ(trak.tkhd_.alternate_group_, 2u);
  EXPECT_EQ(trak.tkhd_.width_, 320u << 16);
  EXPECT_EQ(trak.tkhd_.matrix_, identity_matrix);
  EXPECT_EQ(trak.mdia_.mdhd_.creation_time_, 0u);
  EXPECT_EQ(trak.mdia_.mdhd_.timescale_, 90000u);
  // The 32-bit all-ones duration has to be widened to the 64-bit one. Plain conversion would turn
  // unknown into a real length of 4294967295 ticks.
  EXPECT_EQ(trak.mdia_.mdhd_.duration_, UINT64_MAX);
  EXPECT_EQ(trak.mdia_.mdhd_.language_, "eng");
  // The name in the box was "Anything"; for a plain sound track it has no effect.
  EXPECT_EQ(trak.mdia_.hdlr_.name_, "KVX Sound Handler");
  ASSERT_TRUE(trak.mdia_.minf_.smhd_ != nullptr);
  EXPECT_EQ(trak.mdia_.minf_.smhd_->balance_, 0);
  EXPECT_TRUE(trak.mdia_.minf_.vmhd_ == nullptr);

  ASSERT_EQ(trak.trefs_.size(), 2u);
  EXPECT_EQ(trak.trefs_[1].reference_type_, make_fourcc("cdsc"));
  // One reference type can list several tracks, and their order is kept.
  EXPECT_EQ(trak.trefs_[1].track_ids_, (std::vector<uint32_t>{2, 3}));
  ASSERT_EQ(trak.edts_.edits_.size(), 2u);
  EXPECT_EQ(trak.edts_.edits_[0].media_time_, -1);
  EXPECT_EQ(trak.edts_.edits_[1].segment_duration_, 200u);
  EXPECT_EQ(trak.edts_.edits_[1].media_time_, 1024);
  ASSERT_EQ(trak.udta_.cprts_.size(), 1u);
  EXPECT_EQ(trak.udta_.cprts_[0].language_, "eng");
  EXPECT_EQ(trak.udta_.cprts_[0].notice_, "(c) me");
  EXPECT_EQ(trak.udta_.kinds_.size(), 1u);
}

TEST(track_model, c35x_tracks_become_metadata)
{
  // One case: handler type, handler name and entry code as written, then whether the track is
  // converted. The namespace is checked only for converted rows.
  struct row_t
  {
    char const* handler_;
    char const* name_;
    char const* entry_;
    bool converted_;
    char const* name_space_;
  };
  // The name must match exactly. A different case or one trailing space leaves the text track as
  // it is, while the priv row converts with an empty name.
  std::vector<row_t> const rows = {
    {"text", "c35x Handler", "dfxp", true,
     "http://www.cablelabs.com/namespaces/metadata/xsd/conditioning/2"},
    {"text", "C35X Handler", "dfxp", false, ""},
    {"text", "c35x Handler ", "dfxp", false, ""},
    {"priv", "", "mp4s", true,
     "http://www.cablelabs.com/namespaces/metadata/xsd/signaling/1.0"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name_);
    // No media header box is passed, so the conversion cannot depend on one.
    trak_t const trak = build(trak_box(row.handler_, row.name_, {}, entry(row.entry_)));
    sample_entry_t const& e = trak.get_sample_entry(1);
    // A track that is not converted must keep both its entry code and its handler type.
    if(!row.converted_)
    {
      EXPECT_EQ(e.fourcc_, fourcc_from_string(row.entry_));
      EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, fourcc_from_string(row.handler_));
      continue;
    }
    EXPECT_EQ(trak.mdia_.hdlr_.handler_type_, make_fourcc("meta"));
    // Checks the class as well as the code, because the reference cast throws if the entry was
    // only relabelled.
    auto const& metx = dynamic_cast<xml_meta_data_sample_entry_t const&>(e);
    EXPECT_EQ(metx.fourcc_, make_fourcc("metx"));
    EXPECT_EQ(metx.namespace_, row.name_space_);
    EXPECT_EQ(metx.data_reference_index_, 1u);
  }
}

TEST(track_model, sample_description_lookups_and_copies)
{
  // Each jpeg entry has 8 common bytes and 70 for the fixed video fields. The skip box between
  // them must neither become an entry nor use up an index, so the second jpeg is number 2.
  trak_t trak = build(trak_box("vide", "", make_box("vmhd", box_bytes_t().full(0, 1).zeros(8)),
                               concat({make_box("jpeg", box_bytes_t().zeros(6).u16(1).zeros(70)),
                                       make_box("skip", {}),
                                       make_box("jpeg", box_bytes_t().zeros(6).u16(1).zeros(70))})));
  stsd_t& stsd = trak.mdia_.minf_.stbl_.stsd_;
  ASSERT_EQ(stsd.sample_entries_.size(), 2u);
  EXPECT_TRUE(trak.is_self_contained(2));
  // The subscript of stsd_t reports bad indexes with TROV_415, whereas the get_sample_entry
  // function reports them with TROV_500.
  expect_failure_containing([&] { stsd[0]; }, TROV_415, "sample_description_index != 0");
  expect_failure_containing([&] { stsd[3]; }, TROV_415, "Invalid sample_description_index");

  // Copying a track clones its sample entries, so changing an entry of the copy leaves the source
  // alone. The video media header stays shared, so a change to it through one track shows in the
  // other.
  trak_t const copy = trak;
  EXPECT_NE(copy.mdia_.minf_.stbl_.stsd_.sample_entries_[0].get(),
            stsd.sample_entries_[0].get());
  EXPECT_EQ(copy.mdia_.minf_.stbl_.stsd_[1].compare(stsd[1]), 0);
  EXPECT_EQ(copy.mdia_.minf_.vmhd_.get(), trak.mdia_.minf_.vmhd_.get());
}

TEST(track_model, defaults)
{
  // The first argument becomes both the creation and the modification time.
  trak_t const sound(42, make_fourcc("soun"));
  EXPECT_EQ(sound.tkhd_.volume_, 0x0100);
  EXPECT_EQ(sound.tkhd_.creation_time_, 42u);
  EXPECT_EQ(sound.mdia_.mdhd_.modification_time_, 42u);
  EXPECT_EQ(sound.mdia_.mdhd_.timescale_, 10000000u);
  EXPECT_EQ(sound.mdia_.mdhd_.language_, "und");
  EXPECT_TRUE(sound.mdia_.minf_.smhd_ != nullptr);
  EXPECT_EQ(sound.mdia_.minf_.dref_.table_.size(), 1u);
  // A new track counts all its samples as sync samples until told otherwise.
  EXPECT_EQ(sound.mdia_.minf_.stbl_.stss_.all_sync_, true);
  EXPECT_EQ(sound.mdia_.minf_.stbl_.stco_.type_, make_fourcc("stco"));

  // The flags say which one of the four media header boxes the constructor has to create for the
  // handler type.
  struct row_t
  {
    char const* handler_;
    bool vmhd_, smhd_, sthd_, hmhd_;
  };
  // The meta row makes sure that a handler without a header of its own gets none, rather than
  // falling back to one of the four.
  for(row_t const& row : std::vector<row_t>{{"vide", true, false, false, false},
                                            {"soun", false, true, false, false},
                                            {"subt", false, false, true, false},
                                            {"hint", false, false, false, true},
                                            {"meta", false, false, false, false}})
  {
    trak_t const trak(0, fourcc_from_string(row.handler_));
    minf_t const& minf = trak.mdia_.minf_;
    EXPECT_EQ(minf.vmhd_ != nullptr, row.vmhd_) << row.handler_;
    EXPECT_EQ(minf.smhd_ != nullptr, row.smhd_) << row.handler_;
    EXPECT_EQ(minf.sthd_ != nullptr, row.sthd_) << row.handler_;
    EXPECT_EQ(minf.hmhd_ != nullptr, row.hmhd_) << row.handler_;
    // Only sound gets a volume; the other handlers must have 0.
    EXPECT_EQ(trak.tkhd_.volume_, row.smhd_ ? 0x0100 : 0) << row.handler_;
  }

  moov_t moov(7);
  EXPECT_EQ(moov.mvhd_.creation_time_, 7u);
  EXPECT_EQ(moov.mvhd_.timescale_, 1u);
  // Rate and volume are both 1.0, in 16.16 and 8.8 fixed point.
  EXPECT_EQ(moov.mvhd_.rate_, 0x00010000u);
  EXPECT_EQ(moov.mvhd_.volume_, 0x0100u);
  EXPECT_EQ(moov.mvhd_.next_track_id_, 1u);
  EXPECT_EQ(moov.ainf_.profile_version_, 0x20313130u);
  // All ones stands for a fragment duration that is not known yet; 0 would look like a real value.
  EXPECT_EQ(moov.mvex_.fragment_duration_, UINT64_MAX);
  EXPECT_EQ(trex_t(4).default_sample_description_index_, 1u);
  EXPECT_TRUE(trep_t(4).cslg_ == nullptr);

  moov.traks_.emplace_back(0, make_fourcc("vide"));
  // The id differs from the position, so finding track 2 at element 0 proves a search by id. Equal
  // addresses show that find returns the stored track itself.
  moov.traks_.back().tkhd_.track_id_ = 2;
  EXPECT_EQ(&moov.find(2), &moov.traks_[0]);
  expect_failure_containing([&] { moov.find(3); }, TROV_500, "trak not found");
}

// ffmpeg's encrypted file protects both tracks; its plain ones are clear
// (their kinds are checked against ffprobe above).
TEST(track_kinds, ffmpeg_encrypted_tracks_are_protected)
{
  media_set_t const& media = media_set_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe are not installed");
  // Both files go through the same check, so a predicate that gives a constant answer fails on one
  // of them.
  for(char const* name : {"plain", "cenc"})
  {
    std::vector<trak_t> const traks = read_traks(read_bytes(media.path(name)));
    ASSERT_EQ(traks.size(), 2u) << name;
    for(trak_t const& trak : traks)
      EXPECT_EQ(is_protected(trak), std::string(name) == "cenc") << name;
  }
}

// Every predicate by handler type and first sample entry: a still image is
// a 'vide' track but no video, and protection keeps the original code.
TEST(track_kinds, by_handler_and_sample_entry)
{
  // The first three fields describe the track to build. The rest are the expected answers, in the
  // order in which the checks below use them.
  struct row_t
  {
    char const* handler;
    char const* code; // nullptr: no sample entry
    bool protect;
    bool audio, video_handler, video, image, data, meta, subtitle, text, caption;
  };
  // Text is the widest group: it holds for wvtt and stpp, which are subtitles, and for csei, which
  // is a caption but no subtitle. The hint row must be refused by all predicates.
  row_t const rows[] = {
    {"soun", "mp4a", false, true, false, false, false, false, false, false, false, false},
    {"vide", "avc1", false, false, true, true, false, false, false, false, false, false},
    {"vide", "avc1", true, false, true, true, false, false, false, false, false, false},
    {"vide", nullptr, false, false, true, true, false, false, false, false, false, false},
    {"vide", "jpeg", false, false, true, false, true, false, false, false, false, false},
    {"vide", "png ", false, false, true, false, true, false, false, false, false, false},
    {"vide", "jpeg", true, false, true, false, true, false, false, false, false, false},
    {"data", "amf0", false, false, false, false, false, true, false, false, false, false},
    {"meta", "urim", false, false, false, false, false, false, true, false, false, false},
    {"text", "wvtt", false, false, false, false, false, false, false, true, true, false},
    {"subt", "stpp", true, false, false, false, false, false, false, true, true, false},
    {"sbtl", "csei", false, false, false, false, false, false, false, false, true, true},
    {"hint", "rtmp", false, false, false, false, false, false, false, false, false, false},
  };
  for(row_t const& row : rows)
  {
    uint32_t const handler = fourcc_from_string(row.handler);
    trak_t trak(0, handler);
    // Without an entry the table stays empty. A vide track then still counts as video, and its
    // first code is 0.
    if(row.code != nullptr)
    {
      auto entry = create_sample_entry(handler, fourcc_from_string(row.code));
      // Protection is added to the finished entry, as scheme cenc. The answers about the kind of
      // track must stay the same as for the clear entry.
      if(row.protect)
        entry->add_sinf(handler, schm_t(make_fourcc("cenc"), 1, 0), {});
      trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
    }
    // A null code is shown as a dash, since appending a null pointer to a string is undefined.
    SCOPED_TRACE(std::string(row.handler) + " " + (row.code ? row.code : "-") +
                 (row.protect ? " protected" : ""));
    EXPECT_EQ(is_audio(trak), row.audio);
    EXPECT_EQ(has_video_handler(trak), row.video_handler);
    EXPECT_EQ(is_video(trak), row.video);
    EXPECT_EQ(is_image(trak), row.image);
    EXPECT_EQ(is_data(trak), row.data);
    EXPECT_EQ(is_meta(trak), row.meta);
    EXPECT_EQ(is_subtitle(trak), row.subtitle);
    EXPECT_EQ(is_text(trak), row.text);
    EXPECT_EQ(is_caption_track(trak), row.caption);
    EXPECT_EQ(is_protected(trak), row.protect);
    // For the protected rows this expects the code from before protection, not one that marks the
    // entry as encrypted.
    EXPECT_EQ(get_first_fourcc(trak),
              row.code ? fourcc_from_string(row.code) : 0u);
  }
}

TEST(track_model, ac3_sets_the_constant_sample_size)
{
  codec_media_t const& media = codec_media_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg/ffprobe are not installed");
  // 6 channels at ffmpeg's default AC-3 rate of 448 kbit/s: 1792 bytes a frame.
  trak_t const trak = read_traks(read_bytes(media.path("ac3"))).at(0);
  // A non-zero sample size in stsz applies to all samples, so no table of sizes is needed. An AC-3
  // frame holds 1536 audio samples, which at 48 kHz last 32 ms: 448000 * 0.032 / 8 = 1792.
  EXPECT_EQ(trak.mdia_.minf_.stbl_.stsz_.sample_size_, 1792u);
}

} // namespace
