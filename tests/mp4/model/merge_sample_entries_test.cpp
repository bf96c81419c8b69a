// Merging a track's sample entries under one self-contained data reference,
// over entries of ffmpeg-made files, and renumbering samples to match.
#include "mp4/model/merge_sample_entries.h"

#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_track_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

// Builds tracks with chosen sample entries out of real files, so that equality between entries is
// tested on full codec configurations.
class merge_sample_entries_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!codec_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }

  // Reads the file anew on each call, so the tracks it returns do not share entries with one
  // another.
  static trak_t first_trak(std::string const& name)
  {
    return read_traks(read_bytes(codec_media_t::get().path(name))).front();
  }

  // A track of the handler of `names`' first file whose entries are the
  // named files' first entries, in order; a name with "@2" points its entry
  // at a second, external data reference.
  static trak_t trak_of(std::vector<std::string> const& names)
  {
    // Without an '@', find returns npos and substr keeps the whole name; "avc1@2" is cut to
    // "avc1".
    trak_t trak = first_trak(names.front().substr(0, names.front().find('@')));
    dref_t& dref = trak.mdia_.minf_.dref_;
    // The table ends up with the self reference at index 1 and the external one at index 2, which
    // are the two values given to the entries below.
    dref.table_.assign(1, dref_entry_t::dref_entry_t_self());
    dref.insert(dref_entry_t(url_t("http://example.com/second.mp4")));
    std::vector<std::shared_ptr<sample_entry_t>>& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
    entries.clear();
    for(std::string const& name : names)
    {
      std::size_t const at = name.find('@');
      trak_t const source = first_trak(name.substr(0, at));
      // stsd lookups count from 1. The clone is a raw pointer that the shared_ptr takes over at
      // once, and it stays valid after `source` is gone.
      std::shared_ptr<sample_entry_t> entry(source.get_sample_entry(1).clone());
      entry->data_reference_index_ = at == std::string::npos ? 1 : 2;
      entries.push_back(entry);
    }
    return trak;
  }
};

// new_indexes[i] is the 1-based index that old entry i + 1 maps to. For avc1, hvc1@2, avc1@2, hvc1
// the result is 1, 2, 1, 2: entries that differ only in their data reference count as equal, and
// new indexes follow the order of first appearance.
struct merge_case_t
{
  std::vector<std::string> entries;
  std::vector<uint32_t> new_indexes;
};

TEST_F(merge_sample_entries_test, merges_equal_entries_under_one_data_reference)
{
  std::vector<merge_case_t> const cases = {
    {{"avc1", "avc1@2"}, {1, 1}},
    {{"avc1@2"}, {1}},
    {{"avc1", "hvc1"}, {1, 2}},
    {{"avc1", "hvc1@2", "avc1@2", "hvc1"}, {1, 2, 1, 2}},
    {{"aac", "aac@2"}, {1, 1}},
    {{"aac", "ac3", "aac@2"}, {1, 2, 1}},
  };
  for(merge_case_t const& c : cases)
  {
    std::string name;
    for(std::string const& e : c.entries)
      name += e + " ";
    SCOPED_TRACE(name);
    trak_t trak = trak_of(c.entries);
    // Copies the pointers and not the entries, so the last loop can see whether merging wrote to
    // the old objects.
    std::vector<std::shared_ptr<sample_entry_t>> const before =
      trak.mdia_.minf_.stbl_.stsd_.sample_entries_;

    EXPECT_EQ(merge_sample_entries(trak), c.new_indexes);

    dref_t const& dref = trak.mdia_.minf_.dref_;
    ASSERT_EQ(dref.table_.size(), 1u);
    EXPECT_EQ(dref.table_[0].flags_, dref_entry_t::self_contained_flag);
    EXPECT_TRUE(dref.table_[0].location_.empty());
    EXPECT_TRUE(dref.table_[0].name_.empty());
    std::vector<std::shared_ptr<sample_entry_t>> const& after =
      trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
    // New indexes run from 1 without holes, so the highest one is also the number of entries left.
    // The test must stop on a mismatch because `after` is indexed by these values below.
    ASSERT_EQ(after.size(), *std::max_element(c.new_indexes.begin(), c.new_indexes.end()));
    for(std::size_t i = 0; i != after.size(); ++i)
    {
      EXPECT_EQ(after[i]->data_reference_index_, 1u);
      EXPECT_TRUE(trak.is_self_contained(uint32_t(i + 1)));
    }
    // Each old entry's codec lives on in the entry it maps to.
    for(std::size_t i = 0; i != before.size(); ++i)
      EXPECT_EQ(after[c.new_indexes[i] - 1]->fourcc_, before[i]->fourcc_);
    // Entries are cloned, never changed where another model may hold them.
    for(std::size_t i = 0; i != before.size(); ++i)
      EXPECT_EQ(before[i]->data_reference_index_,
                c.entries[i].find('@') == std::string::npos ? 1u : 2u);
  }
}

TEST_F(merge_sample_entries_test, renumbers_the_samples)
{
  // The first and third entries are equal, so the old indexes 1, 2, 3 map to 1, 2, 1 and the
  // samples' 1, 2, 3, 3, 2 become 1, 2, 1, 1, 2.
  trak_t trak = trak_of({"avc1", "hvc1", "avc1@2"});
  fragment_samples_t::samples_t samples(5);
  uint32_t const old_indexes[] = {1, 2, 3, 3, 2};
  for(std::size_t i = 0; i != samples.size(); ++i)
    samples[i].sample_description_index_ = old_indexes[i];
  fragment_samples_t fragment(0, std::move(samples), buckets_create(), buckets_create());

  xfrm_merge_sample_entries(trak, fragment);
  std::vector<uint32_t> got;
  for(sample_t const& s : fragment)
    got.push_back(s.sample_description_index_);
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 1, 1, 2}));
  EXPECT_EQ(trak.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 2u);
}

TEST_F(merge_sample_entries_test, a_sample_without_entry_changes_nothing)
{
  // With two entries the valid indexes are 1 and 2, so 0 lies just below the range and 3 just
  // above it.
  for(uint32_t bad : {0u, 3u})
  {
    SCOPED_TRACE(bad);
    trak_t trak = trak_of({"aac", "aac@2"});
    fragment_samples_t::samples_t samples(3);
    // A valid sample stands before the bad one. Its index 2 would become 1 in a merge, so finding
    // 2 afterwards shows that nothing was renumbered before the failure.
    samples[0].sample_description_index_ = 2;
    samples[1].sample_description_index_ = bad;
    samples[2].sample_description_index_ = 1;
    fragment_samples_t fragment(0, std::move(samples), buckets_create(), buckets_create());
    trov_test::expect_failure_containing([&] { xfrm_merge_sample_entries(trak, fragment); },
                                    TROV_500, "Invalid sample_description_index");
    // Both entries and both data references must still be there: the indexes have to be checked
    // before the track is changed.
    EXPECT_EQ(trak.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 2u);
    EXPECT_EQ(trak.mdia_.minf_.dref_.table_.size(), 2u);
    EXPECT_EQ(fragment.samples_[0].sample_description_index_, 2u);
  }
}

} // namespace
