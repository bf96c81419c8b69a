#include "io/source_identity.h"

#include "core/mp4_uri.h"
#include "io/mp4_handler_io_file.h"
#include "memory_handler_io.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <sys/time.h>

namespace {

// A resource whose version the test sets, as a file or a remote answer
// with Last-Modified reports it.
class versioned_handler_t : public trov_test::io::memory_handler_t
{
public:
  versioned_handler_t(std::string const& url, std::size_t size, std::string modified)
    : memory_handler_t(nullptr, url, std::vector<uint8_t>(size)), modified_(std::move(modified))
  {
  }

  trov_result stat(char const* name, std::string& value) override
  {
    if(std::string(name) != "last_modified")
      return memory_handler_t::stat(name, value);
    value = modified_;
    return TROV_OK;
  }

private:
  std::string modified_;
};

std::string identity_of(std::string const& url, std::size_t size = 100,
                        std::string const& modified = "1700000000")
{
  versioned_handler_t handler(url, size, modified);
  return trov::get_handler_identity(handler);
}

// A query a client adds to a local file's URL names the same bytes; a
// remote resource's query may select another answer of its server.
TEST(source_identity, a_query_names_other_bytes_only_of_a_remote_resource)
{
  struct row_t
  {
    char const* first;
    char const* second;
    bool same;
  };
  row_t const rows[] = {
    {"file:///media/a.mp4?token=abc", "file:///media/a.mp4", true},
    {"file:///media/a.mp4?x=1&y=2", "file:///media/a.mp4?x=3", true},
    {"/media/a.mp4?x=1", "/media/a.mp4", true},
    {"file:///media/a.mp4?x=1", "file:///media/b.mp4?x=1", false},
    {"http://origin/a.mp4?x=1", "http://origin/a.mp4", false},
    {"https://bucket/a.mp4?versionId=2", "https://bucket/a.mp4?versionId=3", false},
  };
  for(row_t const& row : rows)
  {
    std::string const first = identity_of(row.first);
    ASSERT_FALSE(first.empty()) << row.first;
    EXPECT_EQ(first == identity_of(row.second), row.same) << row.first << " / " << row.second;
  }
}

TEST(source_identity, another_version_is_another_identity)
{
  std::string const url = "file:///media/a.mp4?x=1";
  EXPECT_NE(identity_of(url, 100), identity_of(url, 101));
  EXPECT_NE(identity_of(url, 100, "1700000000"), identity_of(url, 100, "1700000001"));
  // Versions that cannot be told apart get no identity, query or not.
  EXPECT_EQ(identity_of(url, 100, "0"), "");
  EXPECT_EQ(identity_of("/media/a.mp4", 100, ""), "");
}

} // namespace

// A file handler keeps its identity once found (what it opened does not
// change while it is open), so the identity must still follow the file: a
// handler opened after the file was replaced, or after its times moved,
// answers another one, while the handler still open answers the version
// it reads.
TEST(source_identity, a_file_handler_keeps_the_identity_of_the_version_it_opened)
{
  using create_fn = std::unique_ptr<trov_handler_io_t> (*)(mp4_process_context_t*,
                                                           trov::url_t const&, uint32_t);
  create_fn const kinds[] = { &create_handler_io_file, &create_handler_io_file_posix };
  for(create_fn const create : kinds)
  {
    trov_test::temp_dir_t dir;
    std::string const path = dir.write_file("a.mp4", std::string(100, 'a'));
    trov::url_t const url = trov::create_url_from_path(path);
    std::unique_ptr<trov_handler_io_t> const first = create(nullptr, url, 0);
    std::string const identity = trov::get_handler_identity(*first);
    ASSERT_FALSE(identity.empty());
    EXPECT_EQ(trov::get_handler_identity(*first), identity);
    EXPECT_EQ(trov::get_handler_identity(*create(nullptr, url, 0)), identity);

    dir.rename_over("a.mp4", std::string(100, 'b'));
    std::string const replaced = trov::get_handler_identity(*create(nullptr, url, 0));
    EXPECT_NE(replaced, identity);
    EXPECT_EQ(trov::get_handler_identity(*first), identity);

    struct timeval const times[2] = { { 1600000000, 0 }, { 1700000000, 0 } };
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
    std::string const touched = trov::get_handler_identity(*create(nullptr, url, 0));
    EXPECT_NE(touched, replaced);
    EXPECT_NE(touched, identity);
  }
}
