// The encrypting and decrypting transforms of fragment data: the pattern
// rule against OpenSSL, the grouping of large fragments, and records that
// do not match their samples; AVC parameter sets put in band.

#include "drm/bucket_xfrm.h"

#include "codec/avc_util.h"
#include "drm/cenc_test_media.h"
#include "mp4/model/xfrm_fourcc.h"
#include "mp4/model/xfrm_timescale.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace trov;
using namespace trov_test::cenc;

namespace {

uint128_t const test_iv(0x0011223344556677ull, 0x8899aabbccddeeffull);

std::vector<uint8_t> pattern_bytes(std::size_t n, uint8_t seed)
{
  std::vector<uint8_t> out(n);
  for(std::size_t i = 0; i != n; ++i)
    out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

// OpenSSL's encryption of [first, first + n) in place, from `iv`.
void openssl_encrypt(bool cbc, uint128_t const& iv, uint8_t* first, std::size_t n)
{
  if(n == 0)
    return;
  std::vector<uint8_t> const key = trov_test::bytes_of_hex(key_hex);
  uint8_t iv_bytes[16];
  write_uint128(iv_bytes, iv);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, cbc ? EVP_aes_128_cbc() : EVP_aes_128_ctr(), nullptr,
                               key.data(), iv_bytes), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int out = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx, first, &out, first, static_cast<int>(n)), 1);
  EVP_CIPHER_CTX_free(ctx);
}

tenc_t pattern_tenc(uint8_t crypt, uint8_t skip)
{
  tenc_t tenc(1, 8, test_kid());
  tenc.version_ = 1;
  tenc.crypt_byte_block_ = crypt;
  tenc.skip_byte_block_ = skip;
  return tenc;
}

} // namespace

