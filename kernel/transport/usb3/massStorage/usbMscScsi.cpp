#include "kernel/transport/usb3/massStorage/usbMscScsi.h"

#include <algorithm>
#include <cstring>

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspPlatform.h"
#include "kernel/disk/diskByteOrder.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/managementExchange.h"
#include "kernel/transport/usb3/massStorage/usbMscFunction.h"
#include "kernel/transport/usb3/massStorage/usbMscMgmt.h"
#include "kernel/transport/usb3/massStorage/usbMscRtp.h"

namespace {

constexpr UINT8 kStdInquiryAdditionalLength = 0x5C;
constexpr UINT8 kModePageRbc = 6;
constexpr UINT8 kModePageRbcSaveable = 0x86;
constexpr UINT8 kModePageVendor = 0x3A;
constexpr UINT8 kWriteProtect = 0x80;
constexpr UINT32 kModeHeaderSize = 4;
constexpr UINT32 kModeHeader10Size = 8;

// Page control of MODE SENSE.
constexpr UINT8 kPageControlChangeable = 1;
constexpr UINT8 kPageControlSaved = 3;

constexpr UINT8 kVpdSupportedPages = 0x00;
constexpr UINT8 kVpdUnitSerialNumber = 0x80;
constexpr UINT8 kVpdDeviceIdentification = 0x83;
constexpr UINT8 kVpdBlockLimits = 0xB0;
constexpr UINT32 kVpdSerialLength = 24;
constexpr UINT32 kVpdBlockLimitsSize = 64;

constexpr UINT8 kServiceActionReadCapacity16 = 0x10;
constexpr UINT32 kLastLba10 = 0xFFFFFFFF;

constexpr UINT8 kWriteBufferModeData = 5;
constexpr UINT8 kWriteBufferModeDownload = 7;

constexpr UINT32 kSyncCacheFlags = 0x10;
constexpr UINT32 kSyncCacheCdbLength = 10;

const UINT8* cdbOf(const usb_tgt_msc_lun* pLun) { return pLun->pUsbTgtMscDev->cmd; }

void senseSet(usb_tgt_msc_lun* pLun, UINT8 key, UINT8 asc) { usbTgtMscSenseDataForm(pLun->pSenseData, key, asc, 0); }

void senseClear(usb_tgt_msc_lun* pLun) { senseSet(pLun, kSenseNoSense, 0); }

STATUS fail(usb_tgt_msc_lun* pLun, UINT8 key, UINT8 asc)
{
    senseSet(pLun, key, asc);
    return ERROR;
}

// Fails with the sense after giving back the data buffer it had reserved.
STATUS failReleasing(usb_tgt_msc_lun* pLun, UINT8 key, UINT8 asc)
{
    usbTgtMscEmptyBufRelease(pLun->pUsbTgtMscDev);
    return fail(pLun, key, asc);
}

STATUS answer(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize, UINT8* data, UINT32 size, UINT32 allocation)
{
    *ppData = data;
    *pSize = std::min(size, allocation);
    senseClear(pLun);
    return OK;
}

// An ASCII field of SCSI data: the text to its end, then blanks.
void putAscii(UINT8* field, size_t width, const char* text)
{
    size_t length = strnlen(text, width);
    memcpy(field, text, length);
    memset(field + length, ' ', width - length);
}

UINT8 deviceSpecificParameter(const usb_tgt_msc_lun* pLun) { return pLun->bReadOnly == 1 ? kWriteProtect : 0; }

// The RBC device parameters page: write cache disabled, the block size and
// the low 32 bits of the block count in its five bytes.
void putRbcPage(UINT8* page, const usb_tgt_msc_lun* pLun)
{
    page[0] = kModePageRbcSaveable;
    page[1] = 8;
    page[2] = 1;
    putBe16(page + 3, pLun->perBlockSize);
    page[5] = 0;
    putBe32(page + 6, UINT32(pLun->nBlocks));
}

// The header of a mode answer of another page: a copy, so that the stored
// list keeps its own length.
STATUS modeHeaderOnly(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize, const UINT8* list, UINT32 headerSize,
                      UINT32 allocation)
{
    UINT8* header = usbTgtMscEmptyBufGet(pLun->pUsbTgtMscDev);
    if (header == nullptr) {
        return ERROR;
    }
    memcpy(header, list, headerSize);
    if (headerSize == kModeHeaderSize) {
        header[0] = UINT8(headerSize - 1);
    } else {
        putBe16(header, headerSize - 2);
    }
    return answer(pLun, ppData, pSize, header, headerSize, allocation);
}

UINT8* reservedBuffer(usb_tgt_msc_lun* pLun, const char* busy)
{
    UINT8* buffer = usbTgtMscEmptyBufGet(pLun->pUsbTgtMscDev);
    if (buffer == nullptr) {
        OxaPrintf("%s\n", busy);
    }
    return buffer;
}

UINT32 vpdSupportedPages(UINT8* page)
{
    static constexpr UINT8 kPages[] = {kVpdSupportedPages, kVpdUnitSerialNumber, kVpdDeviceIdentification,
                                       kVpdBlockLimits};
    page[1] = kVpdSupportedPages;
    page[3] = sizeof kPages;
    memcpy(page + 4, kPages, sizeof kPages);
    return 4 + sizeof kPages;
}

UINT32 vpdUnitSerialNumber(UINT8* page)
{
    page[1] = kVpdUnitSerialNumber;
    page[3] = kVpdSerialLength;
    putAscii(page + 4, kVpdSerialLength, gUsbZelkoSerialString);
    return 4 + kVpdSerialLength;
}

UINT32 vpdDeviceIdentification(UINT8* page)
{
    static constexpr char kIdentifier[] = "VxWorks:";
    constexpr UINT8 kIdentifierLength = sizeof kIdentifier - 1;
    page[1] = kVpdDeviceIdentification;
    page[3] = 4 + kIdentifierLength;
    page[4] = 0x02; // ASCII
    page[5] = 0x01; // T10 vendor identification
    page[7] = kIdentifierLength;
    memcpy(page + 8, kIdentifier, kIdentifierLength);
    return 8 + kIdentifierLength;
}

UINT32 vpdBlockLimits(UINT8* page)
{
    page[1] = kVpdBlockLimits;
    putBe16(page + 2, kVpdBlockLimitsSize - 4);
    putBe32(page + 8, j1GetMaxBufferSize() / kUsbMscBlockSize);
    return kVpdBlockLimitsSize;
}

// The VPD page into a cleared buffer; its size, or 0 for a page not served.
UINT32 vpdPage(UINT8 pageCode, UINT8* page)
{
    switch (pageCode) {
    case kVpdSupportedPages:
        return vpdSupportedPages(page);
    case kVpdUnitSerialNumber:
        return vpdUnitSerialNumber(page);
    case kVpdDeviceIdentification:
        return vpdDeviceIdentification(page);
    case kVpdBlockLimits:
        return vpdBlockLimits(page);
    default:
        return 0;
    }
}

} // namespace

