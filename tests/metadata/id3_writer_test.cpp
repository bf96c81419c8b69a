// The ID3v2.4 frame writers: syncsafe limits, the exact bytes of the
// timestamp and track frames, the RBSP of SEI and SPS units read back under
// the owners they are written with, frames copied unchanged from ffmpeg's
// tags, and a tag of our frames in front of an ffmpeg-made MP3 read back by
// ffprobe with the values we wrote.

#include "metadata/id3_test_media.h"

#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "io/process_context_life.h"
#include "metadata/id3_reader.h"
#include "metadata/id3_writer.h"
#include "support/test_util.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::bucket_writer;
using trov::id3::priv_i;
using trov::id3::tag_i;
using namespace trov_test;

// A tag of the frames that `write` writes, its header filled as the HLS
// writers fill it.
bytes_t tag_written_by(std::function<void(bucket_writer&)> const& write)
{
  return written_by([&](bucket_writer& writer) {
    uint8_t* const header = writer.allocate(trov::id3::tag_header_size);
    uint64_t const start = writer.written();
    write(writer);
    trov::id3::write_tag_header(header, writer.written() - start, false);
  });
}

TEST(id3_syncsafe, writes_up_to_28_bits)
{
  uint8_t bytes[4];
  trov::id3::write_syncsafe(bytes, 268435455);
  EXPECT_EQ(hex_of_bytes(bytes, 4), "7f7f7f7f");
  trov::id3::write_syncsafe(bytes, 257);
  EXPECT_EQ(hex_of_bytes(bytes, 4), "00000201");
  trov_test::expect_check([&] { trov::id3::write_syncsafe(bytes, 268435456); }, TROV_500,
                          "!val", "syncsafe integer too large");
}

TEST(id3_writer, tag_header)
{
  uint8_t header[10];
  trov::id3::write_tag_header(header, 257, false);
  EXPECT_EQ(hex_of_bytes(header, 10), "49443304000000000201");
  trov::id3::write_tag_header(header, 0, true);
  EXPECT_EQ(hex_of_bytes(header, 10), "49443304001000000000");
}

// The frame that places packed audio on the transport-stream timeline, byte
// for byte: "PRIV", body size 53 (owner 44, its zero, 8 bytes of time),
// flags 0, the owner and 900000 as a 64-bit big-endian number.
TEST(id3_writer, transport_stream_timestamp_frame)
{
  bytes_t const expected = concat(
    {bytes_of("PRIV"), {0, 0, 0, 53, 0, 0},
     bytes_of("com.apple.streaming.transportStreamTimestamp"), {0},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0xBB, 0xA0}});
  EXPECT_EQ(hex_of_bytes(written_by([](bucket_writer& w) {
              trov::id3::write_priv_transport_stream_timestamp(w, 900000);
            })),
            hex_of_bytes(expected));
  // Only the 33 bits of an MPEG-TS time are written.
  bytes_t const wrapped = written_by([](bucket_writer& w) {
    trov::id3::write_priv_transport_stream_timestamp(w, (uint64_t(1) << 33) + 900000);
  });
  EXPECT_EQ(hex_of_bytes(wrapped), hex_of_bytes(expected));
}

TEST(id3_writer, txxx_track_frame)
{
  bytes_t const data = {'a', 'b', 'c'};
  bytes_t const frame = written_by([&](bucket_writer& w) {
    trov::id3::write_txxx_track(
      w, trov::id3::track_frame_t("1", "eng", data.data(), data.data() + data.size()));
  });
  EXPECT_EQ(hex_of_bytes(frame),
            hex_of_bytes(concat({bytes_of("TXXX"), {0, 0, 0, 22, 0, 0, 3},
                                 bytes_of("Track:1,Lang:eng"), {0}, data, {0}})));
}

TEST(id3_writer, comm_frame)
{
  bytes_t const frame =
    written_by([](bucket_writer& w) { trov::id3::write_comm(w, "KVX-PAD", "Padding"); });
  EXPECT_EQ(hex_of_bytes(frame),
            hex_of_bytes(concat({bytes_of("COMM"), {0, 0, 0, 19, 0, 0, 3},
                                 bytes_of("engKVX-PAD"), {0}, bytes_of("Padding")})));
}

