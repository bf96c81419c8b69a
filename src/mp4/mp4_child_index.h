#ifndef QUILLON_MP4_MP4_CHILD_INDEX_H
#define QUILLON_MP4_MP4_CHILD_INDEX_H

// The one walk that every container view makes over its children: remember
// where the children of interest are and count them, so that the view can
// check the counts afterwards. The types of interest are a constant table of
// the view, not a switch.

#include "mp4/mp4_box_reader.h"

#include <cstddef>
#include <cstdint>

namespace trov {

/// One row of a container view's table: a child type, the slot that records
/// it (several types may share a slot, such as stco and co64) and whether
/// the first child of the type is kept rather than the last.
struct child_rule_t
{
  uint32_t type_;
  uint32_t slot_;
  bool first_wins_;
};

/// Positions and counts of the children of interest, by slot. An absent
/// child's position is the reader's end.
template<std::size_t Slots>
struct child_index_t
{
  /// Walks every child of `reader` once; children of other types are
  /// skipped. Each header on the way is checked by the box reader.
  template<std::size_t Rows>
  child_index_t(box_reader const& reader, child_rule_t const (&rules)[Rows])
    : child_index_t(reader)
  {
    for(box_reader::const_iterator it = reader.begin(); it != reader.end();
        ++it)
      add(it, (*it).type(), rules);
  }

  /// Nothing recorded yet, for views that walk their children themselves.
  explicit child_index_t(box_reader const& reader)
  {
    for(std::size_t i = 0; i != Slots; ++i)
    {
      pos_[i] = reader.end();
      count_[i] = 0;
    }
  }

  /// Records the child at `it` when a row names its type; false when none
  /// does.
  template<std::size_t Rows>
  bool add(box_reader::const_iterator const& it, uint32_t type,
           child_rule_t const (&rules)[Rows])
  {
    for(child_rule_t const& rule : rules)
    {
      if(rule.type_ != type)
        continue;
      if(!(rule.first_wins_ && count_[rule.slot_] != 0))
        pos_[rule.slot_] = it;
      ++count_[rule.slot_];
      return true;
    }
    return false;
  }

  /// Where the one child recorded in `slot` is. Any other count fails the
  /// parse with `condition`, reported as standing at `file`, `line` and
  /// `function` (the place of the macro below).
  box_reader::const_iterator only(uint32_t slot, char const* condition, char const* file,
                                  int line, char const* function) const
  {
    if(count_[slot] != 1)
      throw_assertion(TROV_415, file, line, function, condition);
    return pos_[slot];
  }

  box_reader::const_iterator pos_[Slots];
  uint32_t count_[Slots];
};

} // namespace trov

/// The one child of type `box` (a literal such as "tkhd") that `index`
/// recorded in `slot`. None or several fail as a view's own check
/// `TROV_PARSE_ASSERT(has_tkhd == 1 && "Need exactly one tkhd box")` would
/// fail where the macro stands.
#define TROV_ONLY_CHILD(index, slot, box)                                     \
  (index).only((slot), "has_" box " == 1 && \"Need exactly one " box " box\"", \
               __FILE__, __LINE__, __PRETTY_FUNCTION__)

#endif
