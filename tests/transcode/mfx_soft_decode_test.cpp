// The software runtime's AVC decoder through its call table: pictures equal
// to ffmpeg's and time stamps where ffprobe puts their packets, for x264
// streams with B-frames and for a 10-bit 4:2:2 stream it converts; the
// header it reports; the records it refuses; the pictures it will not write
// into a surface too small for them.
#include "transcode/mfx_soft_runtime.h"

#include "codec/avc_parameter_sets.h"
#include "support/temp_files.h"
#include "support/test_util.h"
#include "transcode/avc_decode_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

using namespace trov_test;

namespace {

// x264 streams with an access unit delimiter before every access unit, made
// once per test binary.
class annexb_media_t
{
public:
  // The function-local static is built on the first call and lives until the program ends, so the
  // encodes run once however many tests ask, and the directory with the streams outlasts every
  // test.
  static annexb_media_t& get()
  {
    static annexb_media_t media;
    return media;
  }

  bool available() const { return made_; }
  std::string path(std::string const& name) const { return dir_.file(name + ".h264"); }

private:
  annexb_media_t()
  {
    // Both programs are needed: ffmpeg makes the streams and the reference pictures, ffprobe
    // supplies packet positions and the level. Returning here leaves made_ false, which SetUp
    // turns into a skip.
    if(!have_program("ffmpeg") || !have_program("ffprobe"))
      return;
    // The key becomes the file name through path(), and the tests ask for streams by the same key.
    // At 25 frames a second the durations give 25, 10 and 5 frames, so even the longest stream
    // stays quick to decode.
    std::map<std::string, std::string> const streams = {
      // 318 x 180 codes as 320 x 192 with a crop; B-frames reorder.
      {"420", "-f lavfi -i testsrc=size=318x180:rate=25 -t 1 -vf setsar=4/3 "
              "-pix_fmt yuv420p -bf 2 -g 10"},
      {"422p10", "-f lavfi -i testsrc=size=160x120:rate=25 -t 0.4 -pix_fmt yuv422p10le"},
      {"small", "-f lavfi -i testsrc=size=160x96:rate=25 -t 0.2 -pix_fmt yuv420p"},
    };
    // Each encode runs in a background subshell and the closing "wait" holds the shell until all
    // of them have exited. Without it the constructor would return while files were still being
    // written. The aud=1 option puts in the delimiters that split_access_units cuts at.
    std::string command;
    for(auto const& s : streams)
      command += "( ffmpeg -nostdin -hide_banner -loglevel error -y " + s.second +
                 " -c:v libx264 -x264-params aud=1 -f h264 '" + path(s.first) + "' ) & ";
    run_command(command + "wait");
    made_ = true;
  }

  temp_dir_t dir_;
  bool made_ = false;
};

// One access unit: where it starts in the stream and its bytes.
struct access_unit_t
{
  // Byte offset of the unit's start code. decode_all passes it as the time stamp, so a decoded
  // picture can be matched with the packet position ffprobe reports.
  uint64_t pos;
  std::vector<uint8_t> bytes;
};

// Cuts a stream at every access unit delimiter (its start code included).
std::vector<access_unit_t> split_access_units(std::vector<uint8_t> const& stream)
{
  // Works in two passes: first the start offsets, then the cuts between neighbours. Bytes ahead of
  // the first delimiter belong to no unit, and a stream without delimiters gives an empty result.
  std::vector<std::size_t> starts;
  // The bound keeps the header byte at i + 3 readable. It is written as a sum because size() - 3
  // would wrap around for a stream shorter than three bytes.
  for(std::size_t i = 0; i + 3 < stream.size(); ++i)
  {
    // The low five bits of the byte behind 00 00 01 are the NAL unit type, and 9 is the access
    // unit delimiter. A zero in front makes it a four-byte start code, which belongs to this unit
    // too: for 00 00 00 01 09 at offset 100 the match is at i = 101 and the recorded start is 100.
    if(stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 &&
       (stream[i + 3] & 0x1f) == 9)
      starts.push_back(i != 0 && stream[i - 1] == 0 ? i - 1 : i);
  }
  std::vector<access_unit_t> units;
  for(std::size_t k = 0; k != starts.size(); ++k)
  {
    // A unit ends where the next one starts and the last runs to the end of the stream, so the
    // units together cover everything from the first delimiter on without gaps.
    std::size_t const end = k + 1 == starts.size() ? stream.size() : starts[k + 1];
    units.push_back({starts[k], std::vector<uint8_t>(stream.begin() + long(starts[k]),
                                                     stream.begin() + long(end))});
  }
  return units;
}

// ffprobe's frames of a raw stream in display order, each named by the
// position of the packet it came from.
std::vector<uint64_t> probe_frame_positions(std::string const& path)
{
  // The csv writer with p=0 leaves out the section name, so each line starts with the bare number.
  // With B-frames the numbers do not rise steadily, because frames are listed as shown and not as
  // stored.
  std::istringstream in(run_command("ffprobe -v error -show_entries frame=pkt_pos -of csv=p=0 '" +
                                    path + "'"));
  std::vector<uint64_t> positions;
  for(std::string line; std::getline(in, line);)
  {
    // stoull throws when a line does not start with a number, so a frame without a known position
    // breaks the test loudly instead of shifting the later ones by one.
    if(!line.empty())
      positions.push_back(std::stoull(line));
  }
  return positions;
}

// Owns one software session: the constructor opens it and the destructor closes it, also when a
// failed assertion leaves a test early. Pass it by reference, since a copy would close the same
// session a second time.
class runtime_session_t
{
public:
  runtime_session_t() : api(trov::create_soft_mfx_api())
  {
    mfxInitParam par{};
    par.Implementation = MFX_IMPL_SOFTWARE;
    par.Version.Major = 1;
    par.Version.Minor = 19;
    // EXPECT and not ASSERT, because the fatal form contains a return statement that a constructor
    // cannot use.
    EXPECT_EQ(api.MFXInitEx(par, &session), MFX_ERR_NONE);
  }
  ~runtime_session_t() { api.MFXClose(session); }

