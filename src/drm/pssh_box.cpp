/*
 * Serialises a protection-system record into a vector sized beforehand by dash_pssh_size, and
 * asserts that the writer reports exactly that size.
 */
#include "drm/pssh_box.h"

#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "mp4/write/mp4_writer_movie.h"

namespace trov {
namespace cpix {

std::vector<uint8_t> pssh_box_bytes(pssh_t const& pssh)
{
  std::vector<uint8_t> box(dash_pssh_size(pssh));
  memory_writer writer(box.data(), box.size());
  TROV_ASSERT(dash_pssh_write(pssh, writer) == box.size());
  return box;
}

} // namespace cpix
} // namespace trov
