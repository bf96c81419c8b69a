// Smooth fragments answered through their writer's front from media
// that ffmpeg makes: every fragment that the client-manifest timelines
// promise, read back with the box views; the FragmentInfo and KeyFrames
// nouns; the answers of bad requests and missing fragments; pass-through of
// a stored ffmpeg ismv file against its own bytes; and the Link values and
// per-fragment IVs on their own.
#include "smooth_hds/output_ismv.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_read.h"
#include "core/mp4_uri.h"
#include "drm/fragment_iv.h"
#include "input/client_manifest_create.h"
#include "input/vod2live_loop.h"
#include "io/output_buckets.h"
#include "io/output_buckets_file.h"
#include "manifest/client_manifest.h"
#include "manifest/ism.h"
#include "manifest/load_server_manifest.h"
#include "manifest/smil_switch.h"
#include "mp4/fragment_timeline.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_index.h"
#include "smooth_hds/ismv_request.h"

#include "io/reference_etag.h"
#include "manifest/front_request.h"
#include "mp4/mp4_test_media.h"
#include "drm/piff_test_reader.h"
#include "smooth_hds/smooth_fragment_view.h"
#include "support/request_context.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace trov;
using trov_test::request_context_t;
using trov_test::fragment_view_t;
using trov_test::read_fragment;

constexpr uint64_t smooth_timescale = 10000000;

