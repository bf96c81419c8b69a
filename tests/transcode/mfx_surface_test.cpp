// Surfaces, surface pools, bitstreams and the copies between surfaces and
// frames.

#include "transcode/mfx_internal.h"

#include "transcode/mfx_fake_runtime.h"
#include "transcode/mfx_test_util.h"
#include "transcode/video_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace trov;
using namespace trov_test;

// Checks surfaces, pools, bitstreams and parameter records one at a time, then joins surfaces and
// frames through copies in both directions. Failure cases run inside mfx_failure_text, which
// demands a thrown TROV_500 and hands back its text, and contains() then looks for the telling
// part of that text. The bitstream tests compare the bytes from DataOffset over DataLength with an
// expected list, built by counting() or kept in a model queue. The copy tests share
// copy_fixture_t, whose session writes to a captured log, so that the trace line can be checked as
// well as the pixels.
bool contains(std::string const& text, std::string const& part)
{
  return text.find(part) != std::string::npos;
}

TEST(mfx_surface, pitch_plane_height_and_a_black_picture)
{
  struct row_t { mfxU16 width, height; uint32_t pitch, plane_height; };
  // The pitch is the width rounded up to a multiple of 128 and the plane height is the height
  // rounded up to a multiple of 64. So 318 x 180 becomes 384 x 192 (3 * 128 and 3 * 64), while
  // 1920 and 576 are multiples already and stay.
  row_t const rows[] = {
    { 1920, 1080, 1920, 1088 }, { 720, 576, 768, 576 }, { 1280, 720, 1280, 768 },
    { 318, 180, 384, 192 }, { 1, 1, 128, 64 }, { 8192, 8192, 8192, 8192 },
  };
  for(row_t const& row : rows)
  {
    mfxFrameInfo info = mfx_nv12_info(row.width, row.height);
    // A mark that has no part in the layout: finding it in surface.Info below shows that the
    // caller's info is carried over. Info.Width likewise keeps the unrounded width, and only the
    // pitch is padded.
    info.FrameRateExtN = 25;
    mfx_frame_surface1_t surface(info);
    EXPECT_EQ(surface.pitch(), row.pitch);
    EXPECT_EQ(surface.Data.Pitch, row.pitch);
    EXPECT_EQ(surface.plane_height(), row.plane_height);
    EXPECT_EQ(surface.Data.PitchHigh, 0);
    EXPECT_EQ(surface.Data.Locked, 0);
    EXPECT_EQ(surface.Info.Width, row.width);
    EXPECT_EQ(surface.Info.FrameRateExtN, 25u);
    std::size_t const luma = std::size_t(row.pitch) * row.plane_height;
    // Chroma begins directly after the padded luma plane, not after the last visible row. V lies
    // one byte behind UV because NV12 interleaves the two, so both share one plane of half the
    // luma size.
    EXPECT_EQ(surface.Data.UV, surface.Data.Y + luma);
    EXPECT_EQ(surface.Data.V, surface.Data.UV + 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(surface.Data.Y) % 128, 0u);
    // Black over both whole planes.
    std::vector<uint8_t> const y(surface.Data.Y, surface.Data.Y + luma);
    std::vector<uint8_t> const uv(surface.Data.UV, surface.Data.UV + luma / 2);
    EXPECT_EQ(std::count(y.begin(), y.end(), 16), std::ptrdiff_t(luma)) << row.width;
    EXPECT_EQ(std::count(uv.begin(), uv.end(), 128), std::ptrdiff_t(luma / 2)) << row.width;
  }
}

