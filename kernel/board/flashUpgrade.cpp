#include "kernel/board/flashUpgrade.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "kernel/base/crc32.h"
#include "kernel/board/bspCore.h"
#include "kernel/board/bspFlashWriteSemaphore.h"
#include "kernel/board/flashLayout.h"
#include "kernel/board/flashLock.h"
#include "kernel/board/flashParts.h"
#include "platform/vx/ioLib.h"

using zelko::abi::Be32;

UINT8 fwActiveImageNum = 1;
int gEnableImageDuplication = 0;
int gDupImage = 0;
int enableSignatureCheck = 1;
UINT32 imageKey[1] = {kImageKeyDefault};

namespace {

constexpr const char* kBusyTail =
    " Error!!! Flash upgrade is going on.  No new upgrade process is allowed until the current one is done.\n";
constexpr UINT32 kCopyPiece = 4096;
constexpr size_t kHdrCrcOffset = offsetof(QV_IMAGE_H, hdrCrc32);

int isFlashForVex = -1;
int gFlDriver = 0;
FlDev gFlDev{};

struct Layout {
    UINT32 flashBase = 0;
    UINT32 sectorSize = 0;
    UBOOT_INFO info{};
};

// The boot loader's layout; without one the message that explains why.
bool layoutGet(Layout& layout)
{
    if (getFlashLayout(&layout.flashBase, &layout.sectorSize, &layout.info) == 0) {
        return true;
    }
    printf("%s", IsFlashForZelkoVex()
                     ? "ERROR!!!  Failed to get flash layout.  U-Boot oxa version 0.8 or above is required.\n"
                     : kNoNorFlashLayoutText);
    return false;
}

int imageOf(int number) { return number == 1 ? 1 : 2; }
int otherImage(int number) { return imageOf(number) == 1 ? 2 : 1; }
int activeImage() { return imageOf(fwActiveImageNum); }
UINT32 headerAddress(const Layout& l, int image)
{
    return imageOf(image) == 1 ? l.info.header1Address.get() : l.info.header2Address.get();
}
UINT32 bootCountAddress(const Layout& l, int image)
{
    return imageOf(image) == 1 ? l.info.bootCount1Address.get() : l.info.bootCount2Address.get();
}
UINT32 sectorsFor(UINT32 bytes, UINT32 sectorSize) { return (bytes + sectorSize - 1) / sectorSize; }

bool eraseAt(UINT32 address)
{
    if (flashEraseSector(address) != 0) {
        printf(">>>> erase failed at 0x%x\n", address);
        return false;
    }
    return true;
}

// Bytes as 16-bit words; an odd last byte is padded with erased flash.
bool programAt(UINT32 address, const UINT8* bytes, UINT32 length)
{
    std::vector<UINT16> words((length + 1) / 2, 0xFFFF);
    memcpy(words.data(), bytes, length);
    if (flashBypassProgramSector(address, words.data(), UINT32(words.size())) != 0) {
        printf(">>>> flash failed at 0x%x\n", address);
        return false;
    }
    return true;
}

// The header's CRC over its bytes with the CRC field zeroed.
UINT32 headerCrc(const UINT8* header, UINT32 length)
{
    std::vector<UINT8> copy(header, header + length);
    memset(&copy[kHdrCrcOffset], 0, sizeof(Be32));
    return kernelCrc::getCRC32(copy.data(), length);
}

void setHeaderCrc(std::vector<UINT8>& header)
{
    reinterpret_cast<QV_IMAGE_H*>(header.data())->hdrCrc32.set(headerCrc(header.data(), UINT32(header.size())));
}

// The header stored at the image's header sector, as many bytes as it
// says it has (bounded by the sector).
std::vector<UINT8> headerFromFlash(const Layout& l, int image)
{
    UINT32 at = headerAddress(l, image);
    Be32 length{};
    flashRead(at, &length, sizeof(length));
    UINT32 bytes = std::clamp<UINT32>(length.get(), sizeof(QV_IMAGE_H), l.info.headerSectorSize.get());
    std::vector<UINT8> header(bytes);
    flashRead(at, header.data(), bytes);
    return header;
}

const QV_IMAGE_H& fieldsOf(const std::vector<UINT8>& header)
{
    return *reinterpret_cast<const QV_IMAGE_H*>(header.data());
}

bool segmentChecked(const OXASegmentDesc& segment)
{
    return memcmp(segment.segmentIdent, "VXIM", 4) == 0 || memcmp(segment.segmentIdent, "LXKI", 4) == 0;
}

// Under the flash lock.
int imageValidLocked(int image, const Layout& l)
{
    std::vector<UINT8> header = headerFromFlash(l, image);
    int check = flashCheckHeader(header.data(), UINT32(header.size()));
    if (check != kFlashHeaderOk) {
        printf("image %d: invalid header.  error = %d\n", image, check);
        return 0;
    }
    const QV_IMAGE_H& h = fieldsOf(header);
    UINT32 base = h.imageFlashAddress.get();
    if (!IsFlashForZelkoVex()) {
        UINT32 actual = flashCrc32(base, h.imageLength.get());
        if (actual != h.imageCrc32.get()) {
            printf("image %d: invalid image crc.  Expected = 0x%x, actual = 0x%x\n", image, h.imageCrc32.get(), actual);
            return 0;
        }
    } else {
        UINT32 count = std::min<UINT32>(h.numImageSegments.get(), zelko::abi::kImageMaxSegments);
        for (UINT32 i = 0; i < count; ++i) {
            const OXASegmentDesc& s = h.segments[i];
            UINT32 actual = flashCrc32(base + s.segmentOffset.get(), s.segmentLength.get());
            if (segmentChecked(s) && actual != s.segmentCrc32.get()) {
                printf("image %d: Segment: 0x%x, invalid image crc.  Expected = 0x%x, actual = 0x%x\n", image, i,
                       s.segmentCrc32.get(), actual);
                return 0;
            }
        }
    }
    printf("image %d: valid.\n", image);
    return 1;
}

bool takeMutex(const char* routine)
{
    if (vx::semTake(gFlDev.mutex, NO_WAIT) != OK) {
        printf("flUpgrade:%s:%s", routine, kBusyTail);
        return false;
    }
    return true;
}

void freeBuffers(FlDev& dev)
{
    free(dev.sectorBuf);
    free(dev.hdrBuf);
    dev.sectorBuf = nullptr;
    dev.hdrBuf = nullptr;
}

void setIdle(FlDev& dev)
{
    dev.sector_size = kFlDefaultSectorSize;
    dev.current_state = kFlIdle;
    dev.numImageBytesRemaining = 0;
    dev.numBytesRemainingInSectorBuf = 0;
    dev.imageLength = 0;
    dev.hdr_length = 0;
}

// 0, or -1 when another task owns the device.
int flReset(FlDev& dev)
{
    if (!takeMutex("flReset")) {
        return -1;
    }
    setIdle(dev);
    freeBuffers(dev);
    vx::semGive(dev.mutex);
    return 0;
}

// Abandons the transfer: the slot being written keeps no valid header.
void abandon(FlDev& dev)
{
    dev.numImageBytesRemaining = 0;
    dev.numBytesRemainingInSectorBuf = 0;
    dev.current_state = kFlIdle;
}

// The free window of the image being written: [start, end].
bool windowHolds(const Layout& l, int image, UINT32 address, UINT32 length)
{
    UINT32 region = l.info.imageRegionAddress.get();
    UINT32 sector = l.info.imageSectorSize.get();
    UINT32 start = region;
    UINT32 end = region + l.info.imageRegionSize.get() - 1;
    if (image == 2 && imageValidLocked(1, l) == 1) {
        start = region + sector * sectorsFor(fieldsOf(headerFromFlash(l, 1)).imageLength.get(), sector);
    }
    if (image == 1 && imageValidLocked(2, l) == 1) {
        end = fieldsOf(headerFromFlash(l, 2)).imageFlashAddress.get() - 1;
    }
    // The image's last byte must lie inside; length is at least 1.
    return address >= start && UINT64(address) + length - 1 <= end;
}

void prepareHeader(FlDev& dev, const Layout& l, UINT32 address)
{
    std::vector<UINT8> header(dev.hdrBuf, dev.hdrBuf + dev.hdr_length);
    auto& h = *reinterpret_cast<QV_IMAGE_H*>(header.data());
    h.imageFlashAddress.set(address);
    h.sequenceNum.set(fieldsOf(headerFromFlash(l, activeImage())).sequenceNum.get() + 1);
    h.bootFailureCount.set(0);
    setHeaderCrc(header);
    UINT32 version = l.info.version.get();
    if (flashLayoutMajor(l.info) <= 1 && flashLayoutMinor(l.info) <= 3 && !IsFlashForZelkoVex()) {
        printf("uboot version 0x%x, set checksum in the old -4 way\n", version);
        h.hdrCrc32.set(0);
        h.hdrCrc32.set(kernelCrc::getCRC32(header.data(), dev.hdr_length - 4));
    } else {
        printf("uboot version: 0x%x\n", version);
    }
    memcpy(dev.hdrBuf, header.data(), dev.hdr_length);
}

// Places the image, erases the header sector of its slot; 0 or -1.
int flashUpgradeInit(FlDev& dev, const Layout& l)
{
    const auto& h = *reinterpret_cast<const QV_IMAGE_H*>(dev.hdrBuf);
    UINT32 sector = l.info.imageSectorSize.get();
    UINT32 length = h.imageLength.get();
    UINT32 sectors = sectorsFor(length, sector);
    int active = activeImage();
    dev.imageToFlash = otherImage(active);
    UINT32 region = l.info.imageRegionAddress.get();
    UINT32 address = dev.imageToFlash == 1 ? region : region + l.info.imageRegionSize.get() - sectors * sector;
    UINT32 version = h.imageVersion.get();
    printf("Active image is #%d\n", active);
    printf("imageToFlash = %d\n", dev.imageToFlash);
    printf("version = %d.%d\n", int(version >> 16), int(version & 0xFFFF));
    printf("Writing to [0x%x, 0x%x], length = 0x%x, numSectors = %d\n", address, address + length, length,
           int(sectors));
    if (!flashLock()) {
        printf("flashUpgradeInit: ERROR: Unable to lock flash.\n");
        return -1;
    }
    bool fits = length > 0 && windowHolds(l, dev.imageToFlash, address, length);
    if (fits) {
        prepareHeader(dev, l, address);
    }
    flashUnlock();
    if (!fits) {
        printf("The image is out of the flash image region.  Exit.\n");
        return -1;
    }
    if (bspFlashWriteSemaphoreTake() != 0) {
        printf("flashUpgradeInit: ERROR: Unable to take flash write semaphore.\n");
        return -1;
    }
    bool erased = eraseAt(headerAddress(l, dev.imageToFlash));
    if (bspFlashWriteSemaphoreGive() != 0) {
        printf("flashUpgradeInit: ERROR: Unable to give flash write semaphore.\n");
    }
    if (!erased) {
        return -1;
    }
    dev.sector_size = sector;
    dev.sectorAddr = address;
    dev.imageLength = length;
    dev.numImageBytesRemaining = length;
    dev.numBytesRemainingInSectorBuf = 0;
    dev.current_state = kFlData;
    return 0;
}

// Checks what is now in flash; the header goes in only when it passed.
int flashUpgradeEnd(FlDev& dev, const Layout& l)
{
    const auto& h = *reinterpret_cast<const QV_IMAGE_H*>(dev.hdrBuf);
    UINT32 address = h.imageFlashAddress.get();
    bool crcGood = false;
    bool signatureGood = false;
    if (flashLock()) {
        UINT32 actual = flashCrc32(address, dev.imageLength);
        printf("FlashUpgrade: End check: addr=0x%x, len=0x%x, expected=0x%x, actual=0x%x\n", address, dev.imageLength,
               h.imageCrc32.get(), actual);
        crcGood = actual == h.imageCrc32.get();
        flashUnlock();
    }
    if (!crcGood) {
        printf("Image crc error.  Abort flash upgrade.\n");
    } else {
        signatureGood = enableSignatureCheck == 0 || flashCheckSignature(&h) == 1;
        if (!signatureGood) {
            printf("Image signature error.  Abort flash upgrade.\n");
        }
    }
    if (bspFlashWriteSemaphoreTake() != 0) {
        printf("flashUpgradeEnd: ERROR: Unable to take flash write semaphore.\n");
        return -1;
    }
    bool written =
        crcGood && signatureGood && programAt(headerAddress(l, dev.imageToFlash), dev.hdrBuf, dev.hdr_length);
    (void)flClearBootCount(dev.imageToFlash); // its failure prints; the header decides the result
    abandon(dev);
    if (bspFlashWriteSemaphoreGive() != 0) {
        printf("flashUpgradeEnd: ERROR: Unable to give flash write semaphore.\n");
    }
    if (!written) {
        return -1;
    }
    printf("FlashUpgrade: Succeeded.\n");
    return 0;
}

bool acceptsFirmware(const Layout& l, const QV_IMAGE_H& h)
{
    if (l.flashBase != kFlash16MiBBase || IsFlashForZelkoVex()) {
        return true;
    }
    if (h.hdrVersion.get() > 3 && h.supportAllFlashSizes.get() == 1) {
        return true;
    }
    printf("Received firmware with hdrVersion %d.  bSupportAllFlashSizes =%d.  Rejecting it.\n",
           int(h.hdrVersion.get()), int(h.supportAllFlashSizes.get()));
    printf("This 16M flash board does not work with old firmware which cannot detect flash size.\n");
    return false;
}

// The header at the start of a transfer; the bytes it took, or -1.
ssize_t takeHeader(FlDev& dev, const Layout& l, const UINT8* bytes, size_t length)
{
    if (flashCheckHeader(bytes, UINT32(std::min<size_t>(length, UINT32(-1)))) != kFlashHeaderOk) {
        printf("Flash upgrade: Data not expected.\n");
        return -1;
    }
    const auto& h = *reinterpret_cast<const QV_IMAGE_H*>(bytes);
    if (!acceptsFirmware(l, h)) {
        return -1;
    }
    free(dev.hdrBuf);
    dev.hdr_length = h.hdrLength.get();
    dev.hdrBuf = static_cast<UINT8*>(malloc(dev.hdr_length));
    if (dev.hdrBuf == nullptr) {
        printf("Flash upgrade: Memory not allocated.\n");
        return -1;
    }
    memcpy(dev.hdrBuf, bytes, dev.hdr_length);
    dev.current_state = kFlHeader;
    return flashUpgradeInit(dev, l) == 0 ? ssize_t(dev.hdr_length) : -1;
}

bool flushSector(FlDev& dev)
{
    printf("FlashUpgrade: Write to sector 0x%x, numBytesRemaining = 0x%x\n", dev.sectorAddr,
           dev.numImageBytesRemaining);
    if (!eraseAt(dev.sectorAddr) || !programAt(dev.sectorAddr, dev.sectorBuf, dev.numBytesRemainingInSectorBuf)) {
        return false;
    }
    dev.sectorAddr += dev.sector_size;
    dev.numBytesRemainingInSectorBuf = 0;
    return true;
}

ssize_t writeStream(FlDev& dev, const UINT8* bytes, size_t length)
{
    Layout l;
    if (!layoutGet(l)) {
        return -1;
    }
    size_t at = 0;
    if (dev.numImageBytesRemaining == 0) {
        ssize_t taken = takeHeader(dev, l, bytes, length);
        if (taken < 0) {
            abandon(dev);
            return -1;
        }
        at = size_t(taken);
    }
    if (length - at > dev.numImageBytesRemaining) {
        printf("Image data size over limit, size=0x%x, spaceRemaining=0x%x.\n", unsigned(length - at),
               dev.numImageBytesRemaining);
        abandon(dev);
        return -1;
    }
    while (at < length) {
        UINT32 room = dev.sector_size - dev.numBytesRemainingInSectorBuf;
        UINT32 piece = UINT32(std::min<size_t>(room, length - at));
        memcpy(dev.sectorBuf + dev.numBytesRemainingInSectorBuf, bytes + at, piece);
        dev.numBytesRemainingInSectorBuf += piece;
        dev.numImageBytesRemaining -= piece;
        at += piece;
        bool full = dev.numBytesRemainingInSectorBuf == dev.sector_size;
        if ((full || dev.numImageBytesRemaining == 0) && !flushSector(dev)) {
            abandon(dev);
            return -1;
        }
    }
    if (dev.numImageBytesRemaining == 0) {
        return flashUpgradeEnd(dev, l) == 0 ? ssize_t(length) : -1;
    }
    return ssize_t(length);
}

} // namespace