void write_text(std::string const& path, std::string const& text)
{
  std::ofstream out(path);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

struct answer_t
{
  int status = 0;
  trov_result result = TROV_OK;
  std::string text;
  std::string link;
  std::string content_type;
  std::string etag;
  std::vector<uint8_t> body;
};

answer_t fetch(std::string const& manifest, std::string const& name,
               bool pass_through = false)
{
  request_context_t request;
  request.set_request(manifest, "file=" + name);
  request.context.iss_pass_through_ = pass_through ? 1 : 0;
  answer_t answer;
  answer.status = trov_test::answer_with(request, ismv_front, output_ismv);
  answer.result = request.context.result_;
  answer.text = request.result_text();
  answer.link = request.context.buckets_->link_;
  answer.content_type = request.context.buckets_->content_type_;
  answer.etag = request.context.buckets_->etag_;
  answer.body = request.body();
  return answer;
}

// One requestable fragment of the manifest's timelines.
struct promised_t
{
  std::string track;
  uint32_t bitrate = 0;
  bool video = false;
  uint64_t time = 0;
  uint64_t duration = 0;
  // The time of the next fragment of the track; 0 for the last.
  uint64_t next = 0;
};

std::vector<promised_t> promised_fragments(std::string const& manifest)
{
  request_context_t request;
  request.set_request(manifest, "");
  ism_t ism(create_url_from_string(manifest));
  load_server_manifest_from_url(request.context, ism);
  std::unique_ptr<create_client_manifest> const builder =
    create_client_manifest_for(request.context, ism, playout_format_iss);
  std::vector<promised_t> result;
  for(smil_switch_t const& track : builder->get_tracks())
  {
    fragment_timelines_t timelines = builder->get_fragment_timelines(track);
    timelines.rescale(smooth_timescale);
    std::size_t const first = result.size();
    for(fragment_timeline_t const& timeline : timelines.timelines_)
    {
      for_each_fragment(timeline, [&](uint64_t t, uint64_t d) {
        promised_t p;
        p.track = get_track_name(track);
        p.bitrate = get_bitrate(track);
        p.video = track.trak_.mdia_.hdlr_.is_video();
        p.time = t;
        p.duration = d;
        result.push_back(p);
      });
    }
    for(std::size_t i = first; i + 1 < result.size(); ++i)
      result[i].next = result[i + 1].time;
  }
  return result;
}

std::string fragment_name(promised_t const& p, char const* noun = "Fragments")
{
  return "QualityLevels(" + std::to_string(p.bitrate) + ")/" + noun + "(" + p.track + "=" +
         std::to_string(p.time) + ")";
}

class output_ismv : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if(!trov_test::have_program("ffmpeg"))
      return;
    dir_ = std::make_unique<trov_test::temp_dir_t>();
    // Two-second groups of pictures with B-frames, AAC audio; 7 s, so the
    // last fragment is shorter than the others.
    trov_test::run_command(
      "ffmpeg -nostdin -hide_banner -loglevel error -y "
      "-f lavfi -i testsrc2=size=192x108:rate=25 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 7 "
      "-c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 -bf 2 "
      "-c:a aac -b:a 64k '" + dir_->file("movie.mp4") + "'");
    trov_test::run_command(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + dir_->file("movie.mp4") +
      "' -map 0:v:0 -c copy -f ismv '" + dir_->file("stored.ismv") + "'");
    // The same video branded for parameter sets in band.
    trov_test::run_command(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + dir_->file("movie.mp4") +
      "' -map 0:v:0 -c copy -brand zave '" + dir_->file("zave.mp4") + "'");
    std::string const tracks =
      "<video src=\"movie.mp4\"/><audio src=\"movie.mp4\"/>";
    write_text(dir_->file("movie.ism"),
               "<smil><head/><body><switch>" + tracks + "</switch></body></smil>");
    write_text(dir_->file("keyed.ism"),
               "<smil><head><paramGroup id=\"iss\">"
               "<meta name=\"key_id\" content=\"" + trov_test::cenc::kid_hex + "\"/>"
               "<meta name=\"content_key\" content=\"" + trov_test::cenc::key_hex + "\"/>"
               "</paramGroup></head><body><switch>" + tracks + "</switch></body></smil>");
    // The same key ID with another content key.
    write_text(dir_->file("rekeyed.ism"),
               "<smil><head><paramGroup id=\"iss\">"
               "<meta name=\"key_id\" content=\"" + trov_test::cenc::kid_hex + "\"/>"
               "<meta name=\"content_key\" content=\"ffeeddccbbaa99887766554433221100\"/>"
               "</paramGroup></head><body><switch>" + tracks + "</switch></body></smil>");
    write_text(dir_->file("closed.ism"),
               "<smil><head><meta name=\"iss_playout\" content=\"false\"/></head>"
               "<body><switch>" + tracks + "</switch></body></smil>");
    write_text(dir_->file("loop.isml"),
               "<smil><head><meta name=\"vod2live\" content=\"true\"/></head>"
               "<body><switch>" + tracks + "</switch></body></smil>");
    write_text(dir_->file("zave.ism"),
               "<smil><head/><body><switch><video src=\"zave.mp4\"/>"
               "</switch></body></smil>");
    write_text(dir_->file("stored.ism"),
               "<smil><head/><body><switch><video src=\"stored.ismv\"/>"
               "</switch></body></smil>");
  }

  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override
  {
    if(!dir_)
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is needed for the media");
  }

  static std::string path(char const* name) { return dir_->file(name); }

  static std::unique_ptr<trov_test::temp_dir_t> dir_;
};

std::unique_ptr<trov_test::temp_dir_t> output_ismv::dir_;

TEST_F(output_ismv, every_promised_fragment_has_the_promised_boxes)
{
  std::vector<promised_t> const fragments = promised_fragments(path("movie.ism"));
  ASSERT_GE(fragments.size(), 8u);
  uint32_t video_fragments = 0;
  for(promised_t const& p : fragments)
  {
    SCOPED_TRACE(fragment_name(p));
    answer_t const answer = fetch(path("movie.ism"), fragment_name(p));
    ASSERT_EQ(answer.status, 200) << answer.text;
    EXPECT_EQ(answer.content_type, p.video ? "video/mp4" : "audio/mp4");
    fragment_view_t const f = read_fragment(answer.body);
    EXPECT_EQ(f.top_level, (std::vector<std::string>{ "moof", "mdat" }));
    EXPECT_EQ(f.trafs, 1u);
    EXPECT_EQ(f.track_id, 1u);
    EXPECT_EQ(f.tfhd_flags & tfhd_default_base_is_moof, 0u);
    // On demand the player's own request time is the fragment's time.
    EXPECT_FALSE(f.has_tfxd);
    EXPECT_FALSE(f.has_tfrf);
    EXPECT_FALSE(f.has_tfdt);
    EXPECT_EQ(f.duration, p.duration);
    EXPECT_FALSE(f.samples.empty());
    EXPECT_EQ(f.mdat_size, 8 + f.sample_bytes);
    if(p.video)
    {
      ++video_fragments;
      EXPECT_EQ(f.sequence_number, video_fragments);
      // Every video fragment opens with its key frame.
      EXPECT_EQ(f.first_sample_flags & 0x10000, 0u);
      EXPECT_EQ(p.time, (video_fragments - 1) * 2 * smooth_timescale);
    }
    std::string const next_link =
      p.next == 0 ? std::string()
                  : "<Fragments(" + p.track + "=" + std::to_string(p.next) + ")>; rel=\"next\"";
    EXPECT_EQ(answer.link, next_link);
  }
  EXPECT_EQ(video_fragments, 4u);
}

