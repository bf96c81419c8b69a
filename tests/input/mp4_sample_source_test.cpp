// Sample sources against ffprobe's packets of ffmpeg-made files (times,
// sizes, key flags and the bytes at each packet's position), the streaming
// source against loading the same file whole, the resolver of data
// references, and the edge cases of each source.
#include "input/mp4_sample_source.h"

#include "input/sample_source_media.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/merge_sample_entries.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace trov;
using namespace trov_test;

namespace {

// These ids serve as track ids in the MP4 files; the index ffprobe expects for the same stream is
// one lower.
constexpr uint32_t video = source_media_t::video_track_id;
constexpr uint32_t audio = source_media_t::audio_track_id;

// Base of the cases that need files made by ffmpeg. SetUp runs ahead of each test body, so the
// bodies don't check for the programs themselves; cases that build their samples by hand use plain
// TEST.
class sample_source_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!source_media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe is not installed");
  }

  prep_context_t holder{0};
};

// Hands out bytes in pieces of at most `piece` bytes, as a network stream
// would.
class piece_reader_t : public bucket_stream_reader_t
{
public:
  piece_reader_t(std::vector<uint8_t> bytes, std::size_t piece)
    : bytes_(std::move(bytes)), piece_(piece)
  {
  }

  uint32_t read(uint8_t* buffer, uint32_t size) override
  {
    // The smallest of the piece size, the caller's buffer and what is left. With 2500 bytes,
    // pieces of 1000 and a large buffer the calls give 1000, 1000, 500 and then 0 each time. The
    // piece size must not be zero, or the stream would seem to end at once.
    std::size_t const n = std::min({piece_, std::size_t(size), bytes_.size() - pos_});
    if(n != 0)
      std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    // The count never exceeds size, so it fits into 32 bits.
    return static_cast<uint32_t>(n);
  }

private:
  std::vector<uint8_t> bytes_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

// The chain holds a single stream bucket whose reader owns the bytes, so the caller's vector
// needn't outlive this call.
unique_buckets_ptr stream_of(std::vector<uint8_t> bytes, std::size_t piece)
{
  unique_buckets_ptr buckets = buckets_create();
  buckets_insert_tail(buckets.get(),
                      bucket_t::stream_create(std::make_unique<piece_reader_t>(std::move(bytes), piece)));
  return buckets;
}

// Each sample matches its packet: decode time, size, key flag, and the
// bytes the file holds at the packet's position. Composition offsets are
// compared relative to the first sample's, since the loader folds the
// leading presentation delay into them.
void expect_packets(std::vector<pulled_sample_t> const& samples,
                    std::vector<probed_packet_t> const& packets,
                    std::vector<uint8_t> const& file)
{
  // A failed ASSERT leaves this helper only; the test that called it goes on.
  ASSERT_EQ(samples.size(), packets.size());
  ASSERT_FALSE(samples.empty());
  // If the first packet is presented 2 ticks after its decode time and another one 5 ticks after,
  // that other sample's offset must be 3 above the first sample's, whatever the first one is.
  int64_t const first_delay = packets[0].pts - packets[0].dts;
  for(std::size_t i = 0; i != samples.size(); ++i)
  {
    pulled_sample_t const& s = samples[i];
    probed_packet_t const& p = packets[i];
    SCOPED_TRACE("sample " + std::to_string(i));
    EXPECT_EQ(int64_t(s.dts), p.dts);
    EXPECT_EQ(s.data.size(), p.size);
    EXPECT_EQ(int64_t(s.cto) - samples[0].cto, (p.pts - p.dts) - first_delay);
    // The flag marks samples that are not sync samples, so a key packet needs it clear.
    EXPECT_EQ((s.flags & sample_non_sync_flag) == 0, p.key);
    // A packet that would reach past the end of the file stops the comparison before its bytes are
    // read.
    ASSERT_LE(p.pos + p.size, file.size());
    EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), file.begin() + long(p.pos)));
    EXPECT_EQ(s.description, 1u);
    EXPECT_TRUE(s.aux_data.empty());
  }
}

