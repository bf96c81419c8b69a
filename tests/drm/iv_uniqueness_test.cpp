// Over a 2-hour 720p video track (25 fps, samples of an H.264 stream's
// sizes and NAL units, made in memory) encrypted fragment by fragment
// through xfrm_encrypt and read to the end, no two samples share an IV and,
// for the counter-mode schemes, no two share a counter block: neither
// inside a fragment, nor across fragment boundaries, nor where the counter
// wraps past all ones. Fragments get their first IV as the writers give it:
// each Smooth and MPEG-DASH fragment its own from its start time, or one IV
// carried from fragment to fragment. 8- and 16-byte IVs; base IVs of all
// zeros, all ones and random bits. Two fragments whose start times, mixed
// into the IV bit by bit, would put one's IVs among the other's.

#include "drm/xfrm_encrypt.h"
#include "drm/xfrm_trak.h"

#include "codec/avc_util.h"
#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "drm/counter_ranges.h"
#include "drm/fragment_iv.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/sinf_schi.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace trov;
using trov_test::counter_range_t;
using trov_test::iv_use_t;

namespace {

constexpr uint32_t smooth_timescale = 10000000;
// The coarsest a 25 fps track's DASH timescale can be: one tick a frame, as
// many ticks between two fragments' starts as the first has samples.
constexpr uint32_t coarsest_timescale = 25;
constexpr uint32_t frames_per_fragment = 50; // 2 s, Smooth's default
constexpr uint32_t fragments = 3600;         // 2 hours
constexpr uint32_t nal_length_size = 4;
uint128_t const kid(0x0123456789abcdefull, 0xfedcba9876543210ull);

// The IVs the encoders of the test's key lookup are given.
std::vector<iv_use_t>* recorded_uses = nullptr;

std::unique_ptr<trov_aes_encoder> counting_lookup(cpix::content_keys_t const*, uint32_t,
                                                  uint128_t const& key_id)
{
  if(key_id != kid)
    return nullptr;
  return std::make_unique<trov_test::counting_encoder_t>(recorded_uses);
}

class counting_context_t
{
public:
  explicit counting_context_t(std::vector<iv_use_t>* uses)
  {
    recorded_uses = uses;
    context_.encrypt_key_callback_ = &counting_lookup;
  }
  // Releasing the context looks up no key, so the record may go first.
  ~counting_context_t() { recorded_uses = nullptr; }
  counting_context_t(counting_context_t const&) = delete;
  counting_context_t& operator=(counting_context_t const&) = delete;

