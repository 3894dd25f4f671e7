// A transaction's handle on a locked range of a range cache (a CLID). The
// I/O tracker and the metadata journal only keep pointers to it here.
// TODO(rangecache): its window, locks and dirty marking.
#pragma once

class CacheTrackerObject {};
