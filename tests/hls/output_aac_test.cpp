// Packed-audio segments (.aac, .ac3, .ec3) of stored MP4 files that ffmpeg
// makes, asked of their writer: the ID3 tag with its
// transport-stream timestamp (the same time as the audio of the
// transport-stream segment of that number), the frames after it (AC-3 and
// E-AC-3 byte for byte what ffmpeg copies out of the file, AAC in ADTS
// frames that decode to the source's frames), start times as ffmpeg's
// playlist reader takes them from the tags, a picture tag for a manifest
// with an image, and the codes of names that name no segment. SAMPLE-AES:
// the frame rule against OpenSSL and a whole segment decrypted by the
// published rules.

#include "hls/output_aac.h"

#include "hls/mpegts_mux.h"
#include "hls/packed_audio.h"
#include "input/segment_name.h"

#include "hls/hls_segment_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using trov::uint128_t;
using trov_test::fetch_segment;
using trov_test::segment_answer_t;
using trov_test::ts_media_t;

// The sizeof of this array is 45, the 44 characters and the terminating NUL, and the NUL is
// wanted: a PRIV frame ends its owner string with one before the data. Declared as a pointer,
// sizeof would give the pointer's size and the matching in unpack would break.
constexpr char const timestamp_owner[] = "com.apple.streaming.transportStreamTimestamp";

// Decodes ID3's four-byte size, seven bits to a byte with the most significant first, so 00 00 01
// 7F is 128 + 127 = 255. The top bit of each byte is expected to be zero and is not masked off;
// the caller makes sure four bytes are there.
uint32_t syncsafe(uint8_t const* p)
{
  return uint32_t(p[0]) << 21 | uint32_t(p[1]) << 14 | uint32_t(p[2]) << 7 | p[3];
}

// One packed-audio segment taken apart by the ID3v2.4 layout.
struct packed_t
{
  // Stays at UINT64_MAX when no timestamp frame was found, so a missing timestamp cannot pass for
  // time zero.
  uint64_t timestamp = UINT64_MAX;
  std::vector<std::string> frame_ids;
  // Runs parallel to frame_ids: the same index gives a frame's id and its body without the 10-byte
  // frame header. Both collect across all tags of the segment, in order.
  std::vector<std::vector<uint8_t>> frame_bodies;
  std::size_t tags = 0;
  std::vector<uint8_t> audio;
};

// Walks the leading ID3 tags one after another, collecting their frames, and takes everything
// after the last tag as audio. A body without a tag comes back whole as audio with a tag count of
// zero, so callers check the count or the frame ids themselves.
packed_t unpack(std::vector<uint8_t> const& body)
{
  packed_t packed;
  std::size_t at = 0;
  while(at + 10 <= body.size() && std::memcmp(body.data() + at, "ID3", 3) == 0)
  {
    // Version 4, revision 0 and no flags. The flags matter to the parsing below: an extended
    // header, for one, would stand between the tag header and the first frame.
    EXPECT_EQ(body[at + 3], 4);
    EXPECT_EQ(body[at + 4], 0);
    EXPECT_EQ(body[at + 5], 0);
    // The size field leaves out the tag's own 10-byte header, hence the extra 10. A size of 63
    // puts the end 73 bytes after the tag's start.
    std::size_t const end = at + 10 + syncsafe(body.data() + at + 6);
    if(end > body.size())
    {
      ADD_FAILURE() << "tag longer than the segment";
      return packed;
    }
    ++packed.tags;
    // Fewer than 10 bytes left cannot hold another frame header, so the walk stops there.
    for(std::size_t f = at + 10; f + 10 <= end;)
    {
      std::string const id(body.begin() + static_cast<std::ptrdiff_t>(f),
                           body.begin() + static_cast<std::ptrdiff_t>(f + 4));
      // ID3v2.4 stores frame sizes in the same seven-bit form as the tag size, and this size too
      // leaves out the 10-byte header.
      std::size_t const size = syncsafe(body.data() + f + 4);
      EXPECT_LE(f + 10 + size, end) << id;
      std::vector<uint8_t> frame(body.begin() + static_cast<std::ptrdiff_t>(f + 10),
                                 body.begin() + static_cast<std::ptrdiff_t>(f + 10 + size));
      // Both the exact length and the owner must match, so another PRIV frame, such as the audio
      // description of an encrypted segment, does not overwrite the timestamp.
      if(id == "PRIV" && frame.size() == sizeof timestamp_owner + 8 &&
         std::memcmp(frame.data(), timestamp_owner, sizeof timestamp_owner) == 0)
      {
        packed.timestamp = 0;
        // The eight bytes are big-endian: each step shifts the value up by one byte and adds the
        // next one below it.
        for(std::size_t i = 0; i != 8; ++i)
          packed.timestamp = packed.timestamp << 8 | frame[sizeof timestamp_owner + i];
      }
      packed.frame_ids.push_back(id);
      packed.frame_bodies.push_back(frame);
      f += 10 + size;
    }
    at = end;
  }
  // The loop leaves the position at the end of the last complete tag, which the check above keeps
  // within the body, so the range is valid even when no audio follows.
  packed.audio.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  return packed;
}