// Compares every field and both byte strings. Of the sub-samples only their presence is compared,
// not their contents.
bool same_samples(pulled_sample_t const& a, pulled_sample_t const& b)
{
  return a.dts == b.dts && a.duration == b.duration && a.cto == b.cto &&
         a.description == b.description && a.flags == b.flags &&
         a.has_subsamples == b.has_subsamples && a.data == b.data && a.aux_data == b.aux_data;
}

void expect_same_samples(std::vector<pulled_sample_t> const& got,
                         std::vector<pulled_sample_t> const& want)
{
  // Unequal counts end the helper here, since the loop uses one index for both lists.
  ASSERT_EQ(got.size(), want.size());
  for(std::size_t i = 0; i != got.size(); ++i)
    EXPECT_TRUE(same_samples(got[i], want[i]))
      << "sample " << i << ": dts " << got[i].dts << "/" << want[i].dts << " cto "
      << got[i].cto << "/" << want[i].cto << " size " << got[i].data.size() << "/"
      << want[i].data.size();
}

// ---------------------------------------------------------------------------
// Fragment samples

TEST_F(sample_source_test, fragment_samples_source_gives_ffprobe_packets)
{
  std::string const path = source_media_t::get().path("prog");
  std::vector<uint8_t> const file = read_bytes(path);
  for(uint32_t track : {video, audio})
  {
    SCOPED_TRACE("track " + std::to_string(track));
    unique_sample_source_ptr source = create_fragment_samples_source_from_sample_table(
      load_whole(holder.context, file, track));
    EXPECT_EQ(source->trak().tkhd_.track_id_, track);
    EXPECT_EQ(source->base_media_decode_time(), 0u);
    std::vector<pulled_sample_t> const samples = pull_all(*source);
    // Track ids count from one and ffprobe's stream index from zero, hence the subtraction.
    expect_packets(samples, probe_packets(path, int(track) - 1), file);
    EXPECT_FALSE(source->next_sample()) << "the end stays the end";
  }
}

