// Fragments built from the samples of an ffmpeg-made file, encrypted here
// with OpenSSL, checked by outside readers: ffmpeg decrypts and decodes
// them, ffprobe and mp4box.js read the boxes.

#include "mp4/load/mp4_fragment_builder.h"

#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/entry/mp4_writer_protection.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_movie.h"
#include "mp4/mp4_writer_test_util.h"
#include "mp4/write/mp4_writer_movie.h"

#include "support/test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

// Used both by the OpenSSL encryption here and, as hex text, on ffmpeg's command line, so the two
// sides cannot drift apart.
std::string const key_hex = "00112233445566778899aabbccddeeff";
// Goes into the track's default encryption values and into the `pssh`.
std::string const kid_hex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

// Expects 32 hex digits, since `read_128` takes 16 bytes.
uint128_t id_of_hex(std::string const& hex)
{
  std::vector<uint8_t> const bytes = trov_test::bytes_of_hex(hex);
  return read_128(bytes.data());
}

// A clear sample and its place in the source file, as ffprobe lists it.
struct packet_t
{
  // Byte offset in the source file, which lets `samples_of` copy a sample without parsing the
  // sample tables.
  uint64_t pos_;
  uint32_t size_;
  uint32_t duration_;
  // Presentation time less decode time, signed.
  int32_t cto_;
  bool sync_;
};

// Lists the packets of one stream in the order ffprobe reads them. Only differences of timestamps
// are kept: decode times are rebuilt later by summing durations from 0. A packet lacking one of
// the fields makes `get` throw rather than yield a default.
std::vector<packet_t> packets_of(std::string const& path, int stream)
{
  ptree const probe = parse_json(run_command(
    "ffprobe -v error -select_streams " + std::to_string(stream) +
    " -show_entries packet=pts,dts,duration,size,pos,flags -of json '" + path + "'"));
  std::vector<packet_t> out;
  for(auto const& p : probe.get_child("packets"))
  {
    ptree const& packet = p.second;
    // The letter K in ffprobe's flags marks a key frame.
    out.push_back({packet.get<uint64_t>("pos"), packet.get<uint32_t>("size"),
                   packet.get<uint32_t>("duration"),
                   static_cast<int32_t>(packet.get<int64_t>("pts") - packet.get<int64_t>("dts")),
                   packet.get<std::string>("flags").find('K') != std::string::npos});
  }
  return out;
}

// The tracks of a file's moov, in file order.
std::vector<trak_t> traks_of(std::vector<uint8_t> const& bytes)
{
  box_reader const file(bytes.data(), bytes.size());
  box_reader const moov(*file.find(make_fourcc("moov")));
  std::vector<trak_t> out;
  // The iterator has to move past the current `trak` before the next search, or the search would
  // find the same box again.
  for(auto it = moov.find(make_fourcc("trak")); it != moov.end();
      it = box_reader::find(++it, moov.end(), make_fourcc("trak")))
    out.emplace_back(trak_i(*it));
  return out;
}

// AES-128-CTR over the protected ranges of one sample, the counter running
// on from range to range as Common Encryption requires.
class ctr_encryptor_t
{
public:
  // The key must be 16 bytes long, as AES-128 reads that many from the vector.
  explicit ctr_encryptor_t(std::vector<uint8_t> const& key) : key_(key) {}

  // Call this once per sample, before the first `encrypt`. It makes a fresh context whose counter
  // block is the 16-byte IV, high half first. With the IVs of `samples_of`, the upper 8 bytes are
  // the sample's IV and the lower 8 are the block counter, starting at 0.
  void start(uint128_t const& iv)
  {
    uint8_t block[16];
    memory_writer writer(block, sizeof(block));
    writer.write_u64(iv.high_);
    writer.write_u64(iv.low_);
    // Replacing the pointer frees the context of the previous sample.
    ctx_.reset(EVP_CIPHER_CTX_new());
    ASSERT_EQ(EVP_EncryptInit_ex(ctx_.get(), EVP_aes_128_ctr(), nullptr, key_.data(), block), 1);
  }

