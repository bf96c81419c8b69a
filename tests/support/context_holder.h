#ifndef QUILLON_TESTS_SUPPORT_CONTEXT_HOLDER_H
#define QUILLON_TESTS_SUPPORT_CONTEXT_HOLDER_H

// The processing context of a unit test, made as the web-server glue makes
// one: in memory of its own, initialised by mp4_process_context_init (over
// a global context or none) and released by mp4_process_context_exit when
// the test's holder goes. It keeps its log lines when asked to. Only io is
// needed for it, so a test of a lower area does not link the request entry.
//
//   trov_test::context_holder_t holder;
//   holder.keep_log_lines(trov::log_level_warning);
//   call_under_test(holder.context);
//   EXPECT_EQ(holder.count(trov::log_level_warning, "..."), 1);

#include "core/mp4_process_context.h"
#include "io/process_context_life.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace trov_test {

class context_holder_t
{
public:
  /// One log line and its level.
  struct line_t
  {
    int level;
    std::string text;

    bool operator==(line_t const& other) const
    {
      return level == other.level && text == other.text;
    }
    friend std::ostream& operator<<(std::ostream& out, line_t const& line)
    {
      return out << line.level << " " << line.text;
    }
  };

  explicit context_holder_t(mp4_global_context_t const* global = nullptr)
    : context(*mp4_process_context_init(&memory_, global))
  {
  }
  ~context_holder_t() { mp4_process_context_exit(&context); }

  context_holder_t(context_holder_t const&) = delete;
  context_holder_t& operator=(context_holder_t const&) = delete;

  /// From now on every line logged is kept in `lines` (and not logged
  /// anywhere else). `log_level` becomes the context's level, which the code
  /// under test consults before it builds a costly text: trov::log_level_error
  /// keeps the level of a fresh context.
  void keep_log_lines(int log_level = trov::log_level_debug)
  {
    context.log_error_callback_ = &record;
    context.log_error_data_ = &lines;
    context.log_level_ = log_level;
  }

  /// The texts of every kept line, in order.
  std::vector<std::string> texts() const
  {
    std::vector<std::string> found;
    for(line_t const& line : lines)
      found.push_back(line.text);
    return found;
  }

  /// The texts of the kept lines of exactly `level`, in order.
  std::vector<std::string> texts(int level) const
  {
    std::vector<std::string> found;
    for(line_t const& line : lines)
      if(line.level == level)
        found.push_back(line.text);
    return found;
  }

  /// How many kept lines of `level` are exactly `text`.
  int count(int level, std::string const& text) const
  {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](line_t const& l) {
      return l.level == level && l.text == text;
    }));
  }

  /// How many kept lines of `level` begin with `prefix`.
  int count_starting(int level, std::string const& prefix) const
  {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](line_t const& l) {
      return l.level == level && l.text.compare(0, prefix.size(), prefix) == 0;
    }));
  }

private:
  static void record(void* data, int level, char const* text)
  {
    static_cast<std::vector<line_t>*>(data)->push_back({ level, text });
  }

  alignas(mp4_process_context_t) unsigned char memory_[sizeof(mp4_process_context_t)];

public:
  mp4_process_context_t& context;
  std::vector<line_t> lines;
};

} // namespace trov_test

#endif
