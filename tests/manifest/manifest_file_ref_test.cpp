// Option values that name a file may only name one in the manifest's own
// directory or below it. Every local file a manifest names stays in its
// tree once symbolic links are resolved, unless the operator allows more
// roots, and passes only the links the location allows: checked on a
// scratch tree of real files and links.
#include "manifest/manifest_file_ref.h"

#include "core/mp4_exception.h"
#include "core/path_scope.h"
#include "manifest/ism_add_input_media.h"
#include "support/test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing::HasSubstr;

TEST(manifest_file_ref, relative_paths_beside_the_manifest_resolve)
{
  struct
  {
    char const* manifest;
    char const* value;
    char const* expected;
  } const cases[] = {
    { "/var/media/vod/c.ism", "keys/cek.bin", "file:///var/media/vod/keys/cek.bin" },
    { "/var/media/vod/c.ism", "cek.bin", "file:///var/media/vod/cek.bin" },
    { "/var/media/vod/c.ism", "./a/./b.bin", "file:///var/media/vod/a/b.bin" },
    { "http://origin/vod/c.ism", "keys/k.bin", "http://origin/vod/keys/k.bin" },
    { "http://origin/vod/c.ism?t=1", "k.bin", "http://origin/vod/k.bin" },
    { "c.ism", "keys/k.bin", "keys/k.bin" },
  };
  for(auto const& c : cases)
  {
    trov::url_t const manifest = trov::create_url_from_string(c.manifest);
    EXPECT_EQ(trov::resolve_option_file_url(manifest, "content_key", c.value)
                .to_string(),
              c.expected)
      << c.manifest << " " << c.value;
  }
}

TEST(manifest_file_ref, anything_else_fails_with_400_naming_the_option)
{
  // A ".." step is refused wherever it stands, even where the path would end up inside:
  // "keys/../cek.bin" names a file beside the manifest and still fails. An absolute URL fails too,
  // whatever its host or scheme.
  char const* const values[] = {
    "../cek.bin",          "keys/../../cek.bin", "keys/../cek.bin",
    "..",                  "a/..",               "/etc/passwd",
    "file:///etc/passwd",  "http://evil/k.bin",  "https://origin/vod/k.bin",
    "//evil/k.bin",        "C:/keys/k.bin",      "data:,AAAA",
    "",                    "a\\..\\..\\k.bin",   "stdin:",
  };
  trov::url_t const file_manifest =
    trov::create_url_from_string("/var/media/vod/c.ism");
  trov::url_t const http_manifest("http://origin/vod/c.ism");
  for(char const* value : values)
  {
    // Both kinds of manifest must refuse the same values, so a file manifest gives no more freedom
    // than an HTTP one.
    for(trov::url_t const* manifest : { &file_manifest, &http_manifest })
    {
      try
      {
        trov::resolve_option_file_url(*manifest, "drm_specific_data", value);
        // Reached only when nothing was thrown. FAIL returns from the test, so the first value
        // that is accepted ends the run. An exception of another type passes the handler below and
        // is reported by the test framework.
        FAIL() << value << " was taken";
      }
      catch(trov::exception const& e)
      {
        EXPECT_EQ(e.get_result(), TROV_400) << value;
        EXPECT_THAT(e.what(), HasSubstr("drm_specific_data")) << value;
      }
    }
  }
}

TEST(manifest_file_ref, escaped_parent_step_is_refused_in_an_http_manifest)
{
  // An escaped ".." would be decoded by the server the file is read from.
  trov::url_t const manifest("http://origin/vod/c.ism");
  // This call must return a URL; an exception here would fail the test. The checks below then look
  // at where that URL points.
  trov::url_t const url =
    trov::resolve_option_file_url(manifest, "key_seed", "%2e%2e/k.bin");
  // rfind with position 0 can match only at the start, which makes this a prefix test on the path.
  EXPECT_EQ(url.path_.rfind("/vod/", 0), 0u) << url.to_string();
  EXPECT_EQ(url.to_string().find("/../"), std::string::npos);
}

