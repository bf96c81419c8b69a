// Encrypting a 4-second fragment of a 720p H.264 stream (about 4 Mbit/s,
// made once by ffmpeg) the way the fragment writers do: the track is
// protected (xfrm_trak), the fragment's samples get their auxiliary
// records and encrypting transforms (xfrm_encrypt, which splits every
// sample into its NAL units), and the media data is read to its end link
// by link, as the module hands each link's bytes to httpd to send. Beside
// it, in the same iteration,
// OpenSSL's own EVP AES-128 over the same bytes: CTR for cenc, CBC for
// cbcs.
//
// Counters: MBps (ours), openssl_MBps, and ratio (ours over OpenSSL's
// throughput). Goal for cenc: ratio >= 0.7 -- the slice headers stay
// clear and every sample restarts the counter, the rest is OpenSSL's
// cipher. cbcs codes one block in ten of the slice data, so its ratio may
// exceed 1; it is reported, not held to a goal.

#include "core/mp4_aes.h"
#include "core/mp4_util.h"
#include "drm/xfrm_encrypt.h"
#include "drm/xfrm_trak.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "io/process_context_life.h"
#include "mp4/load/mp4_load_samples.h"
#include "mp4/model/mp4_sample_table.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// A fixed key of the benchmark only.
trov::uint128_t const bench_key(0x0001020304050607ull, 0x08090a0b0c0d0e0full);
trov::uint128_t const bench_kid(0x1111111111111111ull, 0x2222222222222222ull);
unsigned char const bench_key_bytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::string const clip = std::string(QUILLON_BENCH_DATA_DIR) + "/cenc_bench_720p_4s.mp4";

// 4 s of 720p at 25 fps, one key frame; noise keeps the encoder near its
// bit rate, as camera pictures do.
void make_clip()
{
  if(std::ifstream(clip).good())
    return;
  std::string const command =
    "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
    "-i testsrc2=size=1280x720:rate=25 -t 4 -vf noise=alls=12:allf=t "
    "-c:v libx264 -preset veryfast -b:v 4M -maxrate 5M -bufsize 8M -g 100 "
    "-pix_fmt yuv420p -an '" + clip + ".tmp.mp4' && mv '" + clip + ".tmp.mp4' '" + clip + "'";
  if(std::system(command.c_str()) != 0)
  {
    std::fprintf(stderr, "cenc_encrypt_bench: ffmpeg could not make %s\n", clip.c_str());
    std::exit(1);
  }
}

std::unique_ptr<trov_aes_encoder> bench_key_lookup(trov::cpix::content_keys_t const*,
                                                   uint32_t mode, trov::uint128_t const& kid)
{
  return kid == bench_kid ? trov::create_aes_encoder(mode, bench_key) : nullptr;
}

class context_t
{
public:
  context_t() : context_(*mp4_process_context_init(&memory_, nullptr))
  {
    context_.encrypt_key_callback_ = &bench_key_lookup;
  }
  ~context_t() { mp4_process_context_exit(&context_); }
  context_t(context_t const&) = delete;
  context_t& operator=(context_t const&) = delete;
  mp4_process_context_t& get() { return context_; }

private:
  alignas(mp4_process_context_t) unsigned char memory_[sizeof(mp4_process_context_t)];
  mp4_process_context_t& context_;
};

// The clip's video track as the stored-file loader gives it.
std::shared_ptr<trov::sample_table_t> video_table(context_t& context)
{
  make_clip();
  std::ifstream in(clip, std::ios::binary);
  std::vector<uint8_t> const bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  buckets_insert_tail(buckets.get(), bucket_heap_create(bytes.data(), bytes.size()));
  auto tables = trov::load_samples_mp4(context.get(), std::move(buckets), trov::url_t(),
                                       nullptr, trov::mp4_writer_options_t());
  for(auto& table : tables)
    if(table->trak_.mdia_.hdlr_.is_video())
      return table;
  std::fprintf(stderr, "cenc_encrypt_bench: no video track in %s\n", clip.c_str());
  std::exit(1);
}