// With a PlayReady key in the manifest every fragment is protected: each
// sample decrypts with the content key to the clear fragment's sample, and
// the key itself is in no fragment.
TEST_F(output_ismv, fragments_of_a_keyed_manifest_decrypt_to_the_clear_ones)
{
  std::vector<uint8_t> const cek = trov_test::bytes_of_hex(trov_test::cenc::key_hex);
  std::vector<promised_t> const fragments = promised_fragments(path("movie.ism"));
  ASSERT_FALSE(fragments.empty());
  for(promised_t const& p : fragments)
  {
    SCOPED_TRACE(fragment_name(p));
    answer_t const keyed = fetch(path("keyed.ism"), fragment_name(p));
    ASSERT_EQ(keyed.status, 200) << keyed.text;
    answer_t const clear = fetch(path("movie.ism"), fragment_name(p));
    ASSERT_EQ(clear.status, 200) << clear.text;
    std::vector<uint8_t> const& keyed_bytes = keyed.body;
    auto const decrypted = trov_test::piff::decrypted_samples(keyed_bytes);
    ASSERT_EQ(decrypted.size(), 1u);
    fragment_view_t const f = read_fragment(clear.body);
    std::vector<std::vector<uint8_t>> want;
    std::size_t at = clear.body.size() - f.sample_bytes;
    for(auto const& sample : f.samples)
    {
      want.emplace_back(clear.body.begin() + long(at), clear.body.begin() + long(at + sample.size_));
      at += sample.size_;
    }
    EXPECT_EQ(decrypted.begin()->second, want);
    EXPECT_NE(keyed.body, clear.body);
    EXPECT_EQ(std::search(keyed_bytes.begin(), keyed_bytes.end(), cek.begin(), cek.end()),
              keyed_bytes.end());
  }
}

// The media bytes of an encrypted fragment come from transforms over the
// source. Under another content key with the same key ID the boxes in
// front stay the same, the bytes behind them do not: the tag must follow
// them, as the digest of the whole answer.
TEST_F(output_ismv, the_tag_of_an_encrypted_fragment_follows_its_key)
{
  for(promised_t const& p : promised_fragments(path("movie.ism")))
  {
    SCOPED_TRACE(fragment_name(p));
    answer_t const keyed = fetch(path("keyed.ism"), fragment_name(p));
    answer_t const rekeyed = fetch(path("rekeyed.ism"), fragment_name(p));
    ASSERT_EQ(keyed.status, 200) << keyed.text;
    ASSERT_EQ(rekeyed.status, 200) << rekeyed.text;
    ASSERT_NE(keyed.body, rekeyed.body);
    EXPECT_EQ(keyed.etag, trov_test::io::reference_etag(keyed.body));
    EXPECT_EQ(rekeyed.etag, trov_test::io::reference_etag(rekeyed.body));
    EXPECT_NE(keyed.etag, rekeyed.etag);
  }
}