  mp4_process_context_t& get() { return context_; }

private:
  trov_test::context_holder_t holder_;
  mp4_process_context_t& context_ = holder_.context;
};

// A 720p H.264 stream at about 4 Mbit/s: a key frame every 2 s of about
// 110 kB (SPS, PPS, SEI and the IDR slice), frames between of 12 to 20 kB
// (one slice). Sizes vary from frame to frame, as an encoder's do.
std::vector<subs_t::subsample_t> units_of(uint64_t frame)
{
  auto const unit = [](uint32_t size, bool payload, uint32_t header_bits) {
    subs_t::subsample_t u;
    u.size_ = size;
    u.codec_specific_parameters_ = payload ? 0x20000000 : 0;
    u.slice_data_offset_ = header_bits;
    return u;
  };
  uint32_t const vary = static_cast<uint32_t>((frame * 7919) % 8000);
  if(frame % frames_per_fragment == 0)
  {
    return {unit(nal_length_size + 25, false, 0), unit(nal_length_size + 8, false, 0),
            unit(nal_length_size + 702, false, 0),
            unit(nal_length_size + 105000 + vary, true, 43)};
  }
  return {unit(nal_length_size + 12000 + vary, true, 30 + frame % 9)};
}

// Sample bytes are read but never looked at: every sample shares one block.
bucket_t const& zero_block()
{
  static bucket_t* const block = [] {
    std::vector<uint8_t> const zeros(256 * 1024, 0);
    return bucket_t::heap_create(zeros.data(), zeros.size());
  }();
  return *block;
}

// A fragment of `count` frames from frame `first_frame` on, starting at
// `start`, its samples carrying their NAL units.
fragment_samples_t make_fragment(uint64_t start, uint64_t first_frame, uint32_t count,
                                 uint32_t frame_duration)
{
  fragment_samples_t::samples_t samples;
  unique_buckets_ptr data = buckets_create();
  for(uint32_t i = 0; i != count; ++i)
  {
    uint64_t const frame = first_frame + i;
    sample_t sample;
    sample.duration_ = frame_duration;
    sample.sample_description_index_ = 1;
    sample.flags_ = frame % frames_per_fragment == 0 ? 0x02000000 : 0x01010000;
    sample.subsamples_ = units_of(frame);
    for(subs_t::subsample_t const& unit : *sample.subsamples_)
      sample.size_ += unit.size_;
    buckets_insert_tail(data.get(), zero_block().slice_create(0, sample.size_));
    samples.push_back(std::move(sample));
  }
  return fragment_samples_t(start, std::move(samples), std::move(data), buckets_create());
}

// Fragment `index` of the 2-hour track.
fragment_samples_t make_fragment(uint32_t index, uint32_t timescale)
{
  uint64_t const first_frame = uint64_t(index) * frames_per_fragment;
  uint32_t const frame_duration = timescale / 25;
  return make_fragment(first_frame * frame_duration, first_frame, frames_per_fragment,
                       frame_duration);
}

// A video track protected with `scheme` as the key providers protect one
// (xfrm_trak), with per-sample IVs of `iv_size` bytes.
trak_t protected_track(uint32_t scheme, uint32_t iv_size, uint128_t const& base,
                       uint32_t timescale)
{
  trak_t trak(0, make_fourcc("vide"));
  trak.mdia_.mdhd_.timescale_ = timescale;
  auto clear = std::make_shared<video_sample_entry_t>(make_fourcc("avc1"));
  clear->width_ = 1280;
  clear->height_ = 720;
  clear->avcC_ = std::make_unique<avc::avcC_t>();
  clear->avcC_->nal_unit_length_ = nal_length_size;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(clear);
  xfrm_trak(trak, scheme, kid, base);

  sinf_t const sinf = trak.get_sample_entry(1).sinfs_.front();
  tenc_t tenc(sinf_schi_t(sinf).get_tenc());
  if(tenc.per_sample_iv_size_ != iv_size)
  {
    tenc.per_sample_iv_size_ = static_cast<uint8_t>(iv_size);
    std::shared_ptr<sample_entry_t> entry(clear->clone());
    entry->add_sinf_from_tenc(trak.mdia_.hdlr_.handler_type_, sinf.schm_, tenc);
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.front() = std::move(entry);
  }
  return trak;
}

// Reads every link of the chain, which runs the encrypting transforms.
void read_to_end(buckets_t* buckets)
{
  for(bucket_t* b = bucket_next(buckets->head_); b != buckets->head_; b = bucket_next(b))
  {
    uint8_t const* data = nullptr;
    uint64_t size = 0;
    b->read(&data, &size);
  }
}

enum class first_iv_t
{
  per_fragment, // each fragment's from its start time, as Smooth and DASH do
  carried       // the IV after one fragment starts the next
};

struct run_t
{
  char const* scheme_;
  uint32_t iv_size_;
  first_iv_t first_iv_;
  uint32_t timescale_;
};

struct result_t
{
  std::string repeated_iv_;
  std::string overlap_;
  uint64_t samples_ = 0;
};

// Encrypts the 2-hour track fragment by fragment and collects, per sample,
// the IV it was given and the counter blocks its protected bytes used.
result_t encrypt_two_hours(run_t const& run, uint128_t const& base,
                           std::array<uint8_t, 32> const& digest)
{
  std::vector<iv_use_t> uses;
  counting_context_t context(&uses);
  uint32_t const scheme = fourcc_from_string(run.scheme_);
  trak_t const trak = protected_track(scheme, run.iv_size_, base, run.timescale_);
  mp4_writer_options_t const options(true);

  std::vector<std::pair<uint128_t, uint64_t>> ivs;
  std::vector<counter_range_t> ranges;
  result_t result;
  uint128_t carried = base;
  for(uint32_t index = 0; index != fragments; ++index)
  {
    fragment_samples_t fragment = make_fragment(index, run.timescale_);
    uint128_t iv = run.first_iv_ == first_iv_t::carried
                     ? carried
                     : get_fragment_iv(base, fragment.base_media_decode_time_, digest);
    uses.clear();
    xfrm_encrypt(context.get(), fragment, trak, iv, options);
    read_to_end(fragment.data_.get());
    carried = iv;
    // One IV per sample, in sample order.
    if(uses.size() != fragment.size())
    {
      result.overlap_ = "fragment " + std::to_string(index) + " set " +
                        std::to_string(uses.size()) + " IVs for " +
                        std::to_string(fragment.size()) + " samples";
      return result;
    }
    for(iv_use_t const& use : uses)
    {
      ivs.emplace_back(use.iv_, result.samples_);
      ranges.push_back(trov_test::counter_range(use.iv_, use.bytes_, result.samples_));
      ++result.samples_;
    }
  }
  result.repeated_iv_ = trov_test::first_repeated_iv(std::move(ivs));
  result.overlap_ = trov_test::first_overlap(ranges);
  return result;
}

std::string hex_of(uint128_t const& v)
{
  char text[40];
  std::snprintf(text, sizeof(text), "%016llx%016llx",
                static_cast<unsigned long long>(v.high_),
                static_cast<unsigned long long>(v.low_));
  return text;
}

struct base_t
{
  uint128_t iv_;
  std::array<uint8_t, 32> digest_;
};

// All zeros, all ones (with and without a digest) and random bits.
std::vector<base_t> bases()
{
  std::mt19937_64 random(20261217);
  uint128_t const random_iv(random(), random());
  std::array<uint8_t, 32> random_digest{};
  for(uint8_t& b : random_digest)
    b = static_cast<uint8_t>(random());
  return {{uint128_t(0, 0), {}},
          {uint128_t(~0ull, ~0ull), {}},
          {uint128_t(~0ull, ~0ull), random_digest},
          {random_iv, random_digest}};
}

void expect_unique(std::vector<run_t> const& runs)
{
  for(run_t const& run : runs)
  {
    for(base_t const& base : bases())
    {
      // Only the fragment IVs of Smooth and DASH take the digest.
      if(run.first_iv_ == first_iv_t::carried && base.digest_ != std::array<uint8_t, 32>{} &&
         base.iv_ == uint128_t(~0ull, ~0ull))
        continue;
      SCOPED_TRACE(std::string(run.scheme_) + " " + std::to_string(run.iv_size_) +
                   "-byte IVs, base " + hex_of(base.iv_));
      result_t const result = encrypt_two_hours(run, base.iv_, base.digest_);
      EXPECT_EQ(result.samples_, uint64_t(fragments) * frames_per_fragment);
      EXPECT_EQ(result.repeated_iv_, "");
      EXPECT_EQ(result.overlap_, "");
    }
  }
}

} // namespace