// A fresh fragment over the same sample bytes.
trov::fragment_samples_t copy_of(trov::fragment_samples_t const& samples)
{
  return trov::fragment_samples_t(
    samples.base_media_decode_time_, trov::fragment_samples_t::samples_t(samples.begin(), samples.end()),
    trov::buckets_clone(samples.data_.get()), trov::buckets_create());
}

// Reads every link of the chain as the response does (a transform link
// codes its bytes when it is read) and hands each link's bytes on.
void read_links(buckets_t* buckets)
{
  bucket_t* const head = buckets->head_;
  for(bucket_t* link = head->next(); link != head; link = link->next())
  {
    uint8_t const* data = nullptr;
    uint64_t size = 0;
    link->read(&data, &size);
    benchmark::DoNotOptimize(data);
    benchmark::DoNotOptimize(size);
  }
  benchmark::ClobberMemory();
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// OpenSSL's AES-128 of `cipher` over the buffer in place.
void openssl_encrypt(EVP_CIPHER const* cipher, std::vector<uint8_t>& data)
{
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char iv[16] = {};
  int length = 0;
  EVP_EncryptInit_ex(ctx, cipher, nullptr, bench_key_bytes, iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // CBC takes whole blocks only.
  int const size = static_cast<int>(data.size() - data.size() % 16);
  EVP_EncryptUpdate(ctx, data.data(), &length, data.data(), size);
  EVP_CIPHER_CTX_free(ctx);
}

void BM_encrypt_fragment(benchmark::State& state, char const* scheme, EVP_CIPHER const* cipher,
                         char const* goal)
{
  context_t context;
  std::shared_ptr<trov::sample_table_t> const table = video_table(context);
  trov::trak_t trak = table->trak_;
  trov::xfrm_trak(trak, trov::fourcc_from_string(scheme), bench_kid, trov::uint128_t(1, 0));
  trov::fragment_samples_t const& clear = table->fragment_samples_;
  uint64_t const size = buckets_size(clear.data_.get());
  std::vector<uint8_t> reference(size);

  double ours = 0;
  double openssl = 0;
  trov::uint128_t iv(0x0123456789abcdefull, 0);
  for(auto _ : state)
  {
    trov::fragment_samples_t fragment = copy_of(clear);
    auto const start = std::chrono::steady_clock::now();
    trov::xfrm_encrypt(context.get(), fragment, trak, iv, trov::mp4_writer_options_t());
    read_links(fragment.data_.get());
    double const elapsed = seconds_since(start);
    ours += elapsed;
    state.SetIterationTime(elapsed);

    state.PauseTiming();
    trov::buckets_flatten_to_buffer(clear.data_.get(), reference.data());
    state.ResumeTiming();
    auto const reference_start = std::chrono::steady_clock::now();
    openssl_encrypt(cipher, reference);
    benchmark::DoNotOptimize(reference.data());
    benchmark::ClobberMemory();
    openssl += seconds_since(reference_start);
  }
  double const processed = static_cast<double>(state.iterations()) * static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(processed));
  state.counters["fragment_bytes"] = static_cast<double>(size);
  state.counters["samples"] = static_cast<double>(clear.size());
  state.counters["MBps"] = processed / ours / 1e6;
  state.counters["openssl_MBps"] = processed / openssl / 1e6;
  state.counters["ratio"] = openssl / ours;
  state.SetLabel(goal);
}

BENCHMARK_CAPTURE(BM_encrypt_fragment, cenc, "cenc", EVP_aes_128_ctr(), "goal ratio >= 0.7")
  ->UseManualTime()
  ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_encrypt_fragment, cbcs, "cbcs", EVP_aes_128_cbc(), "reported")
  ->UseManualTime()
  ->Unit(benchmark::kMicrosecond);

} // namespace
