/*
 * Checks the MP4 sample table views and read_subs against boxes built byte by byte, then against
 * real files whose contents ffprobe or a neighbouring box can confirm. The refusal tables pair a
 * callable that builds a view with the text its failure must carry. Several views check their box
 * in the constructor, but senc_i and subs_i also check an entry when it is read, so some tests
 * build a view over a broken box successfully and expect the failure later. The file-based tests
 * walk from moov or moof down to the tables, rebuild per-sample values from them and compare
 * sample by sample.
 */
#include "mp4/mp4_views_sample_table.h"

#include "mp4/mp4_fragment_media.h"
#include "mp4/mp4_views_fragment.h"

#include <gtest/gtest.h>

#include <map>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

// A box over bytes made on the spot, kept alive until the binary ends.
box_reader::box_t full_box(char const* type, uint32_t version, uint32_t flags,
                           std::vector<uint8_t> const& rest)
{
  return box_of(make_full_box(type, version, flags, rest));
}

// The 16-byte type that marks a uuid box as carrying senc content, written as two 64-bit halves.
// The tfrf refusals below also use it as a well-formed type that is not theirs.
std::vector<uint8_t> senc_uuid_type()
{
  return box_bytes_t().u64(0xa2394f525a9b4f14ull).u64(0xa2446c427c648df4ull);
}

// ---------------------------------------------------------------------------
// Refused boxes

struct refused_t
{
  char const* name;
  // Constructs the view only when called, so the failure is raised inside the checker and not
  // while the table of cases is being filled.
  std::function<void()> build;
  // Part of the expected failure text. Where it spells out the checked expression, rewording that
  // check in the view means changing this string too.
  char const* condition;
};

