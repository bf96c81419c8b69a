#ifndef QUILLON_CORE_THREE_WAY_H
#define QUILLON_CORE_THREE_WAY_H

// The three-way comparison that the orderings of records chain, field by
// field, from the most significant.

namespace trov {

/// -1, 0 or 1 as `a` is before, equal to or after `b` by operator<.
template<class T>
constexpr int three_way(T const& a, T const& b)
{
  return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace trov

#endif