  trov::mfx_api_t api;
  mfxSession session = nullptr;
};

// A caller's NV12 surface: a pitch that is no multiple of anything the
// runtime might assume, the picture buffer exactly as large as the info
// says, filled with a marker.
struct test_surface_t
{
  explicit test_surface_t(mfxFrameInfo const& info, int pad = 24)
  {
    surface.Info = info;
    // The sum is made in int because pad may be negative: with Width 320 the default gives a pitch
    // of 344, and -2 gives 318, narrower than the picture.
    uint32_t const pitch = uint32_t(int(info.Width) + pad);
    // Luma takes pitch x Height bytes and chroma half as many rows of the same pitch: 344 x 192 x
    // 3 / 2 = 99072 bytes, with chroma starting at 66048. The Data pointers aim into this buffer,
    // so a copied struct would still point at the original's bytes.
    buffer.assign(std::size_t(pitch) * info.Height * 3 / 2, marker);
    surface.Data.Pitch = static_cast<mfxU16>(pitch);
    surface.Data.Y = buffer.data();
    surface.Data.UV = buffer.data() + std::size_t(pitch) * info.Height;
    surface.Data.V = surface.Data.UV + 1;
  }

  // The crop rectangle, packed as NV12 without padding.
  std::vector<uint8_t> picture() const
  {
    // For a 318 x 180 crop this gives 318 x 180 luma bytes and 318 x 90 chroma bytes, 85860 in
    // all, the layout whose hash is compared with ffmpeg's.
    mfxFrameInfo const& info = surface.Info;
    std::vector<uint8_t> out;
    for(uint32_t r = 0; r != info.CropH; ++r)
    {
      uint8_t const* row = surface.Data.Y + std::size_t(info.CropY + r) * surface.Data.Pitch + info.CropX;
      out.insert(out.end(), row, row + info.CropW);
    }
    for(uint32_t r = 0; r != info.CropH / 2u; ++r)
    {
      // Chroma has half the rows, so CropY is halved. CropX is not, because one Cb/Cr pair takes
      // two bytes for every two columns and the byte offset stays the same as in luma.
      uint8_t const* row =
        surface.Data.UV + std::size_t(info.CropY / 2 + r) * surface.Data.Pitch + info.CropX;
      out.insert(out.end(), row, row + info.CropW);
    }
    return out;
  }