TEST_F(sample_source_test, fragment_samples_source_hands_out_empty_samples_and_keeps_fields)
{
  // Sizes 3, 0, 2; the second has sub-samples, the third auxiliary bytes.
  std::vector<uint8_t> const bytes = {1, 2, 3, 4, 5};
  std::vector<uint8_t> const aux = {9, 8};
  // The records are filled by hand with a different value per sample, so a field taken from the
  // wrong record would show.
  fragment_samples_t::samples_t records(3);
  uint32_t const sizes[] = {3, 0, 2};
  // Durations become 10, 20 and 30, composition offsets 0, -1 and -2 and description indices 1, 2
  // and 3. The negative offsets have to come through with their sign.
  for(std::size_t i = 0; i != 3; ++i)
  {
    records[i].duration_ = 10 * uint32_t(i + 1);
    records[i].cto_ = -int32_t(i);
    records[i].sample_description_index_ = uint32_t(i + 1);
    records[i].flags_ = i == 0 ? 0 : sample_non_sync_flag;
    records[i].size_ = sizes[i];
    // Offsets are not used: the bytes lie back to back.
    records[i].pos_ = 1000;
  }
  records[1].subsamples_ = std::vector<subs_t::subsample_t>(2);
  records[2].aux_size_ = 2;
  // The data chain holds exactly the 3 + 0 + 2 bytes that the sizes add up to, and the auxiliary
  // chain the two bytes of the third sample.
  fragment_samples_t fragment(500, std::move(records), chain_of(bytes), chain_of(aux));
  unique_sample_source_ptr source =
    create_fragment_samples_source(trak_t(0, make_fourcc("vide")), std::move(fragment));
  EXPECT_EQ(source->base_media_decode_time(), 500u);

  std::vector<pulled_sample_t> const got = pull_all(*source);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].data, (std::vector<uint8_t>{1, 2, 3}));
  // The empty sample takes nothing from the chain, so the third one must start at byte 4.
  EXPECT_TRUE(got[1].data.empty());
  EXPECT_EQ(got[2].data, (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(got[2].aux_data, aux);
  EXPECT_TRUE(got[0].aux_data.empty());
  EXPECT_EQ(got[1].has_subsamples, true);
  EXPECT_EQ(got[0].has_subsamples, false);
  for(std::size_t i = 0; i != 3; ++i)
  {
    EXPECT_EQ(got[i].duration, 10 * (i + 1));
    EXPECT_EQ(got[i].cto, -int32_t(i));
    EXPECT_EQ(got[i].description, i + 1);
    EXPECT_EQ(got[i].flags, i == 0 ? 0u : sample_non_sync_flag);
  }
  // Decode times are the base plus the durations before the sample: 500 + 10 + 20 = 530.
  EXPECT_EQ(got[2].dts, 530u);
}

// A sample without bytes is still a sample: it arrives with chains that are empty but not null,
// and only the call after it reports the end.
TEST(sample_source, zero_size_sample_has_an_empty_chain)
{
  fragment_samples_t::samples_t records(1);
  records[0].duration_ = 1;
  records[0].sample_description_index_ = 1;
  fragment_samples_t fragment(0, std::move(records), buckets_create(), buckets_create());
  unique_sample_source_ptr source =
    create_fragment_samples_source(trak_t(0, make_fourcc("soun")), std::move(fragment));
  optional_full_sample_t sample = source->next_sample();
  ASSERT_TRUE(sample);
  ASSERT_NE(sample->data(), nullptr);
  EXPECT_TRUE(buckets_empty(sample->data()));
  ASSERT_NE(sample->aux_data(), nullptr);
  EXPECT_FALSE(source->next_sample());
}

// The record claims 10 bytes while the chain has 3. Creating the source succeeds, and the shortage
// shows only when the sample is pulled.
TEST(sample_source, samples_missing_from_the_chain_fail)
{
  fragment_samples_t::samples_t records(1);
  records[0].size_ = 10;
  records[0].sample_description_index_ = 1;
  fragment_samples_t fragment(0, std::move(records), chain_of({1, 2, 3}), buckets_create());
  unique_sample_source_ptr source =
    create_fragment_samples_source(trak_t(0, make_fourcc("vide")), std::move(fragment));
  trov_test::expect_failure_containing([&] { source->next_sample(); }, TROV_500,
                                  "buckets_move(): offset out of range");
}

// ---------------------------------------------------------------------------
// Streaming buckets

TEST_F(sample_source_test, streaming_source_gives_the_samples_of_the_whole_file)
{
  std::vector<uint8_t> const file = source_media_t::get().bytes("frag");
  for(uint32_t track : {video, audio})
  {
    // The reference is the same file loaded whole and pulled through the other kind of source, so
    // both must agree on each field and byte.
    std::vector<pulled_sample_t> const whole = [&] {
      unique_sample_source_ptr source = create_fragment_samples_source_from_sample_table(
        load_whole(holder.context, file, track));
      return pull_all(*source);
    }();
    ASSERT_FALSE(whole.empty());
    // Pieces of 1000 bytes can end anywhere within a box or a sample, so the source has to join
    // them; pieces of a mebibyte deliver far more per read. The samples must not depend on the
    // difference.
    for(std::size_t piece : {std::size_t(1000), std::size_t(1) << 20})
    {
      SCOPED_TRACE("track " + std::to_string(track) + ", pieces of " + std::to_string(piece));
      unique_sample_source_ptr source =
        create_streaming_buckets_source(holder.context, stream_of(file, piece), track);
      EXPECT_EQ(source->trak().tkhd_.track_id_, track);
      expect_same_samples(pull_all(*source), whole);
      EXPECT_FALSE(source->next_sample());
      EXPECT_FALSE(source->next_sample()) << "the end stays the end";
    }
  }
}

TEST_F(sample_source_test, streaming_source_gives_ffprobe_packets)
{
  std::string const path = source_media_t::get().path("frag");
  std::vector<uint8_t> const file = read_bytes(path);
  unique_sample_source_ptr source =
    create_streaming_buckets_source(holder.context, stream_of(file, 4096), video);
  // The index 0 is the video stream. Unlike the comparison with the whole file, this one doesn't
  // rest on the library's own loader.
  expect_packets(pull_all(*source), probe_packets(path, 0), file);
}

TEST_F(sample_source_test, streaming_source_skips_chunks_without_the_track)
{
  // With a moof per track, the first fragment holds only video: the audio
  // samples start with the second chunk, which gives the base.
  std::string const path = source_media_t::get().path("separate");
  std::vector<uint8_t> const file = read_bytes(path);
  std::vector<pulled_sample_t> const whole = [&] {
    unique_sample_source_ptr source = create_fragment_samples_source_from_sample_table(
      load_whole(holder.context, file, audio));
    return pull_all(*source);
  }();
  unique_sample_source_ptr source =
    create_streaming_buckets_source(holder.context, stream_of(file, 65536), audio);
  EXPECT_EQ(source->trak().tkhd_.track_id_, audio);
  std::vector<probed_packet_t> const packets = probe_packets(path, 1);
  // Ends the test before front() is called on an empty list.
  ASSERT_FALSE(packets.empty());
  // The base has to be the first audio packet's decode time, although the chunk ahead of it
  // carries none of the track.
  EXPECT_EQ(int64_t(source->base_media_decode_time()), packets.front().dts);
  std::vector<pulled_sample_t> const streamed = pull_all(*source);
  expect_same_samples(streamed, whole);
  ASSERT_EQ(streamed.size(), packets.size());
  EXPECT_EQ(streamed.front().data.size(), packets.front().size);
}

// The file has no track 7. The error comes from creating the source, before a sample is asked for.
TEST_F(sample_source_test, streaming_source_of_an_unknown_track_fails)
{
  std::vector<uint8_t> const file = source_media_t::get().bytes("frag");
  EXPECT_EQ(trov_test::thrown_by([&] {
              create_streaming_buckets_source(holder.context, stream_of(file, 4096), 7);
            }).get_result(),
            TROV_MISSING_TRAK);
}

// The source reads up to the movie header while it is being created, so an empty stream fails
// there instead of giving a source without samples.
TEST(sample_source, streaming_source_needs_a_movie)
{
  prep_context_t holder(0);
  trov_test::expect_failure_containing(
    [&] { create_streaming_buckets_source(holder.context, buckets_create(), 1); }, TROV_500,
    "end of stream expecting moov box");
}

// ---------------------------------------------------------------------------
// Data-reference resolver

TEST_F(sample_source_test, resolver_merges_entries_that_differ_only_in_data_reference)
{
  std::vector<uint8_t> const file = source_media_t::get().bytes("prog");
  sample_table_t table = load_whole(holder.context, file, video);
  // Loaded a second time because the table above is changed and then moved into the resolver;
  // these samples show what must come out again.
  std::vector<pulled_sample_t> const original = [&] {
    unique_sample_source_ptr source = create_fragment_samples_source_from_sample_table(
      load_whole(holder.context, file, video));
    return pull_all(*source);
  }();

  // A second media file: the same description, another data reference.
  trak_t& trak = table.trak_;
  // Data references are counted from one. The file's own entry is the first, so the inserted one
  // gets index 2.
  uint32_t const external =
    trak.mdia_.minf_.dref_.insert(dref_entry_t(url_t("http://example.com/other.mp4")));
  ASSERT_EQ(external, 2u);
  // Cloned, so that giving it another data reference leaves the first entry as it was.
  std::shared_ptr<sample_entry_t> second(trak.get_sample_entry(1).clone());
  second->data_reference_index_ = external;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(second);
  // The first half of the samples keeps description 1 and the rest uses 2, so the resolver has to
  // map both indices to the one merged entry.
  std::size_t const half = table.fragment_samples_.size() / 2;
  for(std::size_t i = half; i != table.fragment_samples_.samples_.size(); ++i)
    table.fragment_samples_.samples_[i].sample_description_index_ = 2;

  // The table is moved away here, and the reference trak points into it, so trak must not be used
  // from here on. The pointer second stays valid because it shares ownership of its entry.
  unique_sample_source_ptr resolver =
    create_dref_resolver(create_fragment_samples_source_from_sample_table(std::move(table)));
  trak_t const& resolved = resolver->trak();
  ASSERT_EQ(resolved.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 1u);
  ASSERT_EQ(resolved.mdia_.minf_.dref_.table_.size(), 1u);
  // Flag 1 with no location means that the media data is in the same file as the description.
  EXPECT_EQ(resolved.mdia_.minf_.dref_.table_[0].flags_, 1u);
  EXPECT_TRUE(resolved.mdia_.minf_.dref_.table_[0].location_.empty());
  EXPECT_EQ(resolved.get_sample_entry(1).data_reference_index_, 1u);
  EXPECT_TRUE(resolved.is_self_contained(1));
  // The test and the table share this entry, so a resolver that rewrote the index in place would
  // change it here as well; it has to work on a copy.
  EXPECT_EQ(second->data_reference_index_, external) << "shared entries stay unchanged";
  EXPECT_EQ(resolver->base_media_decode_time(), 0u);

  // Every sample keeps its fields and bytes and comes out with index 1.
  expect_same_samples(pull_all(*resolver), original);
}

TEST_F(sample_source_test, resolver_refuses_descriptions_without_entry)
{
  std::vector<uint8_t> const file = source_media_t::get().bytes("prog");
  sample_table_t table = load_whole(holder.context, file, audio);
  // Only the second sample is given a description the track has no entry for. The first still
  // passes, which shows that the index is checked sample by sample as they are pulled and not when
  // the resolver is created.
  table.fragment_samples_.samples_[1].sample_description_index_ = 2;
  unique_sample_source_ptr resolver =
    create_dref_resolver(create_fragment_samples_source_from_sample_table(std::move(table)));
  EXPECT_TRUE(resolver->next_sample());
  trov_test::expect_failure_containing([&] { resolver->next_sample(); }, TROV_500,
                                  "Invalid sample_description_index");
}

// A null source is refused by the constructor, so the failure doesn't wait for the first sample.
TEST(sample_source, resolver_needs_input)
{
  trov_test::expect_check([] { create_dref_resolver(nullptr); }, TROV_500, "input",
                     "trov::dref_resolver_t::dref_resolver_t");
}

// ---------------------------------------------------------------------------
// Full samples

TEST(full_sample, needs_both_chains_and_leaves_empty_ones_when_taken)
{
  // A null chain is refused for the data and for the auxiliary data alike. A sample without bytes
  // has to pass an empty chain, as the valid argument does in each of the two calls.
  trov_test::expect_check(
    [] { full_sample_t(1, 0, 1, 0, {}, nullptr, buckets_create()); }, TROV_500, "data",
    "trov::full_sample_t::full_sample_t");
  trov_test::expect_check(
    [] { full_sample_t(1, 0, 1, 0, {}, buckets_create(), nullptr); }, TROV_500, "aux_data",
    "trov::full_sample_t::full_sample_t");

  full_sample_t sample(1, 0, 1, 0, std::vector<subs_t::subsample_t>(1), chain_of({7, 7}),
                       chain_of({5}));
  unique_buckets_ptr data = sample.take_data();
  unique_buckets_ptr aux = sample.take_aux_data();
  full_sample_t::subsamples_t subsamples = sample.take_subsamples();
  EXPECT_EQ(chain_bytes(data.get()), (std::vector<uint8_t>{7, 7}));
  EXPECT_EQ(chain_bytes(aux.get()), (std::vector<uint8_t>{5}));
  ASSERT_TRUE(subsamples);
  EXPECT_EQ(subsamples->size(), 1u);
  // Taking a chain leaves a new empty one behind, so data() and aux_data() can still be used
  // without a null check afterwards.
  ASSERT_NE(sample.data(), nullptr);
  EXPECT_TRUE(buckets_empty(sample.data()));
  ASSERT_NE(sample.aux_data(), nullptr);
  EXPECT_TRUE(buckets_empty(sample.aux_data()));
  // The sub-samples differ from the chains: once taken they are absent, not an empty list.
  EXPECT_FALSE(sample.subsamples_);

  // Reaching into an optional that holds no sample fails a check and throws, where std::optional
  // would have undefined behaviour.
  optional_full_sample_t none;
  trov_test::expect_check([&] { (void)none->duration_; }, TROV_500, "alive_", "trov::optional");
}

} // namespace
