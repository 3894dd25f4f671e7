// A transaction's handle on a locked range of a range cache (a CLID). The
// I/O tracker and the metadata journal only keep pointers to it here; its
// window, locks and dirty marking come with the range cache.
#pragma once

class CacheTrackerObject {};
