// Transport-stream segments of stored MP4 files that ffmpeg makes (H.264
// with AAC, HEVC, AC-3, E-AC-3), asked of their writer: the
// segments one after the other decode in ffmpeg to the frames of the
// source, asked in any order they are the same bytes, the names that do
// not name a segment get their codes, and a keyframes segment holds one
// video frame. Encryption: AES-128 segments play in ffmpeg from a playlist
// with the IVs RFC 8216 gives players, SAMPLE-AES segments decrypt by the
// published sample-encryption rules (OpenSSL, own reading of the
// transport stream) to the clear elementary streams, SAMPLE-AES-CTR is
// refused.

#include "hls/output_ts.h"

#include "input/segment_name.h"

#include "hls/hls_segment_test_util.h"
#include "io/reference_etag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::uint128_t;

using trov_test::fetch_segment;
using trov_test::segment_answer_t;
using trov_test::ts_media_t;

// More segments than any test file has.
constexpr uint64_t max_segments = 20;

std::string segment_name(std::string const& presentation, std::string const& specs, uint64_t n)
{
  return presentation + "-" + specs + "-" + std::to_string(n) + ".ts";
}

// Every segment of the presentation, from 1 until the first that is past
// the end (which must answer with the HLS "not found" code and no body).
std::vector<std::vector<uint8_t>> all_segments(std::string const& file, std::string const& name,
                                               std::string const& specs)
{
  std::vector<std::vector<uint8_t>> segments;
  for(uint64_t n = 1; n <= max_segments; ++n)
  {
    segment_answer_t const answer = fetch_segment(file, segment_name(name, specs, n));
    if(answer.result == TROV_HLS_FRAGMENT_NOT_FOUND)
    {
      EXPECT_TRUE(answer.body.empty());
      return segments;
    }
    EXPECT_EQ(answer.result, TROV_OK) << n << ": " << answer.text;
    EXPECT_EQ(answer.content_type, "video/MP2T");
    if(answer.result != TROV_OK)
      return segments;
    segments.push_back(answer.body);
  }
  ADD_FAILURE() << "no end after " << max_segments << " segments";
  return segments;
}

