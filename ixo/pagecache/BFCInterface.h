// What the cache-disk page caches and their users share: the kinds of data
// a page cache holds and the form of an allocation of cache-disk regions.
#pragma once

#include <map>

#include "platform/vx/vxTypes.h"

class BFCInterface {
public:
    enum DataType : UINT32 { unused = 0, test = 1, hlbat = 2 };
};

// Regions of one data type on each logical disk.
using BFCDiskAllocationMap = std::map<UINT16, UINT32>;
// Data type to its regions on each logical disk.
using BFCAllocationMap = std::map<UINT32, BFCDiskAllocationMap>;