  static constexpr uint8_t marker = 0xa5;
  std::vector<uint8_t> buffer;
  mfxFrameSurface1 surface{};
};

// A bitstream over a copy of some bytes.
struct test_bitstream_t
{
  explicit test_bitstream_t(std::vector<uint8_t> bytes, mfxU64 time_stamp = 0)
    : store(std::move(bytes))
  {
    // Data points into store, so this object must outlive the calls that use bs. DataOffset stays
    // 0, which makes MaxLength equal to DataLength describe exactly the stored bytes.
    bs.Data = store.data();
    bs.MaxLength = bs.DataLength = static_cast<mfxU32>(store.size());
    bs.TimeStamp = time_stamp;
  }
  std::vector<uint8_t> store;
  mfxBitstream bs{};
};

// What is kept of a picture once its surface goes back to the decoder. The pixels are reduced to a
// hash at that moment because the next picture overwrites them.
struct decoded_t
{
  std::string md5;
  mfxU64 time_stamp;
  mfxU16 data_flag;
  mfxU16 crop_w;
  mfxU16 crop_h;
};

// Header, query, init; the parameters the decoder was started with.
mfxVideoParam start_decoder(runtime_session_t& rt, std::vector<uint8_t> const& first_unit)
{
  test_bitstream_t head(first_unit);
  // CodecId has to be set before the header call, which answers MFX_ERR_UNSUPPORTED for another
  // codec. The calls then build on one another: the header fills par, Query checks it in place,
  // QueryIOSurf and Init take the result.
  mfxVideoParam par{};
  par.AsyncDepth = 1;
  par.mfx.CodecId = MFX_CODEC_AVC;
  par.IOPattern = MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
  EXPECT_EQ(rt.api.MFXVideoDECODE_DecodeHeader(rt.session, &head.bs, &par), MFX_ERR_NONE);
  // The header is read, not consumed.
  EXPECT_EQ(head.bs.DataLength, first_unit.size());
  EXPECT_EQ(rt.api.MFXVideoDECODE_Query(rt.session, &par, &par), MFX_ERR_NONE);
  mfxFrameAllocRequest request{};
  EXPECT_EQ(rt.api.MFXVideoDECODE_QueryIOSurf(rt.session, &par, &request), MFX_ERR_NONE);
  // One surface has to be enough to ask for, but more may be suggested. The tests here work with a
  // single surface that they pass in again for every call.
  EXPECT_GE(request.NumFrameSuggested, 1);
  EXPECT_EQ(request.Info.Width, par.mfx.FrameInfo.Width);
  EXPECT_EQ(rt.api.MFXVideoDECODE_Init(rt.session, &par), MFX_ERR_NONE);
  return par;
}

// One call; a picture it hands out is recorded.
mfxStatus decode_call(runtime_session_t& rt, mfxBitstream* bs, test_surface_t& work,
                      std::vector<decoded_t>& out)
{
  // Both outputs start as null so that the check in the else branch can tell whether a call
  // without a picture wrote a surface pointer.
  mfxFrameSurface1* surface_out = nullptr;
  mfxSyncPoint sync = nullptr;
  mfxStatus const status =
    rt.api.MFXVideoDECODE_DecodeFrameAsync(rt.session, bs, &work.surface, &surface_out, &sync);
  if(status == MFX_ERR_NONE)
  {
    EXPECT_EQ(surface_out, &work.surface);
    // Media SDK calls are asynchronous by contract, so the pixels, the time stamp and the lock
    // count are read after the sync, not straight after the decode call.
    EXPECT_EQ(rt.api.MFXVideoCORE_SyncOperation(rt.session, sync, 1000), MFX_ERR_NONE);
    // The same surface goes into the next call, and a surface that is still locked would be
    // answered with MFX_ERR_MORE_SURFACE.
    EXPECT_EQ(work.surface.Data.Locked, 0);
    mfxFrameInfo const& info = work.surface.Info;
    out.push_back({md5_of(work.picture()), work.surface.Data.TimeStamp,
                   work.surface.Data.DataFlag, info.CropW, info.CropH});
  }
  else
  {
    EXPECT_EQ(surface_out, nullptr);
  }
  return status;
}

// Every access unit in one call each (time stamp = its position), then the
// drain without a bitstream.
std::vector<decoded_t> decode_all(runtime_session_t& rt, std::vector<access_unit_t> const& units,
                                  mfxFrameInfo const& info)
{
  test_surface_t work(info);
  std::vector<decoded_t> out;
  for(access_unit_t const& unit : units)
  {
    test_bitstream_t in(unit.bytes, unit.pos);
    // The loop goes on while pictures come out and bytes remain. If the first call hands out a
    // picture with DataLength still 500, the second offers the same 500 bytes again;
    // MFX_ERR_MORE_DATA or an emptied record ends it.
    mfxStatus status = MFX_ERR_NONE;
    // A picture handed out before the bytes were taken leaves them held.
    while((status = decode_call(rt, &in.bs, work, out)) == MFX_ERR_NONE && in.bs.DataLength != 0)
    {
    }
    EXPECT_TRUE(status == MFX_ERR_NONE || status == MFX_ERR_MORE_DATA) << status;
    // The record goes out of scope with this iteration, so bytes left in it would be lost to the
    // decoder without a trace.
    EXPECT_EQ(in.bs.DataLength, 0u);
  }
  // A null bitstream asks for the pictures still held back for reordering. The limit of 64 calls
  // turns a decoder that never reports MFX_ERR_MORE_DATA into a failed check instead of an endless
  // loop.
  mfxStatus status = MFX_ERR_NONE;
  for(std::size_t n = 0; n != 64 && status == MFX_ERR_NONE; ++n)
    status = decode_call(rt, nullptr, work, out);
  EXPECT_EQ(status, MFX_ERR_MORE_DATA);
  // Drained, it stays drained.
  EXPECT_EQ(decode_call(rt, nullptr, work, out), MFX_ERR_MORE_DATA);
  return out;
}

// For tests that need the encoded streams. The first SetUp triggers the encodes, and units() reads
// and cuts the file anew on each call, so a test may alter its units without touching another's.
class soft_decode_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!annexb_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }

  static std::string path(char const* name) { return annexb_media_t::get().path(name); }
  static std::vector<access_unit_t> units(char const* name)
  {
    return split_access_units(read_bytes(path(name)));
  }
};

