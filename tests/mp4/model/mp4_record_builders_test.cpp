// The builders that fill sample-table and fragment records sample by sample:
// run-length tables, constant-size and all-sync shortcuts, widths that grow,
// version switches for negative offsets, promotion of track-fragment
// defaults, CENC sub-sample splitting and the ordered-interval merge. The
// sample tables of an ffmpeg-made file are rebuilt from ffprobe's packets
// and compared with the boxes the file carries.

#include "mp4/model/mp4_record_builders.h"

#include "core/mp4_read.h"
#include "mp4/model/mp4_movie.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_records_protection.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/mp4_views_stsd.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace trov;
using trov_test::failure_text;

namespace {

// Flattens the entries into pairs, which EXPECT_EQ can compare and print directly. The pair order
// is count, then delta.
std::vector<std::pair<uint32_t, uint32_t>> runs_of(stts_t const& stts)
{
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for(auto const& e : stts.entries_)
    out.emplace_back(e.sample_count_, e.sample_delta_);
  return out;
}

// Same as the stts overload, but the second value is signed, because composition offsets may be
// below zero before normalize() runs.
std::vector<std::pair<uint32_t, int32_t>> runs_of(ctts_t const& ctts)
{
  std::vector<std::pair<uint32_t, int32_t>> out;
  for(auto const& e : ctts.entries_)
    out.emplace_back(e.sample_count_, e.sample_offset_);
  return out;
}

TEST(record_builders, stts_merges_equal_durations)
{
  struct row_t { std::vector<uint32_t> in; std::vector<std::pair<uint32_t, uint32_t>> runs; };
  // Only neighbouring samples merge: 10, 20, 10 stays three runs although 10 occurs twice, since
  // joining them would lose the sample order. No samples at all leave no entry rather than one of
  // count 0.
  std::vector<row_t> const rows = {
    {{}, {}},
    {{10, 10, 20}, {{2, 10}, {1, 20}}},
    {{10, 20, 10}, {{1, 10}, {1, 20}, {1, 10}}},
    {{5, 5, 5, 5}, {{4, 5}}},
  };
  for(row_t const& row : rows)
  {
    stts_t stts;
    for(uint32_t d : row.in)
      stts.add_sample(d);
    EXPECT_EQ(runs_of(stts), row.runs);
  }
}

// One negative offset is enough to make the version 1, and min_offset_ follows the lowest offset
// seen. normalize() then shifts every offset up by that minimum, so that the lowest becomes 0 and
// version 0 suffices again.
TEST(record_builders, ctts_negative_offsets_switch_the_version_and_normalize)
{
  struct row_t
  {
    std::vector<int32_t> in;
    uint32_t version;
    int64_t min;
    std::vector<std::pair<uint32_t, int32_t>> normalized;
  };
  // For 0, -5, 3 the minimum is -5, so the offsets become 5, 0 and 8. For -2, -2, -7 the shift is
  // 7, which gives 5, 5, 0 with the run of two intact. With no negative offset the minimum is 0
  // and nothing moves.
  std::vector<row_t> const rows = {
    {{0, -5, 3}, 1, -5, {{1, 5}, {1, 0}, {1, 8}}},
    {{0, 0, 4, 4}, 0, 0, {{2, 0}, {2, 4}}},
    {{-2, -2, -7}, 1, -7, {{2, 5}, {1, 0}}},
  };
  for(row_t const& row : rows)
  {
    ctts_t ctts;
    for(int32_t o : row.in)
      ctts.add_sample(o);
    EXPECT_EQ(ctts.version_, row.version);
    EXPECT_EQ(ctts.min_offset_, row.min);
    ctts.normalize();
    // After the shift the minimum must read 0 as well, since the entries no longer contain the old
    // one.
    EXPECT_EQ(ctts.version_, 0u);
    EXPECT_EQ(ctts.min_offset_, 0);
    EXPECT_EQ(runs_of(ctts), row.normalized);
  }
}

// While all sizes agree, only sample_size_ is set and the list stays empty. The first differing
// size sets sample_size_ to 0 and has to put the earlier samples into the list too: for 7, 7, 9
// the two 7s are written back when 9 arrives.
TEST(record_builders, stsz_keeps_a_constant_size_until_one_differs)
{
  struct row_t { std::vector<uint32_t> in; uint32_t constant; std::vector<uint32_t> list; };
  std::vector<row_t> const rows = {
    {{7, 7, 9}, 0, {7, 7, 9}},
    {{7, 7, 7}, 7, {}},
    {{9, 7, 7}, 0, {9, 7, 7}},
    {{7}, 7, {}},
  };
  for(row_t const& row : rows)
  {
    stsz_t stsz;
    for(uint32_t s : row.in)
      stsz.add_sample(s);
    EXPECT_EQ(stsz.sample_size_, row.constant);
    EXPECT_EQ(stsz.entries_, row.list);
    // The count has to be tracked apart from the list, because with a constant size the list is
    // empty however many samples were added.
    EXPECT_EQ(stsz.sample_count_, row.in.size());
  }
}

// As long as every sample is sync, the list stays empty and all_sync_ is true. The first non-sync
// sample clears the flag, and the sync samples before it must then be listed: sync, sync,
// non-sync, sync gives 0, 1, 3. The indices count from 0.
TEST(record_builders, stss_lists_sync_samples_once_one_is_not)
{
  uint32_t const sync = 0x02400040;
  uint32_t const non_sync = 0x010100c0;
  struct row_t { std::vector<uint32_t> in; bool all_sync; std::vector<uint32_t> list; };
  // An empty list has two meanings, told apart only by all_sync_: the second row has nothing but
  // sync samples, the third has none.
  std::vector<row_t> const rows = {
    {{sync, sync, non_sync, sync}, false, {0, 1, 3}},
    {{sync, sync, sync}, true, {}},
    {{non_sync, non_sync}, false, {}},
    {{non_sync, sync, non_sync, sync}, false, {1, 3}},
  };
  for(row_t const& row : rows)
  {
    stss_t stss;
    for(uint32_t f : row.in)
      stss.add_sample(f);
    EXPECT_EQ(stss.all_sync_, row.all_sync);
    EXPECT_EQ(stss.entries_, row.list);
    EXPECT_EQ(stss.sample_count_, row.in.size());
  }
}

// Arguments are the chunk index, its sample count and its sample description index. Chunk 1
// repeats chunk 0 and adds no entry, chunk 2 differs in the count, and chunk 3 differs only in the
// description, so four chunks give three entries.
TEST(record_builders, stsc_starts_a_run_only_when_the_chunk_differs)
{
  stsc_t stsc;
  EXPECT_EQ(stsc.add_chunk(0, 5, 1), 0u);
  stsc.add_chunk(1, 5, 1);
  stsc.add_chunk(2, 3, 1);
  stsc.add_chunk(3, 3, 2);
  ASSERT_EQ(stsc.entries_.size(), 3u);
  // The second run starts at chunk 2 as it was passed in, so the record holds the index counted
  // from 0.
  EXPECT_EQ(stsc.entries_[1].first_chunk_, 2u);
  EXPECT_EQ(stsc.entries_[2].sample_description_index_, 2u);
}

// One run per list of (duration, size, flags); all three present per sample.
traf_t make_traf(std::vector<std::vector<trun_t::sample_t>> const& runs)
{
  // The track fragment is taken from a moof because add_traf also sets the sample description
  // index flag that traf_update demands. It is copied into a local, so the result outlives this
  // moof.
  moof_t moof;
  traf_t traf = *&moof.add_traf(1, 1);
  for(auto const& samples : runs)
  {
    // All three per-sample fields are marked present, so traf_update starts from a run that states
    // everything and can only drop what the defaults cover.
    trun_t trun(0, trun_data_offset_present | trun_sample_duration_present |
                     trun_sample_size_present | trun_sample_flags_present);
    for(auto const& s : samples)
      trun.add_sample(s.duration_, s.size_, s.flags_, 0);
    traf.truns_.push_back(trun);
  }
  return traf;
}

// A value shared by the samples moves to tfhd and its per-sample flag is cleared in the run.
// Sample flags get one extra chance: if only the first sample of a run differs, it is kept in
// first_sample_flags_ and the rest use the default.
TEST(record_builders, traf_update_promotes_shared_values_to_defaults)
{
  uint32_t const A = 0x02400040;
  uint32_t const B = 0x010100c0;
  uint32_t const all = trun_sample_duration_present | trun_sample_size_present |
                       trun_sample_flags_present;

  // Flags A, B, B, B in one run; equal durations, differing sizes.
  traf_t traf = make_traf({{{10, 5, A}, {10, 6, B}, {10, 7, B}, {10, 8, B}}});
  // Duration 10 is common and becomes the default. The sizes 5, 6, 7, 8 differ, so they stay in
  // the run and no default size is flagged. Flags B cover samples 1 to 3, and A goes to
  // first_sample_flags_.
  traf_update(traf);
  EXPECT_EQ(traf.tfhd_.flags_ & 0xFFFFFF,
            tfhd_sample_description_index_present | tfhd_default_sample_duration_present |
              tfhd_default_sample_flags_present);
  EXPECT_EQ(traf.tfhd_.default_sample_duration_, 10u);
  EXPECT_EQ(traf.tfhd_.default_sample_flags_, B);
  trun_t const& run = traf.truns_[0];
  EXPECT_EQ(run.flags_ & all, trun_sample_size_present);
  EXPECT_TRUE(run.flags_ & trun_first_sample_flags_present);
  EXPECT_EQ(run.first_sample_flags_, A);
  // The total of 4 * 10 now comes from the default duration, since the run no longer carries its
  // own, while the data size 5 + 6 + 7 + 8 is still read per sample.
  EXPECT_EQ(traf.get_duration(), 40u);
  EXPECT_EQ(run.get_data_size(), 26u);

  // Two runs: the second has a differing later sample and keeps its flags;
  // sizes are equal everywhere.
  traf_t two = make_traf({{{10, 5, B}, {10, 5, B}}, {{20, 5, B}, {20, 5, A}}});
  // Durations are equal within each run but not between them, 10 against 20, so no default can
  // stand for both and each run keeps its own. B becomes the default for flags and covers run 0
  // entirely. In run 1 the odd value A sits on the second sample, where first_sample_flags_ cannot
  // express it.
  traf_update(two);
  EXPECT_EQ(two.tfhd_.default_sample_size_, 5u);
  EXPECT_FALSE(two.tfhd_.flags_ & tfhd_default_sample_duration_present);
  EXPECT_EQ(two.truns_[0].flags_ & all, trun_sample_duration_present);
  EXPECT_FALSE(two.truns_[0].flags_ & trun_first_sample_flags_present);
  EXPECT_EQ(two.truns_[1].flags_ & all, trun_sample_duration_present | trun_sample_flags_present);
  EXPECT_EQ(two.tfhd_.default_sample_flags_, B);
  EXPECT_EQ(two.get_duration(), 60u);

  // Without runs, the fragment is marked as having an empty duration, and a default duration is
  // flagged along with it. The comparison is exact here, so no further default may appear.
  traf_t empty = make_traf({});
  traf_update(empty);
  EXPECT_EQ(empty.tfhd_.flags_, tfhd_sample_description_index_present | tfhd_duration_is_empty |
                                  tfhd_default_sample_duration_present);
  EXPECT_EQ(empty.get_duration(), 0u);

  // A single sample shares its values with no other, so nothing is promoted and tfhd keeps just
  // the description index flag.
  traf_t one = make_traf({{{10, 5, A}}});
  traf_update(one);
  EXPECT_EQ(one.tfhd_.flags_, tfhd_sample_description_index_present);

  // Built directly rather than through add_traf, this one lacks the description index flag, so
  // traf_update must refuse it. The text of the failed condition is part of the expectation, so
  // rewording that check also means changing this line.
  traf_t no_index(1);
  std::string const text = failure_text([&] { traf_update(no_index); }, TROV_500);
  EXPECT_NE(text.find("tfhd.flags_ & TFHD_SAMPLE_DESCRIPTION_INDEX"), std::string::npos) << text;
}

// The samples store a duration of 100, but the run's flags do not declare it present, so it must
// not count: two samples at the default of 7 give 14. The flag decides, not the stored value.
TEST(record_builders, traf_duration_uses_the_default_for_runs_without_durations)
{
  traf_t traf(1);
  traf.tfhd_.default_sample_duration_ = 7;
  trun_t trun(0, 0);
  trun.add_sample(100, 1, 0, 0);
  trun.add_sample(100, 1, 0, 0);
  traf.truns_.push_back(trun);
  EXPECT_EQ(traf.get_duration(), 14u);
}

// The clear count is limited to 65535, while the protected count is not split here. A call is
// folded into the previous entry where that keeps the byte order: clear bytes join an entry that
// has no protected bytes yet, and protected bytes without clear ones before them extend the last
// entry.
TEST(record_builders, senc_add_subsample_splits_clear_runs)
{
  using pairs_t = std::vector<std::pair<uint32_t, uint32_t>>;
  struct row_t { std::vector<std::pair<uint32_t, uint32_t>> calls; pairs_t out; };
  // 70000 clear bytes become 65535 + 4465, with the 100 protected bytes on the last piece. In the
  // fourth row 65530 + 10 is 65540, so the entry is filled to 65535 and the other 5 open a new
  // one. A call of 0 and 0 adds nothing.
  std::vector<row_t> const rows = {
    {{{70000, 100}}, {{65535, 0}, {4465, 100}}},
    {{{0, 100}}, {{0, 100}}},
    {{{10, 0}, {20, 5}}, {{30, 5}}},
    {{{65530, 0}, {10, 5}}, {{65535, 0}, {5, 5}}},
    {{{10, 5}, {0, 7}}, {{10, 12}}},
    {{{0, 0}}, {}},
  };
  for(row_t const& row : rows)
  {
    senc_t::sample_t sample;
    for(auto const& call : row.calls)
      sample.add_subsample(call.first, call.second);
    pairs_t out;
    for(auto const& s : sample.subsamples_)
      out.emplace_back(s.clear_bytes_, s.protected_bytes_);
    EXPECT_EQ(out, row.out);
  }
}

// Entries are grouped into one table per track, ordered by track id even though track 2 is added
// first. Each table has its own widths in bytes, and they grow to fit the largest number it has
// received.
TEST(record_builders, mfra_tables_by_track_with_growing_widths)
{
  mfra_t mfra;
  mfra.add_entry(2, tfra_t::entry_t{0, 0, 0, 0, 256});
  mfra.add_entry(1, tfra_t::entry_t{0, 0, 0x10000, 0, 1});
  mfra.add_entry(2, tfra_t::entry_t{0, 0, 0, 0x1000000, 3});
  ASSERT_EQ(mfra.tfras_.size(), 2u);
  EXPECT_EQ(mfra.tfras_[0].track_id_, 1u);
  EXPECT_EQ(mfra.tfras_[0].traf_number_size_, 3u);
  EXPECT_EQ(mfra.tfras_[0].sample_number_size_, 1u);
  // Track 2 needs two bytes for sample number 256, and the later entry with number 3 must not
  // shrink that again.
  EXPECT_EQ(mfra.tfras_[1].sample_number_size_, 2u);
  EXPECT_EQ(mfra.tfras_[1].trun_number_size_, 4u);
  EXPECT_EQ(mfra.tfras_[1].entries_.size(), 2u);
}

TEST(record_builders, mfra_widths_hold_the_stored_one_based_numbers)
{
  // 0xFF is stored as 0x100, which needs two bytes.
  mfra_t mfra;
  // Each width is taken from the number plus one. 0xFF becomes 0x100 and needs two bytes, 0xFFFF
  // becomes 0x10000 and needs three, and 0xFE becomes 0xFF and still fits in one.
  mfra.add_entry(1, tfra_t::entry_t{0, 0, 0xFF, 0xFFFF, 0xFE});
  EXPECT_EQ(mfra.tfras_[0].traf_number_size_, 2u);
  EXPECT_EQ(mfra.tfras_[0].trun_number_size_, 3u);
  EXPECT_EQ(mfra.tfras_[0].sample_number_size_, 1u);
}

// The argument is how far the offsets are about to move. 0xFFFFFF00 + 0xFF is 0xFFFFFFFF, the last
// value 32 bits hold, so stco stays. One byte more reaches 0x100000000 and forces co64.
TEST(record_builders, co64_only_when_an_offset_needs_it)
{
  moov_t moov(0);
  moov.traks_.emplace_back(0, make_fourcc("vide"));
  moov.traks_.emplace_back(0, make_fourcc("soun"));
  moov.traks_[0].mdia_.minf_.stbl_.stco_.offsets_ = {100, 0xFFFFFF00};
  EXPECT_FALSE(moov.use_co64_if_needed(0xFF));
  EXPECT_EQ(moov.traks_[1].mdia_.minf_.stbl_.stco_.type_, make_fourcc("stco"));
  EXPECT_TRUE(moov.use_co64_if_needed(0x100));
  EXPECT_EQ(moov.traks_[0].mdia_.minf_.stbl_.stco_.type_, make_fourcc("co64"));
  // The switch applies to both tracks, also to the second, which has no offsets of its own.
  EXPECT_EQ(moov.traks_[1].mdia_.minf_.stbl_.stco_.type_, make_fourcc("co64"));
  // The return value reports a change, not the current state, so asking again gives false.
  EXPECT_FALSE(moov.use_co64_if_needed(0x100)) << "already co64";
}

// Intervals exclude their end, so {0, 5} and {5, 10} touch and join, whereas {6, 8} leaves gaps on
// both sides and is inserted between its neighbours. An empty interval such as {7, 7} is not
// stored. One addition may swallow several entries: {3, 35} reaches all three and leaves {0, 40}.
TEST(record_builders, merge_interval_joins_what_it_touches)
{
  using list_t = std::vector<interval_t>;
  struct row_t { list_t in; interval_t add; list_t out; };
  std::vector<row_t> const rows = {
    {{{0, 5}, {10, 20}}, {5, 10}, {{0, 20}}},
    {{{0, 5}, {10, 20}}, {6, 8}, {{0, 5}, {6, 8}, {10, 20}}},
    {{{0, 5}, {10, 20}}, {7, 7}, {{0, 5}, {10, 20}}},
    {{{10, 20}}, {0, 3}, {{0, 3}, {10, 20}}},
    {{{10, 20}}, {30, 40}, {{10, 20}, {30, 40}}},
    {{{0, 5}, {10, 20}, {30, 40}}, {3, 35}, {{0, 40}}},
    {{}, {1, 2}, {{1, 2}}},
  };
  for(row_t const& row : rows)
  {
    list_t list = row.in;
    merge_interval(list, row.add);
    EXPECT_EQ(list, row.out);
  }
}

// The rows of a table view, each turned into plain words by `row`.
template<class View, class Row>
std::vector<std::vector<uint32_t>> rows_of(View const& view, Row row)
{
  std::vector<std::vector<uint32_t>> out;
  for(auto const& entry : view.entries())
    out.push_back(row(entry));
  return out;
}

// Looks up one box inside the parent and throws if it is absent, so a broken path ends the test
// with the box's name instead of dereferencing the end iterator. The array parameter accepts just
// four-character literals.
box_reader::box_t child(box_reader::box_t const& parent, char const (&type)[5])
{
  box_reader const reader(parent);
  auto const it = reader.find(make_fourcc(type));
  if(it == reader.end())
    throw std::runtime_error(std::string("no ") + type);
  return *it;
}

TEST(record_builders, tables_built_from_ffprobe_packets_match_the_file)
{
  auto const& media = trov_test::media_set_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg and ffprobe are needed");
  std::string const path = media.path("fast");
  auto const packets = trov_test::parse_json(trov_test::run_command(
    "ffprobe -v error -select_streams v:0 -show_packets "
    "-show_entries packet=dts,pts,duration,size,flags -of json '" + path + "'"));

  stts_t stts;
  stsz_t stsz;
  stss_t stss;
  ctts_t ctts;
  for(auto const& node : packets.get_child("packets"))
  {
    auto const& packet = node.second;
    int64_t const dts = packet.get<int64_t>("dts");
    int64_t const pts = packet.get<int64_t>("pts");
    bool const key = packet.get<std::string>("flags").find('K') != std::string::npos;
    stts.add_sample(packet.get<uint32_t>("duration"));
    stsz.add_sample(packet.get<uint32_t>("size"));
    stss.add_sample(key ? 0x02400040 : 0x010100c0);
    // The composition offset is presentation minus decode time. A shift that an edit list applies
    // to both cancels out here.
    ctts.add_sample(static_cast<int32_t>(pts - dts));
  }
  // Keeps the comparisons below from passing on an empty or nearly empty packet list.
  ASSERT_GT(stsz.sample_count_, 25u);

  std::vector<uint8_t> const file = trov_test::read_bytes(path);
  box_reader const top(file.data(), file.size());
  box_reader::box_t const moov = *top.find(make_fourcc("moov"));
  // Takes the first trak, which has to be the same track that ffprobe selected as v:0.
  box_reader::box_t const trak = child(moov, "trak");
  box_reader::box_t const stbl = child(child(child(trak, "mdia"), "minf"), "stbl");

  std::vector<std::vector<uint32_t>> built;
  for(auto const& e : stts.entries_)
    built.push_back({e.sample_count_, e.sample_delta_});
  EXPECT_EQ(built, rows_of(stts_i(child(stbl, "stts")), [](stts_entry_t e) {
              return std::vector<uint32_t>{e.sample_count_, e.sample_delta_};
            }));

  built.clear();
  // The offset is cast to unsigned on both sides so that it fits the common row type. Equal
  // offsets stay equal under the cast, so nothing is lost in the comparison.
  for(auto const& e : ctts.entries_)
    built.push_back({e.sample_count_, static_cast<uint32_t>(e.sample_offset_)});
  EXPECT_EQ(ctts.version_, 0u) << "x264's offsets are not negative";
  EXPECT_EQ(built, rows_of(ctts_i(child(stbl, "ctts")), [](ctts_entry_t e) {
              return std::vector<uint32_t>{
                e.sample_count_, static_cast<uint32_t>(e.sample_offset_)};
            }));

  EXPECT_FALSE(stss.all_sync_);
  built.clear();
  // The builder counts samples from 0 and the box from 1, hence the added one.
  for(uint32_t index : stss.entries_)
    built.push_back({index + 1});
  EXPECT_EQ(built, rows_of(stss_i(child(stbl, "stss")), [](uint32_t number) {
              return std::vector<uint32_t>{number};
            }));

  stsz_i const view(child(stbl, "stsz"));
  EXPECT_EQ(view.size(), stsz.sample_count_);
  EXPECT_EQ(view.get_sample_size(), stsz.sample_size_);
  for(uint32_t i = 0; i != view.size(); ++i)
    ASSERT_EQ(view.get_size(i), stsz.entries_[i]) << i;
}

// The value of each sample as a reader resolves it from the run and the
// track-fragment defaults.
std::vector<trun_t::sample_t> resolve(traf_t const& traf)
{
  std::vector<trun_t::sample_t> out;
  for(trun_t const& trun : traf.truns_)
  {
    for(std::size_t i = 0; i != trun.samples_.size(); ++i)
    {
      trun_t::sample_t s = trun.samples_[i];
      if(!(trun.flags_ & trun_sample_duration_present))
        s.duration_ = traf.tfhd_.default_sample_duration_;
      if(!(trun.flags_ & trun_sample_size_present))
        s.size_ = traf.tfhd_.default_sample_size_;
      // Order of precedence: the sample's own flags, then first_sample_flags_ for sample 0 of the
      // run, then the track-fragment default. The index is per run, so each run may have its own
      // first-sample value.
      if(!(trun.flags_ & trun_sample_flags_present))
        s.flags_ = i == 0 && (trun.flags_ & trun_first_sample_flags_present)
                     ? trun.first_sample_flags_
                     : traf.tfhd_.default_sample_flags_;
      out.push_back(s);
    }
  }
  return out;
}

// Checks promotion by its effect: whatever traf_update moves, each sample must resolve to the same
// duration, size and flags as before.
TEST(record_builders, promoted_defaults_keep_every_sample_of_ffmpeg_fragments)
{
  auto const& media = trov_test::media_set_t::get();
  if(!media.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg and ffprobe are needed");
  auto const packets = trov_test::parse_json(trov_test::run_command(
    "ffprobe -v error -show_packets -show_entries packet=stream_index,duration,size,flags "
    "-of json '" + media.path("frag") + "'"));

  // One track fragment per stream and key frame, one run each (split in two
  // to give traf_update more than one run).
  uint32_t const all = trun_sample_duration_present | trun_sample_size_present |
                       trun_sample_flags_present;
  std::vector<traf_t> trafs;
  // Maps a stream to an index into trafs, not to a pointer, because push_back may move the
  // elements.
  std::map<int, std::size_t> current;
  for(auto const& node : packets.get_child("packets"))
  {
    auto const& packet = node.second;
    int const stream = packet.get<int>("stream_index");
    bool const key = packet.get<std::string>("flags").find('K') != std::string::npos;
    // A stream's first packet opens its fragment, and on stream 0 each later key frame opens
    // another. Packets of the streams arrive interleaved, so each one is sent to its own stream's
    // current fragment.
    if(!current.count(stream) || (stream == 0 && key))
    {
      moof_t moof;
      trafs.push_back(moof.add_traf(static_cast<uint32_t>(stream + 1), 1));
      current[stream] = trafs.size() - 1;
    }
    traf_t& traf = trafs[current[stream]];
    // A run is closed at seven samples, so 25 samples would give runs of 7, 7, 7 and 4.
    if(traf.truns_.empty() || traf.truns_.back().samples_.size() == 7)
      traf.truns_.emplace_back(0, all);
    traf.truns_.back().add_sample(packet.get<uint32_t>("duration", 0),
                                  packet.get<uint32_t>("size"),
                                  key ? 0x02400040 : 0x010100c0, 0);
  }
  // More fragments than two are needed so that several groupings are tried.
  ASSERT_GT(trafs.size(), 2u);
  bool promoted_flags = false;
  for(traf_t& traf : trafs)
  {
    // Both the resolved samples and the duration must be taken before the update, which changes
    // the fragment in place.
    std::vector<trun_t::sample_t> const before = resolve(traf);
    uint64_t const duration = traf.get_duration();
    traf_update(traf);
    std::vector<trun_t::sample_t> const after = resolve(traf);
    ASSERT_EQ(after.size(), before.size());
    for(std::size_t i = 0; i != after.size(); ++i)
    {
      EXPECT_EQ(after[i].duration_, before[i].duration_) << i;
      EXPECT_EQ(after[i].size_, before[i].size_) << i;
      EXPECT_EQ(after[i].flags_, before[i].flags_) << i;
    }
    EXPECT_EQ(traf.get_duration(), duration);
    promoted_flags = promoted_flags || (traf.tfhd_.flags_ & tfhd_default_sample_flags_present);
  }
  // Without at least one promoted flags default, the loop above would pass without having
  // exercised that path.
  EXPECT_TRUE(promoted_flags);
}

} // namespace
