// Encrypting the fragments of ffmpeg-made tracks with each scheme: ffmpeg
// and an OpenSSL reference decrypter give back the clear samples; the IV
// sequence runs on across calls; the track-encryption boxes and the
// failures the checks promise. Decrypting our own output restores the
// clear samples and the clear sample entries.

#include "drm/xfrm_encrypt.h"
#include "drm/xfrm_trak.h"

#include "drm/cenc_test_media.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/model/sinf_schi.h"
#include "mp4/model/xfrm_fourcc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace trov;
using namespace trov_test::cenc;

namespace {

struct track_case_t
{
  char const* file_;
  std::size_t track_;
  char const* name_;
};

track_case_t const avc_video{"avc", 0, "h264"};
track_case_t const aac_audio{"avc", 1, "aac"};
track_case_t const hevc_video{"hevc", 0, "hevc"};
track_case_t const vp9_video{"vp9", 0, "vp9"};
track_case_t const av1_video{"av1", 0, "av1"};

// A track of the media with its samples, and its clear sample bytes.
struct source_t
{
  std::shared_ptr<sample_table_t> table_;
  std::vector<std::vector<uint8_t>> clear_;
};

source_t load_source(track_case_t const& c)
{
  auto tables = load_tables(media_t::get().path(c.file_));
  EXPECT_GT(tables.size(), c.track_);
  source_t source{tables.at(c.track_), {}};
  source.clear_ = sample_bytes(source.table_->fragment_samples_);
  return source;
}

// Protects the track with `scheme` and encrypts it fragment by fragment,
// the IV handed on from call to call.
std::vector<fragment_samples_t> encrypt_track(mp4_process_context_t& context, trak_t& trak,
                                              fragment_samples_t samples, uint32_t scheme,
                                              uint128_t iv = uint128_t(0x1122334455667788ull, 0))
{
  xfrm_trak(trak, scheme, test_kid(), iv);
  std::vector<fragment_samples_t> fragments =
    split_fragments(std::move(samples), trak.mdia_.hdlr_.is_video());
  for(fragment_samples_t& fragment : fragments)
    xfrm_encrypt(context, fragment, trak, iv, mp4_writer_options_t());
  return fragments;
}

tenc_t tenc_of(trak_t const& trak)
{
  sinf_schi_t const schi(trak.get_sample_entry(1).sinfs_.front());
  return tenc_t(schi.get_tenc());
}

class xfrm_encrypt_media : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!media_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
  }
  key_context_t context_;
  trov_test::temp_dir_t dir_;
};

} // namespace

// ffmpeg decrypts what the fragment writer wrote of our encryption and
// finds every packet of the clear track, for each scheme it knows.
TEST_F(xfrm_encrypt_media, ffmpeg_decrypts_every_scheme_to_the_clear_packets)
{
  for(char const* scheme : {"cenc", "cbcs", "cens", "cbc1"})
  {
    for(track_case_t const& c : {avc_video, aac_audio, hevc_video, vp9_video, av1_video})
    {
      SCOPED_TRACE(std::string(scheme) + " " + c.name_);
      source_t source = load_source(c);
      trak_t trak = source.table_->trak_;
      trak.edts_ = edts_t();
      std::vector<fragment_samples_t> fragments =
        encrypt_track(context_.get(), trak, std::move(source.table_->fragment_samples_),
                      fourcc_from_string(scheme));
      std::string const path = dir_.file(std::string(scheme) + "_" + c.name_ + ".mp4");
      trov_test::write_bytes(path, fragmented_file(trak, std::move(fragments)));

      std::vector<std::string> const clear =
        packet_md5s("-i '" + media_t::get().path(c.file_) + "'", c.track_ == 1 ? "0:a" : "0:v");
      ASSERT_EQ(clear.size(), source.clear_.size());
      EXPECT_EQ(packet_md5s("-decryption_key " + key_hex + " -i - < '" + path + "'"), clear);
      EXPECT_NE(packet_md5s("-decryption_key ffeeddccbbaa99887766554433221100 -i - < '" + path + "'"),
                clear);
    }
  }
}

