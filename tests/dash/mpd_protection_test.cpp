// Protection and event signalling in the MPD: the keys of a server
// manifest protect the clear audio and video, each protected AdaptationSet
// announces Common Encryption with its default KID and then the DRM
// systems of the key (PSSH boxes read back as boxes), tracks protected in
// the input keep their own KID; metadata tracks become InbandEventStreams
// and timed metadata the EventStreams of a Period.
#include "dash/mpd_protection.h"

#include "dash/mpd_adaptation_set_finish.h"
#include "dash/mpd_event_signaling.h"
#include "dash/mpd_test_util.h"
#include "drm/cpix_drm.h"
#include "drm/cpix_ism.h"
#include "drm/cpix_provider.h"
#include "hls/hls_test_media.h"
#include "core/mp4_util.h"
#include "metadata/event_streams.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/model/sinf_schi.h"
#include "drm/drm_manifest_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

// The same KID in three spellings, to be changed together: this value is compared with the model,
// the base64 goes into the manifest, and the UUID text is looked for in the written MPD.
uint128_t const kid_a(0x1011121314151617ull, 0x1819202122232425ull);
char const kid_a_base64[] = "EBESExQVFhcYGSAhIiMkJQ==";
char const kid_a_uuid[] = "10111213-1415-1617-1819-202122232425";
// Kept as text because it is both written into the manifest and searched for in the finished MPD,
// where it must not appear.
char const cek_x_hex[] = "00112233445566FF8899AABBCCDDEEFF";
// No manifest or document in these tests holds this KID, so it stands for a key the server knows
// nothing about.
uint128_t const kid_b(0xa0a1a2a3a4a5a6a7ull, 0xa8a9aaabacadaeafull);

// The PlayReady key of the manifest ("iss" group); MPEG-DASH adds the
// Marlin and Widevine companions.
ism_t playready_manifest()
{
  ism_t ism = manifest(trov_test::group("iss", meta("key_id", kid_a_base64) +
                                      meta("content_key", cek_x_hex)));
  // The first test hands this setting on to add_content_protection; the others pass a literal
  // instead.
  ism.mpd_inline_drm = true;
  return ism;
}

// Takes a whole box, header included, and reads the first one found. It does not check for empty
// input, so callers pass only data known to hold a box.
pssh_t read_pssh_box(std::vector<uint8_t> const& bytes)
{
  box_reader reader(bytes.data(), bytes.size());
  return pssh_t(pssh_i(*reader.begin()));
}