TEST(mfx_surface, refuses_other_formats_and_sizes)
{
  // The size is a good one, so the format is the only thing left to refuse. The text is expected
  // to quote the failed condition and to name the constructor.
  mfxFrameInfo yv12 = mfx_nv12_info(64, 64);
  yv12.FourCC = MFX_FOURCC_YV12;
  std::string const text = mfx_failure_text([&] { mfx_frame_surface1_t s(yv12); });
  EXPECT_TRUE(contains(text, "'info.FourCC == MFX_FOURCC_NV12'")) << text;
  EXPECT_TRUE(contains(text, "trov::mfx_frame_surface1_t::mfx_frame_surface1_t")) << text;

  // Sizes whose rounding to 128 and 64 would wrap in 16 bits, or that are
  // empty, are refused before anything is allocated.
  struct row_t { mfxU16 width, height; char const* size; };
  // Rounding 65535 up to a multiple of 128 gives 65536, which is 0 in 16 bits. The first test
  // accepts 8192 and this one refuses a width of 8193, which pins the largest width.
  row_t const rows[] = {
    { 0, 64, "0x64" }, { 64, 0, "64x0" }, { 8193, 64, "8193x64" },
    { 64, 65535, "64x65535" }, { 65535, 65535, "65535x65535" },
  };
  for(row_t const& row : rows)
  {
    std::string const t = mfx_failure_text([&] {
      mfx_frame_surface1_t s(mfx_nv12_info(row.width, row.height));
    });
    EXPECT_TRUE(contains(t, row.size)) << t;
  }
}

TEST(mfx_surface_pool, size_and_free_surfaces)
{
  mfxFrameAllocRequest request{};
  request.Info = mfx_nv12_info(64, 32);
  request.NumFrameSuggested = 3;
  // The pool holds the runtime's suggestion plus the caller's extra surfaces: 3 + 2 = 5.
  trov::mfx_surface_pool_t pool = trov::make_surface_pool(request, 2);
  ASSERT_EQ(pool.size(), 5u);
  for(auto const& surface : pool)
    EXPECT_EQ(surface->Info.Width, 64);
  EXPECT_EQ(trov::find_free_surface(pool), pool[0].get());
  pool[0]->Data.Locked = 1;
  pool[2]->Data.Locked = 3;
  // The search takes the first surface whose Locked is zero, in pool order. With 0 and 2 locked it
  // lands on 1, and a lock count of 3 is as good as 1 for being passed over.
  EXPECT_EQ(trov::find_free_surface(pool), pool[1].get());
  for(auto const& surface : pool)
    surface->Data.Locked = 1;
  EXPECT_EQ(mfx_failure_text([&] { trov::find_free_surface(pool); }),
            "Can't find free surface");
  // An empty pool ends the same way as a fully locked one: an exception, not a null pointer, so
  // callers need no null check.
  EXPECT_EQ(mfx_failure_text([&] { trov::find_free_surface({}); }),
            "Can't find free surface");

  // The count is a 16-bit sum.
  request.NumFrameSuggested = 65535;
  // 65535 + 2 is 65537, which leaves 1 in 16 bits, so the pool ends up with a single surface.
  EXPECT_EQ(trov::make_surface_pool(request, 2).size(), 1u);
}

TEST(mfx_surface_pool, a_runtime_that_keeps_every_surface_locked)
{
  // A hardware runtime locks the work surfaces it still references; when it
  // keeps all of them the pool has none to give.
  mfx_logged_context_t log(trov::log_level_error);
  mfx_fake_runtime_t fake;
  mfx_session_impl_t session(&log.context, 1, fake.api());
  // The scripted decode locks the work surface it is given and asks for more data, so no call ever
  // yields a picture or releases a surface.
  fake.script<&mfx_api_t::MFXVideoDECODE_DecodeFrameAsync>(
    [](mfxSession, mfxBitstream*, mfxFrameSurface1* work, mfxFrameSurface1**,
       mfxSyncPoint*) -> std::optional<mfxStatus> {
      ++work->Data.Locked;
      return MFX_ERR_MORE_DATA;
    });
  mfxFrameAllocRequest request{};
  request.Info = mfx_nv12_info(32, 32);
  request.NumFrameSuggested = 2;
  trov::mfx_surface_pool_t pool = trov::make_surface_pool(request, 1);
  // An empty bitstream will do, because the scripted decode never looks at its input.
  mfx_bitstream_t bs(0);
  // The pool has 2 + 1 = 3 surfaces and each pass locks the one it was given, so the third pass
  // takes the last one and the search after the loop must fail.
  for(int i = 0; i != 3; ++i)
  {
    mfxFrameSurface1* out = nullptr;
    mfxSyncPoint syncp = nullptr;
    EXPECT_EQ(session.decode_frame_async(&bs, trov::find_free_surface(pool), &out, &syncp),
              MFX_ERR_MORE_DATA);
  }
  EXPECT_EQ(mfx_failure_text([&] { trov::find_free_surface(pool); }),
            "Can't find free surface");
}

