/*
 * Joins the caller's role and the printable code into one message and throws it, so control never
 * returns from here.
 */
#include "transcode/codec_not_implemented.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"

#include <string>

namespace trov {

void throw_codec_not_implemented(char const* role, uint32_t fourcc)
{
  throw exception(TROV_NOT_IMPLEMENTED, std::string(role) + "=\"" +
                                          fourcc_to_string(fourcc) +
                                          "\" not implemented");
}

} // namespace trov