  // Encrypts in place and keeps the keystream position, so consecutive calls within a sample act
  // like one call on the joined ranges. Counter mode adds no padding, hence the check that as many
  // bytes come out as went in.
  void encrypt(uint8_t* data, std::size_t size)
  {
    int out = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx_.get(), data, &out, data, static_cast<int>(size)), 1);
    ASSERT_EQ(out, static_cast<int>(size));
  }

private:
  struct free_t
  {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
  };
  std::vector<uint8_t> key_;
  // Null until `start` has been called.
  std::unique_ptr<EVP_CIPHER_CTX, free_t> ctx_;
};

// Video sub-samples: NAL lengths and headers stay clear, the slice data is
// protected in whole 16-byte blocks, the rest of each NAL unit clear.
senc_t::sample_t video_subsamples(uint8_t const* data, uint32_t size, uint32_t length_size)
{
  // Walks the length-prefixed H.264 units and adds one entry per unit, in order, so that the
  // entries together cover the sample exactly. Each unit must have at least its one header byte.
  senc_t::sample_t out;
  uint32_t pos = 0;
  while(pos < size)
  {
    uint32_t nal_size = 0;
    for(uint32_t i = 0; i != length_size; ++i)
      nal_size = (nal_size << 8) | data[pos + i];
    uint8_t const nal_type = data[pos + length_size] & 0x1f;
    // Types 1 and 5 are the non-IDR and IDR slices; parameter sets, SEI and other units stay
    // wholly clear.
    bool const slice = nal_type == 1 || nal_type == 5;
    uint32_t const header = length_size + 1;
    uint32_t const body = nal_size - 1;
    // Rounds down to whole blocks. With 4-byte lengths and a slice unit of 100 bytes, `header` is
    // 5 and `body` 99, so 96 bytes are protected.
    uint32_t const protected_bytes = slice ? body / 16 * 16 : 0;
    // In a sub-sample the clear bytes come first, so the remainder of the division is left clear
    // at the front, not at the end. In the example that is 5 + 99 - 96 = 8 clear bytes, then 96
    // protected ones, 104 in all.
    out.add_subsample(header + body - protected_bytes, protected_bytes);
    pos += length_size + nal_size;
  }
  return out;
}

// The samples of one track, encrypted with `cenc` when `encrypt`, with
// their auxiliary data (IV and, for video, sub-samples).
fragment_samples_t samples_of(std::vector<uint8_t> const& file,
                              std::vector<packet_t> const& packets, bool video,
                              uint32_t length_size, bool encrypt)
{
  // Each packet is copied out of the file, encrypted in the copy if asked, and appended to the
  // data buckets, while its IV and sub-samples go to the auxiliary buckets. Both are filled in
  // sample order, and `size_` and `aux_size_` are what tells where one sample ends and the next
  // begins. `length_size` is used only for encrypted video.
  fragment_samples_t::samples_t samples;
  unique_buckets_ptr data = buckets_create();
  unique_buckets_ptr aux = buckets_create();
  bucket_writer data_writer(data.get(), 0);
  bucket_writer aux_writer(aux.get(), 0);
  ctr_encryptor_t encryptor(trov_test::bytes_of_hex(key_hex));
  uint64_t dts = 0;
  uint64_t counter = 0x0123456700000000ull;
  for(packet_t const& packet : packets)
  {
    // A copy, because encryption works in place and the tests still compare with the source bytes.
    std::vector<uint8_t> bytes(file.begin() + static_cast<std::ptrdiff_t>(packet.pos_),
                               file.begin() + static_cast<std::ptrdiff_t>(packet.pos_ + packet.size_));
    sample_t s;
    s.dts_ = dts;
    s.duration_ = packet.duration_;
    s.cto_ = packet.cto_;
    s.sample_description_index_ = 1;
    s.size_ = packet.size_;
    // ISO sample flags: the first value says that the sample depends on no other, the second that
    // it depends on others and is not a sync sample.
    s.flags_ = packet.sync_ ? 0x02000000 : 0x01010000;
    if(encrypt)
    {
      cenc_sample_auxiliary_data_format_t aux_format;
      // Raised before use, so each sample has its own IV under the one key; in counter mode a
      // repeated IV would repeat the keystream. The value sits in the high half because the IV is
      // written as 8 bytes.
      aux_format.iv_ = uint128_t(++counter, 0);
      uint32_t senc_flags = 0;
      encryptor.start(aux_format.iv_);
      if(video)
      {
        aux_format.subsamples_ = video_subsamples(bytes.data(), packet.size_, length_size).subsamples_;
        // The `senc` flag for sub-sample encryption. It must be set before the size is computed
        // below, or the sub-samples would not be counted.
        senc_flags = 0x2;
        uint8_t* at = bytes.data();
        // Skips the clear bytes and encrypts the protected ones of each entry. The encryptor is
        // not restarted in between, so the counter runs on over the clear gaps.
        for(senc_t::subsample_t const& sub : aux_format.subsamples_)
        {
          at += sub.clear_bytes_;
          encryptor.encrypt(at, sub.protected_bytes_);
          at += sub.protected_bytes_;
        }
      }
      else
        encryptor.encrypt(bytes.data(), bytes.size());
      // The size and the write take the same IV length of 8 and the same flags, so that the
      // allocated space is filled exactly.
      uint64_t const aux_size = aux_format.size(8, senc_flags);
      memory_writer writer(aux_writer.allocate(aux_size), aux_size);
      aux_format.write(writer, 8, senc_flags);
      s.aux_size_ = static_cast<uint32_t>(aux_size);
    }
    // Comes after the encryption, so the buckets get the final bytes. Their number is still
    // `packet.size_`, since counter mode keeps the length.
    data_writer.write_vector(bytes);
    samples.push_back(s);
    dts += packet.duration_;
  }
  return fragment_samples_t(0, std::move(samples), std::move(data), std::move(aux));
}