TEST(SampleTableViews, RefuseBoxesThatDoNotHoldTheirEntries)
{
  // Packs 32-bit words as box payload. The version and flags are not included, since full_box puts
  // those four bytes in front.
  auto const u32s = [](std::vector<uint32_t> const& v) {
    box_bytes_t b;
    for(uint32_t x : v)
      b.u32(x);
    return b.get();
  };
  // One offset, 100, in the 32-bit form of version 0. This body is valid, so in the saiz cases
  // that use it the failure has to come from the saiz box.
  std::vector<uint8_t> const saio_one = box_bytes_t().u32(1).u32(100);
  // A default size of 8 for 2 samples. A nonzero default means that no size table follows, so
  // these five bytes are complete.
  std::vector<uint8_t> const saiz_eight = box_bytes_t().u8(8).u32(2);
  // Sizes in the conditions count the version and flags but not the box header. The co64 case
  // holds 4 + 6 * 4 = 28 bytes, while 3 offsets of 8 bytes need 8 + 24 = 32. A saiz table must
  // match its count exactly, hence one case with a byte too many and one with a byte too few. The
  // lambdas capture the helpers above by reference, so they must run before this test body
  // returns.
  refused_t const cases[] = {
    {"stts short", [&] { stts_i(full_box("stts", 0, 0, {0, 0, 0})); },
     "size_ >= 8 && \"Invalid stts box\""},
    // 0x20000000 runs of 8 bytes overflow 32 bits to 0.
    {"stts huge count", [&] { stts_i(full_box("stts", 0, 0, u32s({0x20000000, 1, 1}))); },
     "size_ >= 8 + uint64_t(entries_) * 8 && \"Invalid stts box\""},
    {"stss short", [&] { stss_i(full_box("stss", 0, 0, u32s({2, 1}))); },
     "\"Invalid stss box\""},
    {"ctts short", [&] { ctts_i(full_box("ctts", 0, 0, u32s({1, 1}))); },
     "\"Invalid ctts box\""},
    {"stco short", [&] { stco_i(full_box("stco", 0, 0, u32s({2, 1}))); },
     "\"Invalid stco box\""},
    {"co64 28 bytes for 3", [&] { stco_i(full_box("co64", 0, 0, u32s({3, 0, 1, 0, 2, 0}))); },
     "size_ >= 8 + uint64_t(entries_) * stride_ && \"Invalid stco box\""},
    {"sdtp short", [&] { sdtp_i(box_of(make_box("sdtp", {0, 0}))); },
     "size_ >= 4 && \"Invalid sdtp box\""},
    {"sdtp version 1", [&] { sdtp_i(full_box("sdtp", 1, 0, {0x20})); },
     "get_version() == 0 && \"Unsupported sdtp version\""},
    {"senc short", [&] { senc_i(full_box("senc", 0, 0, {0, 0}), 8); },
     "size >= 8 && \"Invalid senc box\""},
    {"senc version 1", [&] { senc_i(full_box("senc", 1, 0, u32s({0})), 8); },
     "get_version() == 0 && \"Unsupported senc version\""},
    {"senc flag 1", [&] { senc_i(full_box("senc", 0, 1, u32s({0})), 8); },
     "(get_flags() & 1) == 0 && \"Unsupported senc flags\""},
    {"senc uuid short", [&] { senc_i(box_of(make_box("uuid", {1, 2, 3})), 8); },
     "size >= 16 && \"Invalid uuid box\""},
    {"senc uuid of another type",
     [&] { senc_i(box_of(make_box("uuid", box_bytes_t().zeros(16).full(0, 0).u32(0))), 8); },
     "is_uuid() && \"Invalid senc box\""},
    {"saio two offsets",
     [&] { sample_aux_i(full_box("saio", 0, 0, u32s({2, 100, 200})),
                        full_box("saiz", 0, 0, saiz_eight)); },
     "offsets_ == 1"},
    {"saio flag 1, saiz not",
     [&] { sample_aux_i(full_box("saio", 0, 1, concat({u32s({0, 0}), saio_one})),
                        full_box("saiz", 0, 0, saiz_eight)); },
     "(saio_flags & 1) == (saiz_flags & 1)"},
    {"saio without its offset",
     [&] { sample_aux_i(full_box("saio", 1, 0, u32s({1, 100})),
                        full_box("saiz", 0, 0, saiz_eight)); },
     "\"Invalid saio box\""},
    {"saiz table one byte too many",
     [&] { sample_aux_i(full_box("saio", 0, 0, saio_one),
                        full_box("saiz", 0, 0, box_bytes_t().u8(0).u32(2).u8(8).u8(22).u8(0))); },
     "\"Invalid saiz box\""},
    {"saiz table one byte short",
     [&] { sample_aux_i(full_box("saio", 0, 0, saio_one),
                        full_box("saiz", 0, 0, box_bytes_t().u8(0).u32(2).u8(8))); },
     "\"Invalid saiz box\""},
    {"saiz without count",
     [&] { sample_aux_i(full_box("saio", 0, 0, saio_one),
                        full_box("saiz", 0, 0, box_bytes_t().u8(8))); },
     "\"Invalid saiz box\""},
    {"subs short", [&] { subs_i(full_box("subs", 0, 0, {0})); },
     "size_ >= 8 && \"Invalid subs box\""},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    expect_failure_containing(c.build, TROV_415, c.condition);
  }
}

TEST(SampleTableViews, ChunkOffsetsOfBothWidths)
{
  // The middle offset needs 33 bits: read through a 32-bit value it would come back as 0. The
  // neighbours 1 and 3 show that the 8-byte stride lands on the right entry.
  stco_i const co64(full_box("co64", 0, 0,
                             box_bytes_t().u32(3).u64(1).u64(0x100000000ull).u64(3)));
  EXPECT_EQ(co64.size(), 3u);
  EXPECT_EQ(co64.stride(), 8u);
  EXPECT_EQ(co64[1], 0x100000000ull);
  EXPECT_EQ(co64[2], 3u);
  // Index 3 is the first one past the end. The two calls check separate parts of the same failure,
  // the condition and then its message.
  expect_failure_containing([&] { (void)co64[3]; }, TROV_415,
                 "failed 'index < entries_' in ");
  expect_failure_containing([&] { (void)co64[3]; }, TROV_415, "(Invalid chunk number)");

  // This offset has its top bit set and must be widened as unsigned. Sign extension would turn it
  // into 0xfffffffffffffff0.
  stco_i const stco(full_box("stco", 0, 0, box_bytes_t().u32(2).u32(7).u32(0xfffffff0)));
  EXPECT_EQ(stco.stride(), 4u);
  EXPECT_EQ(stco[1], 0xfffffff0u);
}

