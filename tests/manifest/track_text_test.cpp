// The log texts of tracks and sample entries, over ffmpeg-made media and a
// hand-built protected entry with an external data reference.

#include "manifest/track_text.h"

#include "core/mp4_read.h"
#include "mp4/mp4_records_protection.h"
#include "mp4/mp4_track_media.h"
#include "mp4/scheme_id.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using trov_test::codec_media_t;

// The track comes back by value, so a caller may edit its copy without touching the media file.
// The call to front() needs the file to hold at least one track.
trov::trak_t first_trak(std::string const& name)
{
  return trov_test::read_traks(trov_test::read_bytes(codec_media_t::get().path(name)))
    .front();
}

} // namespace

TEST(track_text, entries_of_real_media)
{
  if(!codec_media_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  // The text between the two pieces is left unchecked, because the bitrate of most rows is
  // whatever the encoder produced. The display ratio follows from size and sample ratio: 64x48 at
  // 4:3 gives 256:144, which is 16:9, while square samples give 4:3.
  struct
  {
    char const* file;
    char const* starts;
    char const* contains;
  } const cases[] = {
    { "avc1", "vide/avc1 dref=1 bitrate=", " size=64x48 sar=4:3 dar=16:9 codecs=avc1." },
    { "hvc1", "vide/hvc1 dref=1 bitrate=", " size=64x48 sar=1:1 dar=4:3 codecs=hvc1." },
    { "vp09", "vide/vp09 dref=1 bitrate=", " size=64x48 sar=1:1 dar=4:3 codecs=vp09." },
    { "aac", "soun/mp4a dref=1 bitrate=",
      " tag=255 samplerate=48000 channels=2 sample_size=16 packet_size=" },
        // 448 kbit/s AC-3 frames of 1536 samples at 48 kHz hold 1792 bytes.
    { "ac3", "soun/ac-3 dref=1 bitrate=448000/448000",
      " samplerate=48000 channels=6 sample_size=16 packet_size=1792" },
  };
  for(auto const& c : cases)
  {
    trov::trak_t const trak = first_trak(c.file);
    std::string const text = trov::get_sample_entry_description(
      *trak.mdia_.minf_.stbl_.stsd_.sample_entries_.front(), trak);
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    EXPECT_EQ(text.find("nal_unit_length"), std::string::npos) << text;
    EXPECT_EQ(text.find("crop="), std::string::npos) << text;
  }
}

TEST(track_text, track_lines_with_kinds_and_a_protected_external_entry)
{
  if(!codec_media_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  trov::trak_t trak = first_trak("avc1");
  trak.tkhd_.track_id_ = 7;
  trak.mdia_.set_language("eng");
  trak.udta_.kinds_.insert(trov::scheme_id_value_pair_t("urn:mpeg:dash:role:2011", "main"));
  // This is a reference into the track, so the entry pushed below becomes part of what is
  // described.
  auto& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  // The clone keeps the second entry apart from the first, which must still print dref=1 and no
  // scheme.
  std::shared_ptr<trov::sample_entry_t> second(entries.front()->clone());
  // The insertion yields the index that the entry stores. The new reference becomes number 2, and
  // of its URL only the last path component is expected in the text.
  second->data_reference_index_ = trak.mdia_.minf_.dref_.insert(
    trov::dref_entry_t(trov::url_t(std::string("http://media/dir/video.mp4"))));
  second->sinfs_.push_back(trov::sinf_t());
  second->sinfs_.back().schm_ = trov::schm_t(trov::make_fourcc("cbcs"), 1, 0);
  entries.push_back(std::move(second));

  std::string const text = trov::get_track_description(trak);
  std::string const timescale = std::to_string(trak.mdia_.mdhd_.timescale_);
  std::string const first_line = "id=7 timescale=" + timescale + " lang=en\n";
  ASSERT_EQ(text.rfind(first_line, 0), 0u) << text;
  std::string const rest = text.substr(first_line.size());
  // Kinds come between the track line and the sample entries. No file name follows dref=1, unlike
  // the external reference of the second entry.
  EXPECT_EQ(rest.rfind("scheme_id=urn:mpeg:dash:role:2011 value=main\nvide/avc1 dref=1 ", 0), 0u)
    << text;
  EXPECT_NE(rest.find("\nvide/avc1 dref=2 (video.mp4) bitrate="), std::string::npos) << text;
  // The expected ending is 12 characters long, 8 for " scheme=" and 4 for the code, so the count
  // must change with the string.
  EXPECT_EQ(text.substr(text.size() - 12), " scheme=cbcs") << text;
  EXPECT_NE(text.back(), '\n');
}
