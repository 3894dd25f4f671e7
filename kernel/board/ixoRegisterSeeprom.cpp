#include "kernel/board/ixoRegisterSeeprom.h"

#include <cstdio>
#include <cstdlib>

#include "kernel/base/rtpMemory.h"
#include "kernel/board/ixoRegisterDevice.h"
#include "kernel/board/seepromStub.h"

using namespace zelko::abi;

SEEPROMInformationTable seepromInstalledList[] = {
    {SEEPROM_ADDR7_BIT, 2, 0, 1, 0x50, 8192, 0},
};

SEEPROMParams seepromParams = {0, maxSEEPROMRegions, nullptr, seepromInstalledList,
                               sizeof(seepromInstalledList) / sizeof(seepromInstalledList[0])};

namespace {

constexpr UINT32 kDeviceAddresses = 16;
constexpr UINT32 kPages = 8;
constexpr UINT32 kPageBytes = 256;
constexpr int kOneByteOffset = 1;

bool bufferRequest(UINT32 request)
{
    return request == SEEPROM_7BIT_WRITE_BUFFER || request == SEEPROM_7BIT_READ_BUFFER;
}

// The status of the request's fields; the last test that fails decides.
UINT32 validate(const IxoSEEPROMRecord& r)
{
    if (r.request > SEEPROM_7BIT_READ_BUFFER) {
        return IXO_SEEPROM_FAILED;
    }
    UINT32 status = IXO_SEEPROM_OK;
    // Summed wide: a huge transfer size must not wrap back into range.
    if (bufferRequest(r.request) && UINT64(r.byteOffset) + r.transferSize > kPageBytes) {
        status = IXO_SEEPROM_BAD_TRANSFER_RANGE;
    }
    if (r.fourBitAddress >= kDeviceAddresses) {
        status = IXO_SEEPROM_BAD_ADDRESS;
    }
    if (r.threeBitPageNumber >= kPages) {
        status = IXO_SEEPROM_BAD_PAGENUMBER;
    }
    if (r.byteOffset >= kPageBytes) {
        status = IXO_SEEPROM_BAD_OFFSET;
    }
    return status;
}

// The process's buffer moves through a kernel copy, so that a buffer the
// caller cannot reach fails the request instead of the kernel.
UINT32 writeBuffer(const IxoSEEPROMRecord& r)
{
    UINT8 bytes[kSeepromRequestBufferMax];
    if (!rtpMemBytesIn(bytes, rtpMemPointer(r.data), r.transferSize)) {
        return IXO_SEEPROM_FAILED;
    }
    return UINT32(ixoSEEPROMTransfer(1, SEEPROM_ADDR7_BIT, r.fourBitAddress, r.threeBitPageNumber, r.byteOffset, bytes,
                                     r.transferSize));
}

UINT32 readBuffer(const IxoSEEPROMRecord& r)
{
    UINT8 bytes[kSeepromRequestBufferMax];
    if (!rtpMemAccessible(rtpMemPointer(r.data), r.transferSize, kRtpMemWritable)) {
        return IXO_SEEPROM_FAILED;
    }
    int result = ixoSEEPROMTransfer(0, SEEPROM_ADDR7_BIT, r.fourBitAddress, r.threeBitPageNumber, r.byteOffset, bytes,
                                    r.transferSize);
    if (result == IXO_SEEPROM_OK && !rtpMemBytesOut(rtpMemPointer(r.data), bytes, r.transferSize)) {
        return IXO_SEEPROM_FAILED;
    }
    return UINT32(result);
}

UINT32 serve(IxoSEEPROMRecord& r)
{
    UINT32 slave = r.fourBitAddress * 8 | r.threeBitPageNumber;
    switch (r.request) {
    case SEEPROM_7BIT_WRITE_BYTE:
        return UINT32(ixoSEEPROMWriteByteEx(SEEPROM_ADDR7_BIT, slave, kOneByteOffset, r.byteOffset, UINT8(r.data)));
    case SEEPROM_7BIT_READ_BYTE: {
        UINT8 value = 0;
        int result = ixoSEEPROMReadByteEx(SEEPROM_ADDR7_BIT, slave, kOneByteOffset, r.byteOffset, &value);
        r.data = (r.data & ~0xFFu) | value;
        return UINT32(result);
    }
    case SEEPROM_7BIT_WRITE_BUFFER:
        return writeBuffer(r);
    default:
        return readBuffer(r);
    }
}

// IXO_SEEPROM_OK when the region exists and holds the offset.
int regionStatus(UINT32 regionID, UINT32 offset)
{
    if (regionID == 0 || regionID > seepromParams.maxRegionsAllocated) {
        printf("IXO_SEEPROM_REGION_ID_OUT_OF_RANGE, regionID = %d, last RegionID = %d\n", int(regionID),
               int(seepromParams.maxRegionsAllocated));
        return IXO_SEEPROM_REGION_ID_OUT_OF_RANGE;
    }
    const SEEPROMRegionRecord& region = seepromParams.regionRecords[regionID - 1];
    if (offset >= region.sizeOfRegion) {
        printf("IXO_SEEPROM_OFFSET_OUT_OF_REGION:, regionID = %d; offset = 0x%x; Region start = 0x%x; Region size = "
               "0x%x\n",
               int(regionID), offset, region.startOfRegion, region.sizeOfRegion);
        return IXO_SEEPROM_OFFSET_OUT_OF_REGION;
    }
    return IXO_SEEPROM_OK;
}

struct DeviceByte {
    const SEEPROMInformationTable& device;
    UINT32 slave;
    UINT32 offset;
};

DeviceByte deviceByteOf(UINT32 regionID, UINT32 offset)
{
    const SEEPROMRegionRecord& region = seepromParams.regionRecords[regionID - 1];
    const SEEPROMInformationTable& device = seepromParams.seepromList[region.seepromID];
    UINT32 at = region.startOfRegion + offset;
    return {device, device.deviceTypeID | (at / device.bytesPerPage) | device.address, at % device.bytesPerPage};
}

bool overlapsARegion(UINT32 seepromID, UINT64 start, UINT64 end)
{
    for (UINT32 i = 0; i < seepromParams.maxRegionsAllocated; ++i) {
        const SEEPROMRegionRecord& r = seepromParams.regionRecords[i];
        if (r.seepromID == seepromID && start < UINT64(r.startOfRegion) + r.sizeOfRegion && r.startOfRegion < end) {
            return true;
        }
    }
    return false;
}

} // namespace

