// What the cache-disk page caches and their users share: the kinds of data
// a page cache holds, a page cache as its users reach it, and the form of
// an allocation of cache-disk regions.
#pragma once

#include <map>

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class DataWindow;
class IOTracker;

class BFCInterface {
public:
    enum DataType : UINT32 { unused = 0, test = 1, hlbat = 2 };
    // A byte of the data a page cache holds: set (a LUN for host data) and
    // byte offset in it.
    struct LogicalAddr {
        UINT32 set;
        UINT64 offset;
    };

    // One read: `length` bytes from the address into the window, in the
    // transaction.
    struct ReadDescriptor {
        LogicalAddr address;
        UINT64 length;
        DataWindow* window;
        IOTracker* iot;
    };

    // One overwrite: `length` bytes of the logical range from the byte
    // address, the data in the window, in the transaction.
    struct LogicalRange {
        UINT64 offset;
        UINT32 set;
        UINT32 length;
        UINT32 reserved;
    };
    struct IODesc {
        const LogicalRange* range;
        DataWindow* window;
        IOTracker* iot;
    };

    BFCInterface() = default;
    BFCInterface(const BFCInterface&) = delete;
    BFCInterface& operator=(const BFCInterface&) = delete;

    // TODO(pagecache): loaded with the pack's cache disks; none is yet.
    bool isLoaded() const { return false; }
    // Success when the whole range was cached and has been copied into the
    // window; any other answer (a miss, a hole, a cache not loaded) leaves
    // the data to be read from the zones.
    // TODO(pagecache): the read through the loaded cache.
    [[nodiscard]] StatusCode read(const ReadDescriptor&) { return StatusCode::BFC_NotCreated; }
    // Loads the page that holds the address into the cache disk unless it
    // is cached; a page cache that is not loaded has nowhere to load it.
    // TODO(pagecache): the population.
    [[nodiscard]] StatusCode populateThroughCache(const LogicalAddr&) { return StatusCode::BFC_NotCreated; }
    // Replaces the cached copy of the range, if the page cache holds one,
    // by the window's data; a miss allocates nothing. A page cache that is
    // not loaded holds no copy.
    // TODO(pagecache): the overwrite of the cached pages.
    [[nodiscard]] StatusCode overwrite(const IODesc&) { return StatusCode::BFC_NotCreated; }
    // Makes the set (a LUN) of `bytes` bytes in the cache; a page cache that
    // is not loaded has nowhere to make it.
    // TODO(pagecache): the set's creation.
    [[nodiscard]] StatusCode CreateSet(UINT32, UINT64, IOTracker&) { return StatusCode::BFC_NotCreated; }
    // Drops the set (a deleted LUN) and its pages in the caller's
    // transaction; a page cache that is not loaded holds none.
    // TODO(pagecache): the set's deletion.
    [[nodiscard]] StatusCode DeleteSet(UINT32, IOTracker&) { return StatusCode::BFC_NotCreated; }
};

// Regions of one data type on each logical disk.
using BFCDiskAllocationMap = std::map<UINT16, UINT32>;
// Data type to its regions on each logical disk.
using BFCAllocationMap = std::map<UINT32, BFCDiskAllocationMap>;