bool IsFlashForZelkoVex()
{
    if (isFlashForVex == -1) {
        isFlashForVex = strstr(sysModel(), "78200") != nullptr ? 1 : 0;
        printf(isFlashForVex != 0
                   ? "IsFlashForZelkoVex: We are running on Zelko Vex deal with flash accordingly\n"
                   : "IsFlashForZelkoVex: We are NOT running on Zelko Vex deal with flash accordingly\n");
    }
    return isFlashForVex != 0;
}

int flUpgradeInstall(int enableDuplication)
{
    bspFlashWriteSemaphoreInit();
    gEnableImageDuplication = enableDuplication;
    if (flDrv() == 0) {
        (void)flCreate(kFlDeviceName, 0); // without the device every open fails
    }
    printf("<<<<Flash Upgrade Driver - version 1.0 - installed.\n");
    return 0;
}

int flDrv()
{
    if (gFlDriver > 0) {
        return 0;
    }
    gFlDriver = vx::iosDrvInstall(nullptr, nullptr, flOpen, flClose, nullptr, flWrite, flIoctl);
    return gFlDriver == ERROR ? -1 : 0;
}

int flCreate(const char* name, int unit)
{
    if (unit != 0 || gFlDriver <= 0 || gFlDev.created) {
        return -1;
    }
    gFlDev.IoctlSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    gFlDev.mutex = vx::semMCreate(vx::SEM_Q_PRIORITY);
    if (gFlDev.IoctlSem == nullptr || gFlDev.mutex == nullptr) {
        return -1;
    }
    setIdle(gFlDev);
    char deviceName[16];
    snprintf(deviceName, sizeof(deviceName), "%s%d", name, unit);
    STATUS added = vx::iosDevAdd(&gFlDev.devHdr, deviceName, gFlDriver);
    gFlDev.created = added == OK;
    return added;
}

