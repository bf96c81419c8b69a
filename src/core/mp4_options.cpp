/*
 * Turns a raw request query into the options record and hands parts of that record to code holding
 * the processing context. parse() looks each argument up in the query_options table, whose row
 * decides how the value is converted and where it goes. Times are collected in a separate slots
 * record, because begin may be the sum of two options that arrive in either order; compose_span()
 * therefore runs after the last argument. The accessors at the end fall back to defaults when the
 * context has no options.
 */
#include "core/mp4_options.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_time.h"
#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "core/query_options.h"

#include <algorithm>
#include <new>

namespace {

uint64_t read_one_time(std::string const& value)
{
  char const* first = value.data();
  // What trov::read_time leaves unread (a unit letter after whole seconds,
  // say) is ignored: "start=10s" means ten seconds.
  return trov::read_time(first, value.data() + value.size(), 0);
}

// `t`: a time, then, when the reader stopped before the end, one separator
// character of any kind and a second time.
void read_time_pair(std::string const& value, trov::query_times_t& slots)
{
  // The first read moves `first` to where it stopped. If that is the end of the value,
  // absolute_end_ is left alone, so an end set by an earlier argument survives.
  char const* first = value.data();
  char const* const last = value.data() + value.size();
  slots.absolute_begin_ = trov::read_time(first, last, 0);
  if(first != last)
  {
    ++first;
    slots.absolute_end_ = trov::read_time(first, last, 0);
  }
}

// Larger numbers wrap instead of failing: 4294967297 becomes 1.
uint32_t read_low_32_bits(std::string const& value)
{
  return static_cast<uint32_t>(trov::parse_uint64(value));
}

// The row named `name`, or null.
trov::query_option_t const* find_option(std::string const& name)
{
  for(trov::query_option_t const& row : trov::query_options)
  {
    if(name == row.name_)
      return &row;
  }
  return nullptr;
}

void take_option(mp4_options_t& options, trov::query_times_t& slots,
                 trov::query_option_t const& row, std::string const& value)
{
  using kind_t = trov::query_option_kind_t;
  // The kind tells which member of the row applies. Text and numbers go straight into the options,
  // times only into the slots, and a repeated option overwrites the earlier value.
  switch(row.kind_)
  {
  case kind_t::text:
    options.*row.text_ = value;
    break;
  case kind_t::number:
    options.*row.number_ = read_low_32_bits(value);
    break;
  case kind_t::time:
    slots.*row.time_ = read_one_time(value);
    break;
  case kind_t::time_pair:
    read_time_pair(value, slots);
    break;
  case kind_t::presence:
    row.set_(options);
    break;
  }
}

void take_argument(mp4_options_t& options, trov::query_times_t& slots,
                   std::string const& name, std::string const& value)
{
  if(trov::query_option_t const* row = find_option(name))
    take_option(options, slots, *row, value);
  else
    options.args.emplace_back(name, value);
}

// An absolute begin of 10 s with a relative begin of 5 s gives 15000000. A relative end is not
// shifted by the absolute begin.
void compose_span(mp4_options_t& options, trov::query_times_t const& slots)
{
  options.begin = slots.absolute_begin_;
  if(slots.relative_begin_ != mp4_options_time_unset)
  {
    if(slots.absolute_begin_ == mp4_options_time_unset)
      options.begin = slots.relative_begin_;
    else
    {
      // A sum that wraps (or lands on the unset value) is no time at all.
      TROV_ASSERT(slots.relative_begin_ <
                  mp4_options_time_unset - slots.absolute_begin_);
      options.begin = slots.absolute_begin_ + slots.relative_begin_;
    }
  }

  // An absolute end wins over a relative one.
  options.end = slots.absolute_end_ != mp4_options_time_unset
                  ? slots.absolute_end_
                  : slots.relative_end_;
}

} // namespace

bool mp4_options_t::parse(char const* query, std::size_t length)
{
  try
  {
    char const* first = query;
    char const* const last = query + length;
    if(first != last && *first == '?')
      ++first;
    // Read as the query of a URL: a '#' would start its fragment.
    char const* const query_end = std::find(first, last, '#');
    trov::url_args_t const pairs =
      trov::parse_query_args(first, query_end, '&');

    trov::query_times_t slots;
    for(auto const& [name, value] : pairs)
      take_argument(*this, slots, name, value);
    compose_span(*this, slots);
  }
  catch(std::bad_alloc const&)
  {
    // bad_alloc is a std::exception too, so this handler must come first, or memory exhaustion
    // would be reported as a malformed query.
    throw;
  }
  catch(std::exception const&)
  {
    return false;
  }

  // An unset end is the largest uint64_t and so passes for every begin; equal begin and end also
  // pass.
  return begin == mp4_options_time_unset || end >= begin;
}

namespace trov {

request_selection_t get_request_selection(mp4_process_context_t const& context)
{
  request_selection_t selection;
  if(context.options_ == nullptr)
    return selection;
  mp4_options_t const& options = *context.options_;
  selection.begin_ = options.begin;
  selection.end_ = options.end;
  selection.filter_ = options.filter;
  selection.tracks_ = options.tracks;
  selection.min_bitrate_ = options.min_bitrate;
  selection.max_bitrate_ = options.max_bitrate;
  return selection;
}

std::vector<std::pair<std::string, std::string>> const&
get_request_option_pairs(mp4_process_context_t const& context)
{
  // The function returns a reference, so the empty list needs static lifetime. The other result
  // refers into the context's options and is valid only while they live.
  static std::vector<std::pair<std::string, std::string>> const none;
  return context.options_ == nullptr ? none : context.options_->args;
}

bool get_request_h264(mp4_process_context_t const& context)
{
  return context.options_ != nullptr && context.options_->h264 != 0;
}

uint32_t get_request_start_index(mp4_process_context_t const& context)
{
  return context.options_ == nullptr ? 0 : context.options_->start_index;
}

} // namespace trov