TEST(mfx_video_param, the_extension_list_follows_the_record)
{
  trov::mfx_video_param_t par;
  EXPECT_EQ(par.ExtParam, nullptr);
  EXPECT_EQ(par.NumExtParam, 0);
  EXPECT_EQ(par.mfx.CodecId, 0u);
  // Bare headers are enough here, as the test compares addresses only. The record stores pointers
  // to the buffers, so a and b have to stay alive as long as a list names them.
  mfxExtBuffer a{ MFX_EXTBUFF_CODING_OPTION, sizeof(mfxExtBuffer) };
  mfxExtBuffer b{ MFX_EXTBUFF_CODING_OPTION2, sizeof(mfxExtBuffer) };
  par.add_ext_buffer(&a);
  par.add_ext_buffer(&b);
  ASSERT_EQ(par.NumExtParam, 2);
  EXPECT_EQ(par.ExtParam[0], &a);
  EXPECT_EQ(par.ExtParam[1], &b);
  par.mfx.CodecId = MFX_CODEC_JPEG;

  // A copy has a list of its own that says the same.
  trov::mfx_video_param_t copy(par);
  // The pointer arrays must differ while their entries are the same: a copy sharing the array
  // would be left with a dangling ExtParam once the original grew its list or went away. The
  // buffers themselves are not duplicated.
  EXPECT_NE(copy.ExtParam, par.ExtParam);
  ASSERT_EQ(copy.NumExtParam, 2);
  EXPECT_EQ(copy.ExtParam[1], &b);
  EXPECT_EQ(copy.mfx.CodecId, mfxU32(MFX_CODEC_JPEG));
  trov::mfx_video_param_t assigned;
  assigned = par;
  EXPECT_NE(assigned.ExtParam, par.ExtParam);
  EXPECT_EQ(assigned.ExtParam[0], &a);
  // Assigning a fresh record has to clear both the pointer and the count. A stale pointer or a
  // count of 2 would let a runtime read a list that is no longer there.
  assigned = trov::mfx_video_param_t();
  EXPECT_EQ(assigned.ExtParam, nullptr);
  EXPECT_EQ(assigned.NumExtParam, 0);
}

std::vector<uint8_t> held_bytes(mfx_bitstream_t const& bs)
{
  // Reads only the unconsumed part of the buffer. Offset plus length must lie within the
  // allocation, and a bitstream of capacity 0 gives an empty vector.
  return std::vector<uint8_t>(bs.Data + bs.DataOffset,
                              bs.Data + bs.DataOffset + bs.DataLength);
}

