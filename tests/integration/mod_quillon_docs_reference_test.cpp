// The user reference names what the module takes, all of it and nothing
// else: every directive httpd finds in the module's command table (read
// back through httpd's own mod_info) has its entry in
// docs/configuration.md, every option of the server manifest's option table
// has its row in docs/server-manifest.md, and no page names a directive or
// sets an option that the module does not accept.

#include "docs_pages.h"
#include "module_test_util.h"

#include "core/mp4_exception.h"
#include "manifest/ism_option_keys.h"
#include "manifest/ism_options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using trov_test::doc_block_t;
using trov_test::doc_page_t;
using trov_test::httpd_fixture_t;

// What looks like one of the module's directive names wherever a page
// writes it, in code or prose: Kvx..., Trov... (not the TROV_... result
// codes), IsmProxyPass, S3..., TranscodeProxyPass.
std::regex const directive_word(
  "\\b((?:Kvx|Trov)[A-Z][a-z][A-Za-z0-9]*|IsmProxyPass|S3[A-Z][a-z][A-Za-z]+|TranscodeProxyPass)\\b");

// The directives of the loaded module, as httpd's mod_info lists them.
std::set<std::string> registered_directives(std::string& error)
{
  httpd_fixture_t httpd;
  httpd.load_module_file("quillon_module", QUILLON_MODULE_FILE);
  httpd.add_module("info_module", "mod_info.so");
  httpd.add_config("<Location \"/server-info\">\n  SetHandler server-info\n</Location>");
  if(!httpd.start())
  {
    error = httpd.last_error();
    return {};
  }
  trov_test::http_answer_t const list = trov_test::http_request(httpd.url("/server-info?list"));
  std::smatch found;
  if(!std::regex_search(list.body, found, std::regex("<dd>([^<]*quillon_hooks[^<]*)</dd>")))
  {
    error = "mod_info does not list the module: " + list.body;
    return {};
  }
  trov_test::http_answer_t const page =
    trov_test::http_request(httpd.url("/server-info?" + found[1].str()));
  std::size_t const first = page.body.find("Module Directives:");
  std::size_t const last = page.body.find("Current Configuration:");
  std::string const part = page.body.substr(first == std::string::npos ? 0 : first,
                                            last == std::string::npos ? std::string::npos
                                                                      : last - first);
  std::set<std::string> names;
  std::regex const tt("<tt>([A-Za-z0-9]+)");
  for(auto it = std::sregex_iterator(part.begin(), part.end(), tt); it != std::sregex_iterator();
      ++it)
    names.insert((*it)[1].str());
  if(names.empty())
    error = "no directives on mod_info's page: " + page.body;
  return names;
}

std::string page_text(std::string const& name)
{
  for(doc_page_t const& page : trov_test::doc_pages())
  {
    if(page.name == name)
      return page.text;
  }
  return "";
}

// The directives with an entry of their own: "### Name" headings.
std::set<std::string> documented_directives()
{
  std::set<std::string> names;
  std::regex const heading("^### ([A-Za-z0-9]+)$");
  for(std::string const& line : trov_test::lines_of(page_text("docs/configuration.md")))
  {
    std::smatch found;
    if(std::regex_match(line, found, heading))
      names.insert(found[1].str());
  }
  return names;
}

std::set<std::string> option_keys()
{
  std::set<std::string> keys;
  for(char const* key : trov::get_option_keys())
    keys.insert(key);
  return keys;
}