std::vector<uint8_t> joined(std::vector<std::vector<uint8_t>> const& parts)
{
  std::vector<uint8_t> all;
  for(auto const& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::array<uint8_t, 32> digest_of(std::string const& specs)
{
  return trov::get_track_spec_digest(specs.data(), specs.data() + specs.size());
}

class output_ts : public ::testing::Test
{
protected:
  void SetUp() override { QUILLON_NEED_TS_MEDIA(); }
  ts_media_t const& media() const { return ts_media_t::get(); }
};

TEST_F(output_ts, segments_in_turn_decode_to_the_frames_of_the_source)
{
  struct row_t
  {
    char const* file;
    std::vector<std::string> handlers;
    std::vector<std::string> streams;
    std::vector<uint8_t> stream_types;
  };
  std::vector<row_t> const rows = {
    {"avc_aac", {"soun", "vide"}, {"v:0", "a:0"}, {0x1B, 0x0F}},
    {"hevc", {"vide"}, {"v:0"}, {0x24}},
    {"ac3", {"soun"}, {"a:0"}, {0x81}},
    {"eac3", {"soun"}, {"a:0"}, {0x87}},
  };
  trov_test::temp_dir_t dir;
  for(row_t const& row : rows)
  {
    std::string const source = media().path(row.file);
    std::string const specs = trov_test::track_specs(source, row.handlers);
    std::vector<std::vector<uint8_t>> const segments = all_segments(source, row.file, specs);
    ASSERT_GE(segments.size(), 2u) << row.file;

    trov_test::ts_program_t const program = trov_test::read_ts_program(segments.front());
    std::vector<uint8_t> types;
    for(auto const& t : program.stream_types)
      types.push_back(t.second);
    std::sort(types.begin(), types.end());
    std::vector<uint8_t> expected = row.stream_types;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(types, expected) << row.file;

    std::string const path = dir.file(std::string(row.file) + ".ts");
    trov_test::write_bytes(path, joined(segments));
    for(std::string const& stream : row.streams)
    {
      // Every stored frame: a transport stream has no edit list to drop the
      // encoder's priming frames with.
      std::vector<std::string> const want =
        trov_test::frame_md5s(source, stream, "-ignore_editlist 1");
      ASSERT_FALSE(want.empty()) << row.file;
      EXPECT_EQ(trov_test::frame_md5s(path, stream), want) << row.file << " " << stream;
    }

    // Each segment starts on the shared clock ten seconds on (priming
    // frames, which the edit list would hide, before it), no earlier than
    // the previous one ended.
    double previous_end = 0;
    for(std::size_t i = 0; i != segments.size(); ++i)
    {
      std::string const one = dir.file("one.ts");
      trov_test::write_bytes(one, segments[i]);
      trov_test::ptree const probe = trov_test::probe(one, "-show_entries format=start_time,duration");
      double const start = probe.get<double>("format.start_time");
      double const duration = probe.get<double>("format.duration");
      EXPECT_GE(start, 10.0 - 0.05) << row.file << " segment " << i + 1;
      EXPECT_GE(start, previous_end - 0.15) << row.file << " segment " << i + 1;
      EXPECT_LT(start, 10.0 + ts_media_t::duration) << row.file;
      previous_end = start + duration;
    }
  }
}

TEST_F(output_ts, segments_asked_out_of_order_are_the_same_bytes)
{
  std::string const source = media().path("avc_aac");
  std::string const specs = trov_test::track_specs(source, {"soun", "vide"});
  std::vector<std::vector<uint8_t>> const in_order = all_segments(source, "avc_aac", specs);
  ASSERT_GE(in_order.size(), 3u);
  for(uint64_t n : {3u, 1u, 2u, 3u})
  {
    segment_answer_t const answer = fetch_segment(source, segment_name("avc_aac", specs, n));
    ASSERT_EQ(answer.result, TROV_OK) << answer.text;
    EXPECT_TRUE(answer.body == in_order[n - 1]) << "segment " << n;
  }
  // Without the presentation name in front, the same segment.
  segment_answer_t const bare = fetch_segment(source, specs + "-2.ts");
  ASSERT_EQ(bare.result, TROV_OK) << bare.text;
  EXPECT_TRUE(bare.body == in_order[1]);
}

// A segment is made of its own bytes (no stored range is sent as it is):
// its tag is their digest, whatever process computes it, and another
// selection of tracks gives other bytes and so another tag.
TEST_F(output_ts, the_tag_of_a_segment_is_the_digest_of_its_bytes)
{
  std::string const source = media().path("avc_aac");
  std::vector<std::string> tags;
  for(auto const& handlers : {std::vector<std::string>{"soun", "vide"}, {"vide"}, {"soun"}})
  {
    std::string const specs = trov_test::track_specs(source, handlers);
    segment_answer_t const answer = fetch_segment(source, segment_name("avc_aac", specs, 2));
    ASSERT_EQ(answer.result, TROV_OK) << specs << ": " << answer.text;
    EXPECT_EQ(answer.etag, trov_test::io::reference_etag(answer.body)) << specs;
    tags.push_back(answer.etag);
  }
  EXPECT_NE(tags[0], tags[1]);
  EXPECT_NE(tags[0], tags[2]);
  EXPECT_NE(tags[1], tags[2]);
}

TEST_F(output_ts, names_that_name_no_segment_get_their_codes)
{
  std::string const source = media().path("avc_aac");
  std::string const specs = trov_test::track_specs(source, {"soun", "vide"});
  struct row_t
  {
    std::string name;
    trov_result result;
    char const* text;
  };
  std::vector<row_t> const rows = {
    {"avc_aac-" + specs + "-0.ts", TROV_INVALID_MEDIA_SEQUENCE, ""},
    {"avc_aac-" + specs + "-" + std::to_string(max_segments) + ".ts",
     TROV_HLS_FRAGMENT_NOT_FOUND, ""},
    {"avc_aac-" + specs + ".ts", TROV_400, "Missing fragment specifier"},
    {"avc_aac-" + specs + "-x1.ts", TROV_400, "Invalid character conversion (x1)"},
    {"avc_aac-" + specs + "-99999999999999999999.ts", TROV_400,
     "Positive integer overflow"},
    {"avc_aac-.ts", TROV_400, "Invalid request"},
    {"avc_aac-nosuchtrack=1000-1.ts", TROV_400, "Invalid track_spec"},
  };
  for(row_t const& row : rows)
  {
    segment_answer_t const answer = fetch_segment(source, row.name);
    EXPECT_EQ(answer.result, row.result) << row.name << ": " << answer.text;
    EXPECT_NE(answer.text.find(row.text), std::string::npos) << row.name << ": " << answer.text;
    EXPECT_TRUE(answer.body.empty()) << row.name;
  }
}

TEST_F(output_ts, hls_playout_off_forbids_segments)
{
  // Beside its media: a manifest names only files of its own tree.
  std::string const source = media().path("avc_aac");
  std::string const manifest = source.substr(0, source.rfind('/')) + "/closed.ism";
  std::string const text =
    "<smil><head><meta name=\"hls_playout\" content=\"false\"/></head><body><switch>"
    "<video src=\"" + source + "\"><param name=\"trackID\" value=\"1\" "
    "valuetype=\"data\"/></video></switch></body></smil>";
  trov_test::write_bytes(manifest, std::vector<uint8_t>(text.begin(), text.end()));
  std::string const specs = trov_test::track_specs(manifest, {"vide"});
  segment_answer_t const answer = fetch_segment(manifest, "closed-" + specs + "-1.ts");
  EXPECT_EQ(answer.result, TROV_HLS_FORBIDDEN) << answer.text;
  EXPECT_TRUE(answer.body.empty());
}

TEST_F(output_ts, a_keyframes_segment_ends_after_its_first_video_frame)
{
  std::string const source = media().path("avc_aac");
  std::string const specs = trov_test::track_specs(source, {"vide"});
  segment_answer_t const answer =
    fetch_segment(source, "keyframes/" + segment_name("avc_aac", specs, 3));
  ASSERT_EQ(answer.result, TROV_OK) << answer.text;
  trov_test::temp_dir_t dir;
  trov_test::write_bytes(dir.file("k.ts"), answer.body);
  trov_test::ptree const probe =
    trov_test::probe(dir.file("k.ts"), "-select_streams v -show_entries packet=pts,flags");
  std::vector<std::string> flags;
  for(auto const& packet : probe.get_child("packets"))
    flags.push_back(packet.second.get<std::string>("flags"));
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].substr(0, 1), "K");

  // The frame is the first of the third GOP of the source.
  std::vector<std::string> const source_frames = trov_test::frame_md5s(source, "v:0");
  std::vector<std::string> const frames = trov_test::frame_md5s(dir.file("k.ts"), "v:0");
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(source_frames.size(), 150u);
  EXPECT_EQ(frames[0], source_frames[100]);
}