std::vector<uint8_t> counting(uint8_t first, std::size_t n)
{
  std::vector<uint8_t> bytes(n);
  // The values wrap after 255, as the element type is a byte. counting(100, 3) gives 100, 101,
  // 102.
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST(mfx_bitstream, starts_empty_with_unknown_times)
{
  mfx_bitstream_t bs(100);
  EXPECT_EQ(bs.capacity(), 100u);
  EXPECT_EQ(bs.MaxLength, 100u);
  EXPECT_TRUE(bs.empty());
  EXPECT_EQ(bs.size(), 0u);
  EXPECT_EQ(bs.DataOffset, 0u);
  EXPECT_EQ(bs.DataFlag, 0);
  EXPECT_EQ(bs.TimeStamp, mfxU64(MFX_TIMESTAMP_UNKNOWN));
  EXPECT_EQ(bs.DecodeTimeStamp, mfxI64(MFX_TIMESTAMP_UNKNOWN));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bs.Data) % 32, 0u);
  // The flags add up: the end-of-stream mark is set beside the complete-frame mark and does not
  // replace it.
  bs.set_complete_frame();
  EXPECT_EQ(bs.DataFlag, MFX_BITSTREAM_COMPLETE_FRAME);
  bs.set_end_of_stream();
  EXPECT_EQ(bs.DataFlag, MFX_BITSTREAM_COMPLETE_FRAME | MFX_BITSTREAM_EOS);
  // Capacity 0 allocates nothing, so Data is null until the first bytes are appended.
  EXPECT_EQ(mfx_bitstream_t(0).Data, nullptr);
}

TEST(mfx_bitstream, append_fills_then_moves_then_grows)
{
  // capacity, consumed prefix, held bytes, appended bytes, then the
  // capacity and offset after the append.
  struct row_t
  {
    char const* what;
    uint32_t capacity, offset, length, n;
    uint32_t new_capacity, new_offset;
  };
  // Three outcomes in order of preference. 4 + 6 + 6 = 16 fits in place; 10 + 4 + 8 = 22 does not,
  // but 4 + 8 = 12 does once the held bytes move to offset 0; 10 + 7 = 17 exceeds 16 even then, so
  // the capacity grows by 7 to 23. Growing keeps offset 3, which still fits since 3 + 10 + 7 = 20.
  row_t const rows[] = {
    { "capacity 0 grows to exactly the bytes", 0, 0, 0, 5, 5, 0 },
    { "fits behind the held bytes", 16, 4, 6, 6, 16, 4 },
    { "the consumed prefix makes room: moved", 16, 10, 4, 8, 16, 0 },
    { "just enough after moving", 16, 10, 4, 12, 16, 0 },
    { "no room even after moving: grows by n", 16, 3, 10, 7, 23, 3 },
    { "nothing appended", 4, 1, 3, 0, 4, 1 },
  };
  for(row_t const& row : rows)
  {
    mfx_bitstream_t bs(row.capacity);
    std::vector<uint8_t> const first = counting(100, row.offset + row.length);
    if(!first.empty())
      bs.append(first.data(), uint32_t(first.size()));
    // Stands in for a runtime that has consumed the first bytes: they stay in memory, but must not
    // turn up among the held bytes afterwards.
    bs.DataOffset = row.offset;
    bs.DataLength = row.length;
    std::vector<uint8_t> const more = counting(1, row.n);
    bs.append(more.data(), row.n);
    EXPECT_EQ(bs.capacity(), row.new_capacity) << row.what;
    EXPECT_EQ(bs.DataOffset, row.new_offset) << row.what;
    EXPECT_EQ(bs.size(), row.length + row.n) << row.what;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bs.Data) % 32, 0u) << row.what;
    std::vector<uint8_t> expected(first.begin() + row.offset, first.end());
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(held_bytes(bs), expected) << row.what;
  }
}

TEST(mfx_bitstream, resize_keeps_the_held_bytes)
{
  mfx_bitstream_t bs(8);
  std::vector<uint8_t> const bytes = counting(1, 8);
  bs.append(bytes.data(), 8);
  bs.DataOffset = 2;
  bs.DataLength = 5;
  // Asking for the present capacity is allowed and changes nothing; only a smaller size is
  // refused, as 39 is after 40.
  bs.resize(8);
  bs.resize(40);
  EXPECT_EQ(bs.capacity(), 40u);
  EXPECT_EQ(bs.DataOffset, 2u);
  // Bytes 1 to 8 were appended, and skipping 2 and holding 5 leaves 3 to 7. The offset survives
  // the move to the larger buffer.
  EXPECT_EQ(held_bytes(bs), (std::vector<uint8_t>{ 3, 4, 5, 6, 7 }));
  std::string const text = mfx_failure_text([&] { bs.resize(39); });
  EXPECT_TRUE(contains(text, "'size >= capacity()'")) << text;
  EXPECT_TRUE(contains(text, "trov::mfx_bitstream_t::resize")) << text;
  EXPECT_EQ(bs.capacity(), 40u);
}

