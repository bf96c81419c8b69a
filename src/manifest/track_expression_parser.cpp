// The grammar of track-selection expressions and the parse into the tree.
// Every Spirit header is included here and nowhere else: this translation
// unit is the slow one to compile.
#include "manifest/track_expression.h"

#include "core/mp4_exception.h"

#include <boost/fusion/include/adapt_struct.hpp>
#include <boost/phoenix/function.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/spirit/include/qi.hpp>

#include <cstring>
#include <sstream>
#include <string>

// These adaptations let Spirit store what a rule matched directly into the tree's structs, member
// by member. The members are therefore listed in the order in which the grammar yields them:
// operator before operand, first operand before the rest. They stand outside the namespaces
// because the macro specialises Boost.Fusion templates. Changing a struct in the header means
// changing its entry here and the rule that fills it.
BOOST_FUSION_ADAPT_STRUCT(trov::client::ast::unary,
                          (trov::client::ast::optoken, operator_)
                          (trov::client::ast::operand, operand_))

BOOST_FUSION_ADAPT_STRUCT(trov::client::ast::operation,
                          (trov::client::ast::optoken, operator_)
                          (trov::client::ast::operand, operand_))

BOOST_FUSION_ADAPT_STRUCT(trov::client::ast::program,
                          (trov::client::ast::operand, first_)
                          (std::list<trov::client::ast::operation>, rest_))

BOOST_FUSION_ADAPT_STRUCT(trov::client::ast::variable,
                          (std::string, name_))

namespace trov {
namespace client {

namespace {

namespace qi = boost::spirit::qi;
namespace standard = boost::spirit::standard;

using iterator_t = char const*;
using skipper_t = standard::space_type;

// Gives parse errors the same ending that evaluate() adds to its own.
std::string quoted(std::string const& text)
{
  return " (" + text + ")";
}

/// Turns an expectation failure into the message of the failed element and
/// the column (from 0) where it was sought, counted from the start of the
/// whole text, not of the nested expression that caught it.
struct error_handler_t
{
  // Tells phoenix::function the return type; the template takes one parameter for each of the four
  // call arguments.
  template<typename, typename, typename, typename>
  struct result
  {
    using type = void;
  };

  // Keeps a pointer to the text, which must outlive the grammar.
  error_handler_t(iterator_t begin, std::string const* text)
    : begin_(begin), text_(text)
  {
  }

  void operator()(iterator_t /* first */, iterator_t /* last */,
                  iterator_t where, boost::spirit::info const& what) const
  {
    std::ostringstream message;
    message << "expecting " << what << " at col " << (where - begin_)
            << quoted(*text_);
    throw trov::exception(TROV_400, message.str());
  }