// The tables of segment n (1-based) of avc_aac, cut at its 2-second GOPs.
trov_test::tables_t segment_tables(mp4_process_context_t& context, uint64_t n)
{
  return trov_test::load_segment(context, "avc_aac", {1, 2}, static_cast<uint32_t>(n - 1));
}

std::vector<uint8_t> write_segment(uint64_t n, trov::hls::encoding_context_t* encoding,
                                   mp4_process_context_t* key_context = nullptr)
{
  trov_test::prep_context_t holder{0};
  mp4_process_context_t& context = key_context ? *key_context : holder.context;
  trov::ism_t const ism(trov::url_t("http://origin/movie.ism"));
  ::buckets_clear(context.buckets_);
  trov::write_ts_segment(context, ism, segment_tables(context, n), trov::url_t(), n, encoding,
                         false);
  return trov_test::chain_bytes(context.buckets_);
}

TEST_F(output_ts, aes_128_segments_play_from_a_playlist_with_the_key)
{
  trov_test::prep_context_t holder{0};
  std::array<uint8_t, 32> const digest =
    digest_of("audio=64000-video=100000");
  std::unique_ptr<trov::hls::encoding_context_t> const encoding =
    trov_test::test_encoding(holder.context, "AES-128", {}, digest);

  trov_test::temp_dir_t dir;
  std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
                         "#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n";
  std::vector<std::vector<uint8_t>> clear;
  for(uint64_t n = 1; n <= 3; ++n)
  {
    clear.push_back(write_segment(n, nullptr));
    std::vector<uint8_t> encrypted = write_segment(n, encoding.get(), &holder.context);
    ASSERT_EQ(encrypted.size(), (clear.back().size() / 16 + 1) * 16) << "PKCS#7 padding";
    EXPECT_FALSE(std::equal(clear.back().begin(), clear.back().begin() + 188, encrypted.begin()));

    // OpenSSL with the IV players take from the media sequence number.
    std::vector<uint8_t> plain = encrypted;
    trov_test::cbc_decrypt(trov_test::iv_bytes(uint128_t(0, n)), plain.data(), plain.size());
    plain.resize(plain.size() - plain.back());
    EXPECT_TRUE(plain == clear.back()) << "segment " << n;

    std::string const name = "seg" + std::to_string(n) + ".ts";
    trov_test::write_bytes(dir.file(name), encrypted);
    playlist += "#EXTINF:2.0,\n" + name + "\n";
  }
  playlist += "#EXT-X-ENDLIST\n";
  trov_test::write_bytes(dir.file("index.m3u8"), std::vector<uint8_t>(playlist.begin(), playlist.end()));
  std::vector<uint8_t> const key = trov_test::bytes_of_hex(trov_test::test_content_key_hex());
  trov_test::write_bytes(dir.file("key.bin"), key);
  trov_test::write_bytes(dir.file("clear.ts"), joined(clear));

  std::string const options = "-allowed_extensions ALL -protocol_whitelist file,crypto,data";
  for(char const* stream : {"v:0", "a:0"})
  {
    std::vector<std::string> const want = trov_test::frame_md5s(dir.file("clear.ts"), stream);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(trov_test::frame_md5s(dir.file("index.m3u8"), stream, options), want) << stream;
  }
}

