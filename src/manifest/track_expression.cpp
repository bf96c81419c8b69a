// Evaluation of a track-selection expression against one track record:
// values are boost::any holding a rational, a string, a language tag or a
// set of role values; variables read the track model.
#include "manifest/track_expression.h"

#include "core/mp4_exception.h"
#include "core/mp4_language.h"
#include "core/mp4_read.h"
#include "codec/avc_util.h"
#include "core/mp4_util.h"
#include "manifest/smooth_description.h"
#include "manifest/track_description.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <typeinfo>

namespace trov {
namespace client {

namespace {

/// The value of "systemlanguage": a language tag, comparable only with a
/// string.
struct language_tag_t
{
  // Kept as the track gives it; compare() maps and lowercases it only when it meets a string.
  std::string tag_;
};

using roles_t = std::set<std::string>;

// Changes only ASCII letters, so the result doesn't depend on the locale and bytes of multi-byte
// characters pass through unchanged.
std::string to_lower(std::string text)
{
  for(char& c : text)
    if(c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

/// Values that do not fit a 32-bit signed rational are refused: the
/// arithmetic of a client's expression may not overflow.
rational_t make_rational(int64_t numerator, int64_t denominator = 1)
{
  // A division by a negative value arrives with a negative denominator: 3 / -2 comes in as 3 and
  // -2 and becomes -3/2. compare() relies on denominators being positive.
  if(denominator < 0)
  {
    numerator = -numerator;
    denominator = -denominator;
  }
  // Reducing comes before the range check, so a large intermediate is accepted when its value
  // fits: 1000000/3 * 3000 arrives as 3000000000/3 and leaves as 1000000000. The floor of 1 keeps
  // the divisions below from dividing by zero.
  int64_t const divisor = std::max<int64_t>(1, std::gcd(numerator, denominator));
  numerator /= divisor;
  denominator /= divisor;
  // The lowest 32-bit value is refused too, which makes the range symmetric: the negation of an
  // accepted value is also accepted.
  if(numerator < std::numeric_limits<int32_t>::min() + 1 ||
     numerator > std::numeric_limits<int32_t>::max() ||
     denominator > std::numeric_limits<int32_t>::max())
    throw trov::exception(TROV_400,
                          "track expression value " +
                            std::to_string(numerator) + "/" +
                            std::to_string(denominator) +
                            " is outside the 32-bit rational range");
  return rational_t(static_cast<int32_t>(numerator),
                    static_cast<int32_t>(denominator));
}

// Comparisons and logic give ordinary numbers, so their results can be used in arithmetic: true +
// (1 < 2) is 2.
rational_t from_bool(bool value)
{
  return rational_t(value ? 1 : 0);
}

} // namespace

namespace ast {

// Declared ahead because apply() calls it from inside the struct, before the definition below.
int compare(boost::any const& lhs, boost::any const& rhs);

/// Evaluates operands for one current track. "count" results do not depend
/// on the current track, so each count node is computed once per
/// evaluation and shared: nested counts stay linear in the track list.
struct eval
{
  using result_type = boost::any;
  using count_cache_t = std::map<unary const*, rational_t>;

  // Holds references only, so the track, the list and the cache must outlive the evaluator. The
  // cache can be filled from const members because it is reached through a reference.
  eval(smil_switch_t const& track, std::vector<smil_switch_t> const& tracks,
       count_cache_t& counts)
    : track_(track), tracks_(tracks), counts_(counts)
  {
  }

  // nil is the variant's first alternative, so it is what a default-constructed operand holds;
  // reaching it means the tree was not filled in.
  boost::any operator()(nil const&) const
  {
    TROV_ASSERT(!"empty operand");
    return boost::any();
  }

  boost::any operator()(uint32_t value) const
  {
    return make_rational(value);
  }

  boost::any operator()(std::string const& value) const
  {
    return value;
  }

  // The value is already boxed, so it is handed on as it is and keeps rational_t as its visible
  // type.
  boost::any operator()(keyword const& value) const
  {
    return value.value_;
  }

  boost::any operator()(variable const& value) const;

  // count is handled before the operand is evaluated, because its operand has to run against each
  // track of the list. Evaluating it here first would run it on the current track as well, where a
  // variable of the other media type throws.
  boost::any operator()(unary const& value) const
  {
    if(value.operator_ == op_count)
      return count(value);
    boost::any const operand = boost::apply_visitor(*this, value.operand_);
    switch(value.operator_)
    {
    case op_positive:
    {
      boost::any const& lhs = operand;
      TROV_ASSERT_WHERE(TROV_400, lhs.type() == typeid(rational_t),
                        "operator+: Invalid type");
      return lhs;
    }
    // Widened to 64 bits before the sign changes, so the negation itself can't overflow.
    case op_negative:
    {
      boost::any const& lhs = operand;
      TROV_ASSERT_WHERE(TROV_400, lhs.type() == typeid(rational_t),
                        "operator-: Invalid type");
      rational_t const r = boost::any_cast<rational_t>(lhs);
      return make_rational(-static_cast<int64_t>(r.numerator()),
                           r.denominator());
    }
    // Any non-zero number counts as true, so !5 is 0 and !0 is 1.
    case op_not:
    {
      boost::any const& rhs = operand;
      TROV_ASSERT_WHERE(TROV_400, rhs.type() == typeid(rational_t),
                        "operator!: Invalid type");
      return from_bool(boost::any_cast<rational_t>(rhs) == 0);
    }
    default:
      TROV_ASSERT(!"unknown prefix operator");
    }
    return boost::any();
  }

  // Folds from left to right: 10 - 4 - 3 becomes 6, then 3. Precedence is not decided here, since
  // the grammar has already nested the tighter operators as programs of their own. Without
  // operations the first value passes through with its type intact, so a parenthesised string is
  // still a string.
  boost::any operator()(program const& value) const
  {
    boost::any result = boost::apply_visitor(*this, value.first_);
    for(operation const& op : value.rest_)
      result = apply(result, op);
    return result;
  }

  // Runs the operand once for every track in the list, with that track as the current one, and
  // counts the non-zero results. The node's address is the cache key, which holds while the tree
  // stays unchanged during one evaluate(). With 10 tracks and three nested counts, the innermost
  // operand runs 10 times instead of 1000. An operand that throws for one track ends the whole
  // evaluation, so a media-specific variable needs a guard such as type=="video" && in front of
  // it.
  boost::any count(unary const& value) const
  {
    count_cache_t::const_iterator const known = counts_.find(&value);
    if(known != counts_.end())
      return known->second;
    int64_t matches = 0;
    for(smil_switch_t const& other : tracks_)
    {
      boost::any const rhs =
        boost::apply_visitor(eval(other, tracks_, counts_), value.operand_);
      TROV_ASSERT_WHERE(TROV_400, rhs.type() == typeid(rational_t),
                        "operator count: Invalid type");
      if(boost::any_cast<rational_t>(rhs) != 0)
        ++matches;
    }
    rational_t const result = make_rational(matches);
    counts_.emplace(&value, result);
    return result;
  }

  // The two logical operators come first because they may skip their right operand. In
  // type=="video" && maxWidth>1280 an audio track gives 0 on the left, so maxWidth, which would
  // throw for it, is never read. A skipped operand has neither its type nor its variable names
  // checked. The result is normalised to 0 or 1, so 5 && 3 is 1.
  boost::any apply(boost::any const& lhs, operation const& op) const
  {
    if(op.operator_ == op_or)
    {
      TROV_ASSERT_WHERE(TROV_400, lhs.type() == typeid(rational_t),
                        "operator|| Invalid type");
      if(boost::any_cast<rational_t>(lhs) != 0)
        return from_bool(true);
      boost::any const rhs = boost::apply_visitor(*this, op.operand_);
      TROV_ASSERT_WHERE(TROV_400, rhs.type() == typeid(rational_t),
                        "operator||: Invalid type");
      return from_bool(boost::any_cast<rational_t>(rhs) != 0);
    }
    if(op.operator_ == op_and)
    {
      TROV_ASSERT_WHERE(TROV_400, lhs.type() == typeid(rational_t),
                        "operator&&: Invalid type");
      if(boost::any_cast<rational_t>(lhs) == 0)
        return from_bool(false);
      boost::any const rhs = boost::apply_visitor(*this, op.operand_);
      TROV_ASSERT_WHERE(TROV_400, rhs.type() == typeid(rational_t),
                        "operator&&: Invalid type");
      return from_bool(boost::any_cast<rational_t>(rhs) != 0);
    }

    // From here on both sides are needed, so the right operand is evaluated before the operator is
    // chosen.
    boost::any const rhs = boost::apply_visitor(*this, op.operand_);
    switch(op.operator_)
    {
    case op_plus:
    case op_minus:
    case op_times:
    case op_divide:
      return arithmetic(lhs, rhs, op.operator_);
    case op_equal:
      return from_bool(compare(lhs, rhs) == 0);
    case op_not_equal:
      return from_bool(compare(lhs, rhs) != 0);
    case op_less:
      return from_bool(compare(lhs, rhs) < 0);
    case op_less_equal:
      return from_bool(compare(lhs, rhs) <= 0);
    case op_greater:
      return from_bool(compare(lhs, rhs) > 0);
    case op_greater_equal:
      return from_bool(compare(lhs, rhs) >= 0);
    // Looks for an exact, case-sensitive member. A track without roles has an empty set and gives
    // 0, not an error.
    case op_contains:
    {
      TROV_ASSERT_WHERE(TROV_400,
                        lhs.type() == typeid(std::set<std::string>),
                        "contains Invalid type");
      TROV_ASSERT_WHERE(TROV_400, rhs.type() == typeid(std::string),
                        "contains Invalid type");
      roles_t const& roles = boost::any_cast<roles_t const&>(lhs);
      return from_bool(roles.count(boost::any_cast<std::string const&>(rhs)) !=
                       0);
    }
    default:
      TROV_ASSERT(!"unknown binary operator");
    }
    return boost::any();
  }

  // The message tables are indexed by operator code, with op_plus to op_divide at 1 to 4 and an
  // empty slot for op_count at 0. Renumbering optoken means reordering both tables, and no other
  // operator may be passed in.
  static boost::any arithmetic(boost::any const& lhs, boost::any const& rhs,
                               optoken code)
  {
    static char const* const invalid_lhs[] = {
      nullptr, "operator+: Invalid lhs", "operator-: Invalid lhs",
      "operator*: Invalid lhs", "operator/: Invalid lhs"
    };
    static char const* const invalid_rhs[] = {
      nullptr, "operator+: Invalid rhs", "operator-: Invalid rhs",
      "operator*: Invalid rhs", "operator/: Invalid rhs"
    };
    TROV_ASSERT_WHERE(TROV_400, lhs.type() == typeid(rational_t),
                      invalid_lhs[code]);
    TROV_ASSERT_WHERE(TROV_400, rhs.type() == typeid(rational_t),
                      invalid_rhs[code]);
    rational_t const a = boost::any_cast<rational_t>(lhs);
    rational_t const b = boost::any_cast<rational_t>(rhs);
    // With terms of at most 31 bits plus sign, each product stays below 2^62 and the sum of two
    // below 2^63, so nothing overflows before make_rational checks the range. For 1/2 + 1/3 it
    // receives 5 and 6.
    int64_t const an = a.numerator();
    int64_t const ad = a.denominator();
    int64_t const bn = b.numerator();
    int64_t const bd = b.denominator();
    switch(code)
    {
    case op_plus:
      return make_rational(an * bd + bn * ad, ad * bd);
    case op_minus:
      return make_rational(an * bd - bn * ad, ad * bd);
    case op_times:
      return make_rational(an * bn, ad * bd);
    default:
      // Has to come before the division is built: a zero divisor would become a zero denominator,
      // which make_rational does not refuse.
      TROV_ASSERT_WHERE(TROV_400, boost::any_cast<rational_t>(rhs) != 0,
                        "divide by zero");
      return make_rational(an * bd, ad * bn);
    }
  }

  smil_switch_t const& track_;
  std::vector<smil_switch_t> const& tracks_;
  count_cache_t& counts_;
};

/// The three-way comparison of two values of the language.
int compare(boost::any const& lhs, boost::any const& rhs)
{
  bool const lhs_language = lhs.type() == typeid(language_tag_t);
  bool const rhs_language = rhs.type() == typeid(language_tag_t);
  // Either side may be the language, so "eng"==systemLanguage works like the reverse. Two
  // languages don't enter here and end in the error at the bottom.
  if((lhs_language && rhs.type() == typeid(std::string)) ||
     (rhs_language && lhs.type() == typeid(std::string)))
  {
    // A two-letter tag equals its three-letter code, in any case.
    std::string const tag = to_lower(prefer_iso639_2(
      boost::any_cast<language_tag_t const&>(lhs_language ? lhs : rhs).tag_));
    // The string is only lowercased, not mapped to another code, so apart from case it is compared
    // as written.
    std::string const text =
      to_lower(boost::any_cast<std::string const&>(lhs_language ? rhs : lhs));
    int const order = tag.compare(text);
    // The order is worked out as tag against text, whichever side each stood on, so it is flipped
    // when the language was on the right. Reducing it to -1, 0 or 1 first makes the flip exact, as
    // std::string::compare promises only a sign.
    int const sign = order < 0 ? -1 : order > 0 ? 1 : 0;
    return lhs_language ? sign : -sign;
  }

  // There is no conversion between types: comparing a number with a string fails instead of giving
  // false.
  TROV_ASSERT_WHERE(TROV_400, lhs.type() == rhs.type(),
                    "compare: Invalid types");
  if(lhs.type() == typeid(rational_t))
  {
    // Cross multiplication avoids rounding: 30000/1001 against 30 compares 30000 with 30030 and
    // gives -1.
    rational_t const a = boost::any_cast<rational_t>(lhs);
    rational_t const b = boost::any_cast<rational_t>(rhs);
    // Cross products of 32-bit terms with positive denominators fit 64 bits.
    int64_t const x = int64_t(a.numerator()) * b.denominator();
    int64_t const y = int64_t(b.numerator()) * a.denominator();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if(lhs.type() == typeid(std::string))
  {
    // Compares byte by byte and is case-sensitive, unlike variable names and languages.
    int const order = boost::any_cast<std::string const&>(lhs).compare(
      boost::any_cast<std::string const&>(rhs));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
  }
  // Two languages or two role sets: the client compared what the language
  // cannot order.
  TROV_ASSERT_CODE(TROV_400, !"compare: must be rational int, or string");
  return 0;
}

} // namespace ast

namespace {

enum media_t
{
  any_media,
  audio_only,
  video_only
};

// Called before the typed sample entry is fetched, so that asking for the wrong kind of track ends
// in a client error. The name is passed as the client spelled it, for the message.
void require_media(trak_t const& trak, media_t media, std::string const& name)
{
  if(media == audio_only && !is_audio(trak))
    throw trov::exception(TROV_400, name + " is audio only variable");
  if(media == video_only && !has_video_handler(trak))
    throw trov::exception(TROV_400, name + " is video only variable");
}

/// Numbers read from the stored media; one beyond the rational range is
/// the media's fault (415), not the client's.
rational_t media_rational(uint64_t value, uint64_t denominator = 1)
{
  // Checked before the casts, which would otherwise wrap. Unlike make_rational this does not
  // reduce first, so 3000000000/2 is refused although 1500000000 would fit. The zero test keeps
  // the rational's constructor from being given a zero denominator.
  if(value > uint64_t(std::numeric_limits<int32_t>::max()) ||
     denominator > uint64_t(std::numeric_limits<int32_t>::max()) ||
     denominator == 0)
    throw trov::exception(TROV_415, "track value " + std::to_string(value) +
                                      "/" + std::to_string(denominator) +
                                      " is outside the 32-bit rational range");
  return rational_t(static_cast<int32_t>(value),
                    static_cast<int32_t>(denominator));
}

// The two failures have different owners: asking for AVC details of a track with another code is
// the client's mistake, while an avc1 entry without its configuration is a fault of the media. The
// reference points into the track and lives as long as it does.
avc::avcC_t const& get_avc_config(trak_t const& trak)
{
  video_sample_entry_t const& entry = get_video_sample_entry(trak, 1);
  uint32_t const original = entry.get_original_fourcc();
  if(original != make_fourcc("avc1"))
    throw trov::exception(TROV_400, fourcc_to_string(original) + " is not " +
                                      fourcc_to_string(make_fourcc("avc1")));
  TROV_ASSERT_CODE(TROV_415, entry.avcC_ != nullptr);
  return *entry.avcC_;
}

} // namespace

namespace ast {

// Names are matched in lower case, so each literal tested below must be all lower case or it would
// never match. The type put into the result decides which operators accept it: a string, a
// rational, a language tag or a role set.
boost::any eval::operator()(variable const& value) const
{
  std::string const& name = value.name_;
  std::string const key = to_lower(name);
  trak_t const& trak = track_.trak_;

  // The explicit std::string matters because operators test the exact type held: a boost::any with
  // a char const* would not compare with a string literal.
  if(key == "type")
    return std::string(get_track_type(trak));
  if(key == "fourcc")
    return fourcc_to_string(get_smooth_fourcc(trak.get_sample_entry(1)));
  if(key == "trackid")
    return media_rational(trak.tkhd_.track_id_);
  if(key == "trackname")
    return get_track_name(track_);
  if(key == "timescale")
    return media_rational(trak.mdia_.mdhd_.timescale_);
  if(key == "systembitrate")
    return media_rational(get_bitrate(track_));
  if(key == "systemlanguage")
    return language_tag_t{ trak.mdia_.get_language() };
  if(key == "roles")
  {
    // Kinds of other schemes are ignored, and a role listed twice counts once.
    roles_t roles;
    for(scheme_id_value_pair_t const& kind : trak.udta_.kinds_)
      if(kind.scheme_id_uri == "urn:mpeg:dash:role:2011")
        roles.insert(kind.value);
    return roles;
  }

  if(key == "audiotag" || key == "channels" || key == "samplingrate" ||
     key == "bitspersample")
  {
    // The last return of this group takes whatever name is left, so a name added to the condition
    // above also needs its own branch, or it would return the bits per sample. The video group
    // below ends the same way with the display height.
    require_media(trak, audio_only, name);
    audio_sample_entry_t const& entry = get_audio_sample_entry(trak, 1);
    if(key == "audiotag")
      return media_rational(get_audio_tag(entry));
    if(key == "channels")
      return media_rational(entry.get_channel_count());
    if(key == "samplingrate")
      return media_rational(entry.get_samplerate());
    return media_rational(entry.get_bits_per_sample());
  }

  if(key == "maxwidth" || key == "maxheight" || key == "avc_level" ||
     key == "avc_profile" || key == "framerate" || key == "displaywidth" ||
     key == "displayheight" || key == "scantype")
  {
    require_media(trak, video_only, name);
    if(key == "avc_level")
      return media_rational(get_avc_config(trak).level_);
    if(key == "avc_profile")
      return media_rational(get_avc_config(trak).profile_);
    // A track whose scan type can't be told yields a third string, so the expression still
    // evaluates and matches neither of the other two.
    if(key == "scantype")
    {
      bool progressive = false;
      if(get_progressive(trak, progressive) == TROV_NOP)
        return std::string("unknown");
      return std::string(progressive ? "progressive" : "interlaced");
    }
    video_sample_entry_t const& entry = get_video_sample_entry(trak, 1);
    if(key == "maxwidth")
      return media_rational(entry.get_width());
    if(key == "maxheight")
      return media_rational(entry.get_height());
    if(key == "framerate")
    {
      // Missing timing reads as 0, so framerate>=25 is simply false for such a track. The zero
      // denominator is caught here because media_rational would turn it into a failure. Other
      // rates stay exact, so framerate==30000/1001 can match.
      frac32_t rate;
      if(get_framerate(entry, rate) == TROV_NOP || rate.y_ == 0)
        return rational_t(0);
      return media_rational(rate.x_, rate.y_);
    }
    // Starts from the entry's own size, which maxwidth and maxheight return unadjusted, and has
    // the pixel aspect ratio applied to both local values before one is picked.
    uint32_t width = entry.get_width();
    uint32_t height = entry.get_height();
    entry.apply_pixel_aspect_ratio(width, height);
    return media_rational(key == "displaywidth" ? width : height);
  }

  // The parser accepts any identifier, so a misspelt name is noticed only here, when it is
  // evaluated; behind a short-circuited && or || it goes unreported.
  throw trov::exception(TROV_400, "Unknown variable name: " + name);
}

} // namespace ast

bool evaluate(expression_t const& expression, smil_switch_t const& track,
              std::vector<smil_switch_t> const& tracks)
{
  try
  {
    // Fresh for each call, since the cached counts belong to this list of tracks and to the nodes
    // of this tree.
    ast::eval::count_cache_t counts;
    boost::any const result =
      ast::eval(track, tracks, counts)(expression.program_);
    if(result.type() != typeid(rational_t))
      throw trov::exception(TROV_400, "Result must be rational int");
    rational_t const value = boost::any_cast<rational_t>(result);
    // A number is not taken as a truth value at the top level: channels alone gives 2 for a stereo
    // track and is refused, while channels==2 gives 1.
    if(value.denominator() != 1 ||
       (value.numerator() != 0 && value.numerator() != 1))
      throw trov::exception(TROV_400, "Result must be bool");
    return value.numerator() == 1;
  }
  catch(trov::exception const& e)
  {
    // Adds the expression's text but keeps the result code, so client and media failures stay
    // distinguishable.
    throw trov::exception(e.get_result(),
                          std::string(e.what()) + " (" + expression.text_ +
                            ")");
  }
}

} // namespace client
} // namespace trov
