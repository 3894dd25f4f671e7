#include <cstdio>
#include <cstring>

#include "kernel/base/oxaPrintf.h"
#include "kernel/transport/usb3/massStorage/usbMsc.h"
#include "kernel/transport/usb3/massStorage/usbMscLog.h"

DL_LIST g_usbTgtMscDevList = {};
SEM_ID g_usbTgtMscListEvent = nullptr;

namespace {

constexpr int kPartitionMax = 24;
// A partition's device name is cut to this many characters.
constexpr size_t kPartitionDeviceNameLength = 9;

struct PipeSlot {
    usbtgt_pipe* pipe;
    usb_erp* erp;
    UINT8* erpState;
    UINT32* startCounter;
    const char* busyText;
    const char* submitFailText;
};

// The pipe, ERP and bookkeeping a pid names; false for a pid of neither.
bool pipeSlotOf(usb_tgt_msc_dev* dev, UINT16 pid, PipeSlot* slot)
{
    if (pid == kUsbMscPidIn) {
        *slot = {dev->bulkInPipe,
                 &dev->bulkInErp.erp,
                 &dev->bulkInErpState,
                 &dev->bulkInErpStartCounter,
                 "usbTgtMscBulkErpInit - bulkInErpState is busy",
                 "usbTgtMscBulkErpInit - submit bulk in erp fail"};
        return true;
    }
    if (pid == kUsbMscPidOut) {
        *slot = {dev->bulkOutPipe,
                 &dev->bulkOutErp,
                 &dev->bulkOutErpState,
                 &dev->bulkOutErpStartCounter,
                 "usbTgtMscBulkErpInit - bulkOutErpState is busy",
                 "usbTgtMscBulkErpInit - submit bulk out erp fail"};
        return true;
    }
    return false;
}

// Takes the pipe's ERP for a new transfer: zeroed, with what every bulk ERP
// carries; false for a pid of neither pipe or a pipe whose ERP is still
// out. The caller adds the buffer entries (those past the record's own are
// read only up to bfrCount, so they are not zeroed).
bool erpClaim(usb_tgt_msc_dev* dev, UINT16 pid, ERP_CALLBACK callback, PipeSlot* slot)
{
    if (!pipeSlotOf(dev, pid, slot)) {
        return false;
    }
    if (*slot->erpState == 1) {
        USBMSC_ERR("%s", slot->busyText);
        return false;
    }
    memset(slot->erp, 0, sizeof(usb_erp));
    slot->erp->erpLen = static_cast<UINT16>(sizeof(usb_erp));
    slot->erp->targCallback = callback;
    slot->erp->userPtr = dev;
    return true;
}

STATUS erpSubmit(usb_tgt_msc_dev* dev, const PipeSlot& slot)
{
    *slot.erpState = 1;
    *slot.startCounter = dev->uConfigCount;
    if (usbTgtSubmitErp(slot.pipe, slot.erp) != OK) {
        *slot.erpState = 0;
        USBMSC_ERR("%s", slot.submitFailText);
        return ERROR;
    }
    return OK;
}

void bufferEntrySet(usb_erp_bfr_list* entry, UINT16 pid, void* data, UINT32 size)
{
    entry->pid = pid;
    entry->pBfr = static_cast<UINT8*>(data);
    entry->bfrLen = size;
    entry->actLen = 0;
}

} // namespace

STATUS usbTgtMscBulkErpInit(usb_tgt_msc_dev* pUsbTgtMscDev, UINT8* pData, UINT32 size, UINT16 pid,
                            ERP_CALLBACK callback)
{
    if (pUsbTgtMscDev == nullptr || pData == nullptr) {
        USBMSC_ERR("usbTgtMscBulkErpInit - pUsbTgtMscDev or pData is NULL");
        return ERROR;
    }
    PipeSlot slot{};
    if (!erpClaim(pUsbTgtMscDev, pid, callback, &slot)) {
        return ERROR;
    }
    slot.erp->bfrCount = 1;
    bufferEntrySet(&slot.erp->bfrList[0], pid, pData, size);
    return erpSubmit(pUsbTgtMscDev, slot);
}

