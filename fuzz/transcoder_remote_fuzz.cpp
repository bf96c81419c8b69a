// Feeds arbitrary bytes, as a remote transcoder's whole HTTP answer (status
// line, headers, body), to the remote transcoding client: a fixed small
// fragmented MP4 goes out as the chunked POST to a server on 127.0.0.1
// inside this process, which answers with the input, and the samples of the
// track that comes back are read to the end. The transcoder's URL carries
// credentials. Checks: only trov::exception leaves; every failure of the
// transfer or of the reply is the transcoder's (TROV_502) and shows neither
// credential; every sample's bytes read through, and together they are no
// more than the answer holds.
#include "fuzz_context.h"
#include "fuzz_loopback.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "input/mp4_full_sample.h"
#include "input/mp4_sample_source.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "io/output_buckets_file.h"
#include "transcode/pipeline_config.h"
#include "transcode/transcode_remote.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

/// Replies are a few fragments; larger inputs only slow the fuzzer down.
constexpr std::size_t max_input = 64 * 1024;
/// Small enough that answers of the fuzzer's size meet it.
constexpr uint64_t max_reply = 8192;
constexpr char user[] = "USERNAME";
constexpr char password[] = "PASSWORD";

/// The posted track: 64x64 H.264, 1 s, fragmented MP4 made by ffmpeg.
std::vector<uint8_t> const& posted_file()
{
  static std::vector<uint8_t> const bytes = [] {
    std::ifstream file(QUILLON_FUZZ_DATA_DIR "/input.mp4", std::ios::binary);
    std::vector<uint8_t> read((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    if(read.empty())
      std::abort();
    return read;
  }();
  return bytes;
}

trov::unique_sample_source_ptr posted_track()
{
  std::vector<uint8_t> const& bytes = posted_file();
  return trov::create_streaming_buckets_source(
    trov::fuzz::context(), trov::fuzz::input_buckets(bytes.data(), bytes.size()), 1);
}

/// A resize into an encoder whose data: URL the pipeline text carries.
trov::pipeline_config_t const& pipeline()
{
  static trov::pipeline_config_t const config = [] {
    trov::encoder_config_t encoder;
    encoder.url_ = trov::url_t("data:video/mp4;base64,AB/+cd==");
    trov::resize_filter_config_t resize;
    resize.width_ = 96;
    resize.height_ = 64;
    return trov::make_pipeline_config(
      trov::decoder_config_t(1, trov::default_decoder_timespan()),
      { trov::filter_config_t(resize) }, encoder);
  }();
  return config;
}

std::string const& proxy_pass()
{
  static std::string const url = "http://" + std::string(user) + ':' + password +
                                 "@127.0.0.1:" +
                                 std::to_string(trov::fuzz::loopback_server().port()) + "/tc/";
  return url;
}

bool shows_a_credential(std::string const& text)
{
  return text.find(user) != std::string::npos || text.find(password) != std::string::npos;
}

/// Every byte of the chain, summed so that the reads are not left out.
unsigned touch(buckets_t* buckets)
{
  std::vector<uint8_t> bytes(buckets_size(buckets));
  if(!bytes.empty())
    trov::buckets_flatten_to_buffer(buckets, bytes.data());
  unsigned sum = 0;
  for(uint8_t byte : bytes)
    sum += byte;
  return sum;
}

/// Reads every sample of the answer's track; false when their bytes add up
/// to more than the answer held.
bool read_reply(trov::sample_source_t& reply, std::size_t answer_size)
{
  (void)reply.trak().mdia_.mdhd_.timescale_;
  uint64_t taken = 0;
  unsigned sum = 0;
  while(trov::optional_full_sample_t sample = reply.next_sample())
  {
    taken += buckets_size(sample->data()) + buckets_size(sample->aux_data());
    if(taken > answer_size)
      return false;
    sum += touch(sample->data()) + touch(sample->aux_data());
  }
  (void)sum;
  (void)reply.base_media_decode_time();
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size > max_input)
    return 0;
  trov::fuzz::loopback_server().set_answer(
    std::string(reinterpret_cast<char const*>(data), size));

  mp4_process_context_t& context = trov::fuzz::context();
  context.transcode_proxy_pass_ = proxy_pass().c_str();
  trov::remote_transcoder_options_t options;
  options.max_reply_size_ = max_reply;
  options.max_seconds_ = 2;

  try
  {
    trov::unique_sample_source_ptr reply =
      trov::transcode_remote(context, posted_track(), pipeline(), options);
    if(!read_reply(*reply, size))
      std::abort();
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_502 || shows_a_credential(e.what()))
      std::abort();
  }
  return 0;
}