TEST(mpd_protection, manifest_keys_protect_audio_and_video_and_name_their_systems)
{
  REQUIRE_TRACKS();
  ism_t ism = playready_manifest();
  hls_context_t context;
  test_source_t source(context.context, ism, playout_format_mpd);
  source.tracks_ = {record(tracks().video, "video"), record(tracks().audio, "audio"),
                    record(trak_t(0, make_fourcc("text")), "text")};

  // This changes the tracks inside `source`, giving the chosen ones a sinf, and returns the
  // document with their keys. Both are needed below, so it must run before add_content_protection.
  optional<cpix::cpix_t> const document = protect_mpd_tracks(context.context, ism, source);
  ASSERT_TRUE(document);
  ASSERT_TRUE(get_opt_sinf(source.tracks_[0].trak_));
  ASSERT_TRUE(get_opt_sinf(source.tracks_[1].trak_));
  // Subtitles stay readable.
  EXPECT_FALSE(get_opt_sinf(source.tracks_[2].trak_));

  mpd::mpd_t mpd(url_t(""));
  // The namespace is declared by hand as the MPD is built without the usual steps; the cenc:
  // attribute and elements written later need the prefix.
  mpd.attributes_.emplace_back("xmlns:cenc", mpd::cenc_namespace);
  mpd.periods_.emplace_back();
  mpd::adaptation_set_t& set = mpd.periods_.back().adaptation_sets_.emplace_back();
  set.id_ = "1";
  // The track says whether it is protected and with which KID; the document then supplies the DRM
  // systems for that KID.
  add_content_protection(set, source.tracks_[0].trak_, *document, ism.mpd_inline_drm);

  auto const& protections = set.common_.content_protections_;
  struct expected_t
  {
    std::string scheme;
    std::string comment;
    uint128_t system_id;
  };
  // Common Encryption first, then the systems in document order.
  std::vector<expected_t> const expected = {
    {"urn:mpeg:dash:mp4protection:2011", "Common Encryption", uint128_t()},
    {"urn:uuid:" + uint128_to_uuid(cpix::marlin_system_id),
     get_drm_system_name(cpix::marlin_system_id), cpix::marlin_system_id},
    {"urn:uuid:9A04F079-9840-4286-AB92-E65BE0885F95",
     get_drm_system_name(playready_system_id), playready_system_id},
    {"urn:uuid:EDEF8BA9-79D6-4ACE-A3C8-27DCD51D21ED",
     get_drm_system_name(widevine_system_id), widevine_system_id}};
  // An assertion that stops the test, since the loop below indexes both lists by the same counter.
  ASSERT_EQ(protections.size(), expected.size());
  for(std::size_t i = 0; i != expected.size(); ++i)
  {
    SCOPED_TRACE(expected[i].scheme);
    EXPECT_EQ(protections[i].scheme_id_uri_, expected[i].scheme);
    EXPECT_EQ(protections[i].comment_, expected[i].comment);
    if(i == 0)
      continue;
    // Only the Common Encryption entry carries the KID; on a DRM system it stays zero, which means
    // unset.
    EXPECT_EQ(protections[i].default_kid_, uint128_t());
    // A system may come without a PSSH, so an empty one is passed over here. The two checks after
    // the loop insist on PlayReady's and Widevine's, so this cannot hide a missing one.
    if(protections[i].data_.pssh_.empty())
      continue;
    pssh_t const pssh = read_pssh_box(protections[i].data_.pssh_);
    EXPECT_EQ(pssh.system_id_, expected[i].system_id);
  }
  EXPECT_EQ(protections[0].value_, "cenc");
  EXPECT_EQ(protections[0].default_kid_, kid_a);
  EXPECT_FALSE(protections[2].data_.pssh_.empty());
  EXPECT_FALSE(protections[3].data_.pssh_.empty());

  // The written descriptors: the KID as UUID text on Common Encryption only,
  // each PSSH as a base64 box that reads back with its system id.
  update_adaptation_attributes(set);
  std::string const text = render_mpd(mpd);
  EXPECT_NE(text.find(std::string("cenc:default_KID=\"") + kid_a_uuid + "\""),
            std::string::npos) << text;
  // The first and the last match are the same, so the attribute appears exactly once; the check
  // before this one has ruled out that both are simply not found.
  EXPECT_EQ(text.find("cenc:default_KID"), text.rfind("cenc:default_KID")) << text;
  EXPECT_NE(text.find("<!-- Common Encryption -->"), std::string::npos) << text;
  // Each cenc:pssh element holds a whole box in base64.
  std::string const open = "<cenc:pssh>";
  std::vector<uint128_t> systems;
  for(std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1))
  {
    // The payload runs from the end of the opening tag to the next '<', a character that base64
    // does not use.
    std::size_t const from = at + open.size();
    std::vector<uint8_t> box;
    base64_decode_to_vector(text.substr(from, text.find('<', from) - from), box);
    systems.push_back(read_pssh_box(box).system_id_);
  }
  // Marlin is absent from this list: its descriptor is written, but without a cenc:pssh element.
  EXPECT_EQ(systems, (std::vector<uint128_t>{playready_system_id, widevine_system_id}))
    << text;
  temp_dir_t dir;
  write_checked_mpd(dir, mpd);
  // No content key in the document.
  EXPECT_EQ(text.find(cek_x_hex), std::string::npos);
}