TEST(mod_quillon_docs_reference, every_directive_has_an_entry_and_every_entry_is_a_directive)
{
  QUILLON_REQUIRE_HTTPD();
  std::string error;
  std::set<std::string> const registered = registered_directives(error);
  ASSERT_FALSE(registered.empty()) << error;
  // A directive the module is known to register: the list is read, not
  // empty or cut short.
  ASSERT_EQ(registered.count("KvxHandleIsm"), 1u);
  ASSERT_EQ(registered.count("TrovMpdFragmentNotAvailable"), 1u);

  std::set<std::string> const documented = documented_directives();
  for(std::string const& name : registered)
    EXPECT_EQ(documented.count(name), 1u)
      << name << " is registered but has no \"### " << name << "\" entry in docs/configuration.md";
  for(std::string const& name : documented)
  {
    if(std::regex_match(name, directive_word))
    {
      EXPECT_EQ(registered.count(name), 1u)
        << "docs/configuration.md has an entry for " << name << ", which httpd does not know";
    }
  }

  // Wherever a page writes a directive's name, the module takes it.
  for(doc_page_t const& page : trov_test::doc_pages())
  {
    for(auto it = std::sregex_iterator(page.text.begin(), page.text.end(), directive_word);
        it != std::sregex_iterator(); ++it)
      EXPECT_EQ(registered.count((*it)[1].str()), 1u)
        << page.name << " names " << (*it)[1].str() << ", which httpd does not know";
  }
}

// The Context row of each entry ("server config, virtual host, directory"),
// by directive; headings in a row share the table that follows them.
std::map<std::string, std::string> documented_contexts()
{
  std::map<std::string, std::string> contexts;
  std::vector<std::string> pending;
  std::regex const heading("^### ([A-Za-z0-9]+)$");
  std::regex const context_row("^\\| Context \\| (.*) \\|$");
  for(std::string const& line : trov_test::lines_of(page_text("docs/configuration.md")))
  {
    std::smatch found;
    if(std::regex_match(line, found, heading))
      pending.push_back(found[1].str());
    else if(std::regex_match(line, found, context_row))
    {
      for(std::string const& name : pending)
        contexts[name] = found[1].str();
      pending.clear();
    }
  }
  return contexts;
}

// httpd refuses a directive outside its contexts before it reads the
// argument: "not allowed here", "not allowed in <VirtualHost> context", or
// a main-server-only directive's "cannot occur within" a section.
bool refused_here(std::string const& output)
{
  return output.find(" not allowed ") != std::string::npos ||
         output.find("cannot occur within") != std::string::npos;
}

// The contexts of a Context cell: its comma-separated words.
std::set<std::string> context_words(std::string const& cell)
{
  std::set<std::string> words;
  std::istringstream in(cell);
  for(std::string word; std::getline(in, word, ',');)
  {
    std::size_t const first = word.find_first_not_of(' ');
    std::size_t const last = word.find_last_not_of(' ');
    if(first != std::string::npos)
      words.insert(word.substr(first, last - first + 1));
  }
  return words;
}

TEST(mod_quillon_docs_reference, every_directive_is_taken_exactly_where_its_entry_says)
{
  QUILLON_REQUIRE_HTTPD();
  std::string error;
  std::set<std::string> const registered = registered_directives(error);
  ASSERT_FALSE(registered.empty()) << error;
  std::map<std::string, std::string> const contexts = documented_contexts();
  struct place_t
  {
    char const* context;
    char const* before;
    char const* after;
  } const places[] = {
    { "server config", "", "" },
    { "virtual host", "<VirtualHost 127.0.0.1:9>\n", "</VirtualHost>\n" },
    { "directory", "<Location \"/docs-context\">\n", "</Location>\n" },
  };
  for(std::string const& name : registered)
  {
    auto const context = contexts.find(name);
    if(context == contexts.end())
    {
      ADD_FAILURE() << name << " has no Context row in docs/configuration.md";
      continue;
    }
    for(place_t const& place : places)
    {
      SCOPED_TRACE(name + " in " + place.context);
      bool const documented = context_words(context->second).count(place.context) != 0;
      httpd_fixture_t httpd;
      httpd.load_module_file("quillon_module", QUILLON_MODULE_FILE);
      httpd.add_config(std::string(place.before) + name + " On\n" + place.after);
      std::string output;
      httpd.check_config(output);
      EXPECT_EQ(refused_here(output), !documented)
        << "docs/configuration.md gives the context \"" << context->second << "\"; httpd says: "
        << output;
    }
  }
}

