// The cursor over a sample source: running decode times, records and byte
// chains of drained samples, and its checks.
#include "input/mp4_sample_stream.h"

#include "input/sample_source_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

// A source over hand-made samples (bytes back to back, as the loaders lay
// them out) starting at `base`; their decode times are not used.
unique_sample_source_ptr source_of(uint64_t base, std::vector<pulled_sample_t> const& made)
{
  // Each made sample adds one record and appends its bytes to two flat buffers, so the order of
  // `made` alone fixes where a sample's data starts.
  fragment_samples_t::samples_t records;
  std::vector<uint8_t> data;
  std::vector<uint8_t> aux;
  for(pulled_sample_t const& m : made)
  {
    sample_t s;
    s.duration_ = m.duration;
    s.cto_ = m.cto;
    s.sample_description_index_ = m.description;
    s.flags_ = m.flags;
    s.size_ = uint32_t(m.data.size());
    s.aux_size_ = uint32_t(m.aux_data.size());
    // One fixed subsample of size 5 marks a sample that has them; the drain test looks for that 5
    // again.
    if(m.has_subsamples)
      s.subsamples_ = std::vector<subs_t::subsample_t>{{5, 0, 0, 0, 0}};
    records.push_back(s);
    data.insert(data.end(), m.data.begin(), m.data.end());
    aux.insert(aux.end(), m.aux_data.begin(), m.aux_data.end());
  }
  trak_t trak(0, make_fourcc("vide"));
  trak.tkhd_.track_id_ = 3;
  // `base` is the only time handed over, so the cursor has to work out the decode times from it
  // and the durations.
  return create_fragment_samples_source(
    std::move(trak), fragment_samples_t(base, std::move(records), chain_of(data), chain_of(aux)));
}

// Durations 10, 20, 30 and sizes 3, 2, 4 all differ, so a swapped record or a wrong running sum
// shows up. Only the second sample has subsamples and only the third has auxiliary bytes; the
// second also covers a negative composition offset.
std::vector<pulled_sample_t> const three = {
  {0, 10, 2, 1, 0, false, {1, 2, 3}, {}},
  {0, 20, -1, 1, sample_non_sync_flag, true, {4, 5}, {}},
  {0, 30, 0, 2, sample_non_sync_flag, false, {6, 7, 8, 9}, {0xa1, 0xa2}},
};