// A track encrypted as PIFF, its protection records turned into Common
// Encryption ones, is what ffmpeg decrypts as cenc: the samples and their
// auxiliary data stay, only the scheme and its track-encryption box change.
TEST_F(xfrm_encrypt_media, piff_turned_into_cenc_decrypts_with_ffmpeg)
{
  for(track_case_t const& c : {avc_video, aac_audio, hevc_video})
  {
    SCOPED_TRACE(c.name_);
    // The same encryption twice: written as it is, and converted.
    auto const encrypted_as_piff = [&](source_t& source) {
      trak_t& trak = source.table_->trak_;
      trak.edts_ = edts_t();
      return encrypt_track(context_.get(), trak, std::move(source.table_->fragment_samples_),
                           fourcc_from_string("piff"));
    };
    std::vector<std::string> const clear =
      packet_md5s("-i '" + media_t::get().path(c.file_) + "'", c.track_ == 1 ? "0:a" : "0:v");
    ASSERT_FALSE(clear.empty());

    source_t piff = load_source(c);
    std::vector<fragment_samples_t> piff_fragments = encrypted_as_piff(piff);
    std::string const as_piff = dir_.file(std::string("piff_") + c.name_ + ".mp4");
    trov_test::write_bytes(as_piff,
                           fragmented_file(piff.table_->trak_, std::move(piff_fragments)));
    // ffmpeg finds no Common Encryption track box there, so no IV size.
    std::vector<std::string> from_piff;
    try
    {
      from_piff = packet_md5s("-decryption_key " + key_hex + " -i - < '" + as_piff + "'");
    }
    catch(std::exception const&)
    {
    }
    EXPECT_NE(from_piff, clear);

    source_t source = load_source(c);
    std::vector<fragment_samples_t> fragments = encrypted_as_piff(source);
    trak_t& trak = source.table_->trak_;
    xfrm_piff_to_cenc(trak);
    EXPECT_EQ(trak.get_sample_entry(1).sinfs_.front().schm_.scheme_type_,
              fourcc_from_string("cenc"));
    std::string const as_cenc = dir_.file(std::string("cenc_") + c.name_ + ".mp4");
    trov_test::write_bytes(as_cenc, fragmented_file(trak, std::move(fragments)));
    EXPECT_EQ(packet_md5s("-decryption_key " + key_hex + " -i - < '" + as_cenc + "'"), clear);
  }
}

namespace {

struct scheme_case_t
{
  char const* scheme_;
  uint32_t iv_size_;
};

scheme_case_t const all_schemes[] = {
  {"cenc", 8}, {"cens", 8}, {"cbc1", 16}, {"cbcs", 0}, {"piff", 8}};

// The clear/protected ranges of a record that covers the whole sample.
std::vector<range_t> whole_ranges(record_t const& record, std::size_t sample_size)
{
  if(!record.has_ranges_)
    return {{0, static_cast<uint32_t>(sample_size)}};
  return record.ranges_;
}

} // namespace