TEST_F(soft_decode_test, pictures_equal_ffmpeg_and_time_stamps_follow_their_packets)
{
  // 8-bit 4:2:0 is interleaved by hand, 10-bit 4:2:2 converted by
  // libswscale: both must give ffmpeg's own NV12 bytes.
  for(char const* name : {"420", "422p10"})
  {
    SCOPED_TRACE(name);
    std::vector<access_unit_t> const aus = units(name);
    // front() on an empty list would be undefined behaviour, so a stream that could not be cut has
    // to stop the test here.
    ASSERT_FALSE(aus.empty());
    runtime_session_t rt;
    mfxVideoParam const par = start_decoder(rt, aus.front().bytes);
    std::vector<decoded_t> const got = decode_all(rt, aus, par.mfx.FrameInfo);
    std::vector<frame_hash_t> const want = ffmpeg_nv12_hashes(path(name));
    std::vector<uint64_t> const positions = probe_frame_positions(path(name));
    // These two are ASSERTs because the loop below indexes all three lists by got.size().
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got.size(), positions.size());
    for(std::size_t i = 0; i != got.size(); ++i)
    {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].md5, want[i].md5);
      // All three lists are in display order while the stamps went in with the units in stream
      // order. If a unit at offset 5000 is shown after one at 9000, the stamps must come out as
      // 9000, 5000: each travels with its picture through the reordering.
      EXPECT_EQ(got[i].time_stamp, positions[i]);
      // The flag says that the stamp was passed through from the input and not calculated by the
      // decoder.
      EXPECT_EQ(got[i].data_flag, MFX_FRAMEDATA_ORIGINAL_TIMESTAMP);
    }
    EXPECT_EQ(rt.api.MFXVideoDECODE_Close(rt.session), MFX_ERR_NONE);
  }
}

TEST_F(soft_decode_test, header_reports_the_coded_picture_its_crop_rate_aspect_profile_level)
{
  std::vector<access_unit_t> const aus = units("420");
  runtime_session_t rt;
  test_bitstream_t head(aus.front().bytes);
  mfxVideoParam par{};
  par.mfx.CodecId = MFX_CODEC_AVC;
  ASSERT_EQ(rt.api.MFXVideoDECODE_DecodeHeader(rt.session, &head.bs, &par), MFX_ERR_NONE);
  mfxFrameInfo const& info = par.mfx.FrameInfo;
  EXPECT_EQ(info.FourCC, mfxU32(MFX_FOURCC_NV12));
  EXPECT_EQ(info.ChromaFormat, MFX_CHROMAFORMAT_YUV420);
  // Pictures are coded in whole 16 x 16 macroblocks: 318 needs 20 columns, which is 320, and 180
  // needs 12 rows, which is 192. The crop then takes off 2 columns and 12 rows.
  EXPECT_EQ(info.Width, 320);
  EXPECT_EQ(info.Height, 192);
  EXPECT_EQ(info.CropX, 0);
  EXPECT_EQ(info.CropY, 0);
  EXPECT_EQ(info.CropW, 318);
  EXPECT_EQ(info.CropH, 180);
  // AVC timing counts fields, two to a frame, so the rate in the stream has to be halved to arrive
  // at 25 frames a second.
  EXPECT_EQ(info.FrameRateExtN, 25u);
  EXPECT_EQ(info.FrameRateExtD, 1u);
  // This is the shape of a sample, set by setsar=4/3 when the stream was made, and not the ratio
  // of width to height.
  EXPECT_EQ(info.AspectRatioW, 4);
  EXPECT_EQ(info.AspectRatioH, 3);
  EXPECT_EQ(info.PicStruct, MFX_PICSTRUCT_PROGRESSIVE);
  EXPECT_EQ(par.mfx.CodecProfile, MFX_PROFILE_AVC_HIGH);
  // As ffprobe reads the level.
  std::string const level = run_command("ffprobe -v error -show_entries stream=level -of csv=p=0 '" +
                                        path("420") + "'");
  EXPECT_EQ(par.mfx.CodecLevel, std::stoi(level));
}

