// The range interlock over RangeInterlockRange records (whose record the
// range caches below define).
// TODO(writejournal): the RangeInterlock service over these ranges.
#pragma once

#include "ixo/rangecache/RangeInterlockRange.h"
