#include "io/mp4_handler_io_subreq.h"

#include "core/mp4_exception.h"
#include "core/mp4_time.h"
#include "core/mp4_uri.h"
#include "io/bucket_writer.h"
#include "io/mp4_handler_io.h"
#include "io/output_buckets.h"
#include "io/subreq_answer.h"
#include "support/context_holder.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t unknown = trov_handler_io_t::SIZE_UNKNOWN;
constexpr uint64_t offset_end = trov_handler_io_t::OFFSET_END;
char const* const resource_url = "http://origin.test/media/a.mp4?x=1";

std::string pattern(std::size_t size)
{
  std::string bytes(size, '\0');
  for(std::size_t i = 0; i != size; ++i)
    bytes[i] = static_cast<char>((i * 13 + i / 241) & 0xFF);
  return bytes;
}

std::string bytes_of(trov::io_cached_range& range)
{
  return std::string(reinterpret_cast<char const*>(range.data()), range.size_);
}

// What the proxy answers to one sub-request.
struct proxy_reply
{
  int32_t status;
  std::string content_range; // value of the Content-Range header; "" none
  std::string body;
  std::string last_modified; // value of the Last-Modified header; "" none
  std::string note;          // the proxy's note on a failed reply
};

// A stand-in for the web-server glue's download callback: it turns the
// proxy's replies into the callback's results as the glue does (through
// the glue's own reading of the Content-Range, Last-Modified, three
// attempts on a broken connection to the origin).
struct web_server_t
{
  // Serves real ranges of this resource when `script` is empty.
  std::string resource;
  std::deque<proxy_reply> script;

  struct call
  {
    std::string url;
    uint64_t offset;
    uint32_t size;
  };
  std::vector<call> calls;
  int sub_requests = 0;

  proxy_reply serve(uint64_t offset, uint32_t size) const
  {
    uint64_t const total = resource.size();
    if(offset == 0 && size == 0)
      return { 200, "", resource, "", "" };
    uint64_t first = offset;
    uint64_t last = size == 0 ? total - 1 : offset + size - 1;
    if(offset == offset_end)
    {
      first = size > total ? 0 : total - size;
      last = total - 1;
    }
    if(first >= total)
      return { 416, "", "", "", "" };
    if(last >= total)
      last = total - 1;
    return { 206,
             "bytes " + std::to_string(first) + "-" + std::to_string(last) +
               "/" + std::to_string(total),
             resource.substr(first, last - first + 1), "", "" };
  }

  static int32_t download(void* data, char const* url, uint64_t* offset,
                          uint32_t* size, uint64_t* total, buckets_t* buckets)
  {
    auto& self = *static_cast<web_server_t*>(data);
    self.calls.push_back({ url, *offset, *size });

    proxy_reply reply;
    for(int attempt = 1;; ++attempt)
    {
      ++self.sub_requests;
      if(self.script.empty())
        reply = self.serve(*offset, *size);
      else
      {
        reply = self.script.front();
        self.script.pop_front();
      }
      if(!(reply.status == 502 && reply.note == "Error reading from remote server" &&
           attempt < 3))
        break;
    }
    if(reply.status < 200 || reply.status > 299)
      return reply.status;

    trov::bucket_writer writer(buckets, 0);
    writer.write_string(reply.body);
    trov::subreq_answer_range_t const range = trov::subreq_answer_range(
      reply.content_range.empty() ? nullptr : reply.content_range.c_str(),
      reply.body.size());
    *offset = range.offset_;
    *size = range.size_;
    *total = range.total_;
    if(!reply.last_modified.empty())
      buckets->last_modified_ =
        trov::from_rfc1123(reply.last_modified.data(),
                           reply.last_modified.data() + reply.last_modified.size());
    return reply.status;
  }
};

class subreq_test : public ::testing::Test
{
protected:
  subreq_test()
  {
    context_.download_callback_ = &web_server_t::download;
    context_.callback_data_ = &server_;
    server_.resource = pattern(10000);
  }

  std::unique_ptr<trov_handler_io_t> open()
  {
    return create_handler_io_subreq(&context_, trov::url_t(resource_url), {},
                                    trov::io_mode_read);
  }

  web_server_t server_;
  // Last, so the context is released before the members it may reach.
  trov_test::context_holder_t holder_;
  mp4_process_context_t& context_ = holder_.context;
};