TEST_F(output_ismv, fragment_info_and_key_frames)
{
  std::vector<promised_t> const fragments = promised_fragments(path("movie.ism"));
  ASSERT_FALSE(fragments.empty());
  for(promised_t const& p : fragments)
  {
    if(!p.video)
      continue;
    SCOPED_TRACE(fragment_name(p));
    answer_t const whole = fetch(path("movie.ism"), fragment_name(p));
    ASSERT_EQ(whole.status, 200) << whole.text;
    fragment_view_t const full = read_fragment(whole.body);

    answer_t const info = fetch(path("movie.ism"), fragment_name(p, "FragmentInfo"));
    ASSERT_EQ(info.status, 200) << info.text;
    // The same moof, then an mdat header that announces no payload.
    ASSERT_EQ(info.body.size(), full.moof_size + 8);
    EXPECT_TRUE(std::equal(info.body.begin(), info.body.end() - 8, whole.body.begin()));
    std::vector<uint8_t> const empty_mdat = { 0, 0, 0, 8, 'm', 'd', 'a', 't' };
    EXPECT_TRUE(std::equal(empty_mdat.begin(), empty_mdat.end(), info.body.end() - 8));

    // One key frame per group of pictures: one sample, lasting the whole
    // fragment, with the bytes of the fragment's first sample.
    answer_t const keys = fetch(path("movie.ism"), fragment_name(p, "keyframes"));
    ASSERT_EQ(keys.status, 200) << keys.text;
    fragment_view_t const key = read_fragment(keys.body);
    ASSERT_EQ(key.samples.size(), 1u);
    EXPECT_EQ(key.samples[0].size_, full.samples[0].size_);
    EXPECT_EQ(key.duration, p.duration);
    std::size_t const data = full.moof_size + 8;
    std::size_t const key_data = key.moof_size + 8;
    ASSERT_EQ(keys.body.size(), key_data + key.samples[0].size_);
    EXPECT_TRUE(std::equal(keys.body.begin() + key_data, keys.body.end(),
                           whole.body.begin() + data));
    EXPECT_EQ(keys.link, whole.link.empty() ? std::string() :
                           "<KeyFrames" + whole.link.substr(whole.link.find('(')));
  }
}

// Video branded for parameter sets in band is served with them in front of
// each fragment's key frame (x264 puts no delimiter first); every other
// byte is the plain fragment's.
TEST_F(output_ismv, a_zave_input_has_its_parameter_sets_in_band)
{
  std::vector<promised_t> const plain = promised_fragments(path("movie.ism"));
  std::vector<promised_t> const zave = promised_fragments(path("zave.ism"));
  std::size_t checked = 0;
  for(promised_t const& p : plain)
  {
    if(!p.video)
      continue;
    SCOPED_TRACE(fragment_name(p));
    ASSERT_LT(checked, zave.size());
    answer_t const clear = fetch(path("movie.ism"), fragment_name(p));
    answer_t const in_band = fetch(path("zave.ism"), fragment_name(zave[checked++]));
    ASSERT_EQ(clear.status, 200) << clear.text;
    ASSERT_EQ(in_band.status, 200) << in_band.text;
    fragment_view_t const c = read_fragment(clear.body);
    fragment_view_t const b = read_fragment(in_band.body);
    ASSERT_EQ(b.samples.size(), c.samples.size());
    ASSERT_GT(b.samples[0].size_, c.samples[0].size_);
    for(std::size_t i = 1; i != c.samples.size(); ++i)
      EXPECT_EQ(b.samples[i].size_, c.samples[i].size_) << "sample " << i;

    // The parameter sets: an SPS and then a PPS, each behind its length.
    std::size_t const added = b.samples[0].size_ - c.samples[0].size_;
    auto const ps = in_band.body.begin() + static_cast<std::ptrdiff_t>(b.moof_size + 8);
    std::vector<int> types;
    for(std::size_t at = 0; at + 4 < added; at += 4 + read_32(&ps[static_cast<std::ptrdiff_t>(at)]))
      types.push_back(ps[static_cast<std::ptrdiff_t>(at + 4)] & 0x1f);
    EXPECT_EQ(types, (std::vector<int>{7, 8}));
    EXPECT_TRUE(std::equal(ps + static_cast<std::ptrdiff_t>(added), in_band.body.end(),
                           clear.body.begin() + static_cast<std::ptrdiff_t>(c.moof_size + 8),
                           clear.body.end()));
  }
  EXPECT_EQ(checked, 4u);
}