void* flOpen(DEV_HDR* device, const char*, int, int)
{
    auto& dev = *reinterpret_cast<FlDev*>(device);
    if (!takeMutex("flOpen")) {
        return vx::drvOpenError();
    }
    (void)flReset(dev); // the opener holds the mutex: it cannot fail
    Layout l;
    if (!layoutGet(l)) {
        vx::semGive(dev.mutex);
        return vx::drvOpenError();
    }
    dev.sectorBuf = static_cast<UINT8*>(malloc(l.info.imageSectorSize.get()));
    if (dev.sectorBuf == nullptr) {
        printf("malloc failed.\n");
        vx::semGive(dev.mutex);
        return vx::drvOpenError();
    }
    return &dev;
}

STATUS flClose(void* value)
{
    auto& dev = *static_cast<FlDev*>(value);
    if (!takeMutex("flClose")) {
        return ERROR;
    }
    (void)flReset(dev);
    printf("flClose: Now release the mutex so another flash upgrade process can start.\n");
    vx::semGive(dev.mutex);
    vx::semGive(dev.mutex);
    return OK;
}

ssize_t flWrite(void* value, const char* buffer, size_t bytes)
{
    auto& dev = *static_cast<FlDev*>(value);
    if (bspFlashWriteSemaphoreTake() != 0) {
        printf("flashUpgradeEnd: ERROR: Unable to take flash write semaphore.\n");
        return -1;
    }
    ssize_t result = -1;
    if (takeMutex("flWrite")) {
        result = writeStream(dev, reinterpret_cast<const UINT8*>(buffer), bytes);
        vx::semGive(dev.mutex);
    }
    if (bspFlashWriteSemaphoreGive() != 0) {
        printf("flashUpgradeEnd: ERROR: Unable to give flash write semaphore.\n");
    }
    return result;
}