TEST(SampleTableViews, CompositionOffsetsReadSignedInEitherVersion)
{
  // The word 0xfffffc00 is 2^32 - 1024, so it must read as -1024 even in version 0, where the
  // format defines the offset as unsigned.
  for(uint32_t version : {0u, 1u})
  {
    ctts_i const ctts(full_box("ctts", version, 0,
                               box_bytes_t().u32(2).u32(3).u32(0xfffffc00).u32(1).u32(512)));
    auto const entries = ctts.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].sample_count_, 3u);
    EXPECT_EQ(entries[0].sample_offset_, -1024);
    EXPECT_EQ(entries[1].sample_offset_, 512);
  }
}

TEST(SampleTableViews, SampleEncryptionEntriesWithSubsamples)
{
  // Two entries of an 8-byte IV: one sub-sample, then two.
  std::vector<uint8_t> const entries =
    box_bytes_t().u64(0x1111).u16(1).u16(5).u32(100)
                 .u64(0x2222).u16(2).u16(5).u32(100).u16(7).u32(9);
  // Both forms share the same body, and the uuid form only adds 16 type bytes in front. The
  // offsets expected below are identical for the two, so the view has to count from after that
  // type.
  for(bool piff : {false, true})
  {
    SCOPED_TRACE(piff ? "PIFF uuid" : "senc");
    // Flag 2 says that each entry has a sub-sample count and list after its IV. Without it an
    // entry would be the 8-byte IV alone.
    std::vector<uint8_t> const body = box_bytes_t().full(0, 2).u32(2).bytes(entries);
    box_reader::box_t const box =
      piff ? box_of(make_box("uuid", concat({senc_uuid_type(), body})))
           : box_of(make_box("senc", body));
    senc_i const senc(box, 8);
    ASSERT_EQ(senc.size(), 2u);
    EXPECT_TRUE(senc.has_subsamples());
    auto it = senc.begin();
    // 8 bytes of IV, 2 of count and one sub-sample of 2 + 4 bytes make 16.
    EXPECT_EQ(it.get_size(), 16u);
    EXPECT_EQ(read_64(it.data()), 0x1111u);
    ++it;
    // The first entry starts at 8, after the version, flags and entry count, so the second starts
    // at 8 + 16 = 24. It takes 8 + 2 + 2 * 6 = 22 bytes and ends at 46, the size of the body.
    EXPECT_EQ(it.offset(), 24u);
    EXPECT_EQ(it.get_size(), 22u);
    ++it;
    EXPECT_EQ(it, senc.end());
    EXPECT_EQ(it.offset(), senc.size_);
  }

  // The last entry claims one sub-sample more than the box holds.
  std::vector<uint8_t> bad = box_bytes_t().full(0, 2).u32(2).bytes(entries);
  // Skips the 8-byte head, the first entry of 16 bytes, the second IV of 8 and the high byte of
  // the count, to reach the low byte of the second count. Three sub-samples need 8 + 2 + 18 = 28
  // bytes, but only 22 are left.
  bad[8 + 16 + 8 + 1] = 3;
  // Construction succeeds because the sub-sample counts are not checked there. Stepping over the
  // intact first entry works too, and the failure comes only when the size of the second is asked
  // for.
  senc_i const senc(box_of(make_box("senc", bad)), 8);
  auto it = senc.begin();
  ++it;
  expect_failure_containing([&] { (void)it.get_size(); }, TROV_415,
                 "failed 'size <= senc_->size_ - offset_'");
  // Not even the IV of a third entry fits.
  std::vector<uint8_t> const short_iv = box_bytes_t().full(0, 0).u32(1).u32(0);
  // With flags 0 the single entry is just its 8-byte IV, and only 4 bytes follow the head.
  senc_i const no_iv(box_of(make_box("senc", short_iv)), 8);
  expect_failure_containing([&] { (void)no_iv.begin().get_size(); }, TROV_415,
                 "failed 'size <= senc_->size_ - offset_'");
}

