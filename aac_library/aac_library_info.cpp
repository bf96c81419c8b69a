/*
 * Fills one library information record per call, so that several parts can describe themselves in
 * turn in one array.
 */
#include "aac_library_info.h"

#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quillon_aac {

bool fill_lib_info(trov::LIB_INFO* info, char const* title)
{
  if(info == nullptr)
    return false;
  for(int i = 0; i != trov::aac_lib_info_count; ++i)
  {
    trov::LIB_INFO& record = info[i];
    // A title marks a record as taken, so the caller must null the titles before the first call. A
    // full array is left unchanged and still counts as success.
    if(record.title != nullptr)
      continue;
    unsigned const version = avcodec_version();
    record.title = title;
    record.build_date = __DATE__;
    record.build_time = __TIME__;
    record.module_id = i + 1;
    record.version = int(version);
    std::snprintf(record.versionStr, sizeof record.versionStr, "libavcodec %u.%u.%u",
                  version >> 16, (version >> 8) & 0xff, version & 0xff);
    return true;
  }
  return true;
}

} // namespace quillon_aac
