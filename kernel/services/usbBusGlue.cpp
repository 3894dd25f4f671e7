#include "kernel/services/usbBusGlue.h"

#include <cstdio>
#include <mutex>

#include "platform/board/regBus.h"
#include "platform/vx/intLib.h"

namespace {

struct IntUsage {
    std::mutex mutex;
    int count[kUsbLegacyIntLines] = {};
};

IntUsage& intUsage()
{
    static auto* usage = new IntUsage;
    return *usage;
}

bool sharedLine(int line) { return line >= 0 && line < kUsbLegacyIntLines; }

} // namespace

UINT8 usbPciByteIn(UINT32 address) { return vx::read8(address); }
UINT16 usbPciWordIn(UINT32 address) { return vx::read16(address); }
UINT32 usbPciDwordIn(UINT32 address) { return vx::read32(address); }

// The board's bus has no write pipe to flush after a write.
void usbPciByteOut(UINT32 address, UINT8 value) { vx::write8(address, value); }
void usbPciWordOut(UINT32 address, UINT16 value) { vx::write16(address, value); }
void usbPciDwordOut(UINT32 address, UINT32 value) { vx::write32(address, value); }

UINT32 usbPciMemioOffset() { return 0; }
void* usbMemToPci(void* address) { return address; }
void* usbPciToMem(void* address) { return address; }
void* usbVirtToPhysAddrMap(void* address) { return address; }

UINT32 usb32bitSwap(UINT32 value) { return __builtin_bswap32(value); }

void pciAssignResources(int, int, int) {}

int usbPciIntConnect(VOIDFUNCPTR handler, _Vx_usr_arg_t parameter, int line)
{
    if (vx::intConnect(INUM_TO_IVEC(line), handler, parameter) != OK) {
        printf("USB_INT_CONNECT failed\n");
        return ERROR;
    }
    if (vx::intEnable(line) != OK) {
        printf("USB_INT_ENABLE failed\n");
        vx::intDisconnect(INUM_TO_IVEC(line), handler, parameter);
        return ERROR;
    }
    if (sharedLine(line)) {
        IntUsage& usage = intUsage();
        std::lock_guard<std::mutex> lock(usage.mutex);
        ++usage.count[line];
    }
    return OK;
}

void usbPciIntRestore(VOIDFUNCPTR handler, _Vx_usr_arg_t parameter, int line)
{
    bool lastUser = true;
    if (sharedLine(line)) {
        IntUsage& usage = intUsage();
        std::lock_guard<std::mutex> lock(usage.mutex);
        usage.count[line] = usage.count[line] > 0 ? usage.count[line] - 1 : 0;
        lastUser = usage.count[line] == 0;
    }
    if (lastUser) {
        vx::intDisable(line);
    }
    vx::intDisconnect(INUM_TO_IVEC(line), handler, parameter);
}

int usbNonPciIntConnect(VOIDFUNCPTR handler, _Vx_usr_arg_t parameter, int vector)
{
    if (vx::intConnect(INUM_TO_IVEC(vector), handler, parameter) != OK) {
        return ERROR;
    }
    return vx::intEnable(vector);
}

int usbNonPciIntDisconnect(VOIDFUNCPTR, _Vx_usr_arg_t, int vector) { return vx::intDisable(vector); }