TEST(SampleTableViews, AuxiliaryInformationOffsetsAndSizes)
{
  // Stands in for a caller's sample type: assign writes to these two member names through the
  // iterator. The zero defaults reveal a sample it did not touch.
  struct sample_t
  {
    uint64_t aux_pos_ = 0;
    uint32_t aux_size_ = 0;
  };
  // With flag 1 both boxes carry the aux_info_type and its parameter; a
  // 64-bit offset in version 1.
  sample_aux_i const aux(
    full_box("saio", 1, 1, box_bytes_t().fourcc("cenc").u32(0).u32(1).u64(0x100000010ull)),
    full_box("saiz", 0, 1, box_bytes_t().fourcc("cenc").u32(0).u8(0).u32(3).u8(8).u8(22).u8(16)));
  ASSERT_EQ(aux.size(), 3u);
  EXPECT_EQ(aux.get_sample_size(1), 22u);
  EXPECT_EQ(aux.get_sample_offset(0), 0x100000010ull);
  // The one saio offset is the start of the first sample's information, and the others follow back
  // to back. Sample 2 therefore lies 8 + 22 = 30 bytes further on.
  EXPECT_EQ(aux.get_sample_offset(2), 0x100000010ull + 30);
  // An index past the count reports TROV_500 here, whereas a chunk number past the end of stco_i
  // reports TROV_415.
  expect_failure_containing([&] { (void)aux.get_sample_size(3); }, TROV_500, "failed 'index < samples_'");
  expect_failure_containing([&] { (void)aux.get_sample_offset(3); }, TROV_500, "failed 'index < samples_'");

  // One sample more than the saiz describes, to show where assign stops. The 1000 passed below is
  // a base position added to each offset.
  std::vector<sample_t> samples(4);
  aux.assign(samples.begin(), 1000);
  EXPECT_EQ(samples[0].aux_pos_, 1000 + 0x100000010ull);
  EXPECT_EQ(samples[2].aux_pos_, 1000 + 0x100000010ull + 30);
  EXPECT_EQ(samples[2].aux_size_, 16u);
  // Only as many samples as the saiz describes.
  EXPECT_EQ(samples[3].aux_size_, 0u);

  // With a default size there is no table to sum, so the offset is a multiplication: sample 4 lies
  // at 64 + 4 * 8 = 96.
  sample_aux_i const fixed(full_box("saio", 0, 0, box_bytes_t().u32(1).u32(64)),
                           full_box("saiz", 0, 0, box_bytes_t().u8(8).u32(5)));
  EXPECT_EQ(fixed.get_sample_offset(4), 64u + 32);
  EXPECT_EQ(fixed.get_sample_size(4), 8u);
}

TEST(SampleTableViews, SubsEntriesBothVersions)
{
  // One entry with a sample delta of 2 and two sub-samples. In version 0 each sub-sample takes 8
  // bytes: a 16-bit size, priority, discardable and a 32-bit parameter.
  box_reader::box_t const v0 = full_box(
    "subs", 0, 0, box_bytes_t().u32(1).u32(2).u16(2)
                    .u16(300).u8(1).u8(0).u32(7)
                    .u16(40).u8(0).u8(1).u32(0));
  subs_i const subs0(v0);
  auto it = subs0.begin();
  EXPECT_EQ(it.get_sample_delta(), 2u);
  auto const list = it.get_subsamples();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].size_, 300u);
  EXPECT_EQ(list[0].priority_, 1u);
  EXPECT_EQ(list[0].codec_specific_parameters_, 7u);
  EXPECT_EQ(list[1].size_, 40u);
  EXPECT_EQ(list[1].discardable_, 1u);
  // The step has to jump the entry's 6-byte head and both sub-samples to land exactly on the end.
  EXPECT_EQ(++it, subs0.end());

  // Version 1 widens the sub-sample size to 32 bits, making 10 bytes in all. The size 70000 does
  // not fit in 16 bits, so reading it with the version 0 layout would fail the test.
  subs_i const subs1(full_box("subs", 1, 0,
                              box_bytes_t().u32(1).u32(1).u16(1).u32(70000).u8(3).u8(1).u32(9)));
  auto const big = subs1.begin().get_subsamples();
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].size_, 70000u);
  EXPECT_EQ(big[0].priority_, 3u);
  EXPECT_EQ(big[0].discardable_, 1u);
  EXPECT_EQ(big[0].codec_specific_parameters_, 9u);

  // An entry whose head, or whose sub-samples, pass the end of the box.
  subs_i const cut_head(full_box("subs", 0, 0, box_bytes_t().u32(1).u32(1).u8(0)));
  expect_failure_containing([&] { (void)cut_head.begin().get_subsamples(); }, TROV_415,
                 "failed 'offset_ + 6 <= size_ && \"Invalid subs box\"'");
  // Here the head fits, but two sub-samples of 8 bytes need 16 and only 8 follow.
  subs_i const cut_list(full_box("subs", 0, 0, box_bytes_t().u32(1).u32(1).u16(2).zeros(8)));
  expect_failure_containing([&] { (void)cut_list.begin().get_subsamples(); }, TROV_415,
                 "failed 'size_ - (offset_ + 6) >= size && \"Invalid subs box\"'");
}