int flIoctl(void* value, int code, _Vx_ioctl_arg_t)
{
    auto& dev = *static_cast<FlDev*>(value);
    if (bspFlashWriteSemaphoreTake() != 0) {
        printf("flIoctl: ERROR: Unable to take flash write semaphore.\n");
        return -1;
    }
    int result = -1;
    if (takeMutex("flIoctl")) {
        if (vx::semTake(dev.IoctlSem, WAIT_FOREVER) == OK) {
            if (code == FL_IOCTL_RESET_1 || code == FL_IOCTL_RESET_2 || code == FL_IOCTL_RESET_4) {
                result = flReset(dev);
            } else if (code == FL_IOCTL_CLEAR_BOOT_COUNT) {
                result = flClearBootCount(activeImage());
            }
            vx::semGive(dev.IoctlSem);
        }
        vx::semGive(dev.mutex);
    }
    if (bspFlashWriteSemaphoreGive() != 0) {
        printf("flIoctl: ERROR: Unable to give flash write semaphore.\n");
    }
    return result;
}

int flashCheckHeader(const UINT8* header, UINT32 bytes)
{
    Layout l;
    if (!layoutGet(l)) {
        return -1;
    }
    if (bytes < sizeof(QV_IMAGE_H)) {
        return kFlashHeaderTooLong;
    }
    const auto& h = *reinterpret_cast<const QV_IMAGE_H*>(header);
    if (h.magic.get() != zelko::abi::kImageHeaderMagic) {
        return kFlashHeaderBadMagic;
    }
    UINT32 length = h.hdrLength.get();
    // A header shorter than its own fields, or longer than what was given,
    // cannot be checked either.
    if (length >= l.info.headerSectorSize.get() || length < sizeof(QV_IMAGE_H) || length > bytes) {
        return kFlashHeaderTooLong;
    }
    UINT32 stored = h.hdrCrc32.get();
    UINT32 oldRule = kernelCrc::getCRC32(header, length - 4);
    UINT32 zeroedRule = headerCrc(header, length);
    if (stored != oldRule && stored != zeroedRule) {
        printf("Valid header magic.  Header version =%d, len =0x%x\n", int(h.hdrVersion.get()), length);
        printf("Wrong header CRC, expected = 0x%x, actual = 0x%x, actual2 = 0x%x.\n", stored, oldRule, zeroedRule);
        return kFlashHeaderBadCrc;
    }
    return kFlashHeaderOk;
}