// What the tests need to know of one codec. The rows drive both the clear and the SAMPLE-AES
// segment tests, so a new row is run through each of them.
struct codec_row_t
{
  // Names the media file and is also the first part of the segment names requested from it.
  char const* file;
  char const* extension;
  char const* content_type;
  // ffmpeg's raw muxer for the stream copied out of the file.
  char const* raw_format;
};

// The .aac extension is what the tests branch on: such a row is taken apart by ADTS headers, while
// other rows are compared as raw bytes or split by stored sample sizes. The encryption test also
// takes track 2 for avc_aac and track 1 for the rest, which a new row has to fit.
std::vector<codec_row_t> const codec_rows = {
  {"avc_aac", ".aac", "audio/aac", "adts"},
  {"ac3", ".ac3", "audio/ac3", "ac3"},
  {"eac3", ".ec3", "audio/eac3", "eac3"},
};

// Asks for segments 1, 2, 3 and so on until the writer answers that there is no such fragment,
// which is how the end is found without knowing the count. Any other error is reported and ends
// the walk with the segments gathered so far, so callers check that they got enough.
std::vector<segment_answer_t> all_segments(std::string const& source, std::string const& prefix,
                                           char const* extension)
{
  std::vector<segment_answer_t> segments;
  // The limit keeps a writer that never reports an end from looping for ever. The end must be seen
  // by number 20, so a source may have at most 19 segments.
  for(uint64_t n = 1; n <= 20; ++n)
  {
    segment_answer_t answer = fetch_segment(source, prefix + std::to_string(n) + extension);
    if(answer.result == TROV_HLS_FRAGMENT_NOT_FOUND)
    {
      EXPECT_TRUE(answer.body.empty());
      return segments;
    }
    EXPECT_EQ(answer.result, TROV_OK) << n << ": " << answer.text;
    if(answer.result != TROV_OK)
      return segments;
    segments.push_back(std::move(answer));
  }
  ADD_FAILURE() << "no end";
  return segments;
}

// The first audio PTS (90 kHz) of a transport stream, as ffprobe reads it.
int64_t first_audio_pts(std::string const& path)
{
  // The read interval stops ffprobe after one packet. The packet list must not be empty, as its
  // first entry is read without a check.
  trov_test::ptree const probe = trov_test::probe(
    path, "-select_streams a -read_intervals %+#1 -show_entries packet=pts");
  return probe.get_child("packets").begin()->second.get<int64_t>("pts");
}

