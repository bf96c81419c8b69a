// The module's directives as httpd reads them: a configuration using every
// directive passes httpd's check, bad values are refused with their
// messages, and the installed files work on a stock Debian layout.

#include "module_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using trov_test::httpd_fixture_t;

char const every_directive[] =
  "<Location \"/vod\">\n"
  "  KvxHandleIsm On\n"
  "  KvxHandleF4f On\n"
  "  KvxHandleApi Off\n"
  "  KvxAllowWrites Off\n"
  "  KvxEnableMMAP Off\n"
  "  KvxEnableSubreq On\n"
  "  KvxPreferStatic On\n"
  "  KvxIssPassThrough Off\n"
  "  KvxDynamicTimeShiftBufferDepth On\n"
  "  KvxSkipRewrite Off\n"
  "  S3SecretKey secret\n"
  "  S3AccessKey access\n"
  "  S3Region eu-west-1\n"
  "  S3UseHeaders On\n"
  "  TranscodeProxyPass http://127.0.0.1:9/\n"
  "  TrovIssFragmentNotFound 404\n"
  "  TrovIssFragmentMissing 412\n"
  "  TrovIssFragmentNotAvailable 412\n"
  "  TrovHdsFragmentNotFound 404\n"
  "  TrovHdsFragmentMissing 503\n"
  "  TrovHdsFragmentNotAvailable 503\n"
  "  TrovHlsFragmentNotFound 404\n"
  "  TrovHlsFragmentMissing 503\n"
  "  TrovHlsFragmentNotAvailable 503\n"
  "  TrovMpdFragmentNotFound 404\n"
  "  TrovMpdFragmentMissing -1\n"
  "  TrovMpdFragmentNotAvailable 503\n"
  "  IsmProxyPass http://127.0.0.1:9/media/\n"
  "  KvxAllowedRoot /srv/media \"/srv/shared media\"\n"
  "  KvxRemoteTimeout 30\n"
  "  KvxRemoteLowSpeed 500 20\n"
  "</Location>\n"
  "IsmProxyPass /srv/remote http://127.0.0.1:9/other/\n"
  "KvxAllowedRoot /srv/everywhere\n"
  "KvxRemoteTimeout 90\n"
  "KvxRemoteLowSpeed 1000 10\n"
  "<VirtualHost 127.0.0.1:9>\n"
  "  IsmProxyPass /vod http://127.0.0.1:9/vhost/\n"
  "</VirtualHost>\n";

TEST(mod_quillon_config, every_directive_passes_the_check)
{
  QUILLON_REQUIRE_HTTPD();
  httpd_fixture_t httpd;
  httpd.load_module_file("quillon_module", QUILLON_MODULE_FILE);
  httpd.add_config(every_directive);
  std::string output;
  EXPECT_TRUE(httpd.check_config(output)) << output;
  EXPECT_NE(output.find("Syntax OK"), std::string::npos) << output;
}

TEST(mod_quillon_config, bad_values_are_refused_with_their_message)
{
  QUILLON_REQUIRE_HTTPD();
  struct row_t
  {
    char const* config;
    char const* message;
  };
  std::vector<row_t> const rows = {
    { "IsmProxyPass /vod", "IsmProxyPass needs a path when not defined in a location" },
    { "IsmProxyPass", "IsmProxyPass needs a path when not defined in a location" },
    { "<Location /vod>\n  KvxHandleIsm Maybe\n</Location>", "must be On or Off" },
    { "<Location /vod>\n  TrovHlsFragmentMissing abc\n</Location>", "expected integer" },
    { "<Location /vod>\n  S3Region\n</Location>", "S3Region takes one argument" },
    { "KvxHandleIsm On", "not allowed here" },
    { "KvxAllowWrites On", "not allowed here" },
    { "<Location /live>\n  KvxAllowWrites Always\n</Location>", "must be On or Off" },
    { "<Location /vod>\n  KvxAllowedRoot /srv/media media\n</Location>",
      "KvxAllowedRoot takes absolute paths" },
    { "KvxRemoteTimeout 0", "KvxRemoteTimeout takes a positive number of seconds" },
    { "<Location /vod>\n  KvxRemoteTimeout 60s\n</Location>",
      "KvxRemoteTimeout takes a positive number of seconds" },
    { "<Location /vod>\n  KvxRemoteLowSpeed 1000\n</Location>",
      "KvxRemoteLowSpeed takes two arguments" },
    { "KvxRemoteLowSpeed 1000 ten",
      "KvxRemoteLowSpeed takes a positive number of bytes per second and a positive number of "
      "seconds" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.config);
    httpd_fixture_t httpd;
    httpd.load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd.add_config(row.config);
    std::string output;
    EXPECT_FALSE(httpd.check_config(output)) << output;
    EXPECT_NE(output.find(row.message), std::string::npos) << output;
  }
}

