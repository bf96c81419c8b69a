#ifndef QUILLON_REQUEST_KEPT_KIND_H
#define QUILLON_REQUEST_KEPT_KIND_H

// A kind of kept answer as one row: the key a request's answer of that
// kind is kept under, how a kept one is sent, how a finished one is kept.
// A road that answers from kept answers walks its kinds' rows in order
// (kept_answers_t): the first kind that has one sends it; otherwise the
// answer is made while what it is made from is noted, and each kind whose
// key the request has keeps what it can of it.

#include "core/mp4_process_context.h"
#include "core/segment_plan.h"
#include "io/answer_sources.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace trov {

/// What a kind found kept for a request.
enum class kept_sending_t
{
  /// The kept answer fills the response.
  sent,
  /// The answer, made from the files as they are, is not sent from them
  /// alone (a remote resource, a transform): it is made afresh each time,
  /// and nobody need wait for another request to make it.
  afresh,
  /// Nothing is kept for the files as they are.
  missing,
};

/// What the making of an answer left for keeping it: what it was made
/// from, and the plan its writer left (core/segment_plan.h), if any.
struct made_answer_t
{
  answer_sources_t sources_;
  std::shared_ptr<segment_plan_i const> plan_;
};

struct kept_kind_t
{
  /// The key under which the request's answer of this kind may be kept;
  /// empty when it may not.
  std::string (*key_)(mp4_process_context_t const& context);
  /// Fills the response from the answer kept under `key` when what it was
  /// made from is unchanged; a stale one is dropped (missing).
  kept_sending_t (*send_)(mp4_process_context_t& context, std::string const& key);
  /// Keeps what it can of the finished answer under `key`.
  void (*keep_)(mp4_process_context_t const& context, std::string const& key,
                made_answer_t const& made);
  /// The answer's writer may leave a plan to keep in place of its bytes.
  bool takes_plan_;
};

/// The kept answers of one request, of the kinds its road asks for.
class kept_answers_t
{
public:
  static constexpr std::size_t max_kinds = 4;

  /// The keys of `kinds` for the request in `context`.
  template<std::size_t N>
  kept_answers_t(mp4_process_context_t& context, kept_kind_t const* const (&kinds)[N])
    : kept_answers_t(context, kinds, N)
  {
    static_assert(N <= max_kinds, "kept_answers_t holds at most max_kinds keys");
  }

  /// Stops noting.
  ~kept_answers_t();

  kept_answers_t(kept_answers_t const&) = delete;
  kept_answers_t& operator=(kept_answers_t const&) = delete;

  /// Sends the kept answer of the first kind that has one for the
  /// request (sent); afresh when no kind may keep one (no key, or each
  /// says it is made afresh); missing otherwise.
  kept_sending_t send();

  /// Notes what the answer is made from, from now on, when any kind may
  /// keep it (and the plan its writer leaves, when such a kind keeps one):
  /// from the first opening of a file on, or an answer kept without its
  /// file would outlive the file.
  void start_noting();

  /// Stops noting (nothing noted afterwards goes into what is kept).
  void stop_noting();

  /// Keeps what each kind can of the finished answer.
  void keep() const;

private:
  kept_answers_t(mp4_process_context_t& context, kept_kind_t const* const* kinds,
                 std::size_t count);

  mp4_process_context_t& context_;
  kept_kind_t const* const* kinds_;
  std::size_t count_;
  std::array<std::string, max_kinds> keys_;
  made_answer_t made_;
};

} // namespace trov

#endif