int flashCheckSignature(const QV_IMAGE_H* header)
{
    UINT32 hash = imageKey[0] ^ header->imageCrc32.get() ^ header->imageLength.get() ^ header->imageVersion.get();
    Be32 word{};
    memcpy(&word, header->digest, sizeof(word));
    printf("Hash = 0x%x, header signature from header = 0x%x\n", hash, word.get());
    return hash == word.get() ? 1 : 0;
}

int flImageValid(int image)
{
    Layout l;
    if (!layoutGet(l)) {
        return -1;
    }
    if (!flashLock()) {
        printf("flFillHeader: ERROR: Unable to lock flash.\n");
        return 0;
    }
    int valid = imageValidLocked(image, l);
    flashUnlock();
    return valid;
}

int flClearBootCount(int image)
{
    Layout l;
    if (!layoutGet(l)) {
        return -1;
    }
    bool inHeader = !IsFlashForZelkoVex() && (flashLayoutMajor(l.info) == 0 || flashLayoutMinor(l.info) < 4);
    if (!inHeader) {
        UINT32 at = bootCountAddress(l, image);
        const UINT8 zero[4] = {};
        return !eraseAt(at) ? -5 : !programAt(at, zero, sizeof(zero)) ? -6 : 0;
    }
    if (!flashLock()) {
        printf("flFillHeader: ERROR: Unable to lock flash.\n");
        return -5;
    }
    std::vector<UINT8> header = headerFromFlash(l, image);
    flashUnlock();
    reinterpret_cast<QV_IMAGE_H*>(header.data())->bootFailureCount.set(0);
    // The zeroed-field rule, which the header check accepts for any length.
    setHeaderCrc(header);
    UINT32 at = headerAddress(l, image);
    return !eraseAt(at) ? -5 : !programAt(at, header.data(), UINT32(header.size())) ? -6 : 0;
}