TEST_F(subreq_test, whole_resource_asks_for_size_zero)
{
  auto handler = open();
  trov::io_buf_ptr buf = handler->get_io_buf(0, UINT64_MAX);
  ASSERT_EQ(server_.calls.size(), 1u);
  EXPECT_EQ(server_.calls[0].url, resource_url);
  EXPECT_EQ(server_.calls[0].offset, 0u);
  EXPECT_EQ(server_.calls[0].size, 0u);
  EXPECT_EQ(buf->size(), 10000u);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(buf->data()), buf->size()),
            server_.resource);
  EXPECT_EQ(handler->size(), 10000u);
}

TEST_F(subreq_test, the_range_received_counts_not_the_range_asked)
{
  server_.script = { { 206, "bytes 100-149/1000", pattern(50), "", "" } };
  auto handler = open();
  auto made = handler->create_io_cached_ranges({ { 0, 10 } });
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->offset_, 100u);
  EXPECT_EQ(made[0]->size_, 50u);
  EXPECT_EQ(bytes_of(*made[0]), pattern(50));
  EXPECT_EQ(handler->size(), 1000u);
  EXPECT_EQ(server_.calls.at(0).size, 10u);
}

TEST_F(subreq_test, ranges_one_download_each_in_order)
{
  auto handler = open();
  auto made = handler->create_io_cached_ranges(
    { { 5000, 100 }, { 10, 20 }, { 9990, UINT32_MAX } });
  ASSERT_EQ(server_.calls.size(), 3u);
  EXPECT_EQ(server_.calls[0].offset, 5000u);
  EXPECT_EQ(server_.calls[1].offset, 10u);
  EXPECT_EQ(server_.calls[2].offset, 9990u);
  EXPECT_EQ(server_.calls[2].size, 0u); // to the end
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(bytes_of(*made[0]), server_.resource.substr(5000, 100));
  EXPECT_EQ(bytes_of(*made[1]), server_.resource.substr(10, 20));
  EXPECT_EQ(bytes_of(*made[2]), server_.resource.substr(9990));
}

TEST_F(subreq_test, range_from_the_end)
{
  auto handler = open();
  // Unknown size: the callback gets the range unresolved and says what it
  // fetched.
  trov::io_buf_ptr buf = handler->get_io_buf(offset_end, 300);
  EXPECT_EQ(server_.calls.at(0).offset, offset_end);
  EXPECT_EQ(server_.calls.at(0).size, 300u);
  EXPECT_EQ(buf->offset_, 9700u);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(buf->data()), buf->size()),
            server_.resource.substr(9700));
  // Once the size is known, such a range is resolved first.
  handler->get_io_buf(offset_end, 5000);
  EXPECT_EQ(server_.calls.at(1).offset, 5000u);
}

TEST_F(subreq_test, failed_downloads)
{
  struct row
  {
    int32_t status;
    trov_result code;
  };
  row const rows[] = { { 400, TROV_400 }, { 403, TROV_403 },
                       { 404, TROV_404 }, { 409, TROV_409 },
                       { 410, TROV_410 }, { 412, TROV_412 },
                       { 415, TROV_415 }, { 416, TROV_416 },
                       { 500, TROV_IO_HTTP_ERROR }, { 502, TROV_502 },
                       { 503, TROV_503 }, { 302, TROV_IO_HTTP_ERROR },
                       { 0, TROV_IO_HTTP_ERROR }, { -102, TROV_IO_HTTP_ERROR } };
  for(row const& r : rows)
  {
    server_.script = { { r.status, "", "error page", "", "" } };
    auto handler = open();
    trov_test::expect_failure(
      [&] { handler->get_io_buf(0, 10); }, r.code,
      std::string("HTTP GET ") + resource_url +
        " failed, status=" + std::to_string(r.status));
    EXPECT_TRUE(handler->cached_ranges_.empty());
    EXPECT_EQ(trov::subreq_status_to_result(r.status), r.code);
  }
}