TEST(mpd_protection, tracks_protected_in_the_input_keep_their_key)
{
  REQUIRE_TRACKS();
  ism_t const ism = playready_manifest();
  // The document is made straight from the manifest, without protecting any track, so that each
  // case can bring a track that is already protected.
  optional<cpix::cpix_t> const document =
    cpix::create_encrypt_cpix(ism, playout_format_mpd, true);
  ASSERT_TRUE(document);
  struct case_t
  {
    char const* name;
    uint32_t scheme;
    uint128_t kid;
    std::string value;
    // Counts Common Encryption plus the systems found for the KID: 1 + 3 for kid_a, whose key has
    // Marlin, PlayReady and Widevine, and 1 + 0 for kid_b.
    std::size_t descriptors;
  };
  // A KID the document does not know names no DRM system; PIFF is
  // announced as Common Encryption.
  std::vector<case_t> const cases = {
    {"cbcs", make_fourcc("cbcs"), kid_b, "cbcs", 1},
    {"piff", make_fourcc("piff"), kid_b, "cenc", 1},
    {"cens", make_fourcc("cens"), kid_a, "cens", 4}};
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A copy for each case, as xfrm_cpix alters the track; the shared one must stay clear for the
    // last check of this test.
    trak_t trak = tracks().audio;
    // The key's value does not matter here, as the checks look only at the KID, the scheme and the
    // number of descriptors.
    cpix::content_key_t const key(c.kid, uint128_t(1, 2));
    xfrm_cpix(key, trak, c.scheme);
    mpd::adaptation_set_t set;
    add_content_protection(set, trak, *document, false);
    auto const& protections = set.common_.content_protections_;
    ASSERT_EQ(protections.size(), c.descriptors);
    EXPECT_EQ(protections[0].value_, c.value);
    EXPECT_EQ(protections[0].default_kid_, c.kid);
  }
  // A clear track announces nothing.
  mpd::adaptation_set_t clear;
  // The document has keys and inline signalling is on, yet the result is empty: what counts is the
  // track's own protection.
  add_content_protection(clear, tracks().audio, *document, true);
  EXPECT_TRUE(clear.common_.content_protections_.empty());
}

TEST(mpd_protection, clearkey_signalling_from_the_document)
{
  REQUIRE_TRACKS();
  cpix::cpix_t document;
  document.content_keys_.emplace_back(kid_a, uint128_t(3, 4));
  // The system is tied to its key by the KID alone, so this must equal the KID of the content key
  // above.
  cpix::drm_system_t clearkey(clearkey_system_id, kid_a);
  mpd::content_protection_data_t data;
  data.xml_ = "<clearkey:Laurl xmlns:clearkey=\"http://dashif.org/guidelines/clearKey\" "
              "Lic_type=\"EME-1.0\">https://keys.example/ck</clearkey:Laurl>";
  // The system gets XML but no PSSH, so its descriptor has to come from this data.
  clearkey.content_protection_data_ = data;
  document.drm_systems_.push_back(clearkey);
  // A system with nothing to signal to MPEG-DASH players adds nothing.
  document.drm_systems_.emplace_back(cpix::fairplay_system_id, kid_a);

  trak_t trak = tracks().video;
  // Protecting the track with the document's own key makes the KIDs match; with another KID the
  // ClearKey system would not be found.
  xfrm_cpix(document.content_keys_[0], trak, make_fourcc("cenc"));
  mpd::mpd_t mpd(url_t(""));
  mpd.attributes_.emplace_back("xmlns:cenc", mpd::cenc_namespace);
  mpd.periods_.emplace_back();
  mpd::adaptation_set_t& set = mpd.periods_.back().adaptation_sets_.emplace_back();
  add_content_protection(set, trak, document, false);
  auto const& protections = set.common_.content_protections_;
  // Common Encryption and ClearKey; the FairPlay entry shares the KID but adds no descriptor.
  ASSERT_EQ(protections.size(), 2u);
  EXPECT_EQ(protections[1].scheme_id_uri_, "urn:uuid:1077EFEC-C0B2-4D02-ACE3-3C1E52E2FB4B");
  EXPECT_EQ(protections[1].comment_, get_drm_system_name(clearkey_system_id));
  EXPECT_EQ(protections[1].data_.xml_, data.xml_);
  temp_dir_t dir;
  write_checked_mpd(dir, mpd);
  std::string const text = render_mpd(mpd);
  EXPECT_NE(text.find("https://keys.example/ck"), std::string::npos) << text;
  // The upper half of the content key is 3, which is this text as 16 hex digits. Finding it would
  // mean that the key had leaked into the MPD.
  EXPECT_EQ(text.find("0000000000000003"), std::string::npos) << text;
}