TEST(mfx_bitstream, extents_beyond_the_buffer_or_four_gib_fail_untouched)
{
  mfx_bitstream_t bs(16);
  uint8_t const byte = 7;
  // A runtime left the held range beyond the buffer.
  bs.DataOffset = 10;
  // 10 + 7 = 17 is one byte past the 16-byte buffer. Both append and resize have to notice before
  // they copy the held range, or they would read past its end.
  bs.DataLength = 7;
  EXPECT_TRUE(contains(mfx_failure_text([&] { bs.append(&byte, 1); }), "beyond"));
  EXPECT_TRUE(contains(mfx_failure_text([&] { bs.resize(32); }), "beyond"));
  EXPECT_EQ(bs.capacity(), 16u);

  // A sum beyond 32 bits is refused before anything moves or is allocated
  // (the fields are set by hand: no 4 GiB buffer is made).
  uint8_t* const data = bs.Data;
  // With MaxLength raised to match, the held range passes as lying within the buffer and only the
  // sum is at fault: UINT32_MAX - 2 + 3 is 2^32, which would wrap to 0.
  bs.MaxLength = UINT32_MAX - 2;
  bs.DataOffset = 0;
  bs.DataLength = UINT32_MAX - 2;
  uint8_t const bytes[3] = {};
  EXPECT_TRUE(contains(mfx_failure_text([&] { bs.append(bytes, 3); }), "4 GiB"));
  EXPECT_EQ(bs.Data, data);
  EXPECT_EQ(bs.DataLength, UINT32_MAX - 2);
  // Puts the fields back to what the 16-byte allocation really holds before the bitstream is
  // destroyed.
  bs.MaxLength = 16;
  bs.DataLength = 0;
}

TEST(mfx_bitstream, random_appends_and_consumption_beside_a_model)
{
  // A runtime consumes from the front, the caller appends at the back: the
  // held bytes always equal the model's, and the buffer grows only when
  // even a move could not make room, and then by exactly the bytes added.
  std::mt19937 random(45);
  // Starting from capacity 0 sends the first non-empty append through the growing path. The fixed
  // seed repeats the same run, so a failing step number can be reproduced.
  mfx_bitstream_t bs(0);
  std::deque<uint8_t> model;
  uint8_t next = 0;
  for(int step = 0; step != 2000; ++step)
  {
    if(random() % 3 == 0 && bs.DataLength != 0)
    {
      // The + 1 lets a step consume everything that is held as well as nothing at all.
      uint32_t const consumed = random() % (bs.DataLength + 1);
      bs.DataOffset += consumed;
      bs.DataLength -= consumed;
      model.erase(model.begin(), model.begin() + consumed);
      continue;
    }
    std::vector<uint8_t> bytes(random() % 40);
    for(uint8_t& b : bytes)
      b = next++;
    uint32_t const before = bs.capacity();
    // The offset is left out on purpose, since moving reclaims the consumed prefix. With capacity
    // 50 and 30 bytes held, 25 more need 55, so the buffer grows to 75, not to 55. The sum is
    // taken in 64 bits so that it cannot wrap.
    bool const must_grow = uint64_t(bs.DataLength) + bytes.size() > before;
    bs.append(bytes.data(), uint32_t(bytes.size()));
    model.insert(model.end(), bytes.begin(), bytes.end());
    ASSERT_EQ(bs.capacity(), must_grow ? before + bytes.size() : before) << step;
    ASSERT_LE(uint64_t(bs.DataOffset) + bs.DataLength, bs.capacity()) << step;
    ASSERT_EQ(held_bytes(bs), std::vector<uint8_t>(model.begin(), model.end())) << step;
  }
}