// TrovHlsFragmentNotFound -> TROV_HLS_FRAGMENT_NOT_FOUND.
std::string result_code_name(std::string const& directive)
{
  std::string name;
  for(char c : directive)
  {
    if(std::isupper(static_cast<unsigned char>(c)) && !name.empty())
      name += '_';
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// The statuses the fragment-status table gives as defaults are the ones
// the module answers when the directive is not set.
TEST(mod_quillon_docs_reference, the_fragment_statuses_documented_are_the_defaults)
{
  std::regex const cell("`(Trov[A-Za-z]+Fragment[A-Za-z]+)` \\(([0-9]+)\\)");
  std::string const text = page_text("docs/configuration.md");
  std::size_t cells = 0;
  for(auto it = std::sregex_iterator(text.begin(), text.end(), cell); it != std::sregex_iterator();
      ++it, ++cells)
  {
    std::string const code = result_code_name((*it)[1].str());
    uint32_t status = 0;
    for(uint32_t value = 0; value != trov_result_count; ++value)
    {
      if(code == trov_result_to_string(static_cast<trov_result>(value)))
        status = trov_result_to_http_status(static_cast<trov_result>(value));
    }
    EXPECT_EQ(std::to_string(status), (*it)[2].str()) << (*it)[1].str() << " (" << code << ")";
  }
  EXPECT_EQ(cells, 12u) << "the table names each of the twelve once";
}

TEST(mod_quillon_docs_reference, every_option_has_a_row_and_every_row_is_an_option)
{
  std::set<std::string> const keys = option_keys();
  ASSERT_EQ(keys.count("mpd_segment_template"), 1u);

  std::vector<std::string> const lines =
    trov_test::section_lines(page_text("docs/server-manifest.md"), "## Options");
  ASSERT_FALSE(lines.empty()) << "docs/server-manifest.md has no \"## Options\" section";
  std::set<std::string> rows;
  std::regex const row("^\\| `([A-Za-z0-9_]+)` \\|");
  for(std::string const& line : lines)
  {
    std::smatch found;
    if(!std::regex_search(line, found, row))
      continue;
    std::string const name = found[1].str();
    EXPECT_EQ(keys.count(name), 1u)
      << "docs/server-manifest.md has a row for " << name << ", which no manifest may set";
    EXPECT_TRUE(rows.insert(name).second) << name << " has two rows";
    // The last column says whether a request's query may set it, as the
    // table's own rule does.
    std::size_t const last_bar = line.find_last_of('|');
    std::size_t const cell = line.find_last_of('|', last_bar - 1);
    std::string const query = line.substr(cell + 1, last_bar - cell - 1);
    bool const says_yes = query.find("yes") != std::string::npos;
    EXPECT_TRUE(says_yes || query.find("no") != std::string::npos) << line;
    EXPECT_EQ(says_yes, !trov::is_head_only_option(name.c_str()))
      << "docs/server-manifest.md says a query " << (says_yes ? "may" : "may not") << " set "
      << name;
  }
  for(std::string const& key : keys)
    EXPECT_EQ(rows.count(key), 1u)
      << "the option " << key << " has no row in docs/server-manifest.md's options";
}

// An option a page sets in a manifest's head is one the module reads: a
// misspelt name is silently ignored by the module, so only this catches it.
TEST(mod_quillon_docs_reference, the_manifests_shown_set_only_options_that_exist)
{
  std::set<std::string> const keys = option_keys();
  std::regex const head_meta("<meta name=\"([^\"]+)\"");
  std::size_t manifests = 0;
  for(doc_block_t const& block : trov_test::doc_blocks())
  {
    if(block.value("smil").empty())
      continue;
    ++manifests;
    // The head's own metas, not those of a DRM group.
    std::string head = block.text;
    for(std::size_t open; (open = head.find("<paramGroup")) != std::string::npos;)
    {
      std::size_t const close = head.find("</paramGroup>", open);
      ASSERT_NE(close, std::string::npos) << block.where();
      head.erase(open, close + 13 - open);
    }
    for(auto it = std::sregex_iterator(head.begin(), head.end(), head_meta);
        it != std::sregex_iterator(); ++it)
      EXPECT_EQ(keys.count((*it)[1].str()), 1u)
        << block.where() << " sets " << (*it)[1].str() << ", which is no option";
  }
  EXPECT_NE(manifests, 0u) << "no ```xml smil=... block in the pages";
}

} // namespace