// The pattern rule: crypt blocks coded, skip blocks passed, a trailing
// partial block never coded; without a pattern the whole range, under the
// block schemes only its whole blocks.
TEST(bucket_xfrm, pattern_rule_against_openssl)
{
  struct case_t
  {
    char const* scheme_;
    uint8_t crypt_;
    uint8_t skip_;
    std::size_t size_;
    // The coded stretches [offset, offset + size), in order, as one stream.
    std::vector<std::pair<std::size_t, std::size_t>> coded_;
  };
  std::vector<case_t> const cases = {
    {"cens", 1, 9, 40, {{0, 16}}},
    {"cens", 1, 9, 8, {}},
    {"cens", 1, 9, 200, {{0, 16}, {160, 16}}},
    {"cens", 2, 1, 100, {{0, 32}, {48, 32}}},
    {"cbcs", 1, 9, 175, {{0, 16}}},
    {"cbcs", 0, 0, 40, {{0, 32}}},
    {"cbc1", 0, 0, 48, {{0, 48}}},
    {"cenc", 0, 0, 40, {{0, 40}}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(std::string(c.scheme_) + " " + std::to_string(c.crypt_) + ":" +
                 std::to_string(c.skip_) + " over " + std::to_string(c.size_));
    bool const cbc = c.scheme_[1] == 'b';
    std::shared_ptr<trov_aes_encoder> coder(
      create_aes_encoder(cbc ? aes_mode_cbc : aes_mode_ctr, value_of_hex(key_hex)));
    coder->set_iv(test_iv);
    tenc_t const tenc = c.crypt_ || c.skip_ ? pattern_tenc(c.crypt_, c.skip_) : tenc_t(1, 8, test_kid());
    xfrm_aes_code_t<trov_aes_encoder> xfrm({}, buckets_create(), buckets_create(), coder,
                                           schm_t(fourcc_from_string(c.scheme_), 1, 0), tenc);
    std::vector<uint8_t> const clear = pattern_bytes(c.size_, 3);
    std::vector<uint8_t> coded = clear;
    xfrm.encode(coded.data(), coded.size());

    // The expected bytes: the coded stretches joined, encrypted as one
    // stream, put back.
    std::vector<uint8_t> stream;
    for(auto const& s : c.coded_)
      stream.insert(stream.end(), clear.begin() + static_cast<std::ptrdiff_t>(s.first),
                    clear.begin() + static_cast<std::ptrdiff_t>(s.first + s.second));
    openssl_encrypt(cbc, test_iv, stream.data(), stream.size());
    std::vector<uint8_t> expected = clear;
    std::size_t at = 0;
    for(auto const& s : c.coded_)
    {
      std::copy(stream.begin() + static_cast<std::ptrdiff_t>(at),
                stream.begin() + static_cast<std::ptrdiff_t>(at + s.second),
                expected.begin() + static_cast<std::ptrdiff_t>(s.first));
      at += s.second;
    }
    EXPECT_EQ(trov_test::hex_of_bytes(coded), trov_test::hex_of_bytes(expected));
  }
}

namespace {

// A fragment of whole-sample encrypted samples with 8-byte IVs.
fragment_samples_t samples_with_ivs(std::vector<std::vector<uint8_t>> const& bytes)
{
  fragment_samples_t::samples_t samples;
  unique_buckets_ptr data = buckets_create();
  unique_buckets_ptr aux = buckets_create();
  bucket_writer data_writer(data.get(), 0);
  bucket_writer aux_writer(aux.get(), 0);
  uint64_t high = test_iv.high_;
  for(std::vector<uint8_t> const& b : bytes)
  {
    sample_t sample;
    sample.sample_description_index_ = 1;
    sample.size_ = static_cast<uint32_t>(b.size());
    sample.aux_size_ = 8;
    samples.push_back(sample);
    data_writer.write_vector(b);
    for(int i = 7; i >= 0; --i)
      aux_writer.write_u8(static_cast<uint8_t>(high >> (8 * i)));
    ++high;
  }
  return fragment_samples_t(0, std::move(samples), std::move(data), std::move(aux));
}

} // namespace

// Ten samples of 1 MiB become transforms of four, four and two samples;
// each sample is encrypted from its own IV; the fragment keeps its
// auxiliary data.
TEST(bucket_xfrm, large_fragments_are_coded_in_groups)
{
  std::vector<std::vector<uint8_t>> bytes;
  for(int i = 0; i != 10; ++i)
    bytes.push_back(pattern_bytes(1 << 20, static_cast<uint8_t>(i)));
  fragment_samples_t fragment = samples_with_ivs(bytes);
  std::shared_ptr<trov_aes_encoder> coder(create_aes_encoder(aes_mode_ctr, value_of_hex(key_hex)));
  xfrm_aes_buckets(fragment, coder, schm_t(make_fourcc("cenc"), 1, 0), tenc_t(1, 8, test_kid()));

  std::vector<uint64_t> sizes;
  for(bucket_t* b = fragment.data_->head_->next(); b != fragment.data_->head_; b = b->next())
  {
    EXPECT_EQ(b->kind(), bucket_kind_xfrm);
    sizes.push_back(b->size());
  }
  EXPECT_EQ(sizes, (std::vector<uint64_t>{4u << 20, 4u << 20, 2u << 20}));
  EXPECT_EQ(buckets_size(fragment.aux_data_.get()), 80u);

  std::vector<std::vector<uint8_t>> const coded = sample_bytes(fragment);
  for(std::size_t i = 0; i != bytes.size(); ++i)
  {
    std::vector<uint8_t> expected = bytes[i];
    openssl_encrypt(false, uint128_t(test_iv.high_ + i, 0), expected.data(), expected.size());
    EXPECT_TRUE(coded[i] == expected) << "sample " << i;
  }
}

// Records that describe less or more than their samples fail while the
// data is read.
TEST(bucket_xfrm, records_that_do_not_match_the_samples_fail)
{
  struct case_t
  {
    char const* name_;
    std::vector<uint8_t> record_;
    uint32_t aux_size_;
    char const* condition_;
  };
  std::vector<case_t> const cases = {
    // IV, one range of 0 clear and 16 protected bytes: 16 bytes short.
    {"ranges end before the sample", {1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 0, 0, 0, 0, 0, 16}, 16,
     "dst == last"},
    // The record says one range but carries two.
    {"records left over",
     {1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 0, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0}, 22, "aux_size == 0"},
    {"more ranges than bytes", {1, 2, 3, 4, 5, 6, 7, 8, 0, 3, 0, 0, 0, 0, 0, 32}, 16,
     "Subsample count does not match auxiliary information"},
    {"ranges beyond the sample", {1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 0, 16, 0, 0, 0, 32}, 16,
     "last - dst >= encrypted"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    fragment_samples_t::samples_t samples(1);
    samples[0].sample_description_index_ = 1;
    samples[0].size_ = 32;
    samples[0].aux_size_ = c.aux_size_;
    unique_buckets_ptr data = buckets_create();
    unique_buckets_ptr aux = buckets_create();
    buckets_insert_tail(data.get(), bucket_heap_create(pattern_bytes(32, 1).data(), 32));
    buckets_insert_tail(aux.get(), bucket_heap_create(c.record_.data(), c.record_.size()));
    fragment_samples_t fragment(0, std::move(samples), std::move(data), std::move(aux));
    std::shared_ptr<trov_aes_decoder> coder(create_aes_decoder(aes_mode_ctr, value_of_hex(key_hex)));
    xfrm_aes_buckets(fragment, coder, schm_t(make_fourcc("cenc"), 1, 0), tenc_t(1, 8, test_kid()));
    EXPECT_EQ(fragment.begin()->aux_size_, 0u);
    std::string const text =
      trov_test::failure_text([&] { buckets_flatten(fragment.data_.get()); }, TROV_500);
    EXPECT_NE(text.find(c.condition_), std::string::npos) << text;
  }
}

namespace {

// The units of a length-prefixed sample (4-byte lengths) with their type.
std::vector<std::pair<int, std::vector<uint8_t>>> units_of(std::vector<uint8_t> const& sample)
{
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  for(std::size_t pos = 0; pos + 4 < sample.size();)
  {
    std::size_t const size = 4 + read_32(sample.data() + pos);
    out.emplace_back(sample[pos + 4] & 0x1f,
                     std::vector<uint8_t>(sample.begin() + static_cast<std::ptrdiff_t>(pos),
                                          sample.begin() + static_cast<std::ptrdiff_t>(pos + size)));
    pos += size;
  }
  return out;
}

// The decoded frames of the first video stream, without timestamps.
std::vector<std::string> frame_md5s(std::string const& path)
{
  std::istringstream lines(run_command("ffmpeg -nostdin -hide_banner -loglevel error -xerror "
                                       "-ignore_editlist 1 -i '" + path +
                                       "' -map 0:v -f framemd5 - 2>&1"));
  std::vector<std::string> out;
  for(std::string line; std::getline(lines, line);)
    if(!line.empty() && line[0] != '#')
      out.push_back(line.substr(line.rfind(',') + 1));
  return out;
}

} // namespace

// Sync samples get ffmpeg's own parameter sets in band, behind an access
// unit delimiter when the sample starts with one; other samples pass
// unchanged; ffmpeg decodes the avc3 track to the frames of the source.
TEST(bucket_xfrm, avc1_to_avc3_puts_parameter_sets_in_band)
{
  if(!media_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  trov_test::temp_dir_t dir;
  for(char const* name : {"avc", "aud"})
  {
    SCOPED_TRACE(name);
    std::string const path = media_t::get().path(name);
    // The parameter sets as ffmpeg puts them in front of a sync sample.
    std::vector<uint8_t> parameter_sets;
    for(auto const& unit : units_of(first_access_unit(path)))
      if(unit.first == 7 || unit.first == 8)
        parameter_sets.insert(parameter_sets.end(), unit.second.begin(), unit.second.end());
    ASSERT_FALSE(parameter_sets.empty());

    auto tables = load_tables(path);
    sample_table_t& table = *tables.at(0);
    std::vector<std::vector<uint8_t>> const clear = sample_bytes(table.fragment_samples_);
    std::vector<bool> sync;
    for(sample_t const& sample : table.fragment_samples_)
      sync.push_back(is_sync_sample(sample));
    xfrm_samples_avc1_to_avc3(table);
    xfrm_fourcc_avc1_to_avc3(table.trak_);
    bool saw_delimiter = false;
    std::vector<std::vector<uint8_t>> const in_band = sample_bytes(table.fragment_samples_);
    ASSERT_EQ(in_band.size(), clear.size());
    for(std::size_t i = 0; i != clear.size(); ++i)
    {
      if(!sync[i])
      {
        EXPECT_TRUE(in_band[i] == clear[i]) << "sample " << i;
        continue;
      }
      // The delimiter (when there is one), the parameter sets, the rest.
      std::size_t const head = units_of(clear[i]).front().first == 9
                                 ? units_of(clear[i]).front().second.size()
                                 : 0;
      std::vector<uint8_t> expected(clear[i].begin(), clear[i].begin() + static_cast<std::ptrdiff_t>(head));
      expected.insert(expected.end(), parameter_sets.begin(), parameter_sets.end());
      expected.insert(expected.end(), clear[i].begin() + static_cast<std::ptrdiff_t>(head), clear[i].end());
      EXPECT_TRUE(in_band[i] == expected) << "sample " << i;
      saw_delimiter = saw_delimiter || head != 0;
    }
    // x264 writes its first SEI before the first delimiter; later sync
    // samples start with theirs.
    EXPECT_EQ(saw_delimiter, name == std::string("aud"));
    EXPECT_EQ(fourcc_to_string(table.trak_.get_sample_entry(1).fourcc_), "avc3");

    std::string const out = dir.file(std::string(name) + "_avc3.mp4");
    trak_t trak = table.trak_;
    trak.edts_ = edts_t();
    trov_test::write_bytes(out, fragmented_file(trak, split_fragments(std::move(table.fragment_samples_), true)));
    EXPECT_EQ(frame_md5s(out), frame_md5s(path));
  }
}

namespace {

// Two encodes of another size, profile and level: "small" 320x240
// baseline at level 3.1, "large" 640x360 high at level 4.
struct two_sizes_t
{
  two_sizes_t()
  {
    files_.add("small", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 "
                        "-c:v libx264 -g 12 -profile:v baseline -level 3.1");
    files_.add("large", "-f lavfi -i testsrc2=size=640x360:rate=25 -t 1 "
                        "-c:v libx264 -g 12 -profile:v high -level 4.0");
    files_.make();
  }
  trov_test::ffmpeg_files_t files_;
};

trov_test::ffmpeg_files_t const& two_sizes()
{
  static two_sizes_t const media;
  return media.files_;
}

// One track of the small encode followed by the first track of `second`,
// each with its own sample entry.
sample_table_t switching_track(std::string const& second)
{
  sample_table_t table = std::move(*load_tables(two_sizes().path("small")).at(0));
  sample_table_t next = std::move(*load_tables(second).at(0));
  fragment_samples_t const& first = table.fragment_samples_;
  next.fragment_samples_.set_base_media_decode_time(first.base_media_decode_time_ +
                                                    first.get_duration());
  sample_table_append(table, std::move(next));
  return table;
}

} // namespace

// A stream that switches between two avc1 entries plays from one avc3
// entry that admits both: every sample refers to it and each sync sample
// carries the parameter sets of the entry it had, so ffprobe decodes every
// frame at its own size.
TEST(bucket_xfrm, avc1_entries_switch_within_one_avc3_entry)
{
  if(!media_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  sample_table_t table = switching_track(two_sizes().path("large"));
  ASSERT_EQ(table.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 2u);
  std::vector<uint32_t> descriptions;
  for(sample_t const& sample : table.fragment_samples_)
    descriptions.push_back(sample.sample_description_index_);

  xfrm_samples_avc1_to_avc3(table);
  xfrm_fourcc_avc1_to_avc3(table.trak_);
  ASSERT_EQ(table.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_.size(), 1u);
  auto const& avc3 = dynamic_cast<video_sample_entry_t const&>(table.trak_.get_sample_entry(1));
  EXPECT_EQ(fourcc_to_string(avc3.fourcc_), "avc3");
  EXPECT_EQ(avc3.width_, 640u);
  EXPECT_EQ(avc3.height_, 360u);
  EXPECT_EQ(avc3.avcC_->profile_, 100u);
  EXPECT_EQ(avc3.avcC_->profile_compatibility_, 0u);
  EXPECT_EQ(avc3.avcC_->level_, 40u);
  for(sample_t const& sample : table.fragment_samples_)
    EXPECT_EQ(sample.sample_description_index_, 1u);

  trov_test::temp_dir_t dir;
  std::string const out = dir.file("switching_avc3.mp4");
  trak_t trak = table.trak_;
  trak.edts_ = edts_t();
  trov_test::write_bytes(out, fragmented_file(trak, split_fragments(std::move(table.fragment_samples_), true)));
  std::istringstream lines(run_command("ffprobe -v error -select_streams v:0 -show_entries "
                                       "frame=width,height -of csv=p=0 '" + out + "' 2>&1"));
  // A frame with side data has a line with an empty field after it.
  std::vector<std::string> sizes;
  for(std::string line; std::getline(lines, line);)
    if(!line.empty())
      sizes.push_back(line.substr(0, line.find(',', line.find(',') + 1)));
  ASSERT_EQ(sizes.size(), descriptions.size());
  for(std::size_t i = 0; i != sizes.size(); ++i)
    EXPECT_EQ(sizes[i], descriptions[i] == 1 ? "320,240" : "640,360") << "frame " << i;
}

// One avc3 entry can describe AVC only, and a track without avc1 entries
// keeps its entries and so its samples' descriptions.
TEST(bucket_xfrm, avc1_to_avc3_samples_refuses_mixed_codes_and_leaves_other_tracks)
{
  if(!media_t::get().available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  sample_table_t mixed = switching_track(media_t::get().path("hevc"));
  ASSERT_EQ(fourcc_to_string(mixed.trak_.get_sample_entry(2).fourcc_), "hvc1");
  std::string const text =
    trov_test::failure_text([&] { xfrm_samples_avc1_to_avc3(mixed); }, TROV_415);
  EXPECT_NE(text.find("AVC mixed with another code in one track"), std::string::npos) << text;

  // The same two entries, the avc1 one retyped by hand.
  sample_table_t other = switching_track(media_t::get().path("hevc"));
  auto& entries = other.trak_.mdia_.minf_.stbl_.stsd_.sample_entries_;
  entries[0].reset(entries[0]->clone());
  entries[0]->fourcc_ = make_fourcc("avc3");
  std::vector<std::vector<uint8_t>> const before = sample_bytes(other.fragment_samples_);
  xfrm_samples_avc1_to_avc3(other);
  EXPECT_EQ((other.fragment_samples_.end() - 1)->sample_description_index_, 2u);
  EXPECT_TRUE(sample_bytes(other.fragment_samples_) == before);
}