int flInvalidateImage(int image)
{
    Layout l;
    if (!layoutGet(l)) {
        return -1;
    }
    printf("Invalidate image #%d.\n", image);
    return eraseAt(headerAddress(l, image)) ? 0 : -5;
}

int flDecideOnDupImage()
{
    Layout l;
    if (!layoutGet(l)) {
        return -1;
    }
    int active = activeImage();
    int other = otherImage(active);
    printf("The active image is #%d.\n", active);
    if (flImageValid(other) == 1) {
        const std::vector<UINT8> mine = headerFromFlash(l, active);
        const std::vector<UINT8> theirs = headerFromFlash(l, other);
        const QV_IMAGE_H& a = fieldsOf(mine);
        const QV_IMAGE_H& b = fieldsOf(theirs);
        if (a.imageVersion.get() == b.imageVersion.get() && a.imageCrc32.get() == b.imageCrc32.get()) {
            printf("Two images are identical.  No need for image duplication.\n");
            return -1;
        }
        if (a.sequenceNum.get() <= b.sequenceNum.get()) {
            printf("The active image has lower seq num.  Abort image duplication.\n");
            return -1;
        }
    } else {
        printf("The inacitive image at location #%d is invalid.\n", other);
    }
    (void)flInvalidateImage(other); // a failed erase leaves no valid header either way
    printf("The active image %d will be duplicated to flash position %d\n", active, other);
    gDupImage = 1;
    return 0;
}