// An OpenSSL decrypter that follows the Common Encryption rules gives back
// every clear sample, for every scheme; each sample with a whole protected
// block really changed.
TEST_F(xfrm_encrypt_media, reference_decrypter_restores_every_sample)
{
  for(scheme_case_t const& s : all_schemes)
  {
    for(track_case_t const& c : {avc_video, aac_audio, hevc_video, vp9_video, av1_video})
    {
      SCOPED_TRACE(std::string(s.scheme_) + " " + c.name_);
      source_t source = load_source(c);
      trak_t trak = source.table_->trak_;
      std::vector<fragment_samples_t> fragments =
        encrypt_track(context_.get(), trak, std::move(source.table_->fragment_samples_),
                      fourcc_from_string(s.scheme_));
      tenc_t const tenc = tenc_of(trak);
      EXPECT_EQ(tenc.per_sample_iv_size_, s.iv_size_);
      reference_decrypter_t const decrypter(s.scheme_ == std::string("piff") ? "cenc" : s.scheme_,
                                            tenc.crypt_byte_block_, tenc.skip_byte_block_);
      std::size_t index = 0;
      for(fragment_samples_t& fragment : fragments)
      {
        std::vector<std::vector<uint8_t>> const records = aux_records(fragment);
        std::vector<std::vector<uint8_t>> const encrypted = sample_bytes(fragment);
        for(std::size_t i = 0; i != encrypted.size(); ++i, ++index)
        {
          record_t record = read_record(records[i], s.iv_size_);
          if(s.iv_size_ == 0)
            record.iv_ = tenc.constant_iv_;
          std::vector<uint8_t> const& clear = source.clear_.at(index);
          ASSERT_EQ(decrypter.decrypt(encrypted[i], record), clear) << "sample " << index;
          bool const has_block = [&] {
            for(range_t const& r : whole_ranges(record, clear.size()))
              if(r.protected_ >= 16)
                return true;
            return false;
          }();
          if(has_block)
          {
            EXPECT_NE(encrypted[i], clear) << "sample " << index;
          }
        }
      }
      EXPECT_EQ(index, source.clear_.size());
    }
  }
}

// Every NAL unit keeps its length field, its header and the start of its
// slice header in the clear; protection falls only on slice data; cbc1
// protects whole blocks only.
TEST_F(xfrm_encrypt_media, nal_headers_stay_clear)
{
  struct case_t
  {
    track_case_t track_;
    char const* scheme_;
    uint32_t iv_size_;
  };
  for(case_t const& c : {case_t{avc_video, "cenc", 8}, case_t{avc_video, "cbc1", 16},
                         case_t{avc_video, "cbcs", 0}, case_t{hevc_video, "cenc", 8},
                         case_t{hevc_video, "cbc1", 16}})
  {
    SCOPED_TRACE(std::string(c.scheme_) + " " + c.track_.name_);
    source_t source = load_source(c.track_);
    trak_t trak = source.table_->trak_;
    bool const hevc = c.track_.file_ == std::string("hevc");
    uint32_t const length_size =
      dynamic_cast<video_sample_entry_t const&>(trak.get_sample_entry(1)).get_nal_unit_length_size();
    uint32_t const header_size = hevc ? 2 : 1;
    std::vector<fragment_samples_t> fragments =
      encrypt_track(context_.get(), trak, std::move(source.table_->fragment_samples_),
                    fourcc_from_string(c.scheme_));
    std::size_t index = 0;
    for(fragment_samples_t& fragment : fragments)
    {
      for(std::vector<uint8_t> const& bytes : aux_records(fragment))
      {
        std::vector<uint8_t> const& clear = source.clear_.at(index++);
        record_t const record = read_record(bytes, c.iv_size_);
        ASSERT_TRUE(record.has_ranges_);
        // Which bytes are protected.
        std::vector<bool> is_protected(clear.size(), false);
        std::size_t pos = 0;
        for(range_t const& r : record.ranges_)
        {
          pos += r.clear_;
          ASSERT_LE(pos + r.protected_, clear.size());
          std::fill(is_protected.begin() + static_cast<std::ptrdiff_t>(pos),
                    is_protected.begin() + static_cast<std::ptrdiff_t>(pos + r.protected_), true);
          pos += r.protected_;
          if(c.scheme_ == std::string("cbc1"))
          {
            EXPECT_EQ(r.protected_ % 16, 0u);
          }
        }
        ASSERT_EQ(pos, clear.size());
        for(std::size_t nal = 0; nal < clear.size();)
        {
          uint32_t size = 0;
          for(uint32_t b = 0; b != length_size; ++b)
            size = size << 8 | clear[nal + b];
          uint8_t const type = hevc ? (clear[nal + length_size] >> 1) & 0x3f
                                    : clear[nal + length_size] & 0x1f;
          bool const slice = hevc ? type < 32 : (type == 1 || type == 5);
          std::size_t const end = nal + length_size + size;
          // Length, NAL header and the first slice header byte.
          std::size_t const clear_end =
            std::min(end, nal + length_size + header_size + (slice ? 1 : size));
          for(std::size_t p = nal; p != end; ++p)
          {
            if(p < clear_end || !slice)
            {
              ASSERT_FALSE(is_protected[p]) << "type " << int(type) << " at " << p - nal;
            }
          }
          nal = end;
        }
      }
    }
  }
}