  iterator_t begin_;
  std::string const* text_;
};

struct expression_grammar
  : qi::grammar<iterator_t, ast::program(), skipper_t>
{
  // The handler gets the start of the whole text here, since Spirit later passes it only the start
  // of the expression that failed.
  expression_grammar(iterator_t begin, std::string const& text)
    : expression_grammar::base_type(expression),
      error_handler_(error_handler_t(begin, &text))
  {
    using qi::_1;
    using qi::_2;
    using qi::_3;
    using qi::_4;

    logical_or_op.add("||", ast::op_or);
    logical_and_op.add("&&", ast::op_and);
    equality_op.add("==", ast::op_equal)("!=", ast::op_not_equal);
    // The table takes the longest match, so "<=" is not read as "<" followed by something else,
    // whatever the order of entry. Being in this table gives contains the same precedence as the
    // comparisons.
    relational_op.add("<", ast::op_less)("<=", ast::op_less_equal)(
      ">", ast::op_greater)(">=", ast::op_greater_equal)(
      "contains", ast::op_contains);
    additive_op.add("+", ast::op_plus)("-", ast::op_minus);
    multiplicative_op.add("*", ast::op_times)("/", ast::op_divide);
    // Separate from the additive table because the same characters stand for other operator codes
    // in prefix position.
    unary_op.add("+", ast::op_positive)("-", ast::op_negative)(
      "!", ast::op_not);
    count_op.add("count", ast::op_count);

    // Matched with case, unlike variable names. Each holds a ready value, so
    // avc_profile==AVC_PROFILE_HIGH compares with 100.
    keywords.add("true", keyword_of(1))("false", keyword_of(0))(
      "AVC_PROFILE_BASELINE", keyword_of(66))(
      "AVC_PROFILE_MAIN", keyword_of(77))(
      "AVC_PROFILE_HIGH", keyword_of(100));

    // The rules run from the loosest operator to the tightest, and each takes the next one as its
    // operands; that is the whole of the precedence. 1+2*3 becomes a sum whose right operand is
    // the nested program 2*3, giving 7.
    expression = logical_or_expr.alias();
    // After an operator, ">" makes the operand compulsory: a missing one raises an error with its
    // column, where ">>" would backtrack and leave the operator unread.
    logical_or_expr = logical_and_expr >> *(logical_or_op > logical_and_expr);
    logical_and_expr = equality_expr >> *(logical_and_op > equality_expr);
    equality_expr = relational_expr >> *(equality_op > relational_expr);
    relational_expr = additive_expr >> *(relational_op > additive_expr);
    additive_expr =
      multiplicative_expr >> *(additive_op > multiplicative_expr);
    multiplicative_expr = unary_expr >> *(multiplicative_op > unary_expr);
    // count is tried first because primary_expr would take the word as a variable. A prefix
    // operator applies to a primary only, so it binds tighter than any binary one: !type=="video"
    // negates the string and fails, and needs to be written !(type=="video"). A double negation
    // needs parentheses too.
    unary_expr = (count_op > primary_expr)
               | primary_expr
               | (unary_op > primary_expr);
    primary_expr = number
                 | keyword_value
                 | var
                 | quoted_string
                 | ('(' > expression > ')');
    // Literals beyond 32 bits unsigned do not match at all; those between the signed and unsigned
    // limits do, and are left to literal_check.
    number = qi::uint_parser<uint32_t, 10, 1, -1>();
    keyword_value = keywords;
    // The keyword table matches prefixes, so a variable name can't begin with a complete keyword
    // such as true.
    var = !keywords >> identifier;
    identifier = qi::lexeme[(standard::alpha | qi::char_('_'))
                            >> *(standard::alnum | qi::char_('_'))];
    // Blanks inside the quotes are kept. There is no escape, so a string can't contain a quote;
    // check_bounds relies on the same reading.
    quoted_string = qi::lexeme['"' >> *(qi::char_ - '"') >> '"'];

    // The names show up in messages: "1*" fails with "expecting <unary_expr> at col 2 (1*)".
    expression.name("expression");
    logical_or_expr.name("logical_or_expr");
    logical_and_expr.name("logical_and_expr");
    additive_expr.name("additive_expr");
    multiplicative_expr.name("multiplicative_expr");
    unary_expr.name("unary_expr");
    primary_expr.name("primary_expr");
    var.name("var");
    quoted_string.name("quoted_string");

    // Parentheses re-enter this rule, so the innermost expression catches the failure first. The
    // handler throws, so the qi::fail action is never reached.
    qi::on_error<qi::fail>(expression, error_handler_(_1, _2, _3, _4));
  }

  // Boxed explicitly as rational_t, since the evaluator tests for exactly that type.
  static ast::keyword keyword_of(int32_t value)
  {
    return ast::keyword{ boost::any(rational_t(value)) };
  }

  // Rules refer to one another by reference, so they have to be members that live as long as the
  // grammar.
  qi::rule<iterator_t, ast::program(), skipper_t> expression;
  qi::rule<iterator_t, ast::program(), skipper_t> logical_or_expr;
  qi::rule<iterator_t, ast::program(), skipper_t> logical_and_expr;
  // The equality and relational rules keep the library's default name,
  // which messages after "&&" and after comparison operators print.
  qi::rule<iterator_t, ast::program(), skipper_t> equality_expr;
  qi::rule<iterator_t, ast::program(), skipper_t> relational_expr;
  qi::rule<iterator_t, ast::program(), skipper_t> additive_expr;
  qi::rule<iterator_t, ast::program(), skipper_t> multiplicative_expr;
  qi::rule<iterator_t, ast::operand(), skipper_t> unary_expr;
  qi::rule<iterator_t, ast::operand(), skipper_t> primary_expr;

  qi::symbols<char, ast::optoken> logical_or_op;
  qi::symbols<char, ast::optoken> logical_and_op;
  qi::symbols<char, ast::optoken> equality_op;
  qi::symbols<char, ast::optoken> relational_op;
  qi::symbols<char, ast::optoken> additive_op;
  qi::symbols<char, ast::optoken> multiplicative_op;
  qi::symbols<char, ast::optoken> unary_op;
  qi::symbols<char, ast::optoken> count_op;

  qi::rule<iterator_t, ast::variable(), skipper_t> var;
  qi::rule<iterator_t, std::string(), skipper_t> quoted_string;

  qi::symbols<char, ast::keyword> keywords;

  // Without a skipper, blanks can't split a number or an identifier: "1 0" is not 10.
  qi::rule<iterator_t, uint32_t()> number;
  qi::rule<iterator_t, ast::keyword(), skipper_t> keyword_value;
  qi::rule<iterator_t, std::string()> identifier;

  boost::phoenix::function<error_handler_t> error_handler_;
};

/// The bounds of a text that comes from a request, checked in one cheap
/// pass before the recursive parser sees it: its size, the nesting of its
/// parentheses (quoted strings skipped, as the grammar reads them), and
/// bytes above 127 outside quoted strings, which the grammar's character
/// classes cannot take.
void check_bounds(std::string const& text)
{
  // Tested first, which bounds the scan below. This message leaves out the text, as it may be
  // huge.
  if(text.size() > max_expression_size)
    throw trov::exception(TROV_400,
                          "track expression longer than " +
                            std::to_string(max_expression_size) + " bytes");

  // Counts the parentheses open at this point. An unmatched closing one is ignored here and left
  // for the grammar to refuse.
  std::size_t depth = 0;
  bool in_string = false;
  for(char c : text)
  {
    if(c == '"')
      in_string = !in_string;
    else if(in_string)
      continue;
    else if(c == '(')
    {
      // 64 open parentheses pass and the 65th throws.
      if(++depth > max_expression_depth)
        throw trov::exception(TROV_400,
                              "track expression nested deeper than " +
                                std::to_string(max_expression_depth) +
                                " levels" + quoted(text));
    }
    else if(c == ')' && depth != 0)
      --depth;
    else if(static_cast<unsigned char>(c) > 127)
      throw trov::exception(TROV_400, "0 == (ch & ~UCHAR_MAX)");
  }
}

/// Number literals are read as 32 bits unsigned but every value is a
/// 32-bit signed rational: a literal that would not fit is refused rather
/// than wrapped to a negative number.
struct literal_check
{
  using result_type = void;