namespace {

bool writeAll(int fd, const UINT8* bytes, UINT32 length) { return vx::write(fd, bytes, length) == ssize_t(length); }

bool copyActiveImage(int fd, const Layout& l, int active)
{
    std::vector<UINT8> header = headerFromFlash(l, active);
    const QV_IMAGE_H& h = fieldsOf(header);
    UINT32 headerBytes = std::min<UINT32>(h.hdrLength.get(), UINT32(header.size()));
    if (!writeAll(fd, header.data(), headerBytes)) {
        return false;
    }
    std::vector<UINT8> piece(kCopyPiece);
    UINT32 base = h.imageFlashAddress.get();
    UINT32 length = h.imageLength.get();
    for (UINT32 done = 0; done < length;) {
        UINT32 bytes = std::min(kCopyPiece, length - done);
        flashRead(base + done, piece.data(), bytes);
        if (!writeAll(fd, piece.data(), bytes)) {
            return false;
        }
        done += bytes;
    }
    return true;
}

} // namespace

int flDupImage()
{
    Layout l;
    if (gDupImage == 0 || !layoutGet(l)) {
        return -1;
    }
    int active = activeImage();
    int other = otherImage(active);
    printf("Duplicate the active image #%d to location #%d.\n", active, other);
    int fd = vx::open("fl0", O_RDWR, 0);
    if (fd < 0) {
        printf(" open fl0 failed %d\n", fd);
        return -1;
    }
    bool copied = copyActiveImage(fd, l, active);
    vx::close(fd);
    if (!copied) {
        printf("Image duplication failed in flash writing.\n");
        return -1;
    }
    (void)flClearBootCount(other); // its failure prints
    gDupImage = 0;
    return 0;
}

bool FlashImageDuplicationEnabled() { return gEnableImageDuplication != 0; }
