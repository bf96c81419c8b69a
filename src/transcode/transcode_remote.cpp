// The remote transcoder's client: the input track goes out as the chunked
// body of a POST (fragmented MP4, cut while it is sent), the pipeline's text
// form rides in the URL, and the reply, fragmented MP4 of the output track,
// is read back as the result. Posting and reading share one libcurl engine
// that only turns while the result is read, on the reading thread.
//
// Whatever goes wrong with the service - libcurl's errors, a status other
// than 200, a reply that outgrows its bound or outlasts its time, a reply
// that does not read as fragmented MP4 - is the transcoder's failure
// (TROV_502), never one of ours, and it stays: every later read fails
// alike.

#include "transcode/transcode_remote.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "input/fragment_stream.h"
#include "io/curl_multi_engine.h"
#include "io/http_redact.h"
#include "io/output_buckets.h"
#include "io/output_buckets_file.h"
#include "io/streaming_poster.h"
#include "transcode/pipeline_text.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace trov {

namespace {

// The request body is cut into fragments of about this many seconds.
constexpr frac64_t posted_fragment_duration(2, 1);

// The reply is handed out in batches of at least this many bytes, so that
// the fragmented-MP4 reader above sees large reads.
constexpr std::size_t reply_batch_size = 0x10000;

// Longest URL text in error texts.
constexpr std::size_t shown_url_length = 240;

// A forwarded request argument: at least this long and beginning with the
// prefix.
constexpr char forwarded_prefix[] = "transcode_";
constexpr std::size_t forwarded_min_length = 10;

// The URL as error texts show it: credentials masked, shortened (the
// pipeline text carries a whole data: URL).
std::string shown_url(std::string const& url)
{
  return truncate_with_ellipsis_move(redact_http_text(url), shown_url_length);
}

// The first failure that the reply reader threw, shared with the sample
// source over the reply: a failure of the reader is passed on as it is,
// any other failure of the reply's reading means that the reply is no
// fragmented MP4.
struct reply_failure_t
{
  optional<exception> thrown_;
};

using reply_failure_ptr = std::shared_ptr<reply_failure_t>;

// The request body: the init segment, then every fragment, handed to the
// poster bucket by bucket straight from the serializer.
class buckets_reader_t
{
public:
  explicit buckets_reader_t(unique_sample_source_ptr input)
    : serializer_(std::move(input), posted_fragment_duration),
      buckets_(checked(serializer_.get_init_segment()))
  {
  }

  // Copies at most one bucket (or its first `size` bytes); 0 at the end of
  // the body.
  uint64_t read(uint8_t* buffer, std::size_t size)
  {
    for(;;)
    {
      while(!buckets_empty(buckets_.get()))
      {
        bucket_t* const bucket = buckets_->head_->next();
        uint8_t const* data = nullptr;
        uint64_t bucket_size = 0;
        bucket->read(&data, &bucket_size);
        if(bucket_size == 0)
        {
          delete bucket;
          continue;
        }
        if(bucket_size > size)
        {
          std::memcpy(buffer, data, size);
          bucket->split(size);
          delete bucket;
          return size;
        }
        std::memcpy(buffer, data, bucket_size);
        delete bucket;
        return bucket_size;
      }
      unique_buckets_ptr fragment = serializer_.next_fragment();
      if(!fragment)
        return 0;
      buckets_ = std::move(fragment);
    }
  }

private:
  static unique_buckets_ptr checked(unique_buckets_ptr buckets)
  {
    TROV_ASSERT(buckets);
    return buckets;
  }

  fragment_serializer_t serializer_;
  unique_buckets_ptr buckets_;
};

class reply_reader_t : public bucket_stream_reader_t
{
public:
  reply_reader_t(mp4_process_context_t& context, url_t const& url,
                 unique_sample_source_ptr input,
                 remote_transcoder_options_t const& options,
                 reply_failure_ptr failure)
    : context_(context),
      body_(checked(std::move(input))),
      reply_(),
      read_pos_(0),
      received_(0),
      max_reply_size_(options.max_reply_size_),
      url_(url.to_string()),
      shown_url_(shown_url(url_)),
      failure_(std::move(failure)),
      engine_(std::make_unique<curl_multi_engine_t>()),
      done_(false),
      error_(),
      cause_(),
      poster_()
  {
    streaming_poster_options_t transport;
    transport.ca_file_ = options.ca_file_;
    transport.timeout_ = options.max_seconds_;
    poster_ = std::make_unique<streaming_poster_t>(
      &context_, *engine_, url_,
      [this](uint8_t* buffer, std::size_t size) { return request_reader(buffer, size); },
      [this](uint8_t const* data, std::size_t size) { return reply_writer(data, size); },
      [this](optional<exception> error) { on_done(std::move(error)); }, transport);
  }