void usbTgtMscSenseDataInit(senseData* pSenseData)
{
    memset(pSenseData, 0, 8);
    pSenseData->responseCode = kUsbMscSenseResponseCode;
    pSenseData->additionalSenseLgth = kUsbMscSenseAdditionalLength;
}

void usbTgtMscSenseDataForm(senseData* pSenseData, UINT8 senseKey, UINT8 asc, UINT8 ascq)
{
    if (pSenseData == nullptr) {
        OxaPrintf("usbTgtMscSenseDataForm - pSenseData is NULL\n");
        return;
    }
    pSenseData->senseKey = senseKey;
    pSenseData->asc = asc;
    pSenseData->ascq = ascq;
}

void usbTgtMscModeParamListsInit(usb_tgt_msc_lun* pLun)
{
    UINT8* list = pLun->deviceParamList;
    memset(list, 0, kUsbMscModeParamListSize);
    list[0] = kUsbMscModeParamListSize - 1;
    list[2] = deviceSpecificParameter(pLun);
    putRbcPage(list + kModeHeaderSize, pLun);

    UINT8* list10 = pLun->deviceParamList10;
    memset(list10, 0, kUsbMscModeParamList10Size);
    putBe16(list10, kUsbMscModeParamList10Size - 2);
    list10[3] = deviceSpecificParameter(pLun);
    putRbcPage(list10 + kModeHeader10Size, pLun);

    UINT8* mask = pLun->deviceParamListMask;
    memset(mask, 0, kUsbMscModeParamListSize);
    mask[0] = kUsbMscModeParamListSize - 1;
    mask[2] = deviceSpecificParameter(pLun);
    mask[kModeHeaderSize] = kModePageRbcSaveable;

    UINT8* mask10 = pLun->deviceParamListMask10;
    memset(mask10, 0, kUsbMscModeParamList10Size);
    putBe16(mask10, kUsbMscModeParamList10Size - 2);
    mask10[3] = deviceSpecificParameter(pLun);
    mask10[kModeHeader10Size] = kModePageRbcSaveable;
}