// Smooth serves PIFF, each fragment with an IV of its own start time and
// the track's digest.
TEST(iv_uniqueness, smooth_fragments_of_two_hours_share_no_iv_and_no_counter_block)
{
  expect_unique({{"piff", 8, first_iv_t::per_fragment, smooth_timescale},
                 {"piff", 16, first_iv_t::per_fragment, smooth_timescale}});
}

// MPEG-DASH segments the same way with cenc, here in the coarsest
// timescale, where fragments start no more ticks apart than they have
// samples; the bases of all ones wrap the first 8 bytes past 2^64 at the
// start of the track.
TEST(iv_uniqueness, dash_segments_of_two_hours_share_no_iv_and_no_counter_block)
{
  expect_unique({{"cenc", 8, first_iv_t::per_fragment, coarsest_timescale},
                 {"cenc", 16, first_iv_t::per_fragment, coarsest_timescale},
                 {"cenc", 8, first_iv_t::per_fragment, smooth_timescale}});
}

// The other fragment writers hand the IV after one fragment to the next.
TEST(iv_uniqueness, carried_ivs_over_two_hours_share_no_iv_and_no_counter_block)
{
  expect_unique({{"cenc", 8, first_iv_t::carried, smooth_timescale},
                 {"cenc", 16, first_iv_t::carried, smooth_timescale},
                 {"cens", 8, first_iv_t::carried, smooth_timescale},
                 {"cens", 16, first_iv_t::carried, smooth_timescale},
                 {"piff", 8, first_iv_t::carried, smooth_timescale},
                 {"piff", 16, first_iv_t::carried, smooth_timescale}});
}