// Units built from parameter-set records: an SPS of the given size in
// macroblocks and a PPS referring to it.
std::vector<uint8_t> parameter_set_units(uint32_t width_mbs, uint32_t height_mbs)
{
  // Yields a four-byte start code and SPS, then a four-byte start code and PPS, without any slice.
  // 20 x 12 describes a 320 x 192 picture. Both sizes must be at least 1, since the fields hold
  // the value minus one and 0 would wrap.
  trov::avc::sps_t sps;
  sps.profile_idc_ = 66;
  sps.level_idc_ = 30;
  // With frame macroblocks only, one map unit is one macroblock row, so the height field counts
  // rows of 16 lines directly.
  sps.frame_mbs_only_flag_ = 1;
  sps.pic_width_in_mbs_minus1_ = width_mbs - 1;
  sps.pic_height_in_map_units_minus1_ = height_mbs - 1;
  trov::avc::pps_t pps;
  std::vector<uint8_t> out = {0, 0, 0, 1};
  std::vector<uint8_t> const s = trov::avc::write_sps(sps);
  out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), {0, 0, 0, 1});
  std::vector<uint8_t> const p = trov::avc::write_pps(pps, sps);
  out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(soft_decode, header_answers_more_data_or_unsupported)
{
  std::vector<uint8_t> const sets = parameter_set_units(20, 12);
  // This row and the next rest on the last 8 bytes being the PPS with its start code. A write_pps
  // that gave another length would make both cut in the wrong place.
  std::vector<uint8_t> const sps_only(sets.begin(), sets.begin() + long(sets.size()) - 8);
  // 0x67 is the header of an SPS, and its record stops after the profile byte 0x64. The PPS
  // follows at once, so the SPS is known to be complete and broken, and more input could not mend
  // it.
  std::vector<uint8_t> broken_sps = {0, 0, 0, 1, 0x67, 0x64};
  broken_sps.insert(broken_sps.end(), sets.end() - 8, sets.end());
  struct row_t { char const* name; std::vector<uint8_t> bytes; mfxStatus expected; };
  // The limit of 8192 is inclusive: 512 macroblocks are 8192 samples and pass, 513 are 8208 and do
  // not. MFX_ERR_MORE_DATA stands for input that could still become a header, MFX_ERR_UNSUPPORTED
  // for one that cannot be used.
  row_t const rows[] = {
    {"both sets", sets, MFX_ERR_NONE},
    {"nothing", {}, MFX_ERR_MORE_DATA},
    {"no start code", {1, 2, 3, 4, 5, 6, 7, 8}, MFX_ERR_MORE_DATA},
    {"sps without pps", sps_only, MFX_ERR_MORE_DATA},
    {"truncated sps", broken_sps, MFX_ERR_UNSUPPORTED},
    {"wider than 8192", parameter_set_units(513, 12), MFX_ERR_UNSUPPORTED},
    {"taller than 8192", parameter_set_units(20, 513), MFX_ERR_UNSUPPORTED},
    {"512 x 512 macroblocks", parameter_set_units(512, 512), MFX_ERR_NONE},
  };
  // All rows share one session that has no decoder started. "sps without pps" comes after "both
  // sets", so a header call that remembered the earlier PPS would show up here.
  runtime_session_t rt;
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    test_bitstream_t in(row.bytes);
    mfxVideoParam par{};
    par.mfx.CodecId = MFX_CODEC_AVC;
    EXPECT_EQ(rt.api.MFXVideoDECODE_DecodeHeader(rt.session, &in.bs, &par), row.expected);
  }
  // Bitstream records that describe bytes that are not there.
  test_bitstream_t in(sets);
  mfxVideoParam par{};
  par.mfx.CodecId = MFX_CODEC_AVC;
  // DataLength equals MaxLength, so an offset of 1 makes the record reach one byte past the
  // buffer.
  in.bs.DataOffset = 1;
  EXPECT_EQ(rt.api.MFXVideoDECODE_DecodeHeader(rt.session, &in.bs, &par), MFX_ERR_UNDEFINED_BEHAVIOR);
  in.bs.DataOffset = 0;
  in.bs.Data = nullptr;
  EXPECT_EQ(rt.api.MFXVideoDECODE_DecodeHeader(rt.session, &in.bs, &par), MFX_ERR_NULL_PTR);
  EXPECT_EQ(rt.api.MFXVideoDECODE_DecodeHeader(rt.session, nullptr, &par), MFX_ERR_NULL_PTR);
  par.mfx.CodecId = MFX_CODEC_HEVC;
  // The pointer is put back before the call, which leaves the codec as the one thing wrong.
  in.bs.Data = in.store.data();
  EXPECT_EQ(rt.api.MFXVideoDECODE_DecodeHeader(rt.session, &in.bs, &par), MFX_ERR_UNSUPPORTED);
}