// Grows `out` by the box size and lets `write` fill the new space. The writer's pointer is taken
// only after the resize, which may move the buffer. `size` is called twice and must return the
// same value both times.
template<typename Size, typename Write>
void append_box(std::vector<uint8_t>& out, Size size, Write write)
{
  std::size_t const at = out.size();
  out.resize(at + size());
  memory_writer writer(out.data() + at, size());
  write(writer);
}

// ftyp, a moov for the track with the common-system pssh, then one chunk
// per `per_fragment` samples (video: per group of pictures).
std::vector<uint8_t> fragmented_file(trak_t const& trak, fragment_samples_t samples,
                                     bool video, bool encrypted)
{
  ftyp_t const mp4_writer = brands({"iso6", "mp41"});
  std::vector<uint8_t> out;
  moov_t moov = create_init_moov(trak, UINT64_MAX);
  if(encrypted)
    insert_pssh(moov.psshs_, pssh_t(id_of_hex("1077efecc0b24d02ace33c1e52e2fb4b"),
                                    {id_of_hex(kid_hex)}, {}));
  append_box(out, [&] { return ftyp_size(mp4_writer, true); },
             [&](memory_writer& w) { ftyp_write(mp4_writer, w, true); });
  append_box(out, [&] { return moov_size(mp4_writer, moov); },
             [&](memory_writer& w) { moov_write(mp4_writer, moov, w); });
  unique_buckets_ptr chunks = buckets_create();
  bucket_writer writer(chunks.get(), 0);
  uint32_t sequence_number = 0;
  // `extract` takes the samples before `last` off the front, so the loop ends when none are left.
  while(!samples.empty())
  {
    // Audio has no groups to cut at, so it goes in runs of 47 with a shorter last one: 100 samples
    // would give 47, 47 and 6.
    auto const last = video ? samples.next_sync_sample()
                            : samples.begin() + std::min<std::ptrdiff_t>(47, samples.end() - samples.begin());
    chunk_t chunk = create_chunk(mp4_writer, trak, samples.extract(last));
    // Numbers the fragments 1, 2, 3 and so on in file order.
    chunk.moof_.sequence_number_ = ++sequence_number;
    write_chunk(std::move(chunk), mp4_writer, writer);
  }
  // Joins the buckets into one run of bytes, which is copied to `out` while `chunks` still exists.
  uint8_t const* bytes = buckets_flatten(chunks.get());
  out.insert(out.end(), bytes, bytes + buckets_size(chunks.get()));
  return out;
}