// The payloads of an ADTS stream's frames.
std::vector<std::vector<uint8_t>> adts_payloads(std::vector<uint8_t> const& es)
{
  // Follows the frame lengths from header to header and drops the headers, so that two streams can
  // be compared by their coded data alone. A bad sync word or length is recorded as a failure and
  // ends the walk with the payloads found so far.
  std::vector<std::vector<uint8_t>> payloads;
  std::size_t at = 0;
  while(at + 7 <= es.size())
  {
    if(es[at] != 0xFF || (es[at + 1] & 0xF0) != 0xF0)
    {
      ADD_FAILURE() << "no ADTS sync word at " << at;
      break;
    }
    // The lowest bit of the second byte is set when there is no CRC; when it is clear, two CRC
    // bytes follow the 7-byte header and are dropped with it.
    std::size_t const header = (es[at + 1] & 1) ? 7 : 9;
    // The 13-bit length is spread over three bytes: two bits, eight bits and three bits. It counts
    // the header too: with low bits 00, then 0x2E, then 0xE0, it is 368 + 7 = 375 bytes.
    std::size_t const length =
      std::size_t(es[at + 3] & 3) << 11 | std::size_t(es[at + 4]) << 3 | es[at + 5] >> 5;
    // A length below the header size would turn the payload range backwards, and a length of zero
    // would keep the loop in place for ever.
    if(length < header || at + length > es.size())
    {
      ADD_FAILURE() << "bad ADTS frame length at " << at;
      break;
    }
    payloads.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(at + header),
                          es.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  // Catches one to six stray bytes at the end, too few for a header, which the loop passes over in
  // silence.
  EXPECT_EQ(at, es.size()) << "ADTS frames do not end with the segment";
  return payloads;
}

// Gives the tests one shared set of media files, reached through media().
class output_aac : public ::testing::Test
{
protected:
  void SetUp() override { QUILLON_NEED_TS_MEDIA(); }
  ts_media_t const& media() const { return ts_media_t::get(); }
};

// Checks each segment alone against the transport-stream segment of its number, then joins the
// audio of all segments and compares it with the whole stored track, and last lets ffmpeg play
// them through a playlist. The joined comparison is what shows a frame lost or repeated at a
// segment boundary.
TEST_F(output_aac, segments_carry_the_stored_frames_after_their_timestamp)
{
  trov_test::temp_dir_t dir;
  for(codec_row_t const& row : codec_rows)
  {
    std::string const source = media().path(row.file);
    std::string const specs = trov_test::track_specs(source, {"soun"});
    std::string const prefix = std::string(row.file) + "-" + specs + "-";
    std::vector<segment_answer_t> const segments = all_segments(source, prefix, row.extension);
    // With a single segment neither a boundary nor a later start time would be tested.
    ASSERT_GE(segments.size(), 2u) << row.file;

    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n";
    std::vector<uint8_t> audio;
    for(std::size_t i = 0; i != segments.size(); ++i)
    {
      uint64_t const n = i + 1;
      segment_answer_t const& segment = segments[i];
      EXPECT_EQ(segment.content_type, row.content_type) << row.file;
      packed_t const packed = unpack(segment.body);
      // One tag with the timestamp frame only: 10 + 45 + 8 bytes.
      ASSERT_EQ(packed.tags, 1u) << row.file;
      ASSERT_EQ(packed.frame_ids, std::vector<std::string>{"PRIV"}) << row.file;
      // The size field starts at byte 6 of the tag. 63 is the frame's 10-byte header, the 45-byte
      // owner and the 8-byte timestamp; the tag's own header is not counted.
      EXPECT_EQ(syncsafe(segment.body.data() + 6), 63u);
      audio.insert(audio.end(), packed.audio.begin(), packed.audio.end());

      // The audio of the transport-stream segment of the same number
      // starts at the same time.
      segment_answer_t const ts = fetch_segment(source, prefix + std::to_string(n) + ".ts");
      ASSERT_EQ(ts.result, TROV_OK) << ts.text;
      std::string const ts_path = dir.file("same.ts");
      trov_test::write_bytes(ts_path, ts.body);
      // The cast gives both sides the same signedness. A missing timestamp, UINT64_MAX, becomes -1
      // and still fails against a real PTS.
      EXPECT_EQ(int64_t(packed.timestamp), first_audio_pts(ts_path))
        << row.file << " segment " << n;

      // ffmpeg's playlist reader wants its own extension for E-AC-3.
      std::string const name = "seg" + std::to_string(n) + (std::string(row.raw_format) == "adts" ? ".aac" : "." + std::string(row.raw_format));
      trov_test::write_bytes(dir.file(name), segment.body);
      playlist += "#EXTINF:2.0,\n" + name + "\n";
    }
    playlist += "#EXT-X-ENDLIST\n";

    // The frames as ffmpeg copies them out of the file: AC-3 and E-AC-3
    // byte for byte, AAC payload for payload (ADTS headers may differ in
    // fields a decoder ignores).
    std::string const raw = dir.file(std::string("raw.") + row.raw_format);
    // Ignoring the edit list makes ffmpeg copy every stored frame, also those an edit list would
    // trim from the start, which is what the segments carry.
    trov_test::run_command("ffmpeg -nostdin -v error -y -ignore_editlist 1 -i '" + source +
                           "' -map 0:a:0 -c copy -f " + row.raw_format + " '" + raw + "'");
    std::vector<uint8_t> const stored = trov_test::read_bytes(raw);
    if(std::string(row.extension) == ".aac")
      EXPECT_TRUE(adts_payloads(audio) == adts_payloads(stored)) << row.file;
    else
      EXPECT_TRUE(audio == stored) << row.file;

    // ffmpeg's playlist reader places the segments by their timestamps and
    // decodes every stored frame.
    std::string const index = dir.file(std::string(row.file) + ".m3u8");
    trov_test::write_bytes(index, std::vector<uint8_t>(playlist.begin(), playlist.end()));
    // ffmpeg's HLS reader accepts only a list of known file extensions by default; this lifts that
    // limit for the segment names.
    std::string const options = "-allowed_extensions ALL";
    EXPECT_EQ(trov_test::frame_md5s(index, "a:0", options),
              trov_test::frame_md5s(source, "a:0", "-ignore_editlist 1"))
      << row.file;
    trov_test::ptree const probe =
      trov_test::probe(index, options + " -show_entries format=start_time");
    // The tags count in 90 kHz ticks and ffprobe reports seconds. The tolerance of 0.0001 s is 9
    // ticks, enough for the rounding of the printed value but far below the length of an audio
    // frame.
    EXPECT_NEAR(probe.get<double>("format.start_time"),
                double(unpack(segments.front().body).timestamp) / 90000, 0.0001)
      << row.file;
  }
}

TEST_F(output_aac, names_that_name_no_segment_get_their_codes)
{
  std::string const source = media().path("avc_aac");
  std::string const audio = trov_test::track_specs(source, {"soun"});
  std::string const video = trov_test::track_specs(source, {"vide"});
  struct row_t
  {
    std::string name;
    trov_result result;
    // A part of the expected message. An empty string is found in every answer, so those rows
    // check only the code and the empty body.
    char const* text;
  };
  // Numbers start at 1, so 0 is an invalid sequence number, while 20 is well formed but past the
  // end of this source. The last row names a valid video track, which a packed-audio segment
  // cannot carry.
  std::vector<row_t> const rows = {
    {"avc_aac-" + audio + "-0.aac", TROV_INVALID_MEDIA_SEQUENCE, ""},
    {"avc_aac-" + audio + "-20.aac", TROV_HLS_FRAGMENT_NOT_FOUND, ""},
    {"avc_aac-" + audio + ".aac", TROV_400, "Missing fragment specifier"},
    {"avc_aac-" + audio + "-1x.aac", TROV_400, "Invalid character conversion (1x)"},
    {"avc_aac-.aac", TROV_400, "Invalid request"},
    {"avc_aac-" + video + "-1.aac", TROV_UNSUPPORTED_REQUEST_FOR_FILE, ""},
  };
  for(row_t const& row : rows)
  {
    segment_answer_t const answer = fetch_segment(source, row.name);
    EXPECT_EQ(answer.result, row.result) << row.name << ": " << answer.text;
    EXPECT_NE(answer.text.find(row.text), std::string::npos) << row.name << ": " << answer.text;
    EXPECT_TRUE(answer.body.empty()) << row.name;
  }
}

// The same manifest is asked for both formats, since the picture travels differently in each: as a
// second ID3 tag before packed audio, and inside the metadata stream of a transport stream.
TEST_F(output_aac, a_manifest_with_an_image_adds_a_picture_tag)
{
  // Beside the media: a manifest names only files of its own tree.
  std::string const source = media().path("avc_aac");
  std::string const folder = source.substr(0, source.rfind('/'));
  std::string const cover = folder + "/cover.jpg";
  trov_test::run_command("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48 "
                         "-frames:v 1 '" + cover + "'");
  std::string const text =
    "<smil><head/><body><switch>"
    "<audio src=\"" + source + "\"><param name=\"trackID\" value=\"2\" "
    "valuetype=\"data\"/></audio><img src=\"" + cover + "\" FourCC=\"JPEG\"/></switch></body></smil>";
  std::string const manifest = folder + "/radio.ism";
  trov_test::write_bytes(manifest, std::vector<uint8_t>(text.begin(), text.end()));
  // The specs are taken from the manifest and not from the MP4 file, because the manifest is the
  // source the segments are fetched from.
  std::string const specs = trov_test::track_specs(manifest, {"soun"});

  for(char const* extension : {".aac", ".ts"})
  {
    segment_answer_t const answer =
      fetch_segment(manifest, "radio-" + specs + "-2" + extension);
    ASSERT_EQ(answer.result, TROV_OK) << answer.text;
    std::vector<uint8_t> const jpeg = trov_test::read_bytes(cover);
    // In a transport stream the picture travels in the timed-metadata
    // stream.
    std::vector<uint8_t> const carrier =
      std::string(extension) == ".ts"
        ? trov_test::read_ts_program(answer.body).elementary_stream(0x15)
        : answer.body;
    // The JPEG must appear whole and in one piece, byte for byte.
    auto const found = std::search(carrier.begin(), carrier.end(), jpeg.begin(), jpeg.end());
    EXPECT_NE(found, carrier.end()) << extension << ": the picture is not in the segment";
    if(std::string(extension) != ".aac")
      continue;
    packed_t const packed = unpack(answer.body);
    EXPECT_EQ(packed.tags, 2u);
    // The timestamp comes first and the picture second; the index used for the APIC body below
    // relies on this order.
    ASSERT_EQ(packed.frame_ids, (std::vector<std::string>{"PRIV", "APIC"}));
    std::vector<uint8_t> const& apic = packed.frame_bodies[1];
    // The leading byte is ID3's code for UTF-8 text. The hex escape ends before the "i", which is
    // no hex digit, and the string leaves out the NUL that ends the MIME type in the frame.
    std::string const head = "\x03image/jpeg";
    // The three further bytes are the NUL after the MIME type, the picture type and the NUL of an
    // empty description. With the minus one, "greater than" means at least head, three bytes and
    // picture, which also keeps both ranges below inside the frame.
    ASSERT_GT(apic.size(), head.size() + 3 + jpeg.size() - 1);
    EXPECT_EQ(std::string(apic.begin(), apic.begin() + static_cast<std::ptrdiff_t>(head.size())),
              head);
    // The picture data runs to the end of the frame, so it is compared from the back, whatever the
    // length of the description.
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), apic.end() - static_cast<std::ptrdiff_t>(jpeg.size())));
    // The audio after the tags is a whole ADTS stream.
    EXPECT_FALSE(adts_payloads(packed.audio).empty());
  }
}