// A record that Query and Init accept unchanged. Each table row spoils one aspect of it, so the
// answer can be traced to that change.
mfxVideoParam valid_decode_param()
{
  mfxVideoParam par{};
  par.AsyncDepth = 1;
  par.IOPattern = MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
  par.mfx.CodecId = MFX_CODEC_AVC;
  mfxFrameInfo& info = par.mfx.FrameInfo;
  info.FourCC = MFX_FOURCC_NV12;
  info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  info.Width = 320;
  info.Height = 192;
  info.CropW = 318;
  info.CropH = 180;
  return par;
}

TEST(soft_decode, query_refuses_what_it_cannot_decode_and_corrects_with_a_warning)
{
  // Query and Init have their own columns because they word a refusal differently:
  // MFX_ERR_UNSUPPORTED from Query is MFX_ERR_INVALID_VIDEO_PARAM from Init. A warning is the same
  // from both.
  struct row_t
  {
    char const* name;
    void (*change)(mfxVideoParam&);
    mfxStatus query;
    mfxStatus init;
  };
  // The values are picked to hit one rule. A CropX of 4 gives 4 + 318 = 322, past the width of
  // 320. A CropY of 0xfff0 gives 65520 + 180 = 65700, which cut to 16 bits is 164 and would seem
  // to fit into 192, so the sum needs a wider type.
  row_t const rows[] = {
    {"valid", [](mfxVideoParam&) {}, MFX_ERR_NONE, MFX_ERR_NONE},
    {"hevc", [](mfxVideoParam& p) { p.mfx.CodecId = MFX_CODEC_HEVC; },
     MFX_ERR_UNSUPPORTED, MFX_ERR_INVALID_VIDEO_PARAM},
    {"yv12", [](mfxVideoParam& p) { p.mfx.FrameInfo.FourCC = MFX_FOURCC_YV12; },
     MFX_ERR_UNSUPPORTED, MFX_ERR_INVALID_VIDEO_PARAM},
    {"video memory", [](mfxVideoParam& p) { p.IOPattern = MFX_IOPATTERN_OUT_VIDEO_MEMORY; },
     MFX_ERR_UNSUPPORTED, MFX_ERR_INVALID_VIDEO_PARAM},
    {"width 0", [](mfxVideoParam& p) { p.mfx.FrameInfo.Width = 0; p.mfx.FrameInfo.CropW = 0; },
     MFX_ERR_UNSUPPORTED, MFX_ERR_INVALID_VIDEO_PARAM},
    {"height 8208", [](mfxVideoParam& p) { p.mfx.FrameInfo.Height = 8208; },
     MFX_ERR_UNSUPPORTED, MFX_ERR_INVALID_VIDEO_PARAM},
    {"crop outside", [](mfxVideoParam& p) { p.mfx.FrameInfo.CropX = 4; },
     MFX_ERR_UNSUPPORTED, MFX_ERR_INVALID_VIDEO_PARAM},
    {"crop overflowing 16 bits", [](mfxVideoParam& p) { p.mfx.FrameInfo.CropY = 0xfff0; },
     MFX_ERR_UNSUPPORTED, MFX_ERR_INVALID_VIDEO_PARAM},
    {"protected", [](mfxVideoParam& p) { p.Protected = 1; },
     MFX_ERR_UNSUPPORTED, MFX_ERR_INVALID_VIDEO_PARAM},
    {"10-bit", [](mfxVideoParam& p) { p.mfx.FrameInfo.BitDepthLuma = 10; },
     MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, MFX_WRN_INCOMPATIBLE_VIDEO_PARAM},
    {"4:2:2", [](mfxVideoParam& p) { p.mfx.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV422; },
     MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, MFX_WRN_INCOMPATIBLE_VIDEO_PARAM},
    {"decoded order", [](mfxVideoParam& p) { p.mfx.DecodedOrder = 1; },
     MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, MFX_WRN_INCOMPATIBLE_VIDEO_PARAM},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    // A new session for each row, because a row whose Init succeeds leaves a decoder running and
    // the next Init would be refused for that alone.
    runtime_session_t rt;
    mfxVideoParam in = valid_decode_param();
    row.change(in);
    mfxVideoParam out{};
    // Separate records for input and output keep the spoiled values in "in", which Init and
    // QueryIOSurf are given below.
    EXPECT_EQ(rt.api.MFXVideoDECODE_Query(rt.session, &in, &out), row.query);
    if(row.query == MFX_WRN_INCOMPATIBLE_VIDEO_PARAM)
    {
      // Corrected to what it hands out, and the corrected record passes.
      EXPECT_EQ(out.mfx.FrameInfo.BitDepthLuma, in.mfx.FrameInfo.BitDepthLuma == 0 ? 0 : 8);
      EXPECT_EQ(out.mfx.FrameInfo.ChromaFormat, MFX_CHROMAFORMAT_YUV420);
      EXPECT_EQ(out.mfx.DecodedOrder, 0);
      EXPECT_EQ(rt.api.MFXVideoDECODE_Query(rt.session, &out, &out), MFX_ERR_NONE);
    }
    EXPECT_EQ(rt.api.MFXVideoDECODE_Init(rt.session, &in), row.init);
    mfxFrameAllocRequest request{};
    EXPECT_EQ(rt.api.MFXVideoDECODE_QueryIOSurf(rt.session, &in, &request),
              row.init == MFX_ERR_NONE ? MFX_ERR_NONE : row.init);
  }
  runtime_session_t rt;
  mfxVideoParam par = valid_decode_param();
  EXPECT_EQ(rt.api.MFXVideoDECODE_Query(rt.session, &par, nullptr), MFX_ERR_NULL_PTR);
  EXPECT_EQ(rt.api.MFXVideoDECODE_Init(rt.session, nullptr), MFX_ERR_NULL_PTR);
  mfxVideoParam ones{};
  // Without an input record Query marks the fields a caller may set by a nonzero value; the 1 in
  // Width is such a mark and not a size.
  EXPECT_EQ(rt.api.MFXVideoDECODE_Query(rt.session, nullptr, &ones), MFX_ERR_NONE);
  EXPECT_EQ(ones.mfx.FrameInfo.Width, 1);
  EXPECT_EQ(rt.api.MFXVideoDECODE_Init(rt.session, &par), MFX_ERR_NONE);
  EXPECT_EQ(rt.api.MFXVideoDECODE_Init(rt.session, &par), MFX_ERR_UNDEFINED_BEHAVIOR);
  EXPECT_EQ(rt.api.MFXVideoDECODE_Close(rt.session), MFX_ERR_NONE);
  EXPECT_EQ(rt.api.MFXVideoDECODE_Close(rt.session), MFX_ERR_NOT_INITIALIZED);
}