TEST_F(output_ismv, bad_requests_and_missing_fragments)
{
  std::vector<promised_t> const fragments = promised_fragments(path("movie.ism"));
  ASSERT_FALSE(fragments.empty());
  std::string const video_bitrate = std::to_string(fragments.front().bitrate);
  std::string const quality = "QualityLevels(" + video_bitrate + ")/";
  struct row_t
  {
    char const* manifest;
    std::string name;
    int status;
    trov_result result;
    std::string text;
  };
  row_t const rows[] = {
    // Between two key frames: the backend's missing fragment, in its
    // Smooth form, as the result rather than a failure.
    { "movie.ism", quality + "Fragments(video=10000000)", 404, TROV_ISS_FRAGMENT_NOT_FOUND,
      "Fragment t=10000000 not available" },
    { "movie.ism", quality + "Fragments(video=900000000)", 404, TROV_ISS_FRAGMENT_NOT_FOUND,
      "" },
    { "movie.ism", "QualityLevels(1)/Fragments(video=0)", 400, TROV_400, "Invalid track_spec" },
    { "movie.ism", quality + "Fragments(subtitles=0)", 400, TROV_400, "Invalid track_spec" },
    { "movie.ism", quality + "Chunks(video=0)", 400, TROV_PARSE_ERROR,
      "Invalid fragments noun: Chunks" },
    { "movie.ism", quality + "Fragments(video)", 400, TROV_PARSE_ERROR, "Invalid track name" },
    { "closed.ism", quality + "Fragments(video=0)", 403, TROV_ISS_FORBIDDEN, "" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    answer_t const answer = fetch(path(row.manifest), row.name);
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(answer.result, row.result);
    if(!row.text.empty())
    {
      EXPECT_EQ(answer.text, row.text);
    }
    EXPECT_TRUE(answer.body.empty());
    EXPECT_STREQ(answer.link.c_str(), "");
  }
}

TEST_F(output_ismv, a_live_loop_announces_the_following_fragment)
{
  std::vector<promised_t> const fragments = promised_fragments(path("movie.ism"));
  ASSERT_FALSE(fragments.empty());
  promised_t const& first = fragments.front();
  ASSERT_TRUE(first.video);
  // One pass of the loop: the presentation's longest track, a little over
  // the 7 s of video; in the video's own ticks.
  request_context_t request;
  request.set_request(path("loop.isml"), "");
  ism_t ism(create_url_from_string(path("loop.isml")));
  load_server_manifest_from_url(request.context, ism);
  ASSERT_FALSE(ism.tracks_.empty());
  uint32_t timescale = 0;
  for(smil_switch_t const& track : ism.tracks_)
    if(track.trak_.mdia_.hdlr_.is_video())
      timescale = track.trak_.mdia_.mdhd_.timescale_;
  ASSERT_NE(timescale, 0u);
  uint64_t const loop =
    get_vod2live_loop(request.context, ism, playout_format_iss, ism.tracks_.front().src)
      .in_timescale(timescale);
  EXPECT_GE(loop, 7u * timescale);
  auto const out = [&](uint64_t ticks) { return rescale_time(ticks, smooth_timescale, timescale); };
  struct row_t
  {
    uint64_t time;
    uint64_t duration;
    uint64_t next;
    uint64_t next_duration;
  };
  row_t const rows[] = {
    { 0, 2 * smooth_timescale, 2 * smooth_timescale, 2 * smooth_timescale },
    // A later pass: times go on from the passes before it.
    { out(3 * loop + 2 * timescale), 2 * smooth_timescale, out(3 * loop + 4 * timescale),
      2 * smooth_timescale },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.time);
    promised_t p = first;
    p.time = row.time;
    answer_t const answer = fetch(path("loop.isml"), fragment_name(p));
    ASSERT_EQ(answer.status, 200) << answer.text;
    fragment_view_t const f = read_fragment(answer.body);
    // A live player reads the time from the fragment itself.
    ASSERT_TRUE(f.has_tfxd);
    EXPECT_EQ(f.tfxd_time, row.time);
    EXPECT_EQ(f.tfxd_duration, row.duration);
    EXPECT_EQ(f.duration, row.duration);
    EXPECT_EQ(f.tfhd_flags & tfhd_default_base_is_moof, 0u);
    ASSERT_TRUE(f.has_tfrf);
    ASSERT_EQ(f.tfrf.size(), 1u);
    EXPECT_EQ(f.tfrf[0].time_, row.next);
    EXPECT_EQ(f.tfrf[0].duration_, row.next_duration);
    EXPECT_EQ(answer.link, "<Fragments(video=" + std::to_string(row.next) + ")>; rel=\"next\"");
  }
}