// A surface whose bytes tell where they lie: luma (row * 7 + column) and
// chroma (200 + row * 3 + column), both mod 256.
void fill_pattern(mfx_frame_surface1_t& surface)
{
  // Padding is filled too, so a copy that starts at the wrong column or uses the width as its
  // stride picks up other values, not black.
  for(uint32_t r = 0; r != surface.plane_height(); ++r)
    for(uint32_t c = 0; c != surface.pitch(); ++c)
      surface.Data.Y[std::size_t(r) * surface.pitch() + c] = uint8_t(r * 7 + c);
  for(uint32_t r = 0; r != surface.plane_height() / 2; ++r)
    for(uint32_t c = 0; c != surface.pitch(); ++c)
      surface.Data.UV[std::size_t(r) * surface.pitch() + c] = uint8_t(200 + r * 3 + c);
}

struct copy_fixture_t
{
  copy_fixture_t() : log(trov::log_level_trace), session(&log.context, 1, fake.api()) {}

  // Declared in the order the session needs: it is built from the log's context and the fake's
  // table, so both must exist before it and outlive it.
  mfx_logged_context_t log;
  mfx_fake_runtime_t fake;
  mfx_session_impl_t session;
};

TEST(mfx_frame_copy, frame_from_the_crop_rectangle)
{
  copy_fixture_t f;
  mfxFrameInfo info = mfx_nv12_info(64, 32);
  info.CropX = 5;
  info.CropY = 3;
  info.CropW = 10;
  info.CropH = 6;
  mfx_frame_surface1_t surface(info);
  fill_pattern(surface);
  surface.Data.TimeStamp = 123456;
  // Drops whatever the set-up logged, so that the one trace line counted below can only come from
  // the copy.
  f.log.lines.clear();
  trov::video::frame_t const frame = trov::frame_from_mfx_surface(f.session, surface, 90000, true);
  EXPECT_EQ(frame.width_, 10u);
  EXPECT_EQ(frame.height_, 6u);
  EXPECT_EQ(frame.pts_, 123456u);
  EXPECT_EQ(frame.timescale_, 90000u);
  EXPECT_TRUE(frame.keyframe_);
  // 10 x 6 luma bytes and half as many for chroma: 60 + 30 = 90, packed without padding. The first
  // luma byte comes from row 3, column 5, and so is 3 * 7 + 5 = 26.
  ASSERT_EQ(frame.data_.size(), 90u);
  for(uint32_t r = 0; r != 6; ++r)
    for(uint32_t c = 0; c != 10; ++c)
      ASSERT_EQ(frame.data_[r * 10 + c], uint8_t((3 + r) * 7 + 5 + c)) << r << "," << c;
  // Chroma rows start at CropY / 2.
  for(uint32_t r = 0; r != 3; ++r)
    for(uint32_t c = 0; c != 10; ++c)
      ASSERT_EQ(frame.data_[60 + r * 10 + c], uint8_t(200 + (1 + r) * 3 + 5 + c)) << r << "," << c;

  std::vector<std::string> const trace = f.log.at(trov::log_level_trace);
  ASSERT_EQ(trace.size(), 1u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The address after 0x differs from run to run and is not compared.
  EXPECT_TRUE(trace[0].rfind("frame_from_mfx_surface: dst=0x", 0) == 0) << trace[0];
  EXPECT_TRUE(contains(trace[0], " TimeStamp=123456")) << trace[0];
}

TEST(mfx_frame_copy, surface_from_frame_at_the_crop_origin)
{
  copy_fixture_t f;
  mfxFrameInfo info = mfx_nv12_info(64, 32);
  info.CropX = 6;
  info.CropY = 4;
  mfx_frame_surface1_t surface(info);
  // 32 luma and 16 chroma bytes with the values 1 to 48, none repeated, so a misplaced byte shows
  // up.
  std::vector<uint8_t> data(8 * 4 * 3 / 2);
  std::iota(data.begin(), data.end(), uint8_t(1));
  trov::video::frame_t const frame(8, 4, 777, 1000, data, false);
  f.log.lines.clear();
  trov::mfx_surface_from_frame(f.session, frame, surface);
  EXPECT_EQ(surface.Data.TimeStamp, 777u);
  uint32_t const pitch = surface.pitch();
  for(uint32_t r = 0; r != 4; ++r)
    for(uint32_t c = 0; c != 8; ++c)
      ASSERT_EQ(surface.Data.Y[(4 + r) * pitch + 6 + c], data[r * 8 + c]);
  // Chroma has half the rows, so it begins at row 4 / 2 = 2. The column stays 6, because a U and V
  // pair takes two bytes for two pixels.
  for(uint32_t r = 0; r != 2; ++r)
    for(uint32_t c = 0; c != 8; ++c)
      ASSERT_EQ(surface.Data.UV[(2 + r) * pitch + 6 + c], data[32 + r * 8 + c]);
  // Around the frame the surface is still black.
  EXPECT_EQ(surface.Data.Y[4 * pitch + 5], 16);
  // The frame covers columns 6 to 13 and luma rows 4 to 7, so these probes sit just left, right
  // and below it; chroma ends before row 4.
  EXPECT_EQ(surface.Data.Y[4 * pitch + 14], 16);
  EXPECT_EQ(surface.Data.Y[8 * pitch + 6], 16);
  EXPECT_EQ(surface.Data.UV[4 * pitch + 6], 128);
  std::vector<std::string> const trace = f.log.at(trov::log_level_trace);
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_TRUE(trace[0].rfind("mfx_surface_from_frame: src=0x", 0) == 0) << trace[0];
  EXPECT_TRUE(contains(trace[0], " TimeStamp=777")) << trace[0];

  // And back: the crop rectangle of the frame's size gives the frame again.
  surface.Info.CropW = 8;
  surface.Info.CropH = 4;
  // The crop had to shrink first: the copy into the surface uses only the crop's origin, but the
  // copy out takes its size as well and would return a 64 x 32 picture.
  trov::video::frame_t const back = trov::frame_from_mfx_surface(f.session, surface, 1000, false);
  EXPECT_EQ(back.data_, frame.data_);
  EXPECT_EQ(back.pts_, 777u);
}

TEST(mfx_frame_copy, no_trace_below_trace_level)
{
  mfx_logged_context_t log(trov::log_level_debug);
  mfx_fake_runtime_t fake;
  mfx_session_impl_t session(&log.context, 1, fake.api());
  mfx_frame_surface1_t surface(mfx_nv12_info(16, 16));
  log.lines.clear();
  trov::mfx_surface_from_frame(session, trov_test::flat_frame(16, 16, 0, 1, 50), surface);
  trov::frame_from_mfx_surface(session, surface, 1, false);
  EXPECT_TRUE(log.lines.empty());
}

TEST(mfx_frame_copy, frames_from_bad_crop_rectangles_fail)
{
  copy_fixture_t f;
  struct row_t
  {
    char const* what;
    mfxU16 x, y, w, h;
    uint32_t timescale;
    char const* text;
  };
  // The surface is 64 x 32: pitch 128, plane height 64.
  row_t const rows[] = {
    { "crop height 1: no chroma row, then the sanity check", 0, 0, 16, 1, 1, "even height" },
    { "odd crop width", 0, 0, 15, 2, 1, "even width" },
    { "timescale 0", 0, 0, 16, 2, 0, "nonzero timescale" },
    { "empty crop", 0, 0, 0, 0, 1, "Empty crop rectangle 0x0" },
    { "beyond the pitch", 120, 0, 16, 2, 1, "16x2 at 120,0 does not fit the surface's 128x64" },
    { "beyond the plane height", 0, 60, 16, 6, 1, "16x6 at 0,60 does not fit the surface's 128x64" },
    { "a crop larger than the surface", 0, 0, 4096, 4096, 1, "4096x4096 at 0,0 does not fit" },
  };
  for(row_t const& row : rows)
  {
    mfxFrameInfo info = mfx_nv12_info(64, 32);
    mfx_frame_surface1_t surface(info);
    // Set after construction, so that the surface itself is sound and the copy is what has to
    // refuse.
    surface.Info.CropX = row.x;
    surface.Info.CropY = row.y;
    surface.Info.CropW = row.w;
    surface.Info.CropH = row.h;
    std::string const text = mfx_failure_text(
      [&] { trov::frame_from_mfx_surface(f.session, surface, row.timescale, false); });
    EXPECT_TRUE(contains(text, row.text)) << row.what << ": " << text;
  }
}

TEST(mfx_frame_copy, frames_that_do_not_fit_are_refused_untouched)
{
  copy_fixture_t f;
  struct row_t
  {
    char const* what;
    mfxU16 crop_x, crop_y;
    uint32_t width, height;
    std::size_t data_size;
    char const* text;
  };
  // The surface is 64 x 32: pitch 128, plane height 64.
  row_t const rows[] = {
    { "wider than the pitch", 0, 0, 130, 2, 390, "130x2 at 0,0 does not fit the surface's 128x64" },
    { "past the pitch from the crop origin", 100, 0, 30, 2, 90, "30x2 at 100,0 does not fit" },
    { "past the plane height", 0, 40, 16, 26, 624, "16x26 at 0,40 does not fit" },
    { "data shorter than the size", 0, 0, 16, 16, 200, "Frame 16x16 holds only 200 bytes" },
  };
  for(row_t const& row : rows)
  {
    mfx_frame_surface1_t surface(mfx_nv12_info(64, 32));
    surface.Info.CropX = row.crop_x;
    surface.Info.CropY = row.crop_y;
    trov::video::frame_t frame;
    frame.width_ = row.width;
    frame.height_ = row.height;
    frame.pts_ = 5;
    // 99 is not the black level, so a single luma byte copied before the refusal would lower the
    // count of 16s below.
    frame.data_.assign(row.data_size, 99);
    std::string const text =
      mfx_failure_text([&] { trov::mfx_surface_from_frame(f.session, frame, surface); });
    EXPECT_TRUE(contains(text, row.text)) << row.what << ": " << text;
    std::size_t const bytes = std::size_t(surface.pitch()) * surface.plane_height();
    EXPECT_EQ(std::count(surface.Data.Y, surface.Data.Y + bytes, 16), std::ptrdiff_t(bytes))
      << row.what;
    EXPECT_EQ(surface.Data.TimeStamp, 0u) << row.what;
  }
}

TEST(mfx_frame_copy, a_surface_whose_planes_were_moved_is_refused)
{
  copy_fixture_t f;
  mfx_frame_surface1_t surface(mfx_nv12_info(64, 32));
  mfxU16 const pitch = surface.Data.Pitch;
  surface.Data.Pitch = 4096;
  EXPECT_TRUE(contains(mfx_failure_text([&] {
    trov::frame_from_mfx_surface(f.session, surface, 1, false);
  }), "Surface planes changed"));
  // Restored before the next case, so that the second refusal is due to the chroma pointer alone.
  // The two cases also take the two copy directions in turn.
  surface.Data.Pitch = pitch;
  uint8_t* const uv = surface.Data.UV;
  surface.Data.UV = surface.Data.Y;
  EXPECT_TRUE(contains(mfx_failure_text([&] {
    trov::mfx_surface_from_frame(f.session, trov_test::flat_frame(8, 8, 0, 1, 1), surface);
  }), "Surface planes changed"));
  surface.Data.UV = uv;
}

} // namespace
