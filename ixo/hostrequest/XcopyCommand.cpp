#include "ixo/hostrequest/XcopyCommand.h"

#include <cstddef>
#include <cstring>
#include <ostream>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/ByteOrder.h"
#include "ixo/hostrequest/HRManager.h"

namespace {

// The head of the parameter list, big-endian as the host sends it.
struct XcopyListHeader {
    UINT8 listId;
    UINT8 flags;
    BE16 targetListLength;
    UINT8 reserved[4];
    BE32 segmentListLength;
    BE32 inlineDataLength;
};
static_assert(sizeof(XcopyListHeader) == 16 && offsetof(XcopyListHeader, targetListLength) == 2);

// Only the byte naming the LUN is read of a target descriptor.
constexpr UINT32 kTargetLunByte = 13;

// A block device to block device segment descriptor.
struct XcopySegment {
    UINT8 typeCode;
    UINT8 flags;
    BE16 descriptorLength;
    BE16 sourceIndex;
    BE16 destinationIndex;
    UINT8 reserved[2];
    BE16 numBlocks;
    BE64 sourceLba;
    BE64 destinationLba;
};
static_assert(sizeof(XcopySegment) == 28);
static_assert(offsetof(XcopySegment, sourceIndex) == 4 && offsetof(XcopySegment, numBlocks) == 10);
static_assert(offsetof(XcopySegment, sourceLba) == 12 && offsetof(XcopySegment, destinationLba) == 20);

bool wholeClusters(UINT64 lba, UINT32 count)
{
    const UINT64 cluster = UINT64{1} << SystemDrivePackInfo.mClusterSectorBits;
    return (lba & (cluster - 1)) == 0 && (count & (cluster - 1)) == 0;
}

// Both halves as admission tests a host range, and a destination the copy
// thread can lay from a cluster's start.
StatusCode checkCopy(const xcopyRequest& copy)
{
    HRManager& hrm = *HRManager::GetInstance();
    StatusCode status = hrm.checkHostRange(copy.srcLun, copy.srcLBA, copy.srcNumBlks);
    if (status.ok()) {
        status = hrm.checkHostRange(copy.dstLun, copy.dstLBA, copy.dstNumBlks);
    }
    if (status.ok() && !wholeClusters(copy.dstLBA, copy.dstNumBlks)) {
        status = StatusCode::BadCommand;
    }
    return status;
}

} // namespace

StatusCode ParseXcopyCommand(const UINT8* list, UINT32 length, xcopyRequest* request)
{
    if (request == nullptr) {
        return StatusCode::InternalError;
    }
    xcopyRequest parsed = *request;
    StatusCode status = ParseXcopyList(list, length, &parsed);
    if (status.ok()) {
        status = checkCopy(parsed);
    }
    if (status.ok()) {
        *request = parsed;
    }
    return status;
}

StatusCode ParseXcopyList(const UINT8* list, UINT32 length, xcopyRequest* request)
{
    if (list == nullptr || request == nullptr) {
        return StatusCode::InternalError;
    }
    if (length < sizeof(XcopyListHeader)) {
        return StatusCode::BadCommand;
    }
    XcopyListHeader header;
    std::memcpy(&header, list, sizeof header);
    const UINT32 targets = header.targetListLength.Get();
    const UINT32 segmentAt = sizeof(XcopyListHeader) + targets;
    const UINT32 firstLunAt = sizeof(XcopyListHeader) + kTargetLunByte;
    const UINT32 secondLunAt = sizeof(XcopyListHeader) + targets / 2 + kTargetLunByte;
    // Every byte read must lie in the list the host sent; the segment ends
    // after both LUN bytes.
    if (length < segmentAt + sizeof(XcopySegment)) {
        return StatusCode::BadCommand;
    }
    XcopySegment segment;
    std::memcpy(&segment, list + segmentAt, sizeof segment);
    const UINT32 source = segment.sourceIndex.Get();
    const UINT32 destination = segment.destinationIndex.Get();
    const UINT8 firstLun = list[firstLunAt];
    const UINT8 secondLun = list[secondLunAt];
    if (source == 0 && destination == 1) {
        request->srcLun = firstLun;
        request->dstLun = secondLun;
    } else if (source == 1 && destination == 0) {
        request->srcLun = secondLun;
        request->dstLun = firstLun;
    } else {
        return StatusCode::BadCommand;
    }
    request->srcLBA = segment.sourceLba.Get();
    request->dstLBA = segment.destinationLba.Get();
    request->srcNumBlks = request->dstNumBlks = segment.numBlocks.Get();
    return StatusCode::Success;
}

void DumpXcopy(std::ostream& os, const xcopyRequest& request)
{
    os << std::hex << std::endl
       << " Source:      LUN=0x" << request.srcLun << " LBA=0x" << request.srcLBA << " Len=0x" << request.srcNumBlks
       << std::endl
       << " Destination: LUN=0x" << request.dstLun << " LBA=0x" << request.dstLBA << " Len=0x" << request.dstNumBlks
       << std::dec << std::endl;
}

bool IsContiguousXcopy(const xcopyRequest& previous, const xcopyRequest& next, bool checkSource)
{
    if (next.dstLun != previous.dstLun || next.dstLBA != previous.dstLBA + previous.dstNumBlks) {
        return false;
    }
    if (!checkSource) {
        return true;
    }
    return next.srcLun == previous.srcLun && next.srcLBA == previous.srcLBA + previous.srcNumBlks;
}