STATUS usbTgtMscBulkErpInitSgl(usb_tgt_msc_dev* pUsbTgtMscDev, const qvSgList* pSgl, UINT32 size, UINT16 pid,
                               ERP_CALLBACK callback)
{
    (void)size; // the list's elements carry the lengths
    if (pUsbTgtMscDev == nullptr || pSgl == nullptr) {
        USBMSC_ERR("usbTgtMscBulkErpInit -pUsbTgtMscDev or sgl is NULL");
        return ERROR;
    }
    UINT32 count = qvSgListCount(pSgl);
    if (pid == kUsbMscPidIn && count > kUsbMscInSglMax) {
        OxaPrintf("%s: FATAL: IN sgl->numElem=%u\n", __func__, count);
        return ERROR;
    }
    if (pid == kUsbMscPidOut && count > 1) {
        OxaPrintf("%s: FATAL: OUT sgl->numElem=%u\n", __func__, count);
        return ERROR;
    }
    PipeSlot slot{};
    if (!erpClaim(pUsbTgtMscDev, pid, callback, &slot)) {
        return ERROR;
    }
    slot.erp->bfrCount = static_cast<UINT16>(count);
    for (UINT32 i = 0; i < count; ++i) {
        // The entry's pid is its pipe's: a one-element OUT list is received.
        bufferEntrySet(&slot.erp->bfrList[i], pid, qvSgListBuffer(pSgl, i), qvSgListLength(pSgl, i));
    }
    return erpSubmit(pUsbTgtMscDev, slot);
}

UINT8* usbTgtMscEmptyBufGet(usb_tgt_msc_dev* pUsbTgtMscDev, std::source_location where)
{
    if (pUsbTgtMscDev->uBufState == kUsbMscBufReserved) {
        USBMSC_ERR("usbTgtMscEmptyBufGet Buf busy");
        return nullptr;
    }
    if (pUsbTgtMscDev->uBufState != kUsbMscBufFree) {
        OxaPrintf("%s: FATAL: tried to reserve busy buffer (%s:%d; prev %s:%d)\n", __func__, where.file_name(),
                  static_cast<int>(where.line()), pUsbTgtMscDev->uBufFile, pUsbTgtMscDev->uBufLine);
    }
    pUsbTgtMscDev->uBufState = kUsbMscBufReserved;
    pUsbTgtMscDev->uBufFile = where.file_name();
    pUsbTgtMscDev->uBufLine = static_cast<int>(where.line());
    return pUsbTgtMscDev->pBuf;
}

void usbTgtMscEmptyBufRelease(usb_tgt_msc_dev* pUsbTgtMscDev, std::source_location where)
{
    if (pUsbTgtMscDev->uBufState != kUsbMscBufReserved) {
        OxaPrintf("%s: FATAL: tried to release empty buffer (%s:%d; prev %s:%d)\n", __func__, where.file_name(),
                  static_cast<int>(where.line()), pUsbTgtMscDev->uBufFile, pUsbTgtMscDev->uBufLine);
    }
    pUsbTgtMscDev->uBufState = kUsbMscBufFree;
    pUsbTgtMscDev->uBufFile = where.file_name();
    pUsbTgtMscDev->uBufLine = static_cast<int>(where.line());
}

usb_tgt_msc_dev* usbTgtMscDevFind(const char* tcdName, int tcdUnit)
{
    if (tcdName == nullptr || vx::semTake(g_usbTgtMscListEvent, WAIT_FOREVER) != OK) {
        return nullptr;
    }
    usb_tgt_msc_dev* found = nullptr;
    for (DL_NODE* node = vx::dllFirst(&g_usbTgtMscDevList); node != nullptr && found == nullptr;
         node = vx::dllNext(node)) {
        usb_tgt_msc_dev* dev = usbTgtMscDevOfNode(node);
        if (strncmp(dev->tcdName, tcdName, sizeof(dev->tcdName)) == 0 && dev->tcdUnit == tcdUnit) {
            found = dev;
        }
    }
    vx::semGive(g_usbTgtMscListEvent);
    return found;
}

BOOL usbTgtMscIsPartition(const char* devName)
{
    const char* colon = devName != nullptr ? strchr(devName, ':') : nullptr;
    if (colon == nullptr || colon[1] == '\0') {
        return FALSE;
    }
    int number = 0;
    for (const char* p = colon + 1; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || number > kPartitionMax) {
            return FALSE;
        }
        number = number * 10 + (*p - '0');
    }
    return number >= 1 && number <= kPartitionMax ? TRUE : FALSE;
}

device_t usbTgtMscXBDPartHandleGet(const char* devName)
{
    if (devName == nullptr) {
        return NULLDEV;
    }
    char name[MAX_DEVNAME] = {};
    snprintf(name, sizeof(name), "%s", devName);
    if (usbTgtMscIsPartition(devName)) {
        name[kPartitionDeviceNameLength] = '\0';
        if (strchr(name, ':') == nullptr) {
            strcat(name, ":0");
        }
    }
    device_t dev = vx::devGetByName(name);
    USBMSC_DBG("dev %s handler is 0x%x", name, dev);
    return dev;
}

void usbTgtMscDevBioDone(bio* pBio)
{
    USBMSC_VDBG("usbTgtMscDevBioDone - semGive");
    vx::semGive(static_cast<SEM_ID>(pBio->bio_caller1));
}
