/*
 * Checks the language table and the lookups and tag helpers built around it. The fixture reads the
 * system's ISO 639-2 list once into a shared vector, and its two tests compare that list with the
 * table in both directions: from code to row, and from position to row. The remaining tests need
 * no file and pin single results, mainly for unknown codes, wrong lengths, upper case and tags
 * with several subtags.
 */
#include "core/mp4_language.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The ISO 639-2 list of Debian's iso-codes package.
char const iso_639_2_path[] = "/usr/share/iso-codes/json/iso_639-2.json";

struct iso_entry_t
{
  // Holds the terminology code, such as deu, or the text qaa-qtz for the range of local use.
  std::string alpha_3_;
  std::string alpha_2_;
  // Set for languages with two three-letter codes, such as ger beside deu; empty otherwise, as is
  // alpha_2_ for a language without a two-letter code.
  std::string bibliographic_;
  std::string name_;
};

std::vector<iso_entry_t> load_iso_639_2()
{
  std::vector<iso_entry_t> entries;
  std::ifstream in(iso_639_2_path);
  // A list that cannot be opened gives an empty vector here, which SetUp then reports as a
  // failure.
  if(!in)
    return entries;
  boost::property_tree::ptree root;
  boost::property_tree::read_json(in, root);
  // The key has no dot, which property_tree would take as a path separator, so it names a single
  // child of the root.
  for(auto const& child : root.get_child("639-2"))
  {
    boost::property_tree::ptree const& e = child.second;
    // The two optional codes have an empty default. The other two have none, so an entry without
    // them makes get throw.
    entries.push_back({ e.get<std::string>("alpha_3"), e.get<std::string>("alpha_2", ""),
                        e.get<std::string>("bibliographic", ""), e.get<std::string>("name") });
  }
  return entries;
}

class iso_639_2 : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    entries_ = new std::vector<iso_entry_t>(load_iso_639_2());
  }
  static void TearDownTestSuite()
  {
    delete entries_;
    entries_ = nullptr;
  }
  // Runs before each test of the fixture. A failed ASSERT here keeps the test body from running,
  // so the loops below cannot pass on an empty list.
  void SetUp() override
  {
    // Installed by scripts/setup (package iso-codes); a missing list is a
    // broken machine, not a reason to skip.
    ASSERT_GT(entries_->size(), 480u) << iso_639_2_path << " is missing or empty";
  }

  // Shared by the tests of the suite, which only read it; allocated before the first of them and
  // deleted after the last.
  static std::vector<iso_entry_t>* entries_;
};

std::vector<iso_entry_t>* iso_639_2::entries_ = nullptr;

