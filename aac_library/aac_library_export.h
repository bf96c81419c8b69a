#ifndef QUILLON_AAC_LIBRARY_EXPORT_H
#define QUILLON_AAC_LIBRARY_EXPORT_H

// The functions of the library's interface are the only names it exports.

#include "transcode/aac_library_api.h"

#define QUILLON_AAC_EXPORT extern "C" __attribute__((visibility("default")))

#endif