// The IV runs on from call to call: fragments encrypted one by one carry
// the records of the whole track encrypted in one call.
TEST_F(xfrm_encrypt_media, iv_sequence_continues_across_calls)
{
  for(char const* scheme : {"cenc", "cbc1", "cens"})
  {
    for(track_case_t const& c : {avc_video, aac_audio})
    {
      SCOPED_TRACE(std::string(scheme) + " " + c.name_);
      uint128_t const first_iv(0x00000000fffffffeull, 0xfffffffffffffff0ull);
      source_t split = load_source(c);
      trak_t split_trak = split.table_->trak_;
      std::vector<fragment_samples_t> fragments =
        encrypt_track(context_.get(), split_trak, std::move(split.table_->fragment_samples_),
                      fourcc_from_string(scheme), first_iv);
      ASSERT_GT(fragments.size(), 1u);
      std::vector<std::vector<uint8_t>> split_records;
      for(fragment_samples_t& fragment : fragments)
        for(std::vector<uint8_t> const& record : aux_records(fragment))
          split_records.push_back(record);

      source_t whole = load_source(c);
      trak_t whole_trak = whole.table_->trak_;
      xfrm_trak(whole_trak, fourcc_from_string(scheme), test_kid(), first_iv);
      uint128_t iv = first_iv;
      fragment_samples_t& samples = whole.table_->fragment_samples_;
      xfrm_encrypt(context_.get(), samples, whole_trak, iv, mp4_writer_options_t());
      EXPECT_EQ(aux_records(samples), split_records);

      // The first record holds the IV given; the IV handed back follows
      // the last sample.
      uint32_t const iv_size = tenc_of(whole_trak).per_sample_iv_size_;
      uint8_t iv_bytes[16];
      write_uint128(iv_bytes, first_iv);
      std::vector<uint8_t> expected(16, 0);
      std::copy(iv_bytes, iv_bytes + iv_size, expected.begin());
      EXPECT_EQ(read_record(split_records.front(), iv_size).iv_, expected);
      uint128_t next = first_iv;
      if(iv_size == 8)
        next.high_ += samples.size();
      else
      {
        uint64_t blocks = 0;
        for(sample_t const& sample : samples)
          blocks += (sample.size_ + 15) / 16;
        next.low_ += blocks;
        next.high_ += next.low_ < first_iv.low_ ? 1 : 0;
      }
      EXPECT_EQ(iv, next);
    }
  }
}