// Every entry of the list: each of its codes finds its row, and the
// conversions between the two-letter and three-letter codes agree with it.
TEST_F(iso_639_2, every_entry_is_found_by_each_of_its_codes)
{
  for(iso_entry_t const& e : *entries_)
  {
    SCOPED_TRACE(e.alpha_3_);
    // This entry is a range and not a code, so it cannot be looked up by its text. The codes
    // inside it have a test of their own below.
    if(e.alpha_3_ == "qaa-qtz")
      continue;
    // The table joins the codes of a pair with the bibliographic one first, as in ger/deu; a
    // language with a single code has just that, as in abk.
    std::string code_field = e.bibliographic_.empty() ? e.alpha_3_
                                                     : e.bibliographic_ + "/" + e.alpha_3_;
    std::vector<std::string> three_letter = { e.alpha_3_ };
    if(!e.bibliographic_.empty())
      three_letter.push_back(e.bibliographic_);

    for(std::string const& code : three_letter)
    {
      trov::language_t const& row = trov::find_language_by_iso639_2(code);
      EXPECT_EQ(row.name_, e.name_) << code;
      EXPECT_EQ(row.code_, code_field) << code;
      EXPECT_EQ(row.iso639_1_, e.alpha_2_) << code;
      // Compares addresses: both lookups must return the very same row of the table, not an equal
      // one.
      EXPECT_EQ(&trov::find_language(code), &row) << code;
      EXPECT_EQ(trov::get_language_name(code), e.name_) << code;
      EXPECT_EQ(trov::get_language_name(code + "-US"), e.name_) << code;
      // A three-letter code comes back as given: ger stays ger and is not turned into deu.
      EXPECT_EQ(trov::get_iso639_2_code(code), code) << code;
      EXPECT_EQ(trov::get_iso639_1_code(code), e.alpha_2_) << code;
      // Without a two-letter code the input itself is the answer, as for haw.
      EXPECT_EQ(trov::prefer_iso639_1(code), e.alpha_2_.empty() ? code : e.alpha_2_) << code;
      EXPECT_EQ(trov::prefer_iso639_2(code), code) << code;
      // The prefer functions leave a tag with further subtags alone, while the get functions look
      // at its first subtag.
      EXPECT_EQ(trov::prefer_iso639_1(code + "-FR"), code + "-FR") << code;
    }

    if(!e.alpha_2_.empty())
    {
      std::string const& code = e.alpha_2_;
      trov::language_t const& row = trov::find_language(code);
      EXPECT_EQ(row.name_, e.name_) << code;
      EXPECT_EQ(row.code_, code_field) << code;
      EXPECT_EQ(trov::get_language_name(code + "-Latn-x-priv"), e.name_) << code;
      // The terminology code of a pair.
      EXPECT_EQ(trov::get_iso639_2_code(code), e.alpha_3_) << code;
      EXPECT_EQ(trov::get_iso639_2_code(code + "-GB"), e.alpha_3_) << code;
      EXPECT_EQ(trov::get_iso639_1_code(code), code) << code;
      EXPECT_EQ(trov::prefer_iso639_2(code), e.alpha_3_) << code;
      EXPECT_EQ(trov::prefer_iso639_1(code), code) << code;
    }
  }
}

// The table holds the list's languages ordered by English name, then the
// two rows for unknown codes and codes of local use.
TEST_F(iso_639_2, table_is_the_list_ordered_by_name)
{
  std::vector<iso_entry_t> sorted;
  std::string local_use_name;
  for(iso_entry_t const& e : *entries_)
  {
    if(e.alpha_3_ == "qaa-qtz")
      local_use_name = e.name_;
    else
      sorted.push_back(e);
  }
  // Names are compared byte by byte, independent of any locale, and entries with equal names would
  // keep the order of the list.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](iso_entry_t const& a, iso_entry_t const& b) { return a.name_ < b.name_; });
  // Has to stop the test on failure, because the loop below uses positions in sorted as indexes
  // into the table. It also fixes the place of the row for unknown codes, directly after the
  // languages.
  ASSERT_EQ(sorted.size(), trov::language_undetermined_row);

  std::size_t pairs = 0;
  std::size_t two_letter = 0;
  for(std::size_t i = 0; i != sorted.size(); ++i)
  {
    iso_entry_t const& e = sorted[i];
    trov::language_t const& row = trov::language_table[i];
    std::string code_field = e.bibliographic_.empty() ? e.alpha_3_
                                                     : e.bibliographic_ + "/" + e.alpha_3_;
    EXPECT_EQ(row.name_, e.name_) << i;
    EXPECT_EQ(row.code_, code_field) << i;
    EXPECT_EQ(row.iso639_1_, e.alpha_2_) << i;
    // Adds 1 for true. The totals checked after the loop belong to the installed list, so a
    // release of it with more pairs or two-letter codes fails here.
    pairs += !e.bibliographic_.empty();
    two_letter += !e.alpha_2_.empty();
  }
  EXPECT_EQ(pairs, 20u);
  EXPECT_EQ(two_letter, 184u);

  // This row is an extra one: the list has its own und entry, which was already compared at its
  // place by name.
  trov::language_t const& und = trov::language_table[trov::language_undetermined_row];
  EXPECT_STREQ(und.name_, "Undetermined");
  EXPECT_STREQ(und.code_, "und");
  EXPECT_STREQ(und.iso639_1_, "");
  trov::language_t const& local = trov::language_table[trov::language_local_use_row];
  EXPECT_STREQ(local.name_, "Reserved for local use");
  EXPECT_EQ(local.name_, local_use_name);
  EXPECT_STREQ(local.code_, "und");
  EXPECT_STREQ(local.iso639_1_, "");
}

