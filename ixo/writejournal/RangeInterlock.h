// The range interlock, which the write journal's post-write completion and
// EXTENDED COPY paths use. It lives with the range caches, below both the
// write journal and the layout manager, so that the host-data cache can own
// its write-worker interlock and the layout manager its repair interlock.
#pragma once

#include "ixo/rangecache/RangeInterlock.h"