// The track-encryption box each scheme writes: pattern schemes keep their
// pattern on video only.
TEST_F(xfrm_encrypt_media, track_encryption_box_per_scheme_and_track)
{
  struct case_t
  {
    track_case_t track_;
    char const* scheme_;
    char const* fourcc_;
    uint8_t version_;
    uint8_t crypt_;
    uint8_t skip_;
    uint8_t iv_size_;
    uint8_t constant_iv_size_;
  };
  uint128_t const iv(0x0102030405060708ull, 0x090a0b0c0d0e0f10ull);
  for(case_t const& c : {case_t{avc_video, "cbcs", "encv", 1, 1, 9, 0, 16},
                         case_t{aac_audio, "cbcs", "enca", 1, 0, 0, 0, 16},
                         case_t{avc_video, "cens", "encv", 1, 1, 9, 8, 0},
                         case_t{aac_audio, "cens", "enca", 1, 0, 0, 8, 0},
                         case_t{aac_audio, "cenc", "enca", 0, 0, 0, 8, 0},
                         case_t{avc_video, "cbc1", "encv", 0, 0, 0, 16, 0}})
  {
    SCOPED_TRACE(std::string(c.scheme_) + " " + c.track_.name_);
    source_t source = load_source(c.track_);
    trak_t trak = source.table_->trak_;
    uint32_t const original = trak.get_sample_entry(1).fourcc_;
    xfrm_trak(trak, fourcc_from_string(c.scheme_), test_kid(), iv);
    sample_entry_t const& entry = trak.get_sample_entry(1);
    EXPECT_EQ(fourcc_to_string(entry.fourcc_), c.fourcc_);
    ASSERT_EQ(entry.sinfs_.size(), 1u);
    EXPECT_EQ(entry.sinfs_.front().original_format_, original);
    EXPECT_EQ(entry.sinfs_.front().schm_.scheme_type_, fourcc_from_string(c.scheme_));
    EXPECT_EQ(entry.sinfs_.front().schm_.major_version_, 1u);
    EXPECT_EQ(entry.sinfs_.front().schm_.minor_version_, 0u);
    tenc_t const tenc = tenc_of(trak);
    EXPECT_EQ(tenc.version_, c.version_);
    EXPECT_EQ(tenc.crypt_byte_block_, c.crypt_);
    EXPECT_EQ(tenc.skip_byte_block_, c.skip_);
    EXPECT_EQ(tenc.per_sample_iv_size_, c.iv_size_);
    EXPECT_EQ(tenc.default_kid_, test_kid());
    EXPECT_EQ(tenc.constant_iv_.size(), c.constant_iv_size_);
    if(c.constant_iv_size_ != 0)
    {
      EXPECT_EQ(read_128(tenc.constant_iv_.data()), iv);
    }
    // The loaded track was not touched: entries are shared.
    EXPECT_EQ(source.table_->trak_.get_sample_entry(1).fourcc_, original);
  }
}

namespace {

// A track whose entry is protected with a hand-made track-encryption box.
trak_t with_tenc(trak_t trak, char const* scheme, tenc_t const& tenc)
{
  std::shared_ptr<sample_entry_t>& entry = trak.mdia_.minf_.stbl_.stsd_.sample_entries_.front();
  entry.reset(entry->clone());
  entry->add_sinf_from_tenc(trak.mdia_.hdlr_.handler_type_, schm_t(fourcc_from_string(scheme), 1, 0),
                            tenc);
  return trak;
}

tenc_t make_tenc(uint8_t version, uint8_t iv_size, uint128_t const& kid = test_kid())
{
  tenc_t tenc(1, iv_size, kid);
  tenc.version_ = version;
  if(version == 1)
  {
    tenc.crypt_byte_block_ = 1;
    tenc.skip_byte_block_ = 9;
  }
  if(iv_size == 0)
  {
    tenc.constant_iv_size_ = 16;
    tenc.constant_iv_.assign(16, 7);
  }
  return tenc;
}

} // namespace