TEST(packed_audio, timestamps_convert_to_33_bits_of_90_khz)
{
  struct row_t
  {
    uint64_t time;
    uint32_t timescale;
    uint64_t ticks;
  };
  // In the 10 MHz row 9999999 ticks are 89999.991 ticks of 90 kHz, which plain rounding down would
  // make 89999; with one source tick more it is exactly 90000. The last row's expected value
  // multiplies quotient and remainder separately, because 2^62 times 90000 does not fit in 64
  // bits.
  std::vector<row_t> const rows = {
    {900000, 90000, 900000},
    {48000, 48000, 90000},
    // Finer clocks: one source tick more before rounding down.
    {9999999, 10000000, 90000},
    {1, 10000000, 0},
    // Past 33 bits the value wraps, as PTS values do.
    {(1ull << 33) + 5, 90000, 5},
    // A product beyond 64 bits.
    {(1ull << 62), 48000, ((1ull << 62) / 48000 * 90000 + (1ull << 62) % 48000 * 90000 / 48000) &
                            0x1FFFFFFFFull},
  };
  for(row_t const& row : rows)
    EXPECT_EQ(trov::to_mpegts_timestamp(row.time, row.timescale), row.ticks)
      << row.time << "/" << row.timescale;
}

// Encrypts two equal frames of each size and checks three things: which bytes may change, that
// decrypting from the segment's IV restores each frame, and that the encoder ends with the IV it
// started with.
TEST(packed_audio, sample_aes_frames_keep_their_head_and_tail_clear)
{
  uint128_t const iv(0x0001020304050607ull, 0x08090a0b0c0d0e0full);
  struct row_t
  {
    uint32_t size;
    uint32_t encrypted;
  };
  // 16 clear bytes, then whole blocks, the rest clear.
  std::vector<row_t> const rows = {{0, 0}, {16, 0}, {20, 0}, {31, 0}, {32, 16}, {40, 16}, {100, 80}};
  for(row_t const& row : rows)
  {
    std::vector<uint8_t> frame(row.size);
    // Multiplying by an odd number gives different values for up to 256 positions, so a shifted or
    // swapped byte shows.
    for(std::size_t i = 0; i != frame.size(); ++i)
      frame[i] = static_cast<uint8_t>(i * 7 + 1);
    std::unique_ptr<trov_aes_encoder> encoder =
      trov::create_aes_encoder(trov::aes_mode_cbc, trov_test::test_content_key());
    encoder->set_iv(iv);

    // Two frames through one writer: each from the segment's IV.
    trov::unique_buckets_ptr data = trov::buckets_create();
    {
      trov::bucket_writer in(data.get(), 0);
      in.write_vector(frame);
      in.write_vector(frame);
    }
    trov::unique_buckets_ptr out = trov::buckets_create();
    {
      trov::bucket_writer writer(out.get(), 0);
      trov::write_sample_aes_audio_frame(writer, data.get(), row.size, *encoder);
      trov::write_sample_aes_audio_frame(writer, data.get(), row.size, *encoder);
    }
    // CBC normally carries its last cipher block on as the next IV. Finding the original IV here
    // means a following frame starts afresh.
    EXPECT_EQ(encoder->get_iv(), iv);
    // Writing a frame takes its bytes out of the source chain, which is why the second call above,
    // given the same chain, gets the second frame.
    EXPECT_EQ(::buckets_size(data.get()), 0u);
    std::vector<uint8_t> const written = trov_test::chain_bytes(out.get());
    ASSERT_EQ(written.size(), 2u * row.size);
    for(int copy = 0; copy != 2; ++copy)
    {
      std::vector<uint8_t> got(written.begin() + copy * row.size,
                               written.begin() + (copy + 1) * row.size);
      std::size_t const changed_first = 16, changed_last = 16 + row.encrypted;
      for(std::size_t i = 0; i != got.size(); ++i)
      {
        // When nothing is to be encrypted the range is empty, so every byte of the frame must be
        // unchanged.
        bool const inside = i >= changed_first && i < changed_last;
        if(!inside)
        {
          EXPECT_EQ(got[i], frame[i]) << row.size << " byte " << i;
        }
      }
      if(row.encrypted != 0)
      {
        // Without this check a writer that left the block in the clear would only be caught by the
        // decryption turning it into something else.
        EXPECT_FALSE(std::equal(frame.begin() + 16, frame.begin() + 32, got.begin() + 16));
        // Both copies are decrypted from the same IV, so a chain running on from the first frame
        // into the second would fail on the second copy.
        trov_test::cbc_decrypt(trov_test::iv_bytes(iv), got.data() + 16, row.encrypted);
        EXPECT_TRUE(got == frame) << row.size;
      }
    }
  }
}

