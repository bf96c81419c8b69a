#include "request/answer_key.h"

#include "core/context_settings.h"
#include "core/mp4_file_format.h"
#include "core/mp4_options.h"
#include "core/mp4_util.h"
#include "core/query_options.h"
#include "io/mp4_handler_io_open.h"
#include "request/output_dispatch.h"

#include <string_view>

namespace trov {

namespace {

// The digits of `value` onto the key, with no text made for them: every
// request makes its key, of some hundred numbers.
void add_decimal(std::string& key, uint64_t value)
{
  char digits[decimal_chars_u64];
  char const* const first = to_decimal_chars_u64(value, digits);
  key.append(first, static_cast<std::size_t>(digits + decimal_chars_u64 - first));
}

// Each field with its length first, so that no two requests share a key.
void add_field(std::string& key, std::string_view text)
{
  add_decimal(key, text.size());
  key += ':';
  key += text;
}

void add_field(std::string& key, uint64_t value)
{
  char digits[decimal_chars_u64];
  char const* const first = to_decimal_chars_u64(value, digits);
  std::size_t const count = static_cast<std::size_t>(digits + decimal_chars_u64 - first);
  add_field(key, std::string_view(first, count));
}

// Resources opened by another callback are not noted.
bool notes_sources(mp4_process_context_t const& context)
{
  return context.open_handler_callback_ == &create_handler_io ||
         context.open_handler_callback_ == &create_handler_io_no_mmap;
}

// What `row` filled: the times as the span they compose.
void add_option(std::string& key, mp4_options_t const& options, query_option_t const& row)
{
  switch(row.kind_)
  {
  case query_option_kind_t::text:
    add_field(key, options.*row.text_);
    break;
  case query_option_kind_t::number:
    add_field(key, options.*row.number_);
    break;
  case query_option_kind_t::time:
    add_field(key, options.*row.span_);
    break;
  case query_option_kind_t::time_pair:
    add_field(key, options.begin);
    add_field(key, options.end);
    break;
  case query_option_kind_t::presence:
    add_field(key, static_cast<uint64_t>(row.is_set_(options)));
    break;
  }
}

void add_options(std::string& key, mp4_options_t const& options)
{
  for(query_option_t const& row : query_options)
    add_option(key, options, row);
  add_field(key, options.args.size());
  for(auto const& arg : options.args)
  {
    add_field(key, arg.first);
    add_field(key, arg.second);
  }
}

// A null text is not the empty one (no UTCTiming is not the answer's own
// time): it has no length.
void add_text(std::string& key, char const* text)
{
  if(text == nullptr)
    key += '-';
  else
    add_field(key, std::string_view(text));
}

void add_settings(std::string& key, mp4_process_context_t const& context)
{
  // The server's global context differs between virtual hosts.
  add_field(key, reinterpret_cast<uintptr_t>(context.global_context));
  // Every setting a directive gives, from the rows that fill the context.
  for(context_setting_t const& setting : context_settings)
  {
    if(setting.number_ != nullptr)
      add_field(key, static_cast<uint64_t>(static_cast<uint32_t>(context.*setting.number_)));
    else
      add_text(key, context.*setting.text_);
  }
  add_field(key, static_cast<uint64_t>(context.symlinks_));
  add_field(key, static_cast<uint64_t>(context.download_callback_ != nullptr));
  add_field(key, static_cast<uint64_t>(context.allowed_root_count_));
  for(int32_t i = 0; i < context.allowed_root_count_; ++i)
    add_field(key, context.allowed_roots_[i] != nullptr ? context.allowed_roots_[i] : "");
}

} // namespace

bool may_keep_read(mp4_process_context_t const& context)
{
  if(!notes_sources(context))
    return false;
  return context.options_ != nullptr && context.filename_ != nullptr &&
         context.is_post_ == 0 &&
         context.s3_secret_key_ == nullptr && context.s3_access_key_ == nullptr &&
         context.decrypt_keys_ == nullptr && context.encrypt_keys_ == nullptr;
}

bool is_live_point(mp4_process_context_t const& context)
{
  return get_format_by_extension(context.filename_) == FILE_FORMAT_ISML;
}

bool names_manifest(mp4_process_context_t const& context)
{
  return may_keep_answer_to(context.options_->file, is_live_point(context));
}

std::string make_answer_key(char const* kind, mp4_process_context_t const& context)
{
  std::string key;
  // Room for the usual key at once rather than growing it field by field.
  key.reserve(1024);
  key += kind;
  add_field(key, context.filename_);
  add_options(key, *context.options_);
  add_settings(key, context);
  return key;
}

} // namespace trov