// ---------------------------------------------------------------------------
// Spreading sub-sample entries over samples

struct subs_sample_t
{
  // Stays empty for a sample that no entry covers, which is distinct from a list that holds no
  // sub-samples.
  std::optional<std::vector<subs_t::subsample_t>> subsamples_;
};

// A subs box whose entries are (sample delta, one sub-sample of `size`).
box_reader::box_t subs_box(std::vector<std::pair<uint32_t, uint16_t>> const& entries)
{
  box_bytes_t b;
  b.u32(static_cast<uint32_t>(entries.size()));
  for(auto const& e : entries)
    b.u32(e.first).u16(1).u16(e.second).u8(0).u8(0).u32(0);
  return full_box("subs", 0, 0, b);
}

// Deltas add up to one-based sample numbers: {1, 11}, {3, 44} puts entries at samples 1 and 4. An
// entry holds until the next one starts, so a range beginning at sample 3 still takes its first
// list from the entry at sample 1. With a delta of 0 the later entry replaces the earlier, as 22
// does 21.
TEST(ReadSubs, EachSampleGetsTheListOfTheEntryThatCoversIt)
{
  struct case_t
  {
    char const* name;
    std::vector<std::pair<uint32_t, uint16_t>> entries;
    // Zero-based index of the first sample in the range; end is one past the last. Delta 4 names
    // index 3, so with an end of 3 that entry gives nothing.
    uint32_t first;
    uint32_t end;
    // The sub-sample size each sample of the range gets; 0: no list.
    std::vector<uint16_t> expected;
  };
  case_t const cases[] = {
    {"samples 1 to 6", {{1, 11}, {3, 44}}, 0, 6, {11, 11, 11, 44, 44, 44}},
    {"samples 3 to 6", {{1, 11}, {3, 44}}, 2, 6, {11, 44, 44, 44}},
    {"samples 4 to 5", {{1, 11}, {3, 44}}, 3, 5, {44, 44}},
    {"entry after the range", {{5, 55}}, 0, 3, {0, 0, 0}},
    {"entry at the range end", {{4, 55}}, 0, 3, {0, 0, 0}},
    {"entry inside the range", {{3, 33}}, 0, 4, {0, 0, 33, 33}},
    {"entries of the same sample", {{2, 21}, {0, 22}, {2, 44}}, 0, 5, {0, 22, 22, 44, 44}},
    {"no entries", {}, 0, 2, {0, 0}},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Holds the range alone, so element 0 is the sample with index first, not the first of the
    // track.
    std::vector<subs_sample_t> samples(c.end - c.first);
    read_subs(subs_box(c.entries), samples.begin(), c.first, c.end);
    for(std::size_t i = 0; i != samples.size(); ++i)
    {
      SCOPED_TRACE(i);
      if(c.expected[i] == 0)
      {
        EXPECT_FALSE(samples[i].subsamples_.has_value());
        continue;
      }
      ASSERT_TRUE(samples[i].subsamples_.has_value());
      ASSERT_EQ(samples[i].subsamples_->size(), 1u);
      EXPECT_EQ((*samples[i].subsamples_)[0].size_, c.expected[i]);
    }
  }
}

// ---------------------------------------------------------------------------
// Real files