TEST_F(subreq_test, broken_proxy_connections_are_retried_by_the_callback)
{
  proxy_reply const broken{ 502, "", "", "", "Error reading from remote server" };
  server_.script = { broken, broken, { 206, "bytes 0-9/10000", pattern(10), "", "" } };
  auto handler = open();
  auto made = handler->create_io_cached_ranges({ { 0, 10 } });
  EXPECT_EQ(bytes_of(*made.at(0)), pattern(10));
  EXPECT_EQ(server_.calls.size(), 1u); // the handler asked once
  EXPECT_EQ(server_.sub_requests, 3);

  server_.script = { broken, broken, broken, broken };
  server_.sub_requests = 0;
  trov_test::expect_failure(
    [&] { handler->create_io_cached_ranges({ { 0, 10 } }); }, TROV_502,
    std::string("HTTP GET ") + resource_url + " failed, status=502");
  EXPECT_EQ(server_.sub_requests, 3);
  EXPECT_EQ(server_.calls.size(), 2u);
}

TEST_F(subreq_test, last_modified)
{
  auto handler = open();
  std::string value;
  EXPECT_EQ(handler->stat("last_modified", value), TROV_OK);
  EXPECT_EQ(value, "0");

  server_.script = { { 206, "bytes 0-9/10000", pattern(10),
                       "Sun, 06 Nov 1994 08:49:37 GMT", "" },
                     { 206, "bytes 20-29/10000", pattern(10), "", "" } };
  handler->create_io_cached_ranges({ { 0, 10 } });
  handler->stat("last_modified", value);
  EXPECT_EQ(value, "784111777000000");
  // Each download sets it: a reply without the header leaves 0.
  handler->create_io_cached_ranges({ { 20, 10 } });
  handler->stat("last_modified", value);
  EXPECT_EQ(value, "0");

  EXPECT_EQ(handler->stat("total_reads", value), TROV_OK);
  value = "kept";
  EXPECT_EQ(handler->stat("cookielist", value), TROV_NOP);
  EXPECT_EQ(value, "kept");
}

TEST_F(subreq_test, flush_is_not_implemented)
{
  auto handler = open();
  trov::io_buf_ptr buf;
  trov_test::expect_failure([&] { handler->flush(buf); }, TROV_500,
                             "flush: not implemented for subreq");
  EXPECT_EQ(handler->set_option("max_ranges", "2"), TROV_OK);
}

TEST_F(subreq_test, unknown_total_leaves_the_size_open)
{
  server_.script = { { 206, "bytes 100-199/*", pattern(100), "", "" } };
  auto handler = open();
  trov::io_buf_ptr buf = handler->get_io_buf(100, 100);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(buf->data()), buf->size()),
            pattern(100));
  // A total of 0 from the callback means "not given", not an empty resource.
  EXPECT_EQ(handler->size_, unknown);
}

TEST_F(subreq_test, empty_resource)
{
  server_.script = { { 200, "", "", "", "" } };
  auto handler = open();
  auto made = handler->create_io_cached_ranges({ { 0, UINT32_MAX } });
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->size_, 0u);
  EXPECT_EQ(handler->size(), 0u);
}

TEST_F(subreq_test, replies_that_cannot_be_used)
{
  struct row
  {
    char const* name;
    proxy_reply reply;
    std::string text;
  };
  row const rows[] = {
    { "body shorter than its range", { 206, "bytes 0-99/1000", pattern(60), "", "" },
      " failed, received 60 of 100 bytes" },
    { "Content-Range that does not parse", { 206, "bytes 0-99", pattern(100), "", "" },
      " failed, the reply names no usable range" },
  };
  for(row const& r : rows)
  {
    server_.script = { r.reply };
    auto handler = open();
    trov_test::expect_failure(
      [&] { handler->create_io_cached_ranges({ { 0, 100 } }); },
      TROV_IO_HTTP_ERROR, std::string("HTTP GET ") + resource_url + r.text);
  }
}

TEST_F(subreq_test, chain_is_flattened_once)
{
  auto handler = open();
  auto made = handler->create_io_cached_ranges({ { 0, 100 } });
  uint8_t* const first = made.at(0)->data();
  EXPECT_EQ(made[0]->data(), first);
  EXPECT_EQ(bytes_of(*made[0]), server_.resource.substr(0, 100));
}

TEST_F(subreq_test, needs_a_download_callback)
{
  context_.download_callback_ = nullptr;
  trov_test::expect_check([&] { open(); }, TROV_500,
                           "context != nullptr && context->download_callback_ != nullptr",
                           "{anonymous}::subreq_handler_t::subreq_handler_t");
}

} // namespace