// A metadata track whose samples are event messages, with `kinds`.
smil_switch_t urim_track(std::vector<scheme_id_value_pair_t> const& kinds)
{
  trak_t trak(0, fourcc::meta);
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<uri_meta_sample_entry_t>(make_fourcc("urim")));
  // The pairs of scheme and value in the track's `kinds_` are what add_inband_event_stream turns
  // into event streams.
  trak.udta_.kinds_.insert(kinds.begin(), kinds.end());
  return record(trak, "meta");
}

TEST(mpd_event_signaling, metadata_tracks_announce_inband_event_streams)
{
  inband_event_streams_t streams;
  add_inband_event_stream(streams, urim_track({{"urn:scte:scte35:2013:bin", "1"},
                                               {"urn:example:events", "x"}}));
  // Another codec of metadata announces nothing.
  trak_t other(0, fourcc::meta);
  other.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<uri_meta_sample_entry_t>(make_fourcc("mett")));
  other.udta_.kinds_.insert({"urn:example:other", "y"});
  add_inband_event_stream(streams, record(other, "meta2"));
  // The SCTE 35 scheme goes in as 2013:bin and comes out as 2014:xml+bin with its value kept,
  // while the other scheme passes unchanged. Nothing of the "mett" track shows up, though it was
  // added to the same `streams`.
  EXPECT_EQ(streams, (inband_event_streams_t{{"urn:scte:scte35:2014:xml+bin", "1"},
                                             {"urn:example:events", "x"}}));
  // A track that is not metadata is refused with an error, unlike metadata of another codec, which
  // is passed over in silence.
  expect_failure_containing(
    [&] { add_inband_event_stream(streams, record(trak_t(0, fourcc::vide), "v")); },
    TROV_415, "trak.mdia_.hdlr_.handler_type_ == FOURCC_meta");

  mpd::mpd_t mpd(url_t(""));
  mpd.periods_.resize(2);
  for(mpd::period_t& period : mpd.periods_)
  {
    mpd::adaptation_set_t& set = period.adaptation_sets_.emplace_back();
    set.representations_.resize(2);
    // One Representation already has one of the streams and the other has none, so the test sees
    // both that a stream is not doubled and that a missing one is filled in.
    set.representations_[0].common_.inband_event_streams_.insert(
      {"urn:example:events", "x"});
  }
  add_inband_event_streams(mpd, streams);
  for(mpd::period_t& period : mpd.periods_)
  {
    mpd::adaptation_set_t& set = period.adaptation_sets_.front();
    for(mpd::representation_t const& r : set.representations_)
      EXPECT_EQ(r.common_.inband_event_streams_, streams);
    // Every Representation has them: the set says them once.
    update_adaptation_attributes(set);
    EXPECT_EQ(set.common_.inband_event_streams_, streams);
    EXPECT_TRUE(set.representations_[0].common_.inband_event_streams_.empty());
  }
  // An empty set is the caller's error, so callers must check for it before they call.
  expect_failure_containing([&] { add_inband_event_streams(mpd, {}); }, TROV_500,
                            "!inband_event_streams.empty()");
}

