// When records made of a document may serve a request without the
// document being read again: a local file while its identity stays, a
// remote answer while it is fresh or was read after the request began.

#include "input/kept_document_version.h"

#include "core/mp4_time.h"
#include "core/mp4_uri.h"
#include "support/context_holder.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(kept_document_version, a_local_file_is_current_while_its_identity_stays)
{
  trov_test::temp_dir_t dir("quillon-kept-document");
  std::string const path = dir.write_file("index.f4m", "<manifest/>");
  trov::url_t const url = trov::create_url_from_path(path);
  trov::document_version_t version;
  {
    trov_test::context_holder_t c;
    version = trov::read_document_version(c.context, url, true);
    EXPECT_FALSE(version.validator_.empty());
    EXPECT_FALSE(version.remote_);
  }
  {
    trov_test::context_holder_t c;
    EXPECT_TRUE(trov::is_document_current(c.context, url, version));
  }
  dir.write_file("index.f4m", "<manifest></manifest>");
  trov_test::context_holder_t c;
  EXPECT_FALSE(trov::is_document_current(c.context, url, version));
}

TEST(kept_document_version, a_remote_answer_is_current_while_fresh_or_read_since_the_request_began)
{
  trov_test::context_holder_t c;
  trov::url_t const url = trov::create_url_from_string("http://127.0.0.1:9/index.f4m");
  uint64_t const start = c.context.start_time_;
  ASSERT_NE(start, 0u);
  struct row_t { char const* what; std::string validator; uint64_t read_at, fresh_until; bool current; };
  uint64_t const far = trov::get_current_time_us() + uint64_t(3600) * 1000000;
  row_t const rows[] = {
    {"fresh", "etag \"a\"", start - 10, far, true},
    {"stale, read before the request", "etag \"a\"", start - 10, start - 5, false},
    {"stale, read since the request began", "etag \"a\"", start, start, true},
    {"no validator: never kept", "", start, far, false},
  };
  for(row_t const& row : rows)
  {
    trov::document_version_t version;
    version.validator_ = row.validator;
    version.remote_ = true;
    version.read_at_ = row.read_at;
    version.fresh_until_ = row.fresh_until;
    EXPECT_EQ(trov::is_document_current(c.context, url, version), row.current) << row.what;
  }
  // A context never started has no request to share a read with.
  mp4_process_context_t bare{};
  trov::document_version_t version;
  version.validator_ = "etag \"a\"";
  version.remote_ = true;
  version.read_at_ = 5;
  version.fresh_until_ = 6;
  EXPECT_FALSE(trov::is_document_current(bare, url, version));
}

} // namespace