// Boxes that do not fit their scheme, a scheme that cannot encrypt and a
// key id without key fail before anything changes.
TEST_F(xfrm_encrypt_media, failures_leave_the_fragment_as_it_was)
{
  source_t source = load_source(avc_video);
  trak_t const clear_trak = source.table_->trak_;
  struct case_t
  {
    char const* name_;
    trak_t trak_;
    char const* condition_;
  };
  trak_t unknown_scheme = clear_trak;
  {
    std::shared_ptr<sample_entry_t>& entry = unknown_scheme.mdia_.minf_.stbl_.stsd_.sample_entries_.front();
    entry.reset(entry->clone());
    entry->add_sinf(make_fourcc("vide"), schm_t(make_fourcc("abcd"), 1, 0), {});
  }
  std::vector<case_t> const cases = {
    {"cbc1 with 8-byte IVs", with_tenc(clear_trak, "cbc1", make_tenc(0, 8)),
     "tenc.per_sample_iv_size() == 16"},
    {"cbcs with per-sample IVs", with_tenc(clear_trak, "cbcs", make_tenc(1, 8)),
     "tenc.per_sample_iv_size() == 0"},
    {"cens of version 0", with_tenc(clear_trak, "cens", make_tenc(0, 8)), "tenc.get_version() == 1"},
    {"cenc of version 1", with_tenc(clear_trak, "cenc", make_tenc(1, 8)), "tenc.get_version() == 0"},
    {"no key for the key id",
     with_tenc(clear_trak, "cenc", make_tenc(0, 8, uint128_t(1, 2))), "aes"},
    {"unknown scheme", unknown_scheme, ""},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    source_t fresh = load_source(avc_video);
    fragment_samples_t fragment =
      std::move(split_fragments(std::move(fresh.table_->fragment_samples_), true).front());
    uint128_t iv(5, 0);
    std::string const text = trov_test::failure_text(
      [&] { xfrm_encrypt(context_.get(), fragment, c.trak_, iv, mp4_writer_options_t()); },
      TROV_500);
    if(*c.condition_ != 0)
    {
      EXPECT_NE(text.find("failed '" + std::string(c.condition_) + "'"), std::string::npos) << text;
    }
    else
    {
      EXPECT_EQ(text, "Unsupported encryption scheme");
    }
    EXPECT_EQ(iv, uint128_t(5, 0));
    EXPECT_TRUE(buckets_empty(fragment.aux_data_.get()));
    std::vector<std::vector<uint8_t>> const bytes = sample_bytes(fragment);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), source.clear_.begin()));
  }
  for(char const* scheme : {"adkm", "abcd"})
  {
    trak_t trak = clear_trak;
    trov_test::expect_failure_containing(
      [&] { xfrm_trak(trak, fourcc_from_string(scheme), test_kid(), uint128_t()); }, TROV_500,
      "Unsupported scheme_type");
    EXPECT_TRUE(trak.get_sample_entry(1).sinfs_.empty());
  }
}

// A clear entry, or a box that marks the samples clear, leaves them so.
TEST_F(xfrm_encrypt_media, unprotected_samples_pass_unchanged)
{
  source_t source = load_source(aac_audio);
  tenc_t clear_tenc = make_tenc(0, 8);
  clear_tenc.is_protected_ = 0;
  for(trak_t const& trak : {source.table_->trak_, with_tenc(source.table_->trak_, "cenc", clear_tenc)})
  {
    source_t fresh = load_source(aac_audio);
    uint128_t iv(9, 9);
    xfrm_encrypt(context_.get(), fresh.table_->fragment_samples_, trak, iv, mp4_writer_options_t());
    EXPECT_EQ(iv, uint128_t(9, 9));
    EXPECT_TRUE(buckets_empty(fresh.table_->fragment_samples_.aux_data_.get()));
    EXPECT_EQ(sample_bytes(fresh.table_->fragment_samples_), source.clear_);
  }
}

namespace {

// A fragment as the loader gives a protected one: the encrypted bytes and
// the auxiliary records in plain heap chains.
fragment_samples_t as_loaded(fragment_samples_t& encrypted, bool keep_aux)
{
  std::vector<std::vector<uint8_t>> const records = aux_records(encrypted);
  std::vector<std::vector<uint8_t>> const bytes = sample_bytes(encrypted);
  fragment_samples_t::samples_t samples(encrypted.begin(), encrypted.end());
  unique_buckets_ptr data = buckets_create();
  unique_buckets_ptr aux = buckets_create();
  bucket_writer data_writer(data.get(), 0);
  bucket_writer aux_writer(aux.get(), 0);
  for(std::size_t i = 0; i != samples.size(); ++i)
  {
    data_writer.write_vector(bytes[i]);
    samples[i].aux_pos_ = keep_aux ? aux_writer.written() : 0;
    samples[i].aux_size_ = keep_aux ? static_cast<uint32_t>(records[i].size()) : 0;
    if(keep_aux)
      aux_writer.write_vector(records[i]);
  }
  return fragment_samples_t(encrypted.base_media_decode_time_, std::move(samples),
                            std::move(data), std::move(aux));
}

} // namespace