// The bad records are tried one after another on a single decoder, and the same bitstream then has
// to be accepted, so a refused call must change neither the bitstream nor the decoder.
TEST(soft_decode, frame_calls_check_their_records_first)
{
  runtime_session_t rt;
  mfxVideoParam par = valid_decode_param();
  test_surface_t work(par.mfx.FrameInfo);
  mfxFrameSurface1* out = nullptr;
  mfxSyncPoint sync = nullptr;
  auto call = [&](mfxBitstream* bs, mfxFrameSurface1* surface) {
    return rt.api.MFXVideoDECODE_DecodeFrameAsync(rt.session, bs, surface, &out, &sync);
  };
  EXPECT_EQ(call(nullptr, &work.surface), MFX_ERR_NOT_INITIALIZED);
  ASSERT_EQ(rt.api.MFXVideoDECODE_Init(rt.session, &par), MFX_ERR_NONE);
  EXPECT_EQ(call(nullptr, nullptr), MFX_ERR_NULL_PTR);
  EXPECT_EQ(rt.api.MFXVideoDECODE_DecodeFrameAsync(rt.session, nullptr, &work.surface, nullptr, &sync),
            MFX_ERR_NULL_PTR);
  EXPECT_EQ(rt.api.MFXVideoDECODE_DecodeFrameAsync(rt.session, nullptr, &work.surface, &out, nullptr),
            MFX_ERR_NULL_PTR);
  // An access unit delimiter on its own: a whole NAL unit that the decoder can take without having
  // a picture to give.
  test_bitstream_t in({0, 0, 1, 9, 0xf0});
  in.bs.DataLength = in.bs.MaxLength + 1;
  EXPECT_EQ(call(&in.bs, &work.surface), MFX_ERR_UNDEFINED_BEHAVIOR);
  in.bs.DataLength = in.bs.MaxLength;

  mfxFrameInfo smaller = par.mfx.FrameInfo;
  // One macroblock row less than the 192 lines the decoder was started with.
  smaller.Height = 176;
  test_surface_t small(smaller);
  EXPECT_EQ(call(&in.bs, &small.surface), MFX_ERR_INCOMPATIBLE_VIDEO_PARAM);
  test_surface_t yv12(par.mfx.FrameInfo);
  yv12.surface.Info.FourCC = MFX_FOURCC_YV12;
  EXPECT_EQ(call(&in.bs, &yv12.surface), MFX_ERR_INVALID_VIDEO_PARAM);
  test_surface_t unplaced(par.mfx.FrameInfo);
  unplaced.surface.Data.UV = nullptr;
  EXPECT_EQ(call(&in.bs, &unplaced.surface), MFX_ERR_NULL_PTR);
  // A surface someone still uses asks for another.
  work.surface.Data.Locked = 1;
  EXPECT_EQ(call(&in.bs, &work.surface), MFX_ERR_MORE_SURFACE);
  work.surface.Data.Locked = 0;
  // None of these took the bytes.
  EXPECT_EQ(in.bs.DataLength, in.bs.MaxLength);
  EXPECT_EQ(call(&in.bs, &work.surface), MFX_ERR_MORE_DATA);
  EXPECT_EQ(in.bs.DataLength, 0u);
}

