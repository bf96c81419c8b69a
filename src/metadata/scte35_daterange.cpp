#include "metadata/scte35_daterange.h"

namespace trov {
namespace hls {

bool operator<(ext_x_daterange_t const& lhs, ext_x_daterange_t const& rhs)
{
  return lhs.time_ < rhs.time_;
}

} // namespace hls
} // namespace trov
