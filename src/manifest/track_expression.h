#ifndef QUILLON_MANIFEST_TRACK_EXPRESSION_H
#define QUILLON_MANIFEST_TRACK_EXPRESSION_H

// Track-selection expressions ("type==\"video\" && systemBitrate<800000"):
// the tree that the parser builds, the expression object that owns it, and
// the evaluation of a tree against one track record of a presentation.
// Only track_expression_parser.cpp sees the grammar, so that the heavy
// parser headers are compiled once.

#include "manifest/smil_switch.h"

#include <boost/any.hpp>
#include <boost/rational.hpp>
#include <boost/variant/recursive_wrapper.hpp>
#include <boost/variant/variant.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace trov {
namespace client {

/// The one numeric and truth type of the language (true is 1, false 0).
using rational_t = boost::rational<int32_t>;

/// The longest expression text taken; a longer one fails with TROV_400
/// before it is parsed, since it arrives in a request's query.
constexpr std::size_t max_expression_size = 4096;

/// The deepest nesting of parentheses taken; deeper fails with TROV_400
/// before it is parsed, so that neither the parser nor the evaluation can
/// run out of stack.
constexpr std::size_t max_expression_depth = 64;

namespace ast {

/// Operator codes.
enum optoken
{
  op_count = 0,
  op_plus = 1,
  op_minus = 2,
  op_times = 3,
  op_divide = 4,
  op_positive = 5,
  op_negative = 6,
  op_not = 7,
  op_equal = 8,
  op_not_equal = 9,
  op_less = 10,
  op_less_equal = 11,
  op_greater = 12,
  op_greater_equal = 13,
  op_contains = 14,
  op_and = 15,
  op_or = 16
};

/// The empty operand; a successful parse never produces one.
struct nil
{
};

struct variable
{
  /// As written: the lookup ignores case, messages quote it as it stands.
  std::string name_;
};

/// A keyword's value: a boost::any holding a rational_t. Wrapped so that the
/// operand variant does not take every other alternative as a boost::any.
struct keyword
{
  boost::any value_;
};

struct unary;
struct program;

using operand = boost::variant<nil,
                               uint32_t,
                               std::string,
                               keyword,
                               variable,
                               boost::recursive_wrapper<unary>,
                               boost::recursive_wrapper<program>>;

/// A prefix operator (count, +, -, !) and its operand.
struct unary
{
  optoken operator_;
  operand operand_;
};

/// A binary operator and its right-hand operand.
struct operation
{
  optoken operator_;
  operand operand_;
};

/// A first operand and the operations applied to it from left to right.
struct program
{
  operand first_;
  std::list<operation> rest_;
};

} // namespace ast

/// A parsed expression: the text as given (quoted back in every message)
/// and its tree.
struct expression_t
{
  std::string text_;
  ast::program program_;
};

/// Parses [first, last). Every failure is the writer's mistake and fails
/// with TROV_400: a text beyond max_expression_size or nested beyond
/// max_expression_depth, a byte above 127 outside a quoted string, a number
/// literal above 2147483647, and a text that is not a complete expression
/// ("expecting <rule> at col N (text)", "unexpected character at col N
/// (text)", "parsing failed (text)").
std::unique_ptr<expression_t> create_expression(char const* first,
                                                char const* last);

/// Whether `track` is selected by `expression`. `tracks` is the whole
/// presentation, which only "count" reads (an empty list counts 0). Fails
/// with the message followed by " (" text ")". What the expression asks
/// is its writer's mistake, TROV_400: unknown variables, variables of the
/// other media type, a result that is not 0 or 1, operands of the wrong
/// type and division by zero (both in assertion form), arithmetic that
/// leaves the 32-bit rational range. A value of the media outside that
/// range fails with TROV_415.
bool evaluate(expression_t const& expression, smil_switch_t const& track,
              std::vector<smil_switch_t> const& tracks);

} // namespace client
} // namespace trov

#endif