// The examples the packaged configuration offers commented, all enabled at
// once as an operator enables them (comment marks removed), pass httpd's
// check: none uses a directive where httpd refuses it or ignores it.
TEST(mod_quillon_config, the_packaged_examples_pass_the_check)
{
  QUILLON_REQUIRE_HTTPD();
  std::string examples;
  for(std::string const& line :
      trov_test::lines_of(trov_test::read_text_file(trov_test::packaged_config_file())))
  {
    // An example line is "# <Section>" or "#   Directive"; prose follows
    // "# " with a word.
    std::size_t const mark = line.find_first_not_of(" \t");
    bool const example = mark != std::string::npos &&
                         (line.compare(mark, 3, "# <") == 0 || line.compare(mark, 4, "#   ") == 0);
    examples += (example ? line.substr(mark + 2) : line) + "\n";
  }
  ASSERT_NE(examples.find("\n<Directory"), std::string::npos) << examples;
  httpd_fixture_t httpd;
  httpd.load_module_file("quillon_module", QUILLON_MODULE_FILE);
  httpd.add_module("headers_module", "mod_headers.so");
  httpd.add_module("authz_host_module", "mod_authz_host.so");
  httpd.add_config(examples);
  std::string output;
  EXPECT_TRUE(httpd.check_config(output)) << output << "\n" << examples;
  // A directive where it does nothing (AllowOverride in a <Location>) is
  // only warned about.
  EXPECT_EQ(output.find(":warn]"), std::string::npos) << output;
}

// `cmake --install` into a staging folder puts the module and its two
// configuration files where Debian's a2enmod expects them, and a server
// configured the way a2enmod enables it (mods-enabled/quillon.load and
// quillon.conf included) passes httpd's check.
TEST(mod_quillon_config, install_follows_the_debian_layout)
{
  QUILLON_REQUIRE_HTTPD();
  trov_test::temp_folder_t stage("quillon-install");
  std::string output;
  ASSERT_TRUE(trov_test::run_capturing(
    "DESTDIR=" + stage.path() + " cmake --install " QUILLON_BUILD_DIR, output))
    << output;
  std::string const module = stage.path() + "/usr/lib/apache2/modules/mod_quillon.so";
  std::string const load = stage.path() + "/etc/apache2/mods-available/quillon.load";
  std::string const conf = stage.path() + "/etc/apache2/mods-available/quillon.conf";
  for(std::string const& file : { module, load, conf })
    EXPECT_TRUE(std::filesystem::exists(file)) << file;

  std::string const load_text = trov_test::read_text_file(load);
  EXPECT_NE(load_text.find("LoadModule quillon_module /usr/lib/apache2/modules/mod_quillon.so"),
            std::string::npos)
    << load_text;

  // The staged copy stands in for the installed path.
  std::string staged_load = load_text;
  staged_load.replace(staged_load.find("/usr/lib"), std::string("/usr/lib").size(),
                      stage.path() + "/usr/lib");
  httpd_fixture_t httpd;
  httpd.add_config(staged_load);
  httpd.add_config("Include \"" + conf + "\"");
  httpd.add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
  EXPECT_TRUE(httpd.check_config(output)) << output;
}

} // namespace