  ~reply_reader_t() override
  {
    // The poster goes first: it takes its transfer out of the engine.
    poster_.reset();
  }

  uint32_t read(uint8_t* buffer, uint32_t size) override
  {
    try
    {
      return read_reply(buffer, size);
    }
    catch(exception const& e)
    {
      if(failure_ && !failure_->thrown_)
        failure_->thrown_ = e;
      throw;
    }
  }

private:
  static unique_sample_source_ptr checked(unique_sample_source_ptr input)
  {
    TROV_ASSERT(input);
    return input;
  }

  uint32_t read_reply(uint8_t* buffer, uint32_t size)
  {
    if(read_pos_ == reply_.size() && !done_)
      fill_batch();
    if(done_ && error_)
      throw *error_;
    std::size_t const n = std::min<std::size_t>(size, reply_.size() - read_pos_);
    if(n != 0)
      std::memcpy(buffer, reply_.data() + read_pos_, n);
    read_pos_ += n;
    return static_cast<uint32_t>(n);
  }

  // Turns the engine until a batch of reply bytes is in or the transfer is
  // over. Each step waits for the network (or the next alarm), so this
  // never spins.
  void fill_batch()
  {
    do
    {
      reply_.clear();
      while(!done_ && reply_.size() < reply_batch_size)
      {
        bool const progressing = engine_->run_once();
        if(!done_)
          TROV_ASSERT(progressing);
      }
      read_pos_ = 0;
    } while(reply_.empty() && !done_);
  }

  uint64_t request_reader(uint8_t* buffer, std::size_t size)
  {
    try
    {
      return body_.read(buffer, size);
    }
    catch(exception const& e)
    {
      // The input's own failure, not the transcoder's: it is reported with
      // its own code once the poster gives up the transfer.
      if(!cause_)
        cause_ = e;
      throw;
    }
  }

  uint64_t reply_writer(uint8_t const* data, std::size_t size)
  {
    // The body of a failing reply is nobody's input: the status reaches the
    // reader through the done handler.
    if(poster_->status() != 200)
      return size;
    received_ += size;
    if(received_ > max_reply_size_)
    {
      if(!cause_)
        cause_ = exception(TROV_502, "Remote transcoder reply exceeds " +
                                       std::to_string(max_reply_size_) + " bytes on " +
                                       shown_url_);
      throw *cause_;
    }
    reply_.insert(reply_.end(), data, data + size);
    return size;
  }

  void on_done(optional<exception> error)
  {
    TROV_ASSERT(!done_);
    done_ = true;
    if(cause_)
      error_ = std::move(cause_);
    else if(error)
      error_ = exception(TROV_502, std::string("Remote transcoder failed: ") + error->what());
  }

  mp4_process_context_t& context_;
  buckets_reader_t body_;
  std::vector<uint8_t> reply_;
  std::size_t read_pos_;
  // Reply bytes taken so far, against the bound.
  uint64_t received_;
  uint64_t const max_reply_size_;
  std::string const url_;
  std::string const shown_url_;
  reply_failure_ptr const failure_;
  std::unique_ptr<curl_multi_engine_t> engine_;
  bool done_;
  optional<exception> error_;
  // Why a callback stopped the transfer, which the poster reports only as
  // a libcurl error.
  optional<exception> cause_;
  std::unique_ptr<streaming_poster_t> poster_;
};

// The output track, read from the reply. A failure of the reading that the
// reply reader did not throw itself means that the transcoder answered
// something else than fragmented MP4: the transcoder's failure as well.
class reply_source_t : public sample_source_t
{
public:
  reply_source_t(unique_sample_source_ptr reply, reply_failure_ptr failure,
                 std::string shown_url)
    : reply_(std::move(reply)), failure_(std::move(failure)),
      shown_url_(std::move(shown_url)), error_()
  {
  }