TEST(sample_stream, drains_records_with_running_times_and_offsets)
{
  sample_stream_t stream(source_of(100, three));
  EXPECT_EQ(stream.trak().tkhd_.track_id_, 3u);
  EXPECT_EQ(stream.first_cto(), 2);
  EXPECT_EQ(stream.current_sample().duration_, 10u);

  sample_table_t table = stream.move_all_samples();
  EXPECT_TRUE(stream.at_end());
  // 100 + 10 + 20 + 30: after the drain the cursor stands at the end time of the last sample.
  EXPECT_EQ(stream.decode_time(), 160u);
  EXPECT_EQ(stream.count(), 3u);

  fragment_samples_t& f = table.fragment_samples_;
  EXPECT_EQ(f.base_media_decode_time_, 100u);
  ASSERT_EQ(f.size(), 3u);
  // Each time is the base plus the durations before it, and each position the sum of the sizes
  // before it: 100 + 10 + 20 = 130 and 3 + 2 = 5 for the third sample.
  uint64_t const dts[] = {100, 110, 130};
  uint64_t const pos[] = {0, 3, 5};
  for(std::size_t i = 0; i != 3; ++i)
  {
    sample_t const& s = f.samples_[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(s.dts_, dts[i]);
    EXPECT_EQ(s.pos_, pos[i]);
    EXPECT_EQ(s.size_, three[i].data.size());
    EXPECT_EQ(s.duration_, three[i].duration);
    EXPECT_EQ(s.cto_, three[i].cto);
    EXPECT_EQ(s.sample_description_index_, three[i].description);
    EXPECT_EQ(s.flags_, three[i].flags);
    EXPECT_EQ(s.subsamples_.has_value(), three[i].has_subsamples);
  }
  // Empty auxiliary data leaves the next sample's auxiliary offset as it was.
  EXPECT_EQ(f.samples_[0].aux_size_, 0u);
  EXPECT_EQ(f.samples_[1].aux_size_, 0u);
  EXPECT_EQ(f.samples_[2].aux_pos_, 0u);
  EXPECT_EQ(f.samples_[2].aux_size_, 2u);
  ASSERT_TRUE(f.samples_[1].subsamples_);
  EXPECT_EQ((*f.samples_[1].subsamples_)[0].size_, 5u);
  EXPECT_EQ(chain_bytes(f.data_.get()), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(chain_bytes(f.aux_data_.get()), (std::vector<uint8_t>{0xa1, 0xa2}));
}

TEST(sample_stream, drain_after_taking_starts_at_the_current_time)
{
  sample_stream_t stream(source_of(100, three));
  // Taking a sample moves the running time on by its duration of 10, while the start time and the
  // first composition offset go on describing the beginning of the source.
  full_sample_t first = stream.bump_sample();
  EXPECT_EQ(chain_bytes(first.data()), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(stream.decode_time(), 110u);
  EXPECT_EQ(stream.start_decode_time(), 100u);
  EXPECT_EQ(stream.first_cto(), 2);

  sample_table_t table = stream.move_all_samples();
  fragment_samples_t& f = table.fragment_samples_;
  // The table must describe its own samples: a writer places them from the
  // base by their durations.
  EXPECT_EQ(f.base_media_decode_time_, 110u);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f.samples_[0].dts_, 110u);
  // Positions count from the start of the drained data, not of the source: the second sample now
  // lies at 0 and the third follows its 2 bytes.
  EXPECT_EQ(f.samples_[0].pos_, 0u);
  EXPECT_EQ(f.samples_[1].pos_, 2u);
  EXPECT_EQ(chain_bytes(f.data_.get()), (std::vector<uint8_t>{4, 5, 6, 7, 8, 9}));
}

TEST(sample_stream, empty_source)
{
  // Without samples the base is the only time there is, so it must reach the drained table;
  // first_cto has no sample to read and gives 0.
  sample_stream_t stream(source_of(4242, {}));
  EXPECT_TRUE(stream.at_end());
  EXPECT_EQ(stream.first_cto(), 0);
  EXPECT_EQ(stream.decode_time(), 4242u);
  sample_table_t table = stream.move_all_samples();
  EXPECT_TRUE(table.fragment_samples_.empty());
  EXPECT_EQ(table.fragment_samples_.base_media_decode_time_, 4242u);
  EXPECT_TRUE(buckets_empty(table.fragment_samples_.data_.get()));
  EXPECT_TRUE(buckets_empty(table.fragment_samples_.aux_data_.get()));
  EXPECT_EQ(stream.count(), 0u);
}

TEST(sample_stream, checks)
{
  // The last arguments name the status, the condition and the function of the failing check, so
  // renaming a method or rewording its condition means changing these strings too.
  trov_test::expect_check([] { sample_stream_t stream(nullptr); }, TROV_500, "source != nullptr",
                     "trov::sample_stream_t::sample_stream_t");

  sample_stream_t stream(source_of(0, {three[0]}));
  // The source holds one sample, so taking it reaches the end and the calls checked below have
  // nothing left to read.
  stream.bump_sample();
  ASSERT_TRUE(stream.at_end());
  trov_test::expect_check([&] { stream.current_sample(); }, TROV_500, "!this->at_end()",
                     "trov::sample_stream_t::current_sample");
  trov_test::expect_check([&] { stream.bump_sample(); }, TROV_500, "!this->at_end()",
                     "trov::sample_stream_t::bump_sample");
  unique_buckets_ptr data = buckets_create();
  unique_buckets_ptr aux = buckets_create();
  // The writers get raw pointers; the chains stay owned by `data` and `aux`, which are declared
  // first and so outlive them.
  bucket_writer data_writer(data.get(), 0);
  bucket_writer aux_writer(aux.get(), 0);
  fragment_samples_t::samples_t records;
  trov_test::expect_check([&] { stream.move_sample(records, data_writer, aux_writer); }, TROV_500,
                     "!this->at_end()", "trov::sample_stream_t::move_sample");
  EXPECT_TRUE(stream.at_end()) << "the end stays the end";
}

TEST(sample_stream, appends_after_what_the_writers_hold)
{
  // Offsets are the writers' running sizes, whatever they held before.
  unique_buckets_ptr data = chain_of({0, 0, 0, 0});
  unique_buckets_ptr aux = chain_of({0});
  bucket_writer data_writer(data.get(), 0);
  bucket_writer aux_writer(aux.get(), 0);
  fragment_samples_t::samples_t records;
  sample_stream_t stream(source_of(7, three));
  while(!stream.at_end())
    stream.move_sample(records, data_writer, aux_writer);
  ASSERT_EQ(records.size(), 3u);
  // The writers already hold 4 and 1 bytes, so the third sample lands at 4 + 3 + 2 = 9 with its
  // auxiliary data at 1, and the chain ends up with 4 + 9 = 13 bytes. Its time does not depend on
  // the writers: 7 + 10 + 20 = 37.
  EXPECT_EQ(records[0].pos_, 4u);
  EXPECT_EQ(records[2].pos_, 9u);
  EXPECT_EQ(records[2].aux_pos_, 1u);
  EXPECT_EQ(records[2].dts_, 37u);
  EXPECT_EQ(chain_bytes(data.get()).size(), 13u);
}

} // namespace