  // A visitor needs an overload for each alternative of the operand, so a new kind of operand
  // needs one here and in the evaluator.
  void operator()(ast::nil const&) const {}
  void operator()(std::string const&) const {}
  void operator()(ast::keyword const&) const {}
  void operator()(ast::variable const&) const {}

  void operator()(uint32_t value) const
  {
    // The sign is a separate node, so -2147483648 is refused as well, in line with the range
    // make_rational accepts.
    if(value > 2147483647u)
      throw trov::exception(TROV_400,
                            "number literal " + std::to_string(value) +
                              " is above 2147483647" + quoted(*text_));
  }

  void operator()(ast::unary const& unary) const
  {
    boost::apply_visitor(*this, unary.operand_);
  }

  // Visits every operand, so an oversized literal is refused even where evaluation would skip it.
  void operator()(ast::program const& program) const
  {
    boost::apply_visitor(*this, program.first_);
    for(ast::operation const& operation : program.rest_)
      boost::apply_visitor(*this, operation.operand_);
  }

  std::string const* text_;
};

} // namespace

std::unique_ptr<expression_t> create_expression(char const* first,
                                                char const* last)
{
  std::unique_ptr<expression_t> result(new expression_t);
  // The grammar and its messages work on this copy, so the caller's buffer is needed only until
  // here.
  result->text_.assign(first, last);
  std::string const& text = result->text_;
  check_bounds(text);

  iterator_t begin = text.data();
  iterator_t end = begin + text.size();
  expression_grammar const grammar(begin, text);
  iterator_t position = begin;
  bool const parsed = qi::phrase_parse(position, end, grammar, standard::space,
                                       result->program_);
  // The test for a zero byte is needed because strchr also finds the terminator of its list, which
  // would make such a byte pass as a blank.
  if(parsed)
    while(position != end && *position != '\0' &&
          std::strchr(" \t\n\v\f\r", *position) != nullptr)
      ++position;
  // A successful parse may still stop early: "1 2" matches the 1 and leaves the 2, reported at col
  // 3. This column counts from 1, unlike the error handler's.
  if(!parsed || position != end)
  {
    if(position == end)
      throw trov::exception(TROV_400, "parsing failed" + quoted(text));
    throw trov::exception(TROV_400,
                          "unexpected character at col " +
                            std::to_string(position - begin + 1) +
                            quoted(text));
  }

  literal_check{ &text }(result->program_);
  return result;
}

} // namespace client
} // namespace trov
