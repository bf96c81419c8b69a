// Track-selection expressions: how texts parse (precedence, associativity,
// token quirks), every parse error with its column, and the bounds that
// keep a request's filter from costing the server more than a bad request.
#include "manifest/track_expression.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using trov::client::create_expression;
using trov::client::rational_t;
namespace ast = trov::client::ast;

std::unique_ptr<trov::client::expression_t> parse(std::string const& text)
{
  return create_expression(text.data(), text.data() + text.size());
}

char const* token(ast::optoken code)
{
  static char const* const tokens[] = { "count", "+",  "-",  "*",  "/",
                                        "+",     "-",  "!",  "==", "!=",
                                        "<",     "<=", ">",  ">=", "contains",
                                        "&&",    "||" };
  return tokens[code];
}

/// The tree with every binary operation in parentheses, prefix operators
/// before their operand, keywords as '#' and their value.
struct printer
{
  using result_type = std::string;

  std::string operator()(ast::nil const&) const { return "nil"; }
  std::string operator()(uint32_t value) const { return std::to_string(value); }
  std::string operator()(std::string const& value) const
  {
    return "\"" + value + "\"";
  }
  std::string operator()(ast::keyword const& value) const
  {
    return "#" +
           std::to_string(boost::any_cast<rational_t>(value.value_).numerator());
  }
  std::string operator()(ast::variable const& value) const
  {
    return value.name_;
  }
  std::string operator()(ast::unary const& value) const
  {
    std::string const space = value.operator_ == ast::op_count ? " " : "";
    return token(value.operator_) + space +
           boost::apply_visitor(*this, value.operand_);
  }
  std::string operator()(ast::program const& value) const
  {
    std::string text = boost::apply_visitor(*this, value.first_);
    for(ast::operation const& op : value.rest_)
      text = "(" + text + " " + token(op.operator_) + " " +
             boost::apply_visitor(*this, op.operand_) + ")";
    return text;
  }
};

std::string tree(std::string const& text)
{
  return printer()(parse(text)->program_);
}

TEST(track_expression_parse, precedence_and_associativity)
{
  struct
  {
    char const* text;
    char const* tree;
  } const cases[] = {
    // One level against the next, from || down to the prefix operators.
    { "a || b && c", "(a || (b && c))" },
    { "a && b || c", "((a && b) || c)" },
    { "a && b == c", "(a && (b == c))" },
    { "a != b && c", "((a != b) && c)" },
    { "a == b < c", "(a == (b < c))" },
    { "a <= b != c", "((a <= b) != c)" },
    { "a > b + c", "(a > (b + c))" },
    { "a - b >= c", "((a - b) >= c)" },
    { "a contains b == c", "((a contains b) == c)" },
    { "roles contains \"main\" == true",
      "((roles contains \"main\") == #1)" },
    { "a + b * c", "(a + (b * c))" },
    { "a / b - c", "((a / b) - c)" },
    { "-a * b", "(-a * b)" },
    { "+a / b", "(+a / b)" },
    { "!a && b", "(!a && b)" },
    { "count a == 2", "(count a == 2)" },
    { "count (a < 1) + 1", "(count (a < 1) + 1)" },
    { "-(a - b)", "-(a - b)" },
    { "!(!a)", "!!a" },
    // Every binary level groups from the left.
    { "a || b || c", "((a || b) || c)" },
    { "a && b && c", "((a && b) && c)" },
    { "a == b != c", "((a == b) != c)" },
    { "a < b >= c", "((a < b) >= c)" },
    { "a contains b < c", "((a contains b) < c)" },
    { "a - b - c", "((a - b) - c)" },
    { "a - b + c", "((a - b) + c)" },
    { "a / b / c", "((a / b) / c)" },
    { "a * b / c", "((a * b) / c)" },
    { "a - (b - c)", "(a - (b - c))" },
    // Tokens: two-character operators, no whitespace needed anywhere.
    { "a<=b", "(a <= b)" },
    { "a>=b", "(a >= b)" },
    { "a<b", "(a < b)" },
    { "a!=b", "(a != b)" },
    { "\tA_1 ==\n\"x y && \"\r\v\f ", "(A_1 == \"x y && \")" },
    // Operators and keywords match as prefixes, with no word boundary.
    { "counter", "count er" },
    { "a containsb", "(a contains b)" },
    { "containsb", "containsb" },
    { "TRUE", "TRUE" },
    { "True == false", "(True == #0)" },
    { "AVC_PROFILE_BASELINE < AVC_PROFILE_MAIN < AVC_PROFILE_HIGH",
      "((#66 < #77) < #100)" },
    { "_true", "_true" },
    // Numbers: leading zeros, the signed 32-bit range.
    { "007", "7" },
    { "2147483647", "2147483647" },
    { "\"\xc3\xa9t\xc3\xa9\"", "\"\xc3\xa9t\xc3\xa9\"" },
  };
  for(auto const& c : cases)
    EXPECT_EQ(tree(c.text), c.tree) << c.text;
}

TEST(track_expression_parse, expression_keeps_its_text)
{
  EXPECT_EQ(parse(" a == 1  ")->text_, " a == 1  ");
}