// Removes the emulation-prevention bytes of a NAL unit.
std::vector<uint8_t> unescape(std::vector<uint8_t> const& nal)
{
  std::vector<uint8_t> out;
  int zeros = 0;
  for(uint8_t b : nal)
  {
    if(zeros >= 2 && b == 3)
    {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

// The NAL units of an Annex B stream, without start codes or trailing
// zeros.
std::vector<std::vector<uint8_t>> nal_units(std::vector<uint8_t> const& es)
{
  std::vector<std::vector<uint8_t>> units;
  std::size_t i = 0;
  std::size_t start = std::string::npos;
  while(i + 3 <= es.size())
  {
    if(es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)
    {
      if(start != std::string::npos)
      {
        std::size_t end = i;
        while(end > start && es[end - 1] == 0)
          --end;
        units.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(start),
                           es.begin() + static_cast<std::ptrdiff_t>(end));
      }
      i += 3;
      start = i;
      continue;
    }
    ++i;
  }
  if(start != std::string::npos && start < es.size())
    units.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(start), es.end());
  return units;
}

// CBC decryption of the blocks at `offsets` (each 16 bytes) as one chain
// from `iv`, as the sample-encryption rules chain them within one unit.
void decrypt_blocks(std::array<uint8_t, 16> const& iv, std::vector<uint8_t>& data,
                    std::vector<std::size_t> const& offsets)
{
  std::vector<uint8_t> chain;
  for(std::size_t at : offsets)
    chain.insert(chain.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + 16));
  if(chain.empty())
    return;
  trov_test::cbc_decrypt(iv, chain.data(), chain.size());
  for(std::size_t i = 0; i != offsets.size(); ++i)
    std::copy(chain.begin() + static_cast<std::ptrdiff_t>(16 * i),
              chain.begin() + static_cast<std::ptrdiff_t>(16 * i + 16),
              data.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
}

// Video: slices (types 1 and 5) longer than 48 bytes have 32 clear bytes,
// then one encrypted block in every ten, the tail clear; what a player gets
// once it has removed emulation prevention and decrypted is the unit as
// stored, its own emulation prevention kept.
std::vector<std::vector<uint8_t>> decrypt_video(std::vector<uint8_t> const& es,
                                                std::array<uint8_t, 16> const& iv)
{
  std::vector<std::vector<uint8_t>> units;
  for(std::vector<uint8_t> const& escaped : nal_units(es))
  {
    std::vector<uint8_t> nal = escaped;
    uint8_t const type = nal.empty() ? 0 : nal[0] & 0x1F;
    if((type == 1 || type == 5) && nal.size() > 48)
    {
      nal = unescape(escaped);
      std::vector<std::size_t> offsets;
      for(std::size_t at = 32; at + 16 < nal.size(); at += 160)
        offsets.push_back(at);
      decrypt_blocks(iv, nal, offsets);
    }
    units.push_back(nal);
  }
  return units;
}

// Audio: each ADTS frame's payload has 16 clear bytes, then whole blocks
// encrypted, the tail clear.
std::vector<uint8_t> decrypt_adts(std::vector<uint8_t> es, std::array<uint8_t, 16> const& iv)
{
  std::size_t at = 0;
  while(at + 7 <= es.size())
  {
    EXPECT_EQ(es[at], 0xFF);
    std::size_t const header = (es[at + 1] & 1) ? 7 : 9;
    std::size_t const length =
      std::size_t(es[at + 3] & 3) << 11 | std::size_t(es[at + 4]) << 3 | es[at + 5] >> 5;
    if(length < header || at + length > es.size())
    {
      ADD_FAILURE() << "bad ADTS frame at " << at;
      break;
    }
    std::size_t const payload = at + header;
    std::size_t const size = length - header;
    std::vector<std::size_t> offsets;
    if(size > 16)
      for(std::size_t b = 16; b + 16 <= size; b += 16)
        offsets.push_back(payload + b);
    decrypt_blocks(iv, es, offsets);
    at += length;
  }
  return es;
}

TEST_F(output_ts, sample_aes_segments_decrypt_to_the_clear_streams)
{
  trov_test::prep_context_t holder{0};
  std::array<uint8_t, 32> const digest =
    digest_of("audio=64000-video=100000");
  uint128_t const initial_iv(0x0001020304050607ull, 0x08090a0b0c0d0e0full);
  std::unique_ptr<trov::hls::encoding_context_t> const encoding =
    trov_test::test_encoding(holder.context, "SAMPLE-AES", initial_iv, digest);

  for(uint64_t n : {1u, 2u})
  {
    std::vector<uint8_t> const clear = write_segment(n, nullptr);
    std::vector<uint8_t> const encrypted = write_segment(n, encoding.get(), &holder.context);

    // The IV the key tag of segment n announces to players.
    std::vector<trov::hls::hls_signaling_data_t> const tags =
      encoding->get_media_signalings(n, trov::hls::get_digest_head(digest));
    ASSERT_EQ(tags.size(), 1u);
    ASSERT_TRUE(tags[0].key_.iv_.has_value());
    std::array<uint8_t, 16> const iv = trov_test::iv_bytes(*tags[0].key_.iv_);

    trov_test::ts_program_t const plain = trov_test::read_ts_program(clear);
    trov_test::ts_program_t const secret = trov_test::read_ts_program(encrypted);
    std::vector<uint8_t> const clear_video = plain.elementary_stream(0x1B);
    std::vector<uint8_t> const clear_audio = plain.elementary_stream(0x0F);
    std::vector<uint8_t> const video = secret.elementary_stream(0xDB);
    std::vector<uint8_t> const audio = secret.elementary_stream(0xCF);
    ASSERT_FALSE(clear_video.empty());
    ASSERT_FALSE(clear_audio.empty());
    ASSERT_FALSE(video.empty()) << "no SAMPLE-AES H.264 stream";
    ASSERT_FALSE(audio.empty()) << "no SAMPLE-AES AAC stream";
    EXPECT_NE(video, clear_video);
    EXPECT_NE(audio, clear_audio);

    std::vector<std::vector<uint8_t>> want;
    for(auto const& nal : nal_units(clear_video))
      want.push_back(nal);
    std::vector<std::vector<uint8_t>> const got = decrypt_video(video, iv);
    ASSERT_EQ(got.size(), want.size()) << "segment " << n;
    for(std::size_t i = 0; i != got.size(); ++i)
      EXPECT_TRUE(got[i] == want[i]) << "segment " << n << " NAL unit " << i;
    EXPECT_TRUE(decrypt_adts(audio, iv) == clear_audio) << "segment " << n;
  }
}

TEST_F(output_ts, sample_aes_ctr_is_refused_for_transport_streams)
{
  trov_test::prep_context_t holder{0};
  std::array<uint8_t, 32> const digest{};
  std::unique_ptr<trov::hls::encoding_context_t> const encoding =
    trov_test::test_encoding(holder.context, "SAMPLE-AES-CTR", {}, digest);
  std::string const text = trov_test::failure_text(
    [&] { write_segment(1, encoding.get(), &holder.context); }, TROV_400);
  EXPECT_NE(text.find("SAMPLE-AES-CTR"), std::string::npos) << text;
  EXPECT_EQ(text.find(trov_test::test_content_key_hex()), std::string::npos);
}

} // namespace