// ffmpeg 5.1 reads every fragment of a seekable file before the first
// packet and then decrypts the samples of all fragments with the encryption
// data of the last one; read from a pipe it takes each fragment's own. So
// encrypted files are given on standard input.
//
// The checksums of the decoded frames, without the timestamps. The clear
// reference is read without its edit list, since the init segments written
// here carry none: every frame, the encoder's priming frames included.
std::vector<std::string> frame_md5s(std::string const& options)
{
  // Standard error is merged into the output, so a message from ffmpeg becomes an extra entry and
  // breaks the comparison. `options` may hold a shell redirection, which is valid in the middle of
  // a command; `-nostdin` turns off keyboard commands only and leaves `-i -` working.
  std::istringstream lines(run_command("ffmpeg -nostdin -hide_banner -loglevel error -xerror " +
                                       options + " -f framemd5 - 2>&1"));
  std::vector<std::string> out;
  for(std::string line; std::getline(lines, line);)
    if(!line.empty() && line[0] != '#')
      out.push_back(line.substr(line.rfind(',') + 1));
  return out;
}

// Loads the clear source file once per test and offers its bytes and tracks. The tests use index 0
// for video and 1 for audio, both in `traks_` and as ffprobe's stream number.
class fragment_builder_peers : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if(!media_set_t::get().available())
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");
    clear_ = media_set_t::get().path("fast");
    bytes_ = read_bytes(clear_);
    traks_ = traks_of(bytes_);
    // The fragments are compared frame by frame with the clear file read
    // without its edit list, so they carry none either.
    for(trak_t& trak : traks_)
      trak.edts_ = edts_t();
    // Fatal checks, because the tests index both tracks and read the first as video without
    // looking again.
    ASSERT_EQ(traks_.size(), 2u);
    ASSERT_TRUE(traks_[0].mdia_.hdlr_.is_video());
  }

  // The track `index` made protected by cenc with the test key id.
  trak_t protected_trak(std::size_t index) const
  {
    trak_t trak = traks_[index];
    uint32_t const cenc = make_fourcc("cenc");
    // Description 1 is the one that `samples_of` names in each sample, so the samples refer to the
    // protected entry.
    trak.get_sample_entry(1).add_sinf_from_tenc(
      trak.mdia_.hdlr_.handler_type_, schm_t(cenc, 1, 0),
      get_default_tenc(cenc, id_of_hex(kid_hex), uint128_t()));
    return trak;
  }

  // The size of the length before each NAL unit, which `video_subsamples` needs to find the unit
  // boundaries.
  uint32_t length_size() const
  {
    return dynamic_cast<video_sample_entry_t const&>(traks_[0].get_sample_entry(1))
      .get_nal_unit_length_size();
  }

  std::string clear_;
  std::vector<uint8_t> bytes_;
  std::vector<trak_t> traks_;
  temp_dir_t dir_;
};

} // namespace

// For each track, writes an encrypted file with that track alone, lets ffmpeg decrypt it from
// standard input, and compares the decoded frames with those of the same track in the clear file.
TEST_F(fragment_builder_peers, ffmpeg_decrypts_our_cenc_fragments_to_the_clear_frames)
{
  struct case_t
  {
    char const* name_;
    std::size_t track_;
    char const* map_;
  };
  for(case_t const c : {case_t{"video", 0, "0:v"}, case_t{"audio", 1, "0:a"}})
  {
    SCOPED_TRACE(c.name_);
    bool const video = c.track_ == 0;
    std::vector<packet_t> const packets = packets_of(clear_, static_cast<int>(c.track_));
    std::string const path = dir_.file(std::string("enc_") + c.name_ + ".mp4");
    write_bytes(path, fragmented_file(protected_trak(c.track_),
                                      samples_of(bytes_, packets, video, length_size(), true),
                                      video, true));
    std::vector<std::string> const expected = frame_md5s("-ignore_editlist 1 -i '" + clear_ + "' -map " + c.map_);
    // Also keeps the next comparison from passing on two empty lists.
    EXPECT_EQ(expected.size(), packets.size()) << "frames of the clear file";
    EXPECT_EQ(frame_md5s("-decryption_key " + key_hex + " -i - < '" + path + "'"), expected);
    // Without the key the frames differ: the samples really are encrypted.
    if(!video)
    {
      // Stays true when the call below throws, so a refusal counts as a difference.
      bool differs = true;
      try
      {
        differs = frame_md5s("-decryption_key ffeeddccbbaa99887766554433221100 -i - < '" +
                             path + "'") != expected;
      }
      catch(std::exception const&)
      {
        // The decoder refusing the data is a difference too.
      }
      EXPECT_TRUE(differs);
    }
  }
}