void ixoSEEPROMFunctionsAttach()
{
    ixoRegisterFunctionTable[kIxoSEEPROMFunctions] = ixoSEEPROMFunctions;
    ixoSEEPROMSystemInit();
}

void ixoSEEPROMSystemInit()
{
    printf("Initialising SEEPROM Interface\n");
    seepromParams.maxRegionsAllocated = 0;
    seepromParams.maximumRegions = maxSEEPROMRegions;
    seepromParams.seepromList = seepromInstalledList;
    seepromParams.numberOfSEEPROMS = sizeof(seepromInstalledList) / sizeof(seepromInstalledList[0]);
    for (SEEPROMInformationTable& device : seepromInstalledList) {
        if (device.numberOfPages == 0) {
            device.numberOfPages = 1;
        }
    }
}

int ixoSEEPROMFunctions(void* argument)
{
    auto& record = *static_cast<IxoSEEPROMRecord*>(argument);
    record.status = validate(record);
    if (record.status == IXO_SEEPROM_OK) {
        record.status = serve(record);
    }
    return OK;
}

UINT32 SEEPROMRegionAllocate(UINT32 seepromID, UINT32 start, UINT32 size)
{
    // The device must exist too: its row is read below.
    if (seepromID >= seepromParams.maximumRegions || seepromID >= seepromParams.numberOfSEEPROMS) {
        return 0;
    }
    const SEEPROMInformationTable& device = seepromParams.seepromList[seepromID];
    UINT64 end = UINT64(start) + size;
    if (end >= UINT64(device.numberOfPages) * device.bytesPerPage ||
        seepromParams.maxRegionsAllocated >= seepromParams.maximumRegions) {
        return 0;
    }
    if (seepromParams.regionRecords == nullptr) {
        seepromParams.regionRecords =
            static_cast<SEEPROMRegionRecord*>(calloc(seepromParams.maximumRegions, sizeof(SEEPROMRegionRecord)));
        if (seepromParams.regionRecords == nullptr) {
            printf("Failed to allocate seepromParams.regionRecords\n");
            return 0;
        }
    }
    if (overlapsARegion(seepromID, start, end)) {
        return 0;
    }
    seepromParams.regionRecords[seepromParams.maxRegionsAllocated] = {seepromID, size, start};
    return ++seepromParams.maxRegionsAllocated;
}

int SEEPROMWriteRegionByte(UINT32 regionID, UINT32 offset, UINT8 value)
{
    int status = regionStatus(regionID, offset);
    if (status != IXO_SEEPROM_OK) {
        return status;
    }
    DeviceByte at = deviceByteOf(regionID, offset);
    return ixoSEEPROMWriteByteEx(at.device.type, at.slave, at.device.offsetSize, at.offset, value);
}

int SEEPROMReadRegionByte(UINT32 regionID, UINT32 offset, UINT8* value)
{
    int status = regionStatus(regionID, offset);
    if (status != IXO_SEEPROM_OK) {
        return status;
    }
    DeviceByte at = deviceByteOf(regionID, offset);
    return ixoSEEPROMReadByteEx(at.device.type, at.slave, at.device.offsetSize, at.offset, value);
}