TEST(language_table, first_and_last_rows)
{
  EXPECT_STREQ(trov::language_table[0].name_, "Abkhazian");
  EXPECT_STREQ(trov::language_table[0].code_, "abk");
  EXPECT_STREQ(trov::language_table[0].iso639_1_, "ab");
  EXPECT_STREQ(trov::language_table[485].name_, "Zuni");
  EXPECT_STREQ(trov::language_table[485].code_, "zun");
}

TEST(get_iso639_2_code, examples)
{
  struct row_t { char const* tag; char const* code; };
  // Length decides for unknown codes: xx has two letters and gives und, xyz has three and comes
  // back unchanged, and e or engl can be neither and give und.
  row_t const rows[] = {
    { "de", "deu" }, { "en", "eng" }, { "xx", "und" }, { "fre", "fre" },
    { "e", "und" }, { "en-US", "eng" }, { "fr", "fra" }, { "", "und" },
    { "engl", "und" }, { "xyz", "xyz" }, { "zh-Hant-TW", "zho" },
  };
  for(auto const& row : rows)
    EXPECT_EQ(trov::get_iso639_2_code(row.tag), row.code) << row.tag;
}

TEST(get_iso639_1_code, examples)
{
  struct row_t { char const* tag; char const* code; };
  // The mirror image: an unknown two-letter xx comes back unchanged, while an unknown three-letter
  // code, or one without a short form such as haw, gives empty text.
  row_t const rows[] = {
    { "ger", "de" }, { "deu", "de" }, { "haw", "" }, { "qtz", "" },
    { "xyz", "" }, { "e", "" }, { "", "" }, { "engl", "" }, { "xx", "xx" },
    { "eng-GB", "en" },
  };
  for(auto const& row : rows)
    EXPECT_EQ(trov::get_iso639_1_code(row.tag), row.code) << row.tag;
}

TEST(get_language_name, examples)
{
  struct row_t { char const* tag; char const* name; };
  // The lookup is case-sensitive, so EN is not found; a tag in another case has to be normalized
  // first.
  row_t const rows[] = {
    { "zho", "Chinese" }, { "chi", "Chinese" }, { "zh", "Chinese" },
    { "qab", "Reserved for local use" }, { "qaa", "Reserved for local use" },
    { "qtz", "Reserved for local use" }, { "qzz", "Undetermined" },
    { "xyz", "Undetermined" }, { "en-GB", "English" }, { "xx", "Undetermined" },
    { "e", "Undetermined" }, { "", "Undetermined" }, { "engl", "Undetermined" },
    { "EN", "Undetermined" }, { "und", "Undetermined" }, { "nl", "Dutch; Flemish" },
    { "el", "Greek, Modern (1453-)" },
  };
  for(auto const& row : rows)
    EXPECT_EQ(trov::get_language_name(row.tag), row.name) << row.tag;
}

TEST(find_language_by_iso639_2, range_of_local_use_and_unknown_codes)
{
  struct row_t { char const* code; std::size_t row; };
  // The range runs from qaa to qtz: qta is still inside, while qua and qzz lie behind it and pzz
  // before it.
  row_t const rows[] = {
    { "qaa", trov::language_local_use_row }, { "qab", trov::language_local_use_row },
    { "qtz", trov::language_local_use_row }, { "qta", trov::language_local_use_row },
    { "qua", trov::language_undetermined_row }, { "qzz", trov::language_undetermined_row },
    { "pzz", trov::language_undetermined_row }, { "xyz", trov::language_undetermined_row },
    { "", trov::language_undetermined_row }, { "QAB", trov::language_undetermined_row },
  };
  for(auto const& row : rows)
  {
    // Compares addresses, since both special rows carry the code und and could not be told apart
    // by it.
    EXPECT_EQ(&trov::find_language_by_iso639_2(row.code), &trov::language_table[row.row])
      << row.code;
  }
  // A known code inside the q range is a language, not local use.
  EXPECT_STREQ(trov::find_language_by_iso639_2("que").name_, "Quechua");
  // "und" is a code of the list: its own row comes first.
  EXPECT_STREQ(trov::find_language_by_iso639_2("und").name_, "Undetermined");
}