// The value is always "1", so events made here differ in stream only by their scheme. The data is
// copied byte by byte and need not be text.
emsg_t event(char const* scheme, uint32_t timescale, uint64_t time, uint64_t duration,
             uint32_t id, std::string const& data)
{
  emsg_t e;
  e.scheme_id_uri = scheme;
  e.value = "1";
  e.timescale_ = timescale;
  e.presentation_time_ = time;
  e.event_duration_ = duration;
  e.id_ = id;
  e.message_data_.assign(data.begin(), data.end());
  return e;
}

TEST(mpd_event_signaling, period_events_within_the_window)
{
  // Video from 10 s to 20 s at 90 kHz, audio from 9.5 s to 19.5 s: the window
  // is [9.5 s, 20 s] in the audio's timescale.
  std::vector<fragment_timeline_t> const timelines = {
    make_timeline_run(90000, 900000, 180000, 5), make_timeline_run(48000, 456000, 96000, 5),
    fragment_timeline_t()};
  event_window_t const window = get_event_window(timelines);
  EXPECT_EQ(window.timescale_, 48000u);
  // The start is the audio's 9.5 s x 48000 = 456000. The end is the video's (900000 + 5 x 180000)
  // / 90000 = 20 s, which is 960000 in the audio's timescale. The empty timeline adds nothing.
  EXPECT_EQ(window.span_, std::make_pair(uint64_t(456000), uint64_t(960000)));
  EXPECT_TRUE(get_event_window({fragment_timeline_t()}).empty_);

  ism_t ism(url_t("http://origin/movie.ism"));
  hls_context_t context;
  test_source_t source(context.context, ism, playout_format_mpd);
  char const id3[] = "https://aomedia.org/emsg/ID3";
  char const scte35[] = "urn:scte:scte35:2013:bin";
  // The events run from 5 s to 6 s, from 9 s to 10 s, from 15 s to 16 s (1350000 / 90000), and at
  // 20 s and 21 s without duration. The second starts before the window but reaches into it; the
  // fourth lies on its end, which still counts.
  source.events_ = {event(id3, 1000, 5000, 1000, 1, "early"),
                    event(id3, 1000, 9000, 1000, 2, "ends inside"),
                    event(scte35, 90000, 1350000, 90000, 3, "\xfc\x30"),
                    event(id3, 1000, 20000, 0, 4, "at the end"),
                    event(id3, 1000, 21000, 0, 5, "late")};
  // With timed metadata off nothing is returned, even though three of the events lie in the
  // window.
  EXPECT_TRUE(get_period_events(source, ism, window).empty());
  ism.timed_metadata = true;
  std::vector<emsg_t> kept = get_period_events(source, ism, window);
  std::vector<uint32_t> ids;
  for(emsg_t const& e : kept)
    ids.push_back(e.id_);
  EXPECT_EQ(ids, (std::vector<uint32_t>{2, 3, 4}));

  // As the module does at start-up.
  mpd::register_event_stream_writer(&write_event_stream);
  mpd::mpd_t mpd(url_t(""));
  mpd::period_t& period = mpd.periods_.emplace_back();
  // 19/2 is the window's start of 9.5 s, given as a fraction to stay exact. The call empties
  // `kept`, so the ids are gathered before it.
  add_period_event_streams(period, kept, frac64_t(19, 2));
  EXPECT_TRUE(kept.empty());
  ASSERT_EQ(period.event_streams_.size(), 2u);
  // One stream per scheme: events 2 and 4 share the one at 1000 ticks a second, with an offset of
  // 9500, and event 3 has the one at 90000, with 855000.
  for(mpd::event_stream_t const& stream : period.event_streams_)
  {
    SCOPED_TRACE(stream.scheme_id_uri_);
    // 9.5 s in each stream's own timescale.
    EXPECT_EQ(stream.presentation_time_offset_, stream.timescale_ * 19ull / 2);
  }
  temp_dir_t dir;
  write_checked_mpd(dir, mpd);
}

} // namespace