namespace {

// Segment 1 of one file's tracks under `encoding`.
std::vector<uint8_t> write_file_segment(std::string const& file, std::vector<uint32_t> const& tracks,
                                        trov::hls::encoding_context_t& encoding,
                                        mp4_process_context_t& context)
{
  trov::ism_t const ism(trov::url_t("http://origin/movie.ism"));
  ::buckets_clear(context.buckets_);
  trov::write_ts_segment(context, ism, trov_test::load_segment(context, file, tracks, 0),
                         trov::url_t(), 1, &encoding, false);
  return trov_test::chain_bytes(context.buckets_);
}

} // namespace

// SAMPLE-AES in a transport stream covers H.264, AAC, AC-3 and E-AC-3: those
// get their encrypted stream types; HEVC, which it does not cover, would go
// out clear under a playlist that announces encryption, and is refused.
TEST_F(output_ts, sample_aes_covers_its_codecs_and_refuses_the_others)
{
  struct row_t
  {
    char const* file;
    std::vector<uint32_t> tracks;
    std::vector<uint8_t> stream_types;
  };
  std::vector<row_t> const rows = {
    {"avc_aac", {1, 2}, {0xCF, 0xDB}},
    {"ac3", {1}, {0xC1}},
    {"eac3", {1}, {0xC2}},
    {"hevc", {1}, {}},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.file);
    trov_test::prep_context_t holder{0};
    std::unique_ptr<trov::hls::encoding_context_t> const encoding =
      trov_test::test_encoding(holder.context, "SAMPLE-AES", {}, std::array<uint8_t, 32>{});
    if(row.stream_types.empty())
    {
      std::string const text = trov_test::failure_text(
        [&] { write_file_segment(row.file, row.tracks, *encoding, holder.context); }, TROV_400);
      EXPECT_NE(text.find("METHOD=SAMPLE-AES is not supported for hvc1 in MPEG-TS segments"),
                std::string::npos)
        << text;
      EXPECT_EQ(text.find(trov_test::test_content_key_hex()), std::string::npos);
      continue;
    }
    std::vector<uint8_t> const segment =
      write_file_segment(row.file, row.tracks, *encoding, holder.context);
    std::vector<uint8_t> types;
    for(auto const& t : trov_test::read_ts_program(segment).stream_types)
      types.push_back(t.second);
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, row.stream_types);
  }
}