  trak_t const& trak() const override { return reply_->trak(); }

  uint64_t base_media_decode_time() const override
  {
    return reply_->base_media_decode_time();
  }

  optional_full_sample_t next_sample() override
  {
    if(error_)
      throw *error_;
    try
    {
      return reply_->next_sample();
    }
    catch(exception const& e)
    {
      error_ = transcoder_failure(e, *failure_, shown_url_);
      throw *error_;
    }
  }

  static exception transcoder_failure(exception const& e, reply_failure_t const& failure,
                                      std::string const& shown_url)
  {
    if(failure.thrown_)
      return *failure.thrown_;
    return exception(TROV_502, std::string("Remote transcoder reply is not fragmented MP4: ") +
                                 e.what() + " on " + shown_url);
  }

private:
  unique_sample_source_ptr reply_;
  reply_failure_ptr failure_;
  std::string shown_url_;
  optional<exception> error_;
};

std::unique_ptr<bucket_stream_reader_t>
make_reply_reader(mp4_process_context_t& context, url_t const& url, unique_sample_source_ptr input,
                  remote_transcoder_options_t const& options, reply_failure_ptr failure)
{
  return std::make_unique<reply_reader_t>(context, url, std::move(input), options,
                                          std::move(failure));
}

bool is_forwarded(std::string const& name)
{
  return name.size() >= forwarded_min_length &&
         name.compare(0, std::strlen(forwarded_prefix), forwarded_prefix) == 0;
}

} // namespace

url_t make_transcoder_url(mp4_process_context_t const& context,
                          pipeline_config_t const& pipeline_config)
{
  TROV_ASSERT(context.transcode_proxy_pass_ != nullptr);
  url_t url;
  try
  {
    url.parse(context.transcode_proxy_pass_);
  }
  catch(exception const& e)
  {
    // The operator's setting, not the client's request, is broken.
    throw exception(TROV_500, std::string("Invalid TranscodeProxyPass URL: ") + e.what());
  }
  if(url.path_.empty() || url.path_.back() != '/')
    url.path_ += '/';
  url.path_ += pipeline_text(pipeline_config);
  url.path_ += ".mp4";
  for(auto const& arg : get_request_option_pairs(context))
  {
    if(is_forwarded(arg.first))
      url.args_.push_back(arg);
  }
  return url;
}

std::unique_ptr<bucket_stream_reader_t>
create_transcoder_reply_reader(mp4_process_context_t& context, url_t const& url,
                               unique_sample_source_ptr input,
                               remote_transcoder_options_t const& options)
{
  return make_reply_reader(context, url, std::move(input), options, nullptr);
}

unique_sample_source_ptr transcode_remote(mp4_process_context_t& context,
                                          unique_sample_source_ptr input,
                                          pipeline_config_t const& pipeline_config,
                                          remote_transcoder_options_t const& options)
{
  unique_sample_source_ptr resolved = create_dref_resolver(std::move(input));
  url_t const url = make_transcoder_url(context, pipeline_config);
  std::string const shown = shown_url(url.to_string());
  auto failure = std::make_shared<reply_failure_t>();
  unique_buckets_ptr reply =
    buckets_stream_create(make_reply_reader(context, url, std::move(resolved), options, failure));
  // The reply's init segment is read here: the transfer starts now.
  unique_sample_source_ptr output;
  try
  {
    output = create_streaming_buckets_source(context, std::move(reply), 1);
  }
  catch(exception const& e)
  {
    throw reply_source_t::transcoder_failure(e, *failure, shown);
  }
  return std::make_unique<reply_source_t>(std::move(output), std::move(failure), shown);
}

unique_sample_source_ptr transcode_remote(mp4_process_context_t& context,
                                          unique_sample_source_ptr input,
                                          pipeline_config_t const& pipeline_config)
{
  return transcode_remote(context, std::move(input), pipeline_config,
                          remote_transcoder_options_t());
}

} // namespace trov
