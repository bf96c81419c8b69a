#include "request/mp4_options.h"

// Only the record so far: the query-string parser that fills it will live in
// this file.