// Gives one segment's samples two different sample entries and reads the ADTS headers back, to
// show that each header is built from its own frame's entry and not from the first one throughout.
TEST_F(output_aac, adts_headers_follow_the_sample_entry_of_each_frame)
{
  // A second entry (44.1 kHz stereo AAC-LC) for the frames from the fourth
  // on, as after a change of encoder settings in a live stream.
  trov_test::prep_context_t holder{0};
  std::shared_ptr<trov::sample_table_t> const table =
    trov_test::load_segment(holder.context, "avc_aac", {2}, 0).front();
  auto& entries = table->trak_.mdia_.minf_.stbl_.stsd_.sample_entries_;
  ASSERT_EQ(entries.size(), 1u);
  std::shared_ptr<trov::sample_entry_t> second(entries.front()->clone());
  // In these 16 bits the first five, 00010, are AAC-LC, the next four, 0100, are rate index 4 and
  // the next four, 0010, are two channels. The clone is changed and not the original, as the first
  // three frames still use that one.
  second->codec_config_ = {0x12, 0x10};
  entries.push_back(second);
  std::size_t index = 0;
  // Sample description indexes count from 1, so 2 is the entry just added. Frames 0 to 2 get 1 and
  // later ones 2; afterwards the counter holds the number of samples, which the end of the test
  // relies on.
  for(trov::sample_t& sample : table->fragment_samples_)
    sample.sample_description_index_ = index++ < 3 ? 1 : 2;
  // At least six samples leave three or more on each side of the change.
  ASSERT_GT(index, 5u);

  trov::unique_buckets_ptr out = trov::buckets_create();
  // The samples are moved into the writer, so the table's list must not be read after this call.
  // The null encoder asks for a clear segment.
  trov::write_packed_audio_segment(holder.context, out.get(), *table, trov::url_t(),
                                   std::move(table->fragment_samples_), nullptr);
  packed_t const packed = unpack(trov_test::chain_bytes(out.get()));

  // Each ADTS header: its rate index and channel configuration, and a
  // length of the frame's size and the 7 header bytes.
  std::vector<uint8_t> const& es = packed.audio;
  std::size_t at = 0;
  std::size_t frame = 0;
  // A second load of the same segment supplies the sample sizes, since the first table has given
  // its samples away.
  trov_test::prep_context_t fresh{0};
  std::shared_ptr<trov::sample_table_t> const sizes =
    trov_test::load_segment(fresh.context, "avc_aac", {2}, 0).front();
  auto sample = sizes->fragment_samples_.begin();
  while(at + 7 <= es.size())
  {
    ASSERT_EQ(es[at], 0xFF);
    // The mask leaves out the CRC bit, which the next line checks by itself.
    ASSERT_EQ(es[at + 1] & 0xFE, 0xF0) << "MPEG-4, layer 0";
    EXPECT_EQ(es[at + 1] & 1, 1) << "no CRC";
    // The rate index is the middle four bits of the third byte. The three-bit channel
    // configuration straddles two bytes: its high bit is the last bit of the third byte, its low
    // two the top of the fourth.
    uint32_t const rate_index = (es[at + 2] >> 2) & 15;
    uint32_t const channels = (es[at + 2] & 1) << 2 | es[at + 3] >> 6;
    std::size_t const length =
      std::size_t(es[at + 3] & 3) << 11 | std::size_t(es[at + 4]) << 3 | es[at + 5] >> 5;
    // Must stop the test here: more ADTS frames than stored samples would otherwise read past the
    // end of the list.
    ASSERT_NE(sample, sizes->fragment_samples_.end());
    EXPECT_EQ(length, sample->size_ + 7u) << "frame " << frame;
    if(frame < 3)
    {
      EXPECT_EQ(rate_index, 3u) << "48 kHz, frame " << frame;
      EXPECT_EQ(channels, 1u) << "frame " << frame;
    }
    else
    {
      EXPECT_EQ(rate_index, 4u) << "44.1 kHz, frame " << frame;
      EXPECT_EQ(channels, 2u) << "frame " << frame;
    }
    at += length;
    ++frame;
    ++sample;
  }
  EXPECT_EQ(at, es.size());
  EXPECT_EQ(frame, index);
}