// The tree:  outside/secret.mp4   extra/x.mp4   media/vodx/x.mp4
//            media/vod/  c.ism (the manifest), in.mp4, sub/in.mp4,
//                        link_in.mp4 -> sub/in.mp4, link_out.mp4 -> secret,
//                        dir_out -> outside/, link_extra.mp4 -> extra/x.mp4
class confined_references : public testing::Test
{
protected:
  // Runs before each test on a new fixture, so every test has its own tree. The files come first
  // because writing them creates media/vod, which must exist before links can be placed in it. The
  // relative target "sub/in.mp4" is looked up from the link's directory, not from the tree's root.
  void SetUp() override
  {
    for(char const* file : { "outside/secret.mp4", "extra/x.mp4", "media/vodx/x.mp4",
                             "media/vod/c.ism", "media/vod/in.mp4", "media/vod/sub/in.mp4" })
      write(file);
    link("sub/in.mp4", "media/vod/link_in.mp4");
    link(root("outside/secret.mp4"), "media/vod/link_out.mp4");
    link(root("outside"), "media/vod/dir_out");
    link(root("extra/x.mp4"), "media/vod/link_extra.mp4");
  }

  std::string root(std::string const& relative) const { return dir_.path() + "/" + relative; }

  void write(std::string const& relative)
  {
    std::string const path = root(relative);
    // Creates the parents from the top down, starting after the scratch directory's own path:
    // "media/vod/c.ism" makes media, then media/vod. The result of mkdir is ignored because
    // several files share parents that already exist.
    for(std::size_t slash = path.find('/', dir_.path().size() + 1);
        slash != std::string::npos; slash = path.find('/', slash + 1))
      ::mkdir(path.substr(0, slash).c_str(), 0755);
    std::ofstream(path) << "x";
  }

  void link(std::string const& target, std::string const& relative)
  {
    ASSERT_EQ(::symlink(target.c_str(), root(relative).c_str()), 0) << relative;
  }

  // Checks `src` as the manifest's reader resolves it.
  void confine(std::string const& src)
  {
    trov::url_t const manifest = trov::create_url_from_path(root("media/vod/c.ism"));
    trov::url_t reference(src);
    // The reference has to be absolute before it is confined, since a relative src has no place on
    // disk until it is joined to the manifest's directory.
    reference.resolve(manifest);
    trov::confine_manifest_reference(t_.context, manifest, reference);
  }

  trov_test::temp_dir_t dir_;
  // Holds the link rule and the extra roots that confine reads. Values set here stay for later
  // calls in the same test.
  trov_test::test_context_t t_;
};