// SEI and SPS units travel as their RBSP (header byte and emulation
// prevention removed) under owners that the reader finds them by.
TEST(id3_writer, rbsp_frames_read_back_under_their_owners)
{
  using writer_fn = void (*)(bucket_writer&, uint8_t const*, uint8_t const*);
  struct case_t
  {
    char const* name;
    writer_fn write;
    char const* owner;
    bytes_t nal;
    bytes_t rbsp;
  };
  std::vector<case_t> const cases = {
    {"prevention byte dropped", trov::id3::write_priv_sei_rbsp, trov::id3::sei_owner,
     {0x06, 0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
    {"three zeros keep the 03", trov::id3::write_priv_sei_rbsp, trov::id3::sei_owner,
     {0x06, 0x00, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x03}},
    {"count restarts after a dropped byte", trov::id3::write_priv_sps_rbsp,
     trov::id3::sps_owner, {0x67, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02},
     {0x00, 0x00, 0x00, 0x00, 0x02}},
    {"header byte only", trov::id3::write_priv_sps_rbsp, trov::id3::sps_owner, {0x67}, {}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    bytes_t const tag = tag_written_by(
      [&](bucket_writer& w) { c.write(w, c.nal.data(), c.nal.data() + c.nal.size()); });
    tag_i const view(tag.data(), tag.size());
    ASSERT_NE(view.begin(), view.end());
    priv_i const priv(view.begin());
    EXPECT_EQ(priv.get_owner(), c.owner);
    EXPECT_EQ(hex_of_bytes(priv.get_private_data(), priv.get_private_size()),
              hex_of_bytes(c.rbsp));
  }
  EXPECT_NE(std::string(trov::id3::sei_owner), trov::id3::sps_owner);
}

using id3_writer_ffmpeg = trov_test::id3_ffmpeg_test;

// Copying every frame of ffmpeg's tag into a tag of our own gives ffmpeg's
// frames byte for byte, and ffprobe reads the same tags from both files.
TEST_F(id3_writer_ffmpeg, copied_frames_are_unchanged)
{
  std::string const mp3 = trov_test::make_tagged_mp3(
    dir_, "-metadata title=Copied -metadata foo=bar");
  bytes_t const original = trov_test::read_bytes(mp3);
  tag_i const tag(original.data(), original.size());
  bytes_t const copy = tag_written_by([&](bucket_writer& w) {
    for(auto frame = tag.begin(); frame != tag.end(); ++frame)
      trov::id3::write_frame_copy(w, frame);
  });
  // ffmpeg pads its tag; the copy holds the frames alone.
  bytes_t const frames(copy.begin() + 10, copy.end());
  ASSERT_LE(10 + frames.size(), tag.size());
  EXPECT_EQ(hex_of_bytes(bytes_t(original.begin() + 10,
                                 original.begin() + static_cast<std::ptrdiff_t>(10 + frames.size()))),
            hex_of_bytes(frames));
  EXPECT_EQ(original[10 + frames.size()], 0);

  std::string const copied = dir_.file("copied.mp3");
  trov_test::write_bytes(
    copied, concat({copy, bytes_t(original.begin() + static_cast<std::ptrdiff_t>(tag.size()),
                                  original.end())}));
  auto tags = [](std::string const& path) {
    return trov_test::ffprobe_json(path, "-show_format").get_child("format.tags");
  };
  EXPECT_EQ(tags(copied), tags(mp3));
}

// Our frames in front of an MP3 without tags: ffprobe reads the time of the
// PRIV frame, the track text, the comment and the picture we wrote.
TEST_F(id3_writer_ffmpeg, ffprobe_reads_our_frames)
{
  std::string const cover = trov_test::make_cover(dir_);
  std::string const bare = trov_test::make_mp3(dir_, "bare.mp3", "-id3v2_version 0");
  bytes_t const data = bytes_of("Hello");
  bytes_t tag;
  {
    trov_test::context_holder_t holder;
    tag = tag_written_by([&](bucket_writer& w) {
      trov::id3::write_priv_transport_stream_timestamp(w, 900000);
      trov::id3::write_txxx_track(
        w, trov::id3::track_frame_t("1", "eng", data.data(), data.data() + data.size()));
      trov::id3::write_comm(w, "note", "Made by quillon");
      trov::id3::write_apic(w, trov::create_url_from_path(cover), holder.context);
    });
  }

  std::string const ours = dir_.file("ours.mp3");
  trov_test::write_bytes(ours, concat({tag, trov_test::read_bytes(bare)}));
  trov_test::ptree const probe =
    trov_test::ffprobe_json(ours, "-show_format -show_streams -show_packets");
  trov_test::ptree const& tags = probe.get_child("format.tags");
  // ffprobe prints private data with every byte escaped.
  // (The key holds dots: read it with another path separator.)
  trov_test::ptree::path_type const priv_key(
    "id3v2_priv.com.apple.streaming.transportStreamTimestamp", '/');
  EXPECT_EQ(tags.get<std::string>(priv_key),
            "\\x00\\x00\\x00\\x00\\x00\\x0d\\xbb\\xa0");
  EXPECT_EQ(tags.get<std::string>("Track:1,Lang:eng"), "Hello");
  EXPECT_EQ(tags.get<std::string>("note"), "Made by quillon");

  // The picture: a PNG stream marked as attached picture, of type 16, whose
  // one packet is the file's bytes.
  std::vector<trov_test::ptree> streams;
  for(auto const& s : probe.get_child("streams"))
    streams.push_back(s.second);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1].get<std::string>("codec_name"), "png");
  EXPECT_EQ(streams[1].get<int>("disposition.attached_pic"), 1);
  EXPECT_EQ(streams[1].get<std::string>("tags.comment"), "Movie/video screen capture");
  EXPECT_EQ(trov_test::picture_packet_size(probe), trov_test::read_bytes(cover).size());
}

} // namespace