TEST_F(fragment_builder_peers, ffprobe_and_mp4box_read_the_values_we_set)
{
  std::string const reason = mp4box_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);
  std::vector<packet_t> const packets = packets_of(clear_, 0);
  for(bool const encrypted : {false, true})
  {
    SCOPED_TRACE(encrypted ? "with auxiliary data" : "clear");
    trak_t const trak = encrypted ? protected_trak(0) : traks_[0];
    std::string const path = dir_.file(encrypted ? "aux.mp4" : "clear_frag.mp4");
    write_bytes(path, fragmented_file(trak, samples_of(bytes_, packets, true, length_size(), encrypted),
                                      true, encrypted));

    // `-count_packets` makes ffprobe read through the whole input; without it `nb_read_packets` is
    // not reported.
    ptree const probe = parse_json(run_command(
      "ffprobe -v error -count_packets -show_streams -of json - < '" + path + "' 2>/dev/null"));
    EXPECT_EQ(ffprobe_streams(probe).at(0).get<std::size_t>("nb_read_packets"), packets.size());

    // Our own reading of the fragments says what we set.
    std::vector<uint8_t> const bytes = read_bytes(path);
    ptree const tree = mp4box_tree(path);
    // These point into `tree`, which must outlive them.
    std::vector<ptree const*> tfdts, truns, tfhds, sencs, saizs;
    find_nodes(tree.get_child("boxes"), "tfdt", tfdts);
    find_nodes(tree.get_child("boxes"), "trun", truns);
    find_nodes(tree.get_child("boxes"), "tfhd", tfhds);
    find_nodes(tree.get_child("boxes"), "senc", sencs);
    find_nodes(tree.get_child("boxes"), "saiz", saizs);
    // Fatal, since the loop below indexes these lists at 0 and 1. It also means the source video
    // must have exactly two sync samples.
    ASSERT_EQ(tfdts.size(), 2u) << "one fragment per group of pictures";
    ASSERT_EQ(truns.size(), 2u);
    EXPECT_EQ(sencs.size(), encrypted ? 2u : 0u);
    EXPECT_EQ(saizs.size(), encrypted ? 2u : 0u);
    // `time` and `first` carry over from one fragment to the next: the decode time reached so far
    // and the index of the fragment's first packet.
    uint64_t time = 0;
    std::size_t first = 0;
    for(std::size_t f = 0; f != 2; ++f)
    {
      SCOPED_TRACE(f);
      // Starts one past the sync sample that opens the group, then runs to the next sync sample or
      // the end. With sync samples at 0 and 30 of 60 packets, the ranges would be 0 to 30 and 30
      // to 60, end excluded.
      std::size_t last = first + 1;
      while(last != packets.size() && !packets[last].sync_)
        ++last;
      ptree const& tfdt = tfdts[f]->get_child("fields");
      EXPECT_EQ(tfdt.get<uint64_t>("baseMediaDecodeTime"), time);
      ptree const& tfhd = tfhds[f]->get_child("fields");
      EXPECT_EQ(tfhd.get<uint32_t>("track_id"), traks_[0].tkhd_.track_id_);
      // Masked, so other flags may be set as well.
      EXPECT_EQ(tfhd.get<uint32_t>("flags") & tfhd_default_base_is_moof, tfhd_default_base_is_moof);
      ptree const& trun = truns[f]->get_child("fields");
      EXPECT_EQ(trun.get<std::size_t>("sample_count"), last - first);
      // The data offset lands on the first sample's bytes in the mdat.
      int64_t const moof_start = static_cast<int64_t>(
        find_node(tree.get_child("boxes"), "moof", static_cast<int>(f))->get<uint64_t>("start"));
      // With default-base-is-moof the offset counts from the first byte of the `moof`, so adding
      // the box's start gives a position in the file.
      std::size_t const at = static_cast<std::size_t>(moof_start + trun.get<int64_t>("data_offset"));
      if(!encrypted)
      {
        // Possible for the clear file only, as encrypted bytes differ from the source; there the
        // number of `saiz` entries is checked instead.
        EXPECT_TRUE(std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + packets[first].size_),
                               bytes_.begin() + static_cast<std::ptrdiff_t>(packets[first].pos_)));
      }
      else
      {
        EXPECT_EQ(saizs[f]->get_child("fields").get<std::size_t>("sample_count"), last - first);
      }
      // The sum of these durations is the decode time expected of the next fragment.
      for(std::size_t i = first; i != last; ++i)
        time += packets[i].duration_;
      first = last;
    }
  }
}