class SampleTableFiles : public ::testing::Test
{
protected:
  // Runs before each test of this fixture. The tests on handmade boxes use plain TEST and do not
  // depend on the installed tools.
  void SetUp() override
  {
    if(!fragment_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }
};

// One packet as ffprobe reports it, the reference for the values rebuilt from the tables. Here pos
// is the byte position in the file.
struct packet_t
{
  int64_t pts;
  int64_t dts;
  uint64_t size;
  uint64_t pos;
  bool key;
};

std::vector<packet_t> ffprobe_packets(std::string const& path, int stream)
{
  ptree const tree = parse_json(run_command(
    "ffprobe -v error -select_streams " + std::to_string(stream) +
    " -show_packets -show_entries packet=pts,dts,duration,size,pos,flags -of json '" +
    path + "' 2>/dev/null"));
  std::vector<packet_t> out;
  for(auto const& p : tree.get_child("packets"))
  {
    // Elements of a JSON array become children of the tree node, with the packet itself in the
    // second member.
    ptree const& n = p.second;
    out.push_back({n.get<int64_t>("pts"), n.get<int64_t>("dts"), n.get<uint64_t>("size"),
                   n.get<uint64_t>("pos"),
                   n.get<std::string>("flags").find('K') != std::string::npos});
  }
  return out;
}

// Returns the sample tables in the order of the trak boxes, which callers also use as the ffprobe
// stream index. The views point into the given bytes, so the vector must outlive them. Each trak
// is expected to have its mdia, minf and stbl.
std::vector<stbl_i> stbls_of(std::vector<uint8_t> const& file)
{
  box_reader const top(file.data(), file.size());
  std::vector<stbl_i> out;
  for(box_reader::box_t const box : box_reader(*top.find(make_fourcc("moov"))))
  {
    if(box.type() != make_fourcc("trak"))
      continue;
    trak_i const trak(box);
    mdia_i const mdia(*trak.mdia_);
    minf_i const minf(*mdia.minf_);
    out.emplace_back(*minf.stbl_);
  }
  return out;
}

TEST_F(SampleTableFiles, TablesGiveWhatFfprobeReadsOfEveryPacket)
{
  std::string const path = fragment_media_t::get().path("clear");
  std::vector<uint8_t> const file = read_bytes(path);
  std::vector<stbl_i> const stbls = stbls_of(file);
  ASSERT_EQ(stbls.size(), 2u);
  bool saw_negative_shift = false;
  for(std::size_t t = 0; t != stbls.size(); ++t)
  {
    SCOPED_TRACE(t);
    stbl_i const& stbl = stbls[t];
    std::vector<packet_t> const packets = ffprobe_packets(path, static_cast<int>(t));
    stsz_i const stsz(*stbl.stsz_);
    stco_i const stco(*stbl.stco_);
    stsc_i const stsc(*stbl.stsc_, stco, stsz);
    ASSERT_EQ(stsz.size(), packets.size());

    // Decode times from the runs, composition offsets from theirs.
    std::vector<uint64_t> dts;
    // Time advances after each push, so a run of 3 samples with delta 512 gives 0, 512 and 1024,
    // and the next run starts at 1536.
    uint64_t time = 0;
    for(stts_entry_t const run : stts_i(*stbl.stts_).entries())
      for(uint32_t i = 0; i != run.sample_count_; ++i, time += run.sample_delta_)
        dts.push_back(time);
    // Without a ctts box a sample is presented at its decode time, so the offsets stay zero.
    std::vector<int64_t> cto(dts.size(), 0);
    if(stbl.ctts_ != stbl.end())
    {
      // Counts samples across the runs. Too many would make at() throw, and the check after the
      // loop catches too few.
      std::size_t n = 0;
      for(ctts_entry_t const run : ctts_i(*stbl.ctts_).entries())
        for(uint32_t i = 0; i != run.sample_count_; ++i)
          cto.at(n++) = run.sample_offset_;
      EXPECT_EQ(n, cto.size());
    }
    // File positions from the chunks.
    std::vector<uint64_t> pos;
    auto const entries = stsc.entries();
    for(uint32_t e = 0; e != entries.size(); ++e)
    {
      // Chunk numbers start at 1 and an entry holds until the next entry's first chunk; this bound
      // is exclusive. With entries at chunks 1 and 5 and 6 chunks in all, the first covers 1 to 4
      // and the last runs up to 7, hence the + 1.
      uint32_t const last_chunk =
        e + 1 != entries.size() ? entries[e + 1].first_chunk_ : stco.size() + 1;
      for(uint32_t chunk = entries[e].first_chunk_; chunk != last_chunk; ++chunk)
      {
        // Samples lie back to back within a chunk, so only the chunk start comes from stco and
        // each size leads to the next position. The table is indexed from 0, hence chunk - 1.
        uint64_t p = stco[chunk - 1];
        for(uint32_t s = 0; s != entries[e].samples_per_chunk_; ++s)
        {
          pos.push_back(p);
          p += stsz.get_size(static_cast<uint32_t>(pos.size() - 1));
        }
      }
    }
    ASSERT_EQ(pos.size(), packets.size());
    // Sync samples: every sample when there is no stss.
    std::vector<bool> key(packets.size(), stbl.stss_ == stbl.end());
    // The numbers in stss start at 1, while key is indexed from 0.
    if(stbl.stss_ != stbl.end())
      for(uint32_t number : stss_i(*stbl.stss_).entries())
        key.at(number - 1) = true;

    // ffprobe moves the times by the edit list's media time.
    int64_t const shift = static_cast<int64_t>(dts[0]) - packets[0].dts;
    saw_negative_shift |= shift > 0;
    for(std::size_t i = 0; i != packets.size(); ++i)
    {
      SCOPED_TRACE(i);
      EXPECT_EQ(static_cast<int64_t>(dts[i]) - shift, packets[i].dts);
      EXPECT_EQ(static_cast<int64_t>(dts[i]) + cto[i] - shift, packets[i].pts);
      EXPECT_EQ(stsz.get_size(static_cast<uint32_t>(i)), packets[i].size);
      EXPECT_EQ(pos[i], packets[i].pos);
      EXPECT_EQ(key[i], packets[i].key);
    }
  }
  // The B-frame video starts its decode times before its presentation.
  EXPECT_TRUE(saw_negative_shift);
}

TEST_F(SampleTableFiles, EncryptionInformationPointsAtTheSencEntries)
{
  std::string const path = fragment_media_t::get().path("cenc_prog");
  std::vector<uint8_t> const file = read_bytes(path);
  std::vector<stbl_i> const stbls = stbls_of(file);
  ASSERT_EQ(stbls.size(), 2u);
  for(std::size_t t = 0; t != stbls.size(); ++t)
  {
    SCOPED_TRACE(t);
    stbl_i const& stbl = stbls[t];
    ASSERT_NE(stbl.saiz_, stbl.end());
    ASSERT_NE(stbl.saio_, stbl.end());
    // Looked up through the reader, and compared with the same end as the member boxes.
    auto const senc_box = stbl.reader_.find(make_fourcc("senc"));
    ASSERT_NE(senc_box, stbl.end());
    std::size_t const packets = ffprobe_packets(path, static_cast<int>(t)).size();

    // The box does not state its IV size, so the caller passes it; 8 must match how the file was
    // encrypted or the entries would be cut at the wrong places.
    senc_i const senc(*senc_box, 8);
    sample_aux_i const aux(*stbl.saio_, *stbl.saiz_);
    ASSERT_EQ(senc.size(), packets);
    ASSERT_EQ(aux.size(), packets);
    // The saio offset is a file offset; each sample's auxiliary information
    // is its senc entry.
    uint32_t i = 0;
    auto it = senc.begin();
    for(; it != senc.end(); ++it, ++i)
    {
      SCOPED_TRACE(i);
      // The view reads in place, so the distance from the start of the buffer is the position in
      // the file.
      EXPECT_EQ(aux.get_sample_offset(i), static_cast<uint64_t>(it.data() - file.data()));
      EXPECT_EQ(aux.get_sample_size(i), it.get_size());
    }
    EXPECT_EQ(it.offset(), senc.size_) << "the entries fill the box";
    // Video carries sub-sample maps, audio only IVs.
    EXPECT_EQ(senc.has_subsamples(), t == 0);
  }
}

TEST_F(SampleTableFiles, FollowingFragmentsAnnounceTheNextFragmentTimes)
{
  std::vector<uint8_t> const file = fragment_media_t::get().bytes("ismv");
  // Per track: the tfxd times of its fragments, and the tfrf entries.
  std::map<uint32_t, std::vector<tfxd_t>> fragments;
  // Filled in step with fragments: element i of both vectors describes the same fragment of that
  // track. An empty element records a fragment without a tfrf.
  std::map<uint32_t, std::vector<std::optional<tfrf_t>>> announced;
  box_reader const top(file.data(), file.size());
  for(box_reader::box_t const box : top)
  {
    if(box.type() != make_fourcc("moof"))
      continue;
    moof_i const moof(box);
    for(box_reader::box_t const child : moof.reader_)
    {
      if(child.type() != make_fourcc("traf"))
        continue;
      traf_i const traf(child);
      uint32_t const id = tfhd_i(*traf.tfhd_).get_track_id();
      ASSERT_NE(traf.tfxd_, traf.end());
      tfxd_i const tfxd(*traf.tfxd_);
      fragments[id].push_back({tfxd.get_fragment_absolute_time(), tfxd.get_fragment_duration()});
      // The last fragment keeps ffmpeg's placeholder, a 'free' box of
      // zeros, in the place of its tfrf.
      announced[id].push_back(traf.tfrf_ == traf.end()
                                ? std::nullopt
                                : std::optional<tfrf_t>(tfrf_i(*traf.tfrf_).get_tfrf()));
    }
  }
  ASSERT_EQ(fragments.size(), 2u);
  for(auto const& track : fragments)
  {
    SCOPED_TRACE(track.first);
    auto const& f = track.second;
    auto const& a = announced[track.first];
    // With fewer than two fragments the loop below would compare nothing and the test would prove
    // nothing.
    ASSERT_GE(f.size(), 2u);
    // Each tfrf is matched with the tfxd of the fragment after it, so the last fragment is left
    // out here and checked after the loop.
    for(std::size_t i = 0; i + 1 < f.size(); ++i)
    {
      SCOPED_TRACE(i);
      ASSERT_TRUE(a[i].has_value());
      ASSERT_EQ(a[i]->entries_.size(), 1u);
      EXPECT_EQ(a[i]->entries_[0].time_, f[i + 1].fragment_absolute_time_);
      EXPECT_EQ(a[i]->entries_[0].duration_, f[i + 1].fragment_duration_);
    }
    EXPECT_FALSE(a.back().has_value());
  }
}

TEST(TfrfView, BothVersionsAndRefusals)
{
  std::vector<uint8_t> const type = box_bytes_t().u64(0xd4807ef2ca394695ull).u64(0x8e5426cb9e46a79full);
  // Version 1 stores time and duration as 64-bit values, 16 bytes per entry. Both times need 33
  // bits, and reading the second also checks the stride.
  tfrf_i const v1(box_of(make_box("uuid", concat({type, box_bytes_t().full(1, 0).u8(2)
    .u64(0x100000000ull).u64(20).u64(0x100000014ull).u64(30)}))));
  ASSERT_EQ(v1.size(), 2u);
  EXPECT_EQ(v1[1].time_, 0x100000014ull);
  EXPECT_EQ(v1[1].duration_, 30u);
  expect_failure_containing([&] { (void)v1[2]; }, TROV_500, "failed 'index < size()'");

  // Version 0 uses 32-bit fields, so an entry takes 8 bytes.
  tfrf_i const v0(box_of(make_box("uuid", concat({type, box_bytes_t().full(0, 0).u8(1).u32(7).u32(8)}))));
  ASSERT_EQ(v0.get_tfrf().entries_.size(), 1u);
  EXPECT_EQ(v0[0].time_, 7u);
  EXPECT_EQ(v0[0].duration_, 8u);

  // Each box passes the checks that come before the one under test: the version 2 case has its
  // count byte, so its size is accepted and the version is what fails. In the last case two
  // entries need 5 + 2 * 16 = 37 bytes, and 4 + 1 + 31 = 36 are there.
  refused_t const cases[] = {
    {"short uuid", [&] { tfrf_i(box_of(make_box("uuid", {1}))); }, "size >= 16 && \"Invalid uuid box\""},
    {"other type", [&] { tfrf_i(box_of(make_box("uuid", senc_uuid_type()))); }, "read_128(data_) == mp4_uuid_tfrf"},
    {"no count", [&] { tfrf_i(box_of(make_box("uuid", concat({type, box_bytes_t().full(1, 0)})))); },
     "size >= 5 && \"Invalid tfrf box\""},
    {"version 2", [&] { tfrf_i(box_of(make_box("uuid", concat({type, box_bytes_t().full(2, 0).u8(0)})))); },
     "version < 2 && \"Unsupported tfrf version\""},
    {"entries cut", [&] { tfrf_i(box_of(make_box("uuid", concat({type, box_bytes_t().full(1, 0).u8(2).zeros(31)})))); },
     "size >= 5 + count * stride && \"Invalid tfrf box\""},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    expect_failure_containing(c.build, TROV_415, c.condition);
  }
}

} // namespace