TEST_F(output_ismv, a_live_loop_chain_of_look_aheads_never_breaks)
{
  // What a live player does: start from a fragment of a pass near today's
  // wall clock and then ask only for what each fragment announces, over
  // several passes of the 7 s loop. 48 kHz audio has no whole number of
  // 100 ns units per pass, so any rounding of the loop shows as a missing
  // fragment.
  request_context_t manifest_request;
  manifest_request.set_request(path("movie.ism"), "");
  ism_t ism(create_url_from_string(path("movie.ism")));
  load_server_manifest_from_url(manifest_request.context, ism);
  std::unique_ptr<create_client_manifest> const builder =
    create_client_manifest_for(manifest_request.context, ism, playout_format_iss);
  for(smil_switch_t const& track : builder->get_tracks())
  {
    SCOPED_TRACE(get_track_name(track));
    fragment_timelines_t const timelines = builder->get_fragment_timelines(track);
    ASSERT_FALSE(timelines.timelines_.empty());
    uint32_t const timescale = track.trak_.mdia_.mdhd_.timescale_;
    // One pass of the presentation, the same for every track.
    uint64_t const loop =
      get_vod2live_loop(manifest_request.context, ism, playout_format_iss, track.src)
        .in_timescale(timescale);
    uint64_t const pass = 1797446657 * uint64_t(timescale) / loop;
    uint64_t time = rescale_time(pass * loop, smooth_timescale, timescale);
    promised_t p;
    p.track = get_track_name(track);
    p.bitrate = get_bitrate(track);
    for(int step = 0; step != 12; ++step)
    {
      SCOPED_TRACE(time);
      p.time = time;
      answer_t const answer = fetch(path("loop.isml"), fragment_name(p));
      ASSERT_EQ(answer.status, 200) << answer.text;
      fragment_view_t const f = read_fragment(answer.body);
      ASSERT_TRUE(f.has_tfxd);
      EXPECT_EQ(f.tfxd_time, time);
      ASSERT_TRUE(f.has_tfrf);
      ASSERT_FALSE(f.tfrf.empty());
      EXPECT_EQ(f.tfrf[0].time_, f.tfxd_time + f.tfxd_duration);
      // A browser player keeps these times as doubles and may ask for an
      // even neighbour of an odd start: the same fragment answers.
      for(uint64_t const near : { time - 1, time + 1 })
      {
        p.time = near;
        answer_t const again = fetch(path("loop.isml"), fragment_name(p));
        ASSERT_EQ(again.status, 200) << near << ": " << again.text;
        EXPECT_EQ(read_fragment(again.body).tfxd_time, time);
      }
      time = f.tfrf[0].time_;
    }
  }
}

// The fragments of the stored file as its random-access index lists them:
// (time, offset) of each, and the stored bytes of moof and mdat.
struct stored_fragment_t
{
  uint64_t time = 0;
  std::vector<uint8_t> bytes;
};