TEST_F(fragment_builder_peers, single_fragment_file_decodes_as_the_clear_audio)
{
  std::vector<packet_t> const packets = packets_of(clear_, 1);
  // The length size of 0 is never read, because nothing is encrypted.
  unique_buckets_ptr file = write_single_fragment_mp4(
    traks_[1], samples_of(bytes_, packets, false, 0, false));
  uint8_t const* data = buckets_flatten(file.get());
  std::string const path = dir_.file("single.mp4");
  write_bytes(path, std::vector<uint8_t>(data, data + buckets_size(file.get())));
  // The file holds clear audio only, so it can be opened by path and needs no `-map`.
  EXPECT_EQ(frame_md5s("-i '" + path + "'"), frame_md5s("-ignore_editlist 1 -i '" + clear_ + "' -map 0:a"));
  ptree const probe = parse_json(run_command(
    "ffprobe -v error -count_packets -show_streams -of json '" + path + "'"));
  EXPECT_EQ(ffprobe_streams(probe).at(0).get<std::size_t>("nb_read_packets"), packets.size());
}

// Builds one fragment in memory, without ffmpeg, and reads its Smooth Streaming boxes back. Only
// the `tfrf` is set by hand; the `tfxd` has to come from the code under test, with the fragment's
// start and total duration.
TEST(mp4_fragment_builder_smooth, tfxd_and_tfrf_read_back_through_the_views)
{
  trak_t trak(0, make_fourcc("soun"));
  trak.tkhd_.track_id_ = 2;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<audio_sample_entry_t>(make_fourcc("mp4a")));
  fragment_samples_t::samples_t samples(3);
  for(std::size_t i = 0; i != samples.size(); ++i)
  {
    // Start times are 20000000, 20213333 and 20426666. Three durations of 213333 make 639999, the
    // value expected in the `tfxd`.
    samples[i].dts_ = 20000000 + i * 213333;
    samples[i].duration_ = 213333;
    samples[i].sample_description_index_ = 1;
  }
  ftyp_t const mp4_writer = brands({"isml", "piff"});
  chunk_t chunk = create_chunk(mp4_writer, trak,
                               fragment_samples_t(20000000, std::move(samples),
                                                  buckets_create(), buckets_create()));
  // The Smooth output announces the following fragments in the moof.
  tfrf_t tfrf;
  // The announced fragment starts where this one ends: 20000000 + 639999 = 20639999.
  tfrf.entries_.push_back({20639999, 639999});
  // Has to be set before `write_chunk`, which takes the chunk over.
  chunk.moof_.trafs_[0]->opt_tfrf_ = tfrf;
  unique_buckets_ptr out = buckets_create();
  {
    bucket_writer writer(out.get(), 0);
    write_chunk(std::move(chunk), mp4_writer, writer);
  }
  uint8_t const* bytes = buckets_flatten(out.get());
  // The first four bytes are the big-endian size of the leading `moof`, so the reader is confined
  // to that box and does not run into what follows.
  moof_i const moof(box_reader::box_t(bytes, read_32(bytes)));
  traf_i const traf(*moof.traf_);
  // Fatal, as the iterator is dereferenced next; the same goes for the `tfrf` and its size further
  // down.
  ASSERT_NE(traf.tfxd_, traf.end());
  tfxd_i const tfxd(*traf.tfxd_);
  EXPECT_EQ(tfxd.get_fragment_absolute_time(), 20000000u);
  EXPECT_EQ(tfxd.get_fragment_duration(), 639999u);
  ASSERT_NE(traf.tfrf_, traf.end());
  tfrf_i const read(*traf.tfrf_);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].time_, 20639999u);
  EXPECT_EQ(read[0].duration_, 639999u);
}