TEST_F(confined_references, local_references_stay_in_the_tree_by_the_location_rules)
{
  // Both refusals carry TROV_403, so only the message tells them apart.
  enum verdict_t { ok, outside, refused_link };
  struct rule_t
  {
    char const* name;
    int32_t symlinks;
    bool extra_root;
  };
  rule_t const rules[] = {
    { "FollowSymLinks", trov::symlinks_follow, false },
    { "FollowSymLinks, extra root", trov::symlinks_follow, true },
    { "no symlinks", trov::symlinks_refused, false },
    { "SymLinksIfOwnerMatch", trov::symlinks_if_owner_match, false },
  };
  struct row_t
  {
    std::string src;
    // One verdict for each entry of rules, in the same order; a rule added there needs a column
    // here.
    verdict_t verdicts[4];
  };
  std::string const outside_file = root("outside/secret.mp4");
  // Where links are refused, a link that leads outside is reported as a link, not as outside. The
  // link verdict also holds for a missing file behind dir_out.
  std::vector<row_t> rows = {
    { "in.mp4", { ok, ok, ok, ok } },
    { "sub/in.mp4", { ok, ok, ok, ok } },
    { "mp4/../in.mp4", { ok, ok, ok, ok } },
    // Missing but inside: opening it answers for it.
    { "missing.mp4", { ok, ok, ok, ok } },
    { "../../outside/secret.mp4", { outside, outside, outside, outside } },
    { "../../outside/missing.mp4", { outside, outside, outside, outside } },
    { "%2e%2e/%2e%2e/outside/secret.mp4", { outside, outside, outside, outside } },
    { outside_file, { outside, outside, outside, outside } },
    { "file://" + outside_file, { outside, outside, outside, outside } },
    // A sibling whose name starts with the tree's name.
    { "../vodx/x.mp4", { outside, outside, outside, outside } },
    { "link_out.mp4", { outside, outside, refused_link, outside } },
    { "dir_out/secret.mp4", { outside, outside, refused_link, outside } },
    { "dir_out/missing.mp4", { outside, outside, refused_link, outside } },
    // Links of this test's own user: the owner matches.
    { "link_in.mp4", { ok, ok, refused_link, ok } },
    { root("extra/x.mp4"), { outside, ok, outside, outside } },
    { "file://" + root("extra/x.mp4"), { outside, ok, outside, outside } },
    { "link_extra.mp4", { outside, ok, refused_link, outside } },
    // Remote and inline sources are not files of this machine.
    { "http://origin/vod/../../etc/passwd", { ok, ok, ok, ok } },
    { "https://origin/x.mp4", { ok, ok, ok, ok } },
    { "data:,AAAA", { ok, ok, ok, ok } },
  };
  // Giving a link to another user needs root's rights, so this row is added only then.
  if(::geteuid() == 0)
  {
    // A link that another user owns.
    link("in.mp4", "media/vod/foreign.mp4");
    // lchown changes the link itself and leaves in.mp4 with its owner. The two owners now differ,
    // which is what the owner-match rule refuses.
    ASSERT_EQ(::lchown(root("media/vod/foreign.mp4").c_str(), 65534, 65534), 0);
    rows.push_back({ "foreign.mp4", { ok, ok, refused_link, refused_link } });
  }

  // The array below keeps a pointer into this string, so the string must live as long as the
  // context uses the roots.
  std::string const extra = root("extra");
  char const* const roots[] = { extra.c_str() };
  for(std::size_t r = 0; r != std::size(rules); ++r)
  {
    // All three fields are set on every round because the context is shared; otherwise the extra
    // root of the second rule would still apply to the third.
    t_.context.symlinks_ = rules[r].symlinks;
    t_.context.allowed_roots_ = rules[r].extra_root ? roots : nullptr;
    t_.context.allowed_root_count_ = rules[r].extra_root ? 1 : 0;
    for(row_t const& row : rows)
    {
      SCOPED_TRACE(row.src + " with " + rules[r].name);
      switch(row.verdicts[r])
      {
      case ok:
        EXPECT_NO_THROW(confine(row.src));
        break;
      case outside:
        trov_test::expect_failure_containing([&] { confine(row.src); }, TROV_403,
                                              "Reference outside the manifest's directory: ");
        break;
      case refused_link:
        trov_test::expect_failure_containing(
          [&] { confine(row.src); }, TROV_403,
          "Reference through a symbolic link the server does not follow: ");
        break;
      }
    }
  }
}

TEST_F(confined_references, refusals_name_the_reference_not_where_a_link_leads)
{
  std::string const text = trov_test::failure_text([&] { confine("link_out.mp4"); }, TROV_403);
  // The whole message is compared, so it must show the link's own path. The message already
  // contains "outside", hence the search below for "secret", a part of the target's name.
  EXPECT_EQ(text, "Reference outside the manifest's directory: " +
                    trov::create_url_from_path(root("media/vod/link_out.mp4")).to_string());
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

// An HTTP manifest offers no local tree, so a local file is refused until a root covers it. The
// same reference is tried before and after the root is set.
TEST_F(confined_references, manifest_without_local_directory_allows_only_the_extra_roots)
{
  trov::url_t const manifest("http://origin/vod/c.ism");
  trov::url_t const inside = trov::create_url_from_path(root("extra/x.mp4"));
  trov_test::expect_failure_containing(
    [&] { trov::confine_manifest_reference(t_.context, manifest, inside); }, TROV_403,
    "outside the manifest's directory");
  // This root ends in a slash, unlike the one in the table test, so both spellings have to work.
  std::string const extra = root("extra/");
  char const* const roots[] = { extra.c_str() };
  t_.context.allowed_roots_ = roots;
  t_.context.allowed_root_count_ = 1;
  EXPECT_NO_THROW(trov::confine_manifest_reference(t_.context, manifest, inside));
}

} // namespace
