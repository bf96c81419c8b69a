/*
 * Takes one request through its kinds' rows, with keys made at construction; an empty key leaves
 * its kind out of sending, noting and keeping. Between start_noting and stop_noting the context
 * points into made_, which keep then hands to the kinds.
 */
#include "request/kept_kind.h"

namespace trov {

kept_answers_t::kept_answers_t(mp4_process_context_t& context, kept_kind_t const* const* kinds,
                               std::size_t count)
  : context_(context), kinds_(kinds), count_(count)
{
  for(std::size_t i = 0; i != count_; ++i)
    keys_[i] = kinds_[i]->key_(context_);
}

kept_answers_t::~kept_answers_t()
{
  // The context would otherwise be left pointing into made_ after this object is gone.
  stop_noting();
}

kept_sending_t kept_answers_t::send()
{
  kept_sending_t found = kept_sending_t::afresh;
  for(std::size_t i = 0; i != count_; ++i)
  {
    if(keys_[i].empty())
      continue;
    kept_sending_t const sending = kinds_[i]->send_(context_, keys_[i]);
    if(sending == kept_sending_t::sent)
      return sending;
    // A later afresh does not undo this: one missing kind decides the result unless another sends.
    if(sending == kept_sending_t::missing)
      found = sending;
  }
  return found;
}

void kept_answers_t::start_noting()
{
  for(std::size_t i = 0; i != count_; ++i)
  {
    if(keys_[i].empty())
      continue;
    context_.answer_sources_ = &made_.sources_;
    if(kinds_[i]->takes_plan_)
      context_.segment_plan_ = &made_.plan_;
  }
}

void kept_answers_t::stop_noting()
{
  context_.answer_sources_ = nullptr;
  context_.segment_plan_ = nullptr;
}

void kept_answers_t::keep() const
{
  for(std::size_t i = 0; i != count_; ++i)
  {
    if(!keys_[i].empty())
      kinds_[i]->keep_(context_, keys_[i], made_);
  }
}

} // namespace trov
