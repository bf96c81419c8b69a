#ifndef QUILLON_TESTS_INTEGRATION_DOCS_PAGES_H
#define QUILLON_TESTS_INTEGRATION_DOCS_PAGES_H

// The pages of the user reference (docs/*.md and README.md) as the tests
// that keep them true read them: their text, and their fenced blocks with
// the info string that says what each block is ("apache", "xml smil=a.ism",
// "text urls", "sh media").

#include "support/temp_files.h"
#include "support/test_util.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace trov_test {

/// The checkout's top folder.
inline std::string checkout_dir()
{
  return std::filesystem::weakly_canonical(QUILLON_TEST_TOOLS_DIR "/../..").string();
}

struct doc_page_t
{
  std::string name; ///< "docs/urls.md", "README.md"
  std::string text;
};

/// README.md and every page of docs/, in name order.
inline std::vector<doc_page_t> doc_pages()
{
  std::vector<doc_page_t> pages;
  std::string const top = checkout_dir();
  std::vector<std::string> names;
  for(auto const& entry : std::filesystem::directory_iterator(top + "/docs"))
  {
    if(entry.path().extension() == ".md")
      names.push_back("docs/" + entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  names.insert(names.begin(), "README.md");
  for(std::string const& name : names)
    pages.push_back({ name, read_text_file(top + "/" + name) });
  return pages;
}

struct doc_block_t
{
  std::string page;
  std::size_t line; ///< of the opening fence, from 1
  std::vector<std::string> info; ///< the info string's words
  std::string text;

  bool is(std::string const& word) const
  {
    return std::find(info.begin(), info.end(), word) != info.end();
  }

  /// The value of a word "key=value" of the info string; empty when absent.
  std::string value(std::string const& key) const
  {
    for(std::string const& word : info)
    {
      if(word.compare(0, key.size() + 1, key + "=") == 0)
        return word.substr(key.size() + 1);
    }
    return "";
  }

  std::string where() const { return page + ":" + std::to_string(line); }
};

/// The fenced blocks (``` with an info string) of every page.
inline std::vector<doc_block_t> doc_blocks()
{
  std::vector<doc_block_t> blocks;
  for(doc_page_t const& page : doc_pages())
  {
    std::istringstream in(page.text);
    std::string line;
    doc_block_t* open = nullptr;
    for(std::size_t number = 1; std::getline(in, line); ++number)
    {
      bool const fence = line.compare(0, 3, "```") == 0;
      if(open != nullptr)
      {
        if(fence)
          open = nullptr;
        else
          open->text += line + "\n";
        continue;
      }
      if(!fence)
        continue;
      doc_block_t block{ page.name, number, {}, "" };
      std::istringstream words(line.substr(3));
      for(std::string word; words >> word;)
        block.info.push_back(word);
      blocks.push_back(block);
      open = &blocks.back();
    }
  }
  return blocks;
}

/// The lines of a section of a page: from the heading `heading` (a whole
/// line) to the next heading of the same or a higher level.
inline std::vector<std::string> section_lines(std::string const& text,
                                              std::string const& heading)
{
  std::size_t const level = heading.find_first_not_of('#');
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  while(std::getline(in, line))
  {
    std::size_t const hashes = line.find_first_not_of('#');
    bool const is_heading = hashes != 0 && hashes != std::string::npos && line[hashes] == ' ';
    if(inside && is_heading && hashes <= level)
      break;
    if(line == heading)
      inside = true;
    else if(inside)
      lines.push_back(line);
  }
  return lines;
}

} // namespace trov_test

#endif