// Fragments 3030 and 3031 of a 2-hour AAC track (48 kHz, 94 frames of 1024
// samples a fragment, in Smooth's timescale) start at 60761600000 and
// 60781653333. With this track digest and key IV, the start times mixed
// into the IV by exclusive-or put the second fragment's first IV five
// after the first fragment's, so 89 IVs served twice; added, the second
// fragment's IVs start 20053333 after the first's.
TEST(iv_uniqueness, a_later_fragment_starts_its_ivs_after_an_earlier_one)
{
  // The first 8 bytes of the digest are all that the IVs take of it.
  std::array<uint8_t, 32> const digest{0x20, 0x54, 0x38, 0x63, 0x1f, 0xba, 0x91, 0x57};
  uint128_t const key_iv(0x5be1c0d4a098feacull, 0x0f1e2d3c4b5a6978ull);
  uint32_t const frames = 94;
  uint32_t const frame_duration = 213333; // 1024 / 48000 s
  uint64_t const starts[] = {60761600000ull, 60781653333ull};

  std::vector<iv_use_t> uses;
  counting_context_t context(&uses);
  trak_t const trak = protected_track(make_fourcc("piff"), 8, key_iv, smooth_timescale);
  std::vector<std::pair<uint128_t, uint64_t>> ivs;
  for(uint32_t i = 0; i != 2; ++i)
  {
    fragment_samples_t fragment =
      make_fragment(starts[i], (3030 + i) * uint64_t(frames), frames, frame_duration);
    uint128_t iv = get_fragment_iv(key_iv, fragment.base_media_decode_time_, digest);
    uses.clear();
    xfrm_encrypt(context.get(), fragment, trak, iv, mp4_writer_options_t(true));
    read_to_end(fragment.data_.get());
    ASSERT_EQ(uses.size(), frames);
    for(iv_use_t const& use : uses)
      ivs.emplace_back(use.iv_, ivs.size());
  }
  EXPECT_EQ(trov_test::first_repeated_iv(std::move(ivs)), "");
}

// The check itself finds what it is for: two samples a block apart, and a
// range that wraps past all ones onto one that starts at zero; ranges that
// only touch, or of one owner, or empty, pass.
TEST(iv_uniqueness, overlap_check_finds_shared_blocks)
{
  using trov_test::counter_range;
  uint128_t const ones(~0ull, ~0ull);
  EXPECT_EQ(trov_test::first_overlap({counter_range(uint128_t(1, 0), 3 * 16, 0),
                                      counter_range(uint128_t(1, 2), 16, 1)}),
            "owners 0 and 1 share counter block 00000000000000010000000000000002");
  EXPECT_EQ(trov_test::first_overlap({counter_range(uint128_t(1, 0), 2 * 16, 0),
                                      counter_range(uint128_t(1, 2), 16, 1),
                                      counter_range(uint128_t(1, 1), 16, 0),
                                      counter_range(uint128_t(1, 3), 0, 2)}),
            "");
  // A partial block uses the whole block.
  EXPECT_NE(trov_test::first_overlap({counter_range(uint128_t(1, 0), 17, 0),
                                      counter_range(uint128_t(1, 1), 16, 1)}),
            "");
  EXPECT_EQ(trov_test::first_overlap({counter_range(ones, 3 * 16, 0),
                                      counter_range(uint128_t(0, 1), 16, 1)}),
            "owners 0 and 1 share counter block 00000000000000000000000000000001");
  EXPECT_EQ(trov_test::first_overlap({counter_range(ones, 3 * 16, 0),
                                      counter_range(uint128_t(0, 2), 16, 1)}),
            "");
  // A long range hides no overlap behind a short one inside it.
  EXPECT_NE(trov_test::first_overlap({counter_range(uint128_t(0, 0), 100 * 16, 0),
                                      counter_range(uint128_t(0, 10), 16, 0),
                                      counter_range(uint128_t(0, 50), 16, 1)}),
            "");
}