TEST(track_expression_parse, errors_name_the_element_and_column)
{
  struct
  {
    char const* text;
    char const* message;
  } const cases[] = {
    // An expectation error: the element sought, column from 0.
    { "a ||", "expecting <logical_and_expr> at col 4" },
    { "a && ", "expecting <unnamed-rule> at col 4" },
    { "a ==", "expecting <unnamed-rule> at col 4" },
    { "a != )", "expecting <unnamed-rule> at col 4" },
    { "a <", "expecting <additive_expr> at col 3" },
    { "a < = b", "expecting <additive_expr> at col 3" },
    { "a contains", "expecting <additive_expr> at col 10" },
    { "a +", "expecting <multiplicative_expr> at col 3" },
    { "a - *", "expecting <multiplicative_expr> at col 3" },
    { "a *", "expecting <unary_expr> at col 3" },
    // Where the element sought starts with a choice of tokens (after "*",
    // "/" and prefix operators), the column is past the skipped blanks.
    { "a / /", "expecting <unary_expr> at col 4" },
    { "! ", "expecting <primary_expr> at col 2" },
    { "-", "expecting <primary_expr> at col 1" },
    { "!!a", "expecting <primary_expr> at col 1" },
    { "count", "expecting <primary_expr> at col 5" },
    { "(", "expecting <expression> at col 1" },
    { "(a", "expecting \")\" at col 2" },
    { "((a) || (b && c)", "expecting \")\" at col 16" },
    { "a == (b ||)", "expecting <logical_and_expr> at col 10" },
    { "a == 4294967296", "expecting <unnamed-rule> at col 4" },
    // Nothing matched or text left over: the column counts from 1.
    { "", "parsing failed" },
    { "   ", "unexpected character at col 1" },
    { ")", "unexpected character at col 1" },
    { "a b", "unexpected character at col 3" },
    { "a == 1 )", "unexpected character at col 8" },
    { "truex", "unexpected character at col 5" },
    { "AVC_PROFILE_HIGHER", "unexpected character at col 17" },
    { "falsey == 1", "unexpected character at col 6" },
    { "4294967296", "unexpected character at col 1" },
    { "\"open", "unexpected character at col 1" },
    // An unclosed string is no string: the parse stops at its quote before
    // it reads the byte above 127.
    { "a == \"\xc3\xa9", "expecting <unnamed-rule> at col 4" },
    { "a == \"x\"\"", "unexpected character at col 9" },
    { "1.5", "unexpected character at col 2" },
    { "a = b", "unexpected character at col 3" },
    { "a & b", "unexpected character at col 3" },
  };
  for(auto const& c : cases)
  {
    std::string const text = c.text;
    trov_test::expect_failure([&] { parse(text); }, TROV_400,
                               std::string(c.message) + " (" + text + ")");
  }
}

TEST(track_expression_parse, bad_requests)
{
  std::string const too_long(trov::client::max_expression_size + 1, ' ');
  std::string const deep = std::string(65, '(') + "a" + std::string(65, ')');
  struct
  {
    std::string text;
    std::string message;
  } const cases[] = {
    { too_long, "track expression longer than 4096 bytes" },
    { std::string(1 << 20, 'a'), "track expression longer than 4096 bytes" },
    { deep, "track expression nested deeper than 64 levels (" + deep + ")" },
    { std::string(4096, '('), "track expression nested deeper than 64 levels (" +
                                std::string(4096, '(') + ")" },
    // A byte above 127 where the grammar reads characters, not strings.
    { "a == \xc3\xa9", "0 == (ch & ~UCHAR_MAX)" },
    { "\"x\" \x80", "0 == (ch & ~UCHAR_MAX)" },
    { "a\xff", "0 == (ch & ~UCHAR_MAX)" },
    // Literals the signed 32-bit rational cannot hold are refused, not
    // wrapped to a negative number.
    { "2147483648", "number literal 2147483648 is above 2147483647 (2147483648)" },
    { "a < 4294967295", "number literal 4294967295 is above 2147483647 (a < 4294967295)" },
  };
  for(auto const& c : cases)
    trov_test::expect_failure([&] { parse(c.text); }, TROV_400, c.message);

  // 100 000 opening parentheses fail before the recursive parser runs.
  std::string const parentheses(100000, '(');
  trov_test::expect_failure_containing([&] { parse(parentheses); }, TROV_400,
                                        "longer than 4096 bytes");
}

TEST(track_expression_parse, bounds_are_inclusive)
{
  std::string const deepest = std::string(64, '(') + "a" + std::string(64, ')');
  EXPECT_EQ(tree(deepest), "a");
  // Parentheses inside a quoted string are content, not nesting.
  std::string const in_string = "a == \"" + std::string(100, '(') + "\"";
  EXPECT_EQ(tree(in_string), "(a == \"" + std::string(100, '(') + "\")");

  std::string longest = "a == \"";
  longest += std::string(trov::client::max_expression_size - longest.size() - 1, 'x');
  longest += "\"";
  ASSERT_EQ(longest.size(), trov::client::max_expression_size);
  EXPECT_EQ(parse(longest)->text_, longest);
}

} // namespace