void usbTgtMscStdInquiryDataInit(const usb_tgt_msc_lun* pLun, UINT8* pData)
{
    pData[0] = 0; // direct-access device
    pData[1] = pLun->bRemovable == 1 ? 0x80 : 0;
    pData[3] = 2;
    pData[4] = kStdInquiryAdditionalLength;
    putAscii(pData + 8, 8, bspVendorID());
    putAscii(pData + 16, 16, bspProductID());
    memcpy(pData + 32, "5.00", 4);
    putBe16(pData + 58, 0x023C); // RBC
    putBe16(pData + 60, 0x0260); // SPC-2
}

STATUS usbTgtRbcTestUnitReady(usb_tgt_msc_lun* pLun)
{
    if (pLun->mediaReady != 1) {
        return fail(pLun, kSenseNotReady, kAscMediumNotPresent);
    }
    if (pLun->mediaChanged == 1) {
        pLun->mediaChanged = 0;
        return fail(pLun, kSenseUnitAttention, kAscNotReadyToReadyChange);
    }
    senseClear(pLun);
    return OK;
}

STATUS usbTgtRbcRequestSense(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    *ppData = reinterpret_cast<UINT8*>(pLun->pSenseData);
    *pSize = std::min<UINT32>(sizeof(senseData), cdbOf(pLun)[4]);
    return OK;
}

STATUS usbTgtRbcFormat(usb_tgt_msc_lun* pLun)
{
    usbTgtMscSenseDataForm(pLun->pSenseData, kSenseMediumError, kAscFormatFailed, 0x01);
    return ERROR;
}

STATUS usbTgtRbcInquiry(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    UINT8* data = reservedBuffer(pLun, "usbTgtRbcInquiry - pUsbTgtMscBuf is NULL");
    if (data == nullptr) {
        return ERROR;
    }
    const UINT8* cdb = cdbOf(pLun);
    bool evpd = (cdb[1] & 0x01) != 0;
    UINT8 pageCode = cdb[2];
    UINT32 size = 0;
    if (!evpd) {
        if (pageCode != 0) {
            OxaPrintf("usbTgtRbcInquiry - evpd error\n");
            return failReleasing(pLun, kSenseIllegalRequest, kAscInvalidFieldInCdb);
        }
        memset(data, 0, kStdInquiryDataSize);
        usbTgtMscStdInquiryDataInit(pLun, data);
        size = kStdInquiryDataSize;
    } else {
        memset(data, 0, kVpdBlockLimitsSize);
        size = vpdPage(pageCode, data);
        if (size == 0) {
            OxaPrintf("usbTgtRbcInquiry - pageCode error\n");
            return failReleasing(pLun, kSenseIllegalRequest, kAscInvalidFieldInCdb);
        }
    }
    return answer(pLun, ppData, pSize, data, size, cdb[4]);
}

STATUS usbTgtRbcModeSelect(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    const UINT8* cdb = cdbOf(pLun);
    bool pf = (cdb[1] & 0x10) != 0;
    bool sp = (cdb[1] & 0x01) != 0;
    if (!pf || sp) {
        OxaPrintf("usbTgtRbcModeSelect error\n");
        return fail(pLun, kSenseIllegalRequest, kAscInvalidFieldInCdb);
    }
    if (cdb[4] < kUsbMscModeParamListSize) {
        OxaPrintf("usbTgtRbcModeSelect - paramLstLgth < *pSize\n");
        return fail(pLun, kSenseIllegalRequest, kAscParameterListLength);
    }
    *ppData = pLun->deviceParamList;
    *pSize = kUsbMscModeParamListSize;
    senseClear(pLun);
    return OK;
}