TEST_F(soft_decode_test, a_picture_larger_than_the_surface_is_refused_unwritten)
{
  // Started for the 160 x 96 stream, then given the 320 x 192 one.
  runtime_session_t rt;
  mfxVideoParam const par = start_decoder(rt, units("small").front().bytes);
  ASSERT_EQ(par.mfx.FrameInfo.Width, 160);
  test_surface_t work(par.mfx.FrameInfo);
  std::vector<uint8_t> const before = work.buffer;
  std::vector<decoded_t> out;
  // Starting from MFX_ERR_MORE_DATA makes the final check fail if there were no units at all.
  mfxStatus status = MFX_ERR_MORE_DATA;
  for(access_unit_t const& unit : units("420"))
  {
    test_bitstream_t in(unit.bytes, unit.pos);
    // Several units may go in before the first picture is due, and the size mismatch may show only
    // then, so MFX_ERR_MORE_DATA counts as no answer yet.
    status = decode_call(rt, &in.bs, work, out);
    if(status != MFX_ERR_MORE_DATA)
      break;
  }
  EXPECT_EQ(status, MFX_ERR_INCOMPATIBLE_VIDEO_PARAM);
  EXPECT_TRUE(out.empty());
  // The copy covers the whole buffer, padding included, so a single written row or stray byte is
  // noticed.
  EXPECT_TRUE(work.buffer == before);
}

TEST_F(soft_decode_test, a_pitch_narrower_than_the_picture_is_refused_unwritten)
{
  std::vector<access_unit_t> const aus = units("420");
  runtime_session_t rt;
  mfxVideoParam const par = start_decoder(rt, aus.front().bytes);
  // The pitch becomes 318, which would hold the 318 visible columns but not the coded width of
  // 320; that is still refused.
  test_surface_t narrow(par.mfx.FrameInfo, -2);
  std::vector<uint8_t> const before = narrow.buffer;
  std::vector<decoded_t> out;
  test_bitstream_t in(aus.front().bytes);
  mfxStatus status = decode_call(rt, &in.bs, narrow, out);
  // The first picture may wait for the next unit.
  for(std::size_t i = 1; status == MFX_ERR_MORE_DATA && i < aus.size(); ++i)
  {
    test_bitstream_t next(aus[i].bytes);
    status = decode_call(rt, &next.bs, narrow, out);
  }
  EXPECT_EQ(status, MFX_ERR_INCOMPATIBLE_VIDEO_PARAM);
  EXPECT_TRUE(narrow.buffer == before);
}

TEST_F(soft_decode_test, damaged_access_units_are_dropped_and_decoding_goes_on)
{
  std::vector<access_unit_t> aus = units("420");
  runtime_session_t rt;
  mfxVideoParam const par = start_decoder(rt, aus.front().bytes);
  // Every later unit's slice data scrambled, and one unit of noise.
  for(std::size_t i = 1; i < aus.size(); ++i)
  {
    std::vector<uint8_t>& b = aus[i].bytes;
    // The first half of each unit, with its headers, stays as it was, and unit 0 stays whole.
    // Every byte touched really changes: b * 31 + 17 differs from b by b * 30 + 17, which is odd
    // and so not a multiple of 256. For example 16 becomes 513, stored as 1.
    for(std::size_t k = b.size() / 2; k < b.size(); k += 7)
      b[k] = static_cast<uint8_t>(b[k] * 31 + 17);
  }
  // 300 equal nonzero bytes contain no start code, so nothing in this unit can be taken for a NAL
  // unit.
  aus.insert(aus.begin() + 3, access_unit_t{1, std::vector<uint8_t>(300, 0x5a)});
  // The checks inside decode_all apply here too: each damaged unit must be taken in full, answered
  // with a picture or MFX_ERR_MORE_DATA, and the drain must come to an end.
  std::vector<decoded_t> const got = decode_all(rt, aus, par.mfx.FrameInfo);
  EXPECT_FALSE(got.empty());
  EXPECT_LE(got.size(), aus.size());
}

} // namespace