// Writes the same segment clear and encrypted, undoes the encryption frame by frame and expects
// the clear audio back. The frame positions come from the clear copy or the stored sizes, so the
// encrypted output is not trusted to describe itself.
TEST_F(output_aac, a_sample_aes_segment_decrypts_to_the_clear_segment)
{
  for(codec_row_t const& row : codec_rows)
  {
    trov_test::prep_context_t holder{0};
    uint32_t const track = std::string(row.file) == "avc_aac" ? 2 : 1;
    // Loads the segment anew on each call, because writing moves the samples out of the table. The
    // clear and the encrypted run therefore start from equal input.
    auto table_of = [&] {
      trov_test::tables_t tables = trov_test::load_segment(holder.context, row.file, {track}, 1);
      trov::to_mpegts_timeline(*tables.front(), trov::mpegts_time_offset);
      return tables.front();
    };
    auto write = [&](trov_aes_encoder* encoder) {
      std::shared_ptr<trov::sample_table_t> const table = table_of();
      trov::unique_buckets_ptr out = trov::buckets_create();
      trov::write_packed_audio_segment(holder.context, out.get(), *table, trov::url_t(),
                                       std::move(table->fragment_samples_), encoder);
      return trov_test::chain_bytes(out.get());
    };
    std::vector<uint8_t> const clear = write(nullptr);

    uint128_t const iv(0x0f0e0d0c0b0a0908ull, 0x0706050403020100ull);
    std::unique_ptr<trov_aes_encoder> encoder =
      trov::create_aes_encoder(trov::aes_mode_cbc, trov_test::test_content_key());
    encoder->set_iv(iv);
    std::vector<uint8_t> const encrypted = write(encoder.get());

    packed_t const plain = unpack(clear);
    packed_t const secret = unpack(encrypted);
    EXPECT_EQ(secret.timestamp, plain.timestamp);
    // The encrypted segment has a second PRIV frame, the audio description, which a player needs
    // to set up its decoder. The clear segment is not expected to have it.
    ASSERT_EQ(secret.frame_ids, (std::vector<std::string>{"PRIV", "PRIV"})) << row.file;
    std::vector<uint8_t> const& description = secret.frame_bodies[1];
    std::string const owner = "com.apple.streaming.audioDescription";
    // Owner, its NUL, eight bytes of fixed fields and at least one byte of setup data.
    ASSERT_GT(description.size(), owner.size() + 1 + 8);
    EXPECT_EQ(std::string(description.begin(), description.begin() + static_cast<std::ptrdiff_t>(owner.size())),
              owner);
    EXPECT_NE(secret.audio, plain.audio) << row.file;
    // Encryption works on whole blocks without padding, so sizes and offsets stay the same. The
    // decryption below depends on this when it uses positions from the clear audio.
    ASSERT_EQ(secret.audio.size(), plain.audio.size());

    // The published rule per frame: AAC frames found by their ADTS
    // headers, AC-3 and E-AC-3 frames by the stored sample sizes.
    std::vector<uint8_t> decrypted = secret.audio;
    std::array<uint8_t, 16> const iv_bytes = trov_test::iv_bytes(iv);
    std::size_t at = 0;
    // Holds pairs, the start of a frame's data and its end, so the entries at even indexes are
    // starts and the loop below steps by two.
    std::vector<std::size_t> frame_starts;
    if(std::string(row.extension) == ".aac")
    {
      while(at + 7 <= plain.audio.size())
      {
        std::size_t const length = std::size_t(plain.audio[at + 3] & 3) << 11 |
                                   std::size_t(plain.audio[at + 4]) << 3 | plain.audio[at + 5] >> 5;
        // The data starts after the 7-byte ADTS header, so the 16 clear bytes are counted from
        // there and the header itself stays readable.
        frame_starts.push_back(at + 7);
        at += length;
        frame_starts.push_back(at);
      }
    }
    else
    {
      // The stored samples are the frames.
      for(trov::sample_t const& sample : table_of()->fragment_samples_)
      {
        frame_starts.push_back(at);
        at += sample.size_;
        frame_starts.push_back(at);
      }
      EXPECT_EQ(at, plain.audio.size()) << row.file;
    }
    for(std::size_t i = 0; i + 1 < frame_starts.size(); i += 2)
    {
      std::size_t const first = frame_starts[i];
      std::size_t const size = frame_starts[i + 1] - first;
      // Nothing is encrypted in so short a frame, and the unsigned subtraction below would wrap
      // for sizes under 16.
      if(size <= 16)
        continue;
      // Integer division drops the part block at the end: a frame of 100 bytes gives 84 / 16 = 5
      // blocks, so 80 bytes.
      std::size_t const blocks = (size - 16) / 16 * 16;
      trov_test::cbc_decrypt(iv_bytes, decrypted.data() + first + 16, blocks);
    }
    EXPECT_TRUE(decrypted == plain.audio) << row.file;
  }
}

} // namespace