STATUS usbTgtRbcModeSelect10(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    const UINT8* cdb = cdbOf(pLun);
    bool pf = (cdb[1] & 0x10) != 0;
    bool sp = (cdb[1] & 0x01) != 0;
    UINT32 length = getBe16(cdb + 7);
    if (pf && !sp) {
        if (length < kUsbMscModeParamList10Size) {
            OxaPrintf("usbTgtRbcModeSelect10 - paramLstLgth < *pSize\n");
            return fail(pLun, kSenseIllegalRequest, kAscParameterListLength);
        }
        *ppData = pLun->deviceParamList10;
        *pSize = kUsbMscModeParamList10Size;
        senseClear(pLun);
        return OK;
    }
    if (!pf && sp) {
        return usbMscModeSelect10Mgmt(pLun, ppData, pSize);
    }
    OxaPrintf("usbTgtRbcModeSelect10 error\n");
    return fail(pLun, kSenseIllegalRequest, kAscInvalidFieldInCdb);
}

STATUS usbTgtRbcReserve(usb_tgt_msc_lun* pLun) { return fail(pLun, kSenseIllegalRequest, kAscInvalidOperationCode); }

STATUS usbTgtRbcRelease(usb_tgt_msc_lun* pLun) { return fail(pLun, kSenseIllegalRequest, kAscInvalidOperationCode); }

STATUS usbTgtRbcModeSense(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    const UINT8* cdb = cdbOf(pLun);
    UINT8 pageControl = cdb[2] >> 6;
    UINT8 pageCode = cdb[2] & 0x3F;
    UINT32 allocation = cdb[4];
    if (pageCode != kModePageRbc) {
        return modeHeaderOnly(pLun, ppData, pSize, pLun->deviceParamList, kModeHeaderSize, allocation);
    }
    if (pageControl == kPageControlSaved) {
        OxaPrintf("usbTgtRbcModeSense - pgCtrl error\n");
        return fail(pLun, kSenseIllegalRequest, kAscSavingNotSupported);
    }
    UINT8* list = pageControl == kPageControlChangeable ? pLun->deviceParamListMask : pLun->deviceParamList;
    return answer(pLun, ppData, pSize, list, kUsbMscModeParamListSize, allocation);
}

STATUS usbTgtRbcModeSense10(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    const UINT8* cdb = cdbOf(pLun);
    UINT8 pageControl = cdb[2] >> 6;
    UINT8 pageCode = cdb[2] & 0x3F;
    UINT32 allocation = getBe16(cdb + 7);
    if (pageCode == kModePageVendor) {
        return usbMscModeSense10Mgmt(pLun, ppData, pSize);
    }
    if (pageCode != kModePageRbc) {
        OxaPrintf("%s: pgCode=%x\n", __func__, pageCode);
        return modeHeaderOnly(pLun, ppData, pSize, pLun->deviceParamList10, kModeHeader10Size, allocation);
    }
    if (pageControl == kPageControlSaved) {
        OxaPrintf("usbTgtRbcModeSense10 - pgCtrl error\n");
        return fail(pLun, kSenseIllegalRequest, kAscSavingNotSupported);
    }
    UINT8* list = pageControl == kPageControlChangeable ? pLun->deviceParamListMask10 : pLun->deviceParamList10;
    return answer(pLun, ppData, pSize, list, kUsbMscModeParamList10Size, allocation);
}

STATUS usbTgtRbcStartStop(usb_tgt_msc_lun* pLun)
{
    UINT8 control = cdbOf(pLun)[4];
    UINT8 powerCondition = control & 0xF0;
    bool loej = (control & 0x02) != 0;
    bool start = (control & 0x01) != 0;
    if (powerCondition != 0) {
        pLun->pwrConditions = powerCondition;
    } else if (start && loej) {
        pLun->mediaRemoved = 0;
    } else if (start) {
        pLun->mediaReady = 1;
    }
    senseClear(pLun);
    return OK;
}

STATUS usbTgtRbcPreventAllowRemoval(usb_tgt_msc_lun* pLun)
{
    pLun->mediaPrevent = cdbOf(pLun)[4] & 0x03;
    senseClear(pLun);
    return OK;
}

