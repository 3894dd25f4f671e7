// The splay tree of a range-cache set: a top-down splay over the set's CROs
// keyed by covered range, with no parent links and no allocation. Every call,
// a search too, rewrites the tree: the caller holds the set's lock or the
// tracker's lock exclusively.
#pragma once

#include <ostream>

#include "ixo/rangecache/CacheRangeTracker.h"

// Brings the CRO that contains start (or, when start == end, a zero-element
// CRO at start), else the nearest one, to the root and returns it; null for
// an empty tree.
CacheRangeTracker::CacheRangeObject* findAndSplay(CacheRangeTracker::CacheRangeObject*& root, UINT64 start, UINT64 end);
// Unlinks the CRO whose covered range is exactly [start, end); the CRO
// itself is left alone.
void eraseAndSplay(CacheRangeTracker::CacheRangeObject*& root, UINT64 start, UINT64 end);
// Links a CRO whose covered range overlaps no node; it becomes the root.
CacheRangeTracker::CacheRangeObject* insertAfterSplay(CacheRangeTracker::CacheRangeObject*& root,
                                                      CacheRangeTracker::CacheRangeObject* cro);
// Prints the subtree (CacheRangeDiags.cpp).
void displaySplay(std::ostream& os, CacheRangeTracker::CacheRangeObject* node, unsigned long depth);