// Our encrypted fragments decrypt back to the clear samples, with the
// entries unwrapped; cbcs without auxiliary data finds its ranges in the
// samples; without the key everything stays protected.
TEST_F(xfrm_encrypt_media, decrypt_samples_restores_our_encryption)
{
  struct case_t
  {
    track_case_t track_;
    char const* scheme_;
    bool keep_aux_;
  };
  std::vector<case_t> cases;
  for(track_case_t const& t : {avc_video, aac_audio, hevc_video})
    for(scheme_case_t const& s : all_schemes)
      cases.push_back({t, s.scheme_, true});
  cases.push_back({avc_video, "cbcs", false});
  cases.push_back({hevc_video, "cbcs", false});
  cases.push_back({aac_audio, "cbcs", false});
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(std::string(c.scheme_) + " " + c.track_.name_ + (c.keep_aux_ ? "" : " without aux"));
    source_t source = load_source(c.track_);
    trak_t trak = source.table_->trak_;
    uint32_t const original = trak.get_sample_entry(1).fourcc_;
    std::vector<fragment_samples_t> fragments =
      encrypt_track(context_.get(), trak, std::move(source.table_->fragment_samples_),
                    fourcc_from_string(c.scheme_));
    fragment_samples_t loaded(0);
    for(fragment_samples_t& fragment : fragments)
      loaded.append(as_loaded(fragment, c.keep_aux_));
    std::vector<std::vector<uint8_t>> const encrypted = sample_bytes(loaded);

    // Without the key: as it was.
    {
      fragment_samples_t copy = as_loaded(loaded, c.keep_aux_);
      trak_t locked = trak;
      key_context_t no_keys;
      no_keys.get().decrypt_key_callback_ = nullptr;
      xfrm_decrypt_samples(no_keys.get(), copy, locked);
      EXPECT_EQ(sample_bytes(copy), encrypted);
      EXPECT_FALSE(locked.get_sample_entry(1).sinfs_.empty());
    }

    xfrm_decrypt_samples(context_.get(), loaded, trak);
    EXPECT_EQ(sample_bytes(loaded), source.clear_);
    EXPECT_EQ(trak.get_sample_entry(1).fourcc_, original);
    EXPECT_TRUE(trak.get_sample_entry(1).sinfs_.empty());
    for(sample_t const& sample : loaded)
      EXPECT_EQ(sample.aux_size_, 0u);
  }
}

// Schemes whose IVs travel in the auxiliary data cannot be decrypted
// without it (damaged media); cbcs can (see above).
TEST_F(xfrm_encrypt_media, decrypting_without_auxiliary_data_needs_cbcs)
{
  for(char const* scheme : {"cenc", "cens", "cbc1", "piff"})
  {
    SCOPED_TRACE(scheme);
    source_t source = load_source(aac_audio);
    trak_t trak = source.table_->trak_;
    std::vector<fragment_samples_t> fragments =
      encrypt_track(context_.get(), trak, std::move(source.table_->fragment_samples_),
                    fourcc_from_string(scheme));
    fragment_samples_t loaded = as_loaded(fragments.front(), false);
    trov_test::expect_failure_containing(
      [&] { xfrm_decrypt_samples(context_.get(), loaded, trak); }, TROV_415,
      "Protected samples without auxiliary information");
    EXPECT_FALSE(trak.get_sample_entry(1).sinfs_.empty());
  }
}