STATUS usbTgtRbcVendorSpecific(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    static constexpr UINT8 kFormatCapacities[kFormatCapacitiesSize] = {0,    0,    0,    8, 0x02, 0x54,
                                                                       0x29, 0x7F, 0x00, 0, 0x02, 0x00};
    UINT8* data = usbTgtMscEmptyBufGet(pLun->pUsbTgtMscDev);
    if (data == nullptr) {
        return ERROR;
    }
    memcpy(data, kFormatCapacities, sizeof kFormatCapacities);
    *ppData = data;
    *pSize = kFormatCapacitiesSize;
    return OK;
}

// Both forms answer the last LBA the storage process published; the 10-byte
// form says 0xFFFFFFFF when it does not fit.
STATUS usbTgtRbcCapacityRead(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    UINT64 lastLba = msGetMaxLBA(pLun->lunIndex);
    UINT8* data = pLun->capacityData.cap10;
    putBe32(data, UINT32(std::min<UINT64>(lastLba, kLastLba10)));
    putBe32(data + 4, pLun->perBlockSize);
    *ppData = data;
    *pSize = kCapacity10Size;
    if (pLun->mediaRemoved != 0) {
        senseSet(pLun, kSenseNotReady, kAscLogicalUnitNotReady);
    } else {
        senseClear(pLun);
    }
    return OK;
}

STATUS usbTgtRbcVerify(usb_tgt_msc_lun* pLun)
{
    senseClear(pLun);
    return OK;
}

STATUS usbTgtRbcCacheSync(usb_tgt_msc_lun* pLun)
{
    qvCmdBlock cmd{};
    cmd.flags = kSyncCacheFlags;
    cmd.numBlks = kSyncCacheCdbLength;
    _qvCmdResp resp{};
    // Waited for in steps that honour a reset-storm reboot, as every USB wait.
    if (ixoManagementCmd(&cmd, &resp, nullptr, usbMscRecvFromRtp) != kMgmtOk) {
        return ERROR;
    }
    if (resp.status == kQvCmdRespFailed) {
        return fail(pLun, kSenseIllegalRequest, kAscInvalidFieldInCdb);
    }
    senseClear(pLun);
    return OK;
}

STATUS usbTgtRbcBufferWrite(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    UINT8* buffer = reservedBuffer(pLun, "usbTgtRbcBufferWrite - pUsbTgtMscBuf is NULL");
    if (buffer == nullptr) {
        return ERROR;
    }
    const UINT8* cdb = cdbOf(pLun);
    UINT8 mode = cdb[1] & 0x07;
    if (mode != kWriteBufferModeData && mode != kWriteBufferModeDownload) {
        OxaPrintf("usbTgtRbcBufferWrite - mode is %d\n", mode);
        return failReleasing(pLun, kSenseIllegalRequest, kAscCommandSequenceError);
    }
    UINT64 offset = getBe32(cdb + 2) & 0xFFFFFF;
    UINT64 length = getBe32(cdb + 5) & 0xFFFFFF;
    if (offset + length > pLun->nBlocks * pLun->perBlockSize) {
        OxaPrintf("usbTgtRbcBufferWrite - PARAMETER LIST LENGTH field is %d\n", int(length));
        return failReleasing(pLun, kSenseIllegalRequest, kAscInvalidFieldInCdb);
    }
    *ppData = buffer;
    *pSize = kUsbMscBufSize;
    return OK;
}

STATUS usbTgtRbcPersistentReserveIn(usb_tgt_msc_lun* pLun, UINT8**, UINT32*)
{
    return fail(pLun, kSenseIllegalRequest, kAscInvalidOperationCode);
}

STATUS usbTgtRbcPersistentReserveOut(usb_tgt_msc_lun* pLun, UINT8**, UINT32*)
{
    return fail(pLun, kSenseIllegalRequest, kAscInvalidOperationCode);
}

STATUS usbTargRbcServiceActionIn(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    const UINT8* cdb = cdbOf(pLun);
    if (cdb[1] != kServiceActionReadCapacity16) {
        return fail(pLun, kSenseNotReady, kAscLogicalUnitNotReady);
    }
    UINT8* data = pLun->capacityData.cap16;
    memset(data, 0, kCapacity16Size);
    putBe64(data, msGetMaxLBA(pLun->lunIndex));
    putBe32(data + 8, pLun->perBlockSize);
    return answer(pLun, ppData, pSize, data, kCapacity16Size, getBe32(cdb + 10));
}