std::vector<stored_fragment_t> stored_fragments(std::string const& file)
{
  std::vector<uint8_t> const bytes = trov_test::read_bytes(file);
  box_reader const top(bytes.data(), bytes.size());
  std::vector<stored_fragment_t> result;
  box_reader::const_iterator const mfra_at = top.find(make_fourcc("mfra"));
  if(mfra_at == top.end())
    return result;
  mfra_i const mfra(*mfra_at);
  tfra_i const tfra(*mfra.tfra_);
  for(auto it = tfra.begin(); it != tfra.end(); ++it)
  {
    tfra_t::entry_t const entry = *it;
    box_reader const from(bytes.data() + entry.moof_offset_, bytes.size() - entry.moof_offset_);
    auto moof = from.begin();
    auto mdat = moof;
    ++mdat;
    stored_fragment_t f;
    f.time = entry.time_;
    uint64_t const end = entry.moof_offset_ + (*moof).size() + (*mdat).size();
    f.bytes.assign(bytes.begin() + entry.moof_offset_, bytes.begin() + end);
    result.push_back(f);
  }
  return result;
}

TEST_F(output_ismv, pass_through_answers_the_stored_bytes)
{
  std::vector<stored_fragment_t> const stored = stored_fragments(path("stored.ismv"));
  ASSERT_EQ(stored.size(), 4u);
  for(std::size_t i = 0; i != stored.size(); ++i)
  {
    stored_fragment_t const& f = stored[i];
    SCOPED_TRACE(f.time);
    answer_t const answer = fetch(path("stored.ism"),
                                  "QualityLevels(0)/Fragments(video=" +
                                    std::to_string(f.time) + ")",
                                  true);
    ASSERT_EQ(answer.status, 200) << answer.text;
    EXPECT_EQ(answer.body, f.bytes);
    if(i + 1 == stored.size())
      continue;
    // Between this fragment and the next one.
    uint64_t const between = f.time + 1;
    answer_t const missing = fetch(path("stored.ism"),
                                   "QualityLevels(0)/Fragments(video=" +
                                     std::to_string(between) + ")",
                                   true);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.text, "Fragment " + std::to_string(between) + " not available");
    EXPECT_TRUE(missing.body.empty());
  }
  // Only Fragments pass through: the other nouns are built.
  answer_t const info = fetch(path("stored.ism"),
                              "QualityLevels(0)/FragmentInfo(video=" +
                                std::to_string(stored[1].time) + ")",
                              true);
  EXPECT_EQ(info.status, 200) << info.text;
  EXPECT_EQ(read_fragment(info.body).mdat_size, 8u);
}

TEST_F(output_ismv, pass_through_of_a_file_without_index)
{
  // movie.mp4 is progressive: no random-access index to serve from.
  request_context_t request;
  request.set_request(path("movie.mp4"), "");
  trov_test::expect_failure(
    [&] { get_fragment_byterange(request.context, create_url_from_path(path("movie.mp4")), 1, 0); },
    TROV_404, "Fragment 0 not available");
}

TEST_F(output_ismv, pass_through_refuses_an_index_that_points_elsewhere)
{
  std::vector<uint8_t> bytes = trov_test::read_bytes(path("stored.ismv"));
  std::vector<stored_fragment_t> const stored = stored_fragments(path("stored.ismv"));
  ASSERT_GE(stored.size(), 2u);
  // The first entry of the index (version 1: 8-byte time, 8-byte offset).
  box_reader const top(bytes.data(), bytes.size());
  box_reader::const_iterator const mfra_at = top.find(make_fourcc("mfra"));
  ASSERT_NE(mfra_at, top.end());
  std::size_t const tfra = static_cast<std::size_t>((*mfra_at).data() - bytes.data()) + 8;
  ASSERT_EQ(std::string(bytes.begin() + tfra + 4, bytes.begin() + tfra + 8), "tfra");
  ASSERT_EQ(bytes[tfra + 8], 1);
  std::size_t const offset_field = tfra + 24 + 8;
  auto set_offset = [&](uint64_t offset) {
    for(int i = 0; i != 8; ++i)
      bytes[offset_field + i] = static_cast<uint8_t>(offset >> (56 - 8 * i));
    trov_test::write_bytes(path("broken.ismv"), bytes);
  };
  request_context_t request;
  request.set_request(path("broken.ismv"), "");
  url_t const url = create_url_from_path(path("broken.ismv"));

  // The file's first box, the ftyp, is no moof.
  set_offset(0);
  trov_test::expect_failure_containing(
    [&] { get_fragment_byterange(request.context, url, 1, stored[0].time); }, TROV_500,
    "moof.type_ == FOURCC_moof");
  // Past the end of the file.
  set_offset(bytes.size() + 100);
  trov_test::expect_failure_containing(
    [&] { get_fragment_byterange(request.context, url, 1, stored[0].time); }, TROV_500,
    "moof.type_ == FOURCC_moof");
  // The other entries still answer.
  EXPECT_EQ(buckets_size(get_fragment_byterange(request.context, url, 1, stored[1].time).get()),
            stored[1].bytes.size());
  // No index for another track.
  trov_test::expect_failure(
    [&] { get_fragment_byterange(request.context, url, 2, stored[1].time); }, TROV_404,
    "Fragment " + std::to_string(stored[1].time) + " not available");
}