TEST(prefer_iso639, examples)
{
  EXPECT_EQ(trov::prefer_iso639_1("eng"), "en");
  EXPECT_EQ(trov::prefer_iso639_1("haw"), "haw");
  EXPECT_EQ(trov::prefer_iso639_1("en-US"), "en-US");
  EXPECT_EQ(trov::prefer_iso639_1("ger"), "de");
  EXPECT_EQ(trov::prefer_iso639_1("en"), "en");
  EXPECT_EQ(trov::prefer_iso639_1(""), "");
  EXPECT_EQ(trov::prefer_iso639_2("fr"), "fra");
  // Unlike get_iso639_2_code, which gives und for xx, this keeps a code it cannot convert. The
  // single letter below is kept too.
  EXPECT_EQ(trov::prefer_iso639_2("xx"), "xx");
  EXPECT_EQ(trov::prefer_iso639_2("fr-CA"), "fr-CA");
  EXPECT_EQ(trov::prefer_iso639_2("eng"), "eng");
  EXPECT_EQ(trov::prefer_iso639_2("e"), "e");
}

TEST(language_subtags, count_and_primary)
{
  // Empty text has no subtag, so the count is not simply the number of hyphens plus one.
  EXPECT_EQ(trov::count_language_subtags(""), 0u);
  EXPECT_EQ(trov::count_language_subtags("en"), 1u);
  EXPECT_EQ(trov::count_language_subtags("en-US"), 2u);
  EXPECT_EQ(trov::count_language_subtags("zh-Hant-TW"), 3u);
  EXPECT_EQ(trov::primary_language_subtag("zh-Hant-TW"), "zh");
  EXPECT_EQ(trov::primary_language_subtag("en"), "en");
  EXPECT_EQ(trov::primary_language_subtag(""), "");
  // The primary subtag is the text before the first hyphen, which is empty here.
  EXPECT_EQ(trov::primary_language_subtag("-x"), "");
}

TEST(is_undetermined_language, exact_text_only)
{
  EXPECT_TRUE(trov::is_undetermined_language("und"));
  EXPECT_FALSE(trov::is_undetermined_language("UND"));
  EXPECT_FALSE(trov::is_undetermined_language("und-US"));
  EXPECT_FALSE(trov::is_undetermined_language(""));
}

TEST(normalize_language_tag, examples)
{
  struct row_t { char const* tag; char const* normalized; };
  // Case depends on length and place: after the first subtag, two letters become upper case and
  // four get a capital. Directly after a single letter this does not apply, so the second latn in
  // az-latn-x-latn stays lower, while the de in x-abc-de becomes DE. A trailing hyphen is kept.
  row_t const rows[] = {
    { "en-us", "en-US" },
    { "ZH-HANT-TW", "zh-Hant-TW" },
    { "sgn-be-fr", "sgn-BE-FR" },
    { "es-419", "es-419" },
    { "az-latn-x-latn", "az-Latn-x-latn" },
    { "x-abc-de", "x-abc-DE" },
    { "ENG", "eng" },
    { "", "" },
    { "en-", "en-" },
    { "de-ch-1996", "de-CH-1996" },
    { "sr-latn-rs", "sr-Latn-RS" },
    { "i-klingon", "i-klingon" },
    { "EN-GB-OED", "en-GB-oed" },
  };
  for(auto const& row : rows)
    EXPECT_EQ(trov::normalize_language_tag(row.tag), row.normalized) << row.tag;
}

TEST(normalize_language_code, three_characters_of_a_media_header)
{
  // No terminating zero, and two more characters follow: exactly three may be read, or the x would
  // show up in the result.
  char const header[] = { 'E', 'n', 'G', 'x', 'y' };
  EXPECT_EQ(trov::normalize_language_code(header), "eng");
  EXPECT_EQ(trov::normalize_language_code("und"), "und");
}

} // namespace