TEST(output_ismv_link, names_the_fragment_after_the_first)
{
  struct row_t
  {
    std::vector<fragment_run_t> runs;
    uint32_t noun;
    std::string track;
    std::string link;
  };
  row_t const rows[] = {
    { {}, ismv_noun_fragments, "video", "" },
    { { { 0, 20000000, 0 } }, ismv_noun_fragments, "video", "" },
    { { { 0, 20000000, 2 } }, ismv_noun_fragments, "video",
      "<Fragments(video=20000000)>; rel=\"next\"" },
    // Different durations: the second run holds the next fragment.
    { { { 40000000, 20000000, 0 }, { 60000000, 19000000, 0 }, { 79000000, 21000000, 0 } },
      ismv_noun_key_frames, "video", "<KeyFrames(video=60000000)>; rel=\"next\"" },
    { { { 0, 5, 0 }, { 5, 7, 3 } }, ismv_noun_fragment_info, "audio_eng",
      "<FragmentInfo(audio_eng=5)>; rel=\"next\"" },
    // A name is a path segment of the URL: what may not stand there is
    // escaped.
    { { { 0, 1, 1 } }, ismv_noun_fragments, "my track?#", "<Fragments(my%20track%3F%23=1)>; rel=\"next\"" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.link);
    fragment_timeline_t timeline;
    timeline.timescale_ = smooth_timescale;
    for(fragment_run_t const& run : row.runs)
      for(uint32_t i = 0; i <= run.repeat_; ++i)
        timeline.add(run.t_ + i * run.d_, run.d_);
    EXPECT_EQ(make_next_link(timeline, row.noun, row.track), row.link);
  }
}

// Each Smooth fragment starts its IVs at the key's IV plus its decode time
// and the track digest, so that later fragments start later.
TEST(output_ismv_iv, each_fragment_gets_its_own_iv)
{
  std::array<uint8_t, 32> digest{};
  for(std::size_t i = 0; i != digest.size(); ++i)
    digest[i] = static_cast<uint8_t>(0x11 * (i + 1));
  // The first 8 bytes of the digest, big-endian.
  uint64_t const salt = 0x1122334455667788ull;

  // Whatever the key's IV, two fragments lie apart by their time apart.
  for(uint128_t const key : { uint128_t(0, 0x0123456789abcdefull),
                              uint128_t(0xffff0000ffff0000ull, 7) })
  {
    uint128_t const a = get_fragment_iv(key, 20000000, digest);
    uint128_t const b = get_fragment_iv(key, 40000000, digest);
    EXPECT_EQ(b.high_ - a.high_, 20000000u);
    EXPECT_EQ(a.high_, key.high_ + salt + 20000000);
    EXPECT_EQ(a.low_, key.low_);
    EXPECT_EQ(b.low_, key.low_);
  }

  // The sum wraps modulo 2^64.
  uint128_t const ones(UINT64_MAX, 7);
  EXPECT_EQ(get_fragment_iv(ones, 20000000, digest), uint128_t(salt + 20000000 - 1, 7));
}

} // namespace
