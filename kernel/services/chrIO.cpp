/*
 * Routes polled character I/O through function tables that drivers supply. Attaching asks the
 * registered drivers in turn for a handle, and later calls go straight through that handle's own
 * table without touching the driver list. The waiting calls spin on the device status, and the
 * string, number and message senders are built on them, one character at a time. A mutex guards
 * the driver list only, so output from several tasks to one device can interleave.
 */
#include "kernel/services/chrIO.h"

#include <mutex>

#include "kernel/base/numberText.h"
#include "kernel/services/boardAccessStubs.h"

namespace {

struct DriverList {
    std::mutex mutex;
    const ChrIOTable* drivers[kChrIOMaxDrivers] = {};
    int count = 0;
};

DriverList& chrIoDeviceList()
{
    // Created on first use and never destroyed, so registration does not depend on the order of
    // static constructors or destructors.
    static auto* list = new DriverList;
    return *list;
}

// Waits until the device's status satisfies `ready`; false when the
// time-out passed first.
template <typename Ready>
bool waitForStatus(ChrIOHandle handle, UINT32 timeoutUs, Ready ready)
{
    // The clock is read only when there is a time-out. Status is tested before elapsed time, so a
    // device that is already ready succeeds however short the limit.
    UINT64 start = timeoutUs != 0 ? getCurrentTimeInus() : 0;
    while (!ready(chrIOCheckDeviceStatus(handle))) {
        if (timeoutUs != 0 && getCurrentTimeInus() - start >= timeoutUs) {
            return false;
        }
    }
    return true;
}

bool canSend(UINT32 status) { return (status & OUTPUT_BUFFER_FULL) == 0; }
// An error bit hides a waiting character, so a read keeps waiting until the bit clears or the time
// runs out.
bool canRead(UINT32 status) { return (status & ERROR_CONDITION) == 0 && (status & CHARACTER_WAITING) != 0; }

void sendDecimal(ChrIOHandle handle, UINT64 value)
{
    char text[kUint64DecStringSize];
    chrIOSendString(handle, uint64ToDecString(text, value));
}

void sendHex(ChrIOHandle handle, UINT32 value)
{
    // Eight digits and the terminator.
    char text[9];
    chrIOSendString(handle, "0x");
    chrIOSendString(handle, convertHexUint32ToString(value, text));
}

// Sends the conversion that begins at format[0] (just after the '%') and
// returns how many characters of the format it consumed.
int sendConversion(ChrIOHandle handle, const char* format, const UINT32* arg)
{
    // A null arg means the six arguments are used up: the conversion is still consumed, but sends
    // nothing.
    switch (format[0]) {
    case 'c':
        if (arg != nullptr) {
            chrIOWaitAndSendCharacter(handle, static_cast<char>(*arg & 0xFF));
        }
        return 1;
    case 'd':
        if (arg != nullptr) {
            sendDecimal(handle, *arg);
        }
        return 1;
    case 'l':
        if (arg != nullptr) {
            sendDecimal(handle, *arg);
        }
        // For "%ld" with 5, only the 'l' is consumed and the output is "5d"; "%lld" likewise takes
        // both letters and leaves the 'd' as text.
        return format[1] == 'l' ? 2 : 1;
    case 's':
        if (arg != nullptr) {
            // The argument is widened to a pointer, so the string's address must fit in 32 bits.
            chrIOSendString(handle, reinterpret_cast<const char*>(static_cast<uintptr_t>(*arg)));
        }
        return 1;
    case 'x':
        if (arg != nullptr) {
            sendHex(handle, *arg);
        }
        return 1;
    default:
        return -1;
    }
}

} // namespace

void registerChrIODevice(const ChrIOTable* driver)
{
    DriverList& list = chrIoDeviceList();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (driver == nullptr || list.count == kChrIOMaxDrivers) {
        return;
    }
    for (int i = 0; i < list.count; ++i) {
        if (list.drivers[i] == driver) {
            return;
        }
    }
    // Only the pointer is kept, so the driver's table must outlive its registration.
    list.drivers[list.count++] = driver;
}

ChrIOHandle chrIODeviceAttach(const char* name)
{
    DriverList& list = chrIoDeviceList();
    // The lock is held while the drivers' attach functions run; one that called back into
    // registration or attachment here would deadlock, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(list.mutex);
    for (int i = 0; i < list.count; ++i) {
        ChrIOHandle handle = list.drivers[i]->chrIODeviceAttach(name);
        if (handle != nullptr) {
            return handle;
        }
    }
    return nullptr;
}

void chrIOSendCharacter(ChrIOHandle handle, char c) { handle->chrIOSendCharacter(handle, c); }

UINT8 chrIOReadCharacter(ChrIOHandle handle) { return handle->chrIOReadCharacter(handle); }

UINT32 chrIOCheckDeviceStatus(ChrIOHandle handle) { return handle->chrIOCheckDeviceStatus(handle); }

int chrIOWaitAndSendCharacterWithTimeout(ChrIOHandle handle, char c, UINT32 timeoutUs)
{
    if (!waitForStatus(handle, timeoutUs, canSend)) {
        return 1;
    }
    chrIOSendCharacter(handle, c);
    return 0;
}

void chrIOWaitAndSendCharacter(ChrIOHandle handle, char c)
{
    (void)chrIOWaitAndSendCharacterWithTimeout(handle, c, 0); // no time-out: it cannot time out
}

int chrIOWaitAndReadCharacterWithTimeout(ChrIOHandle handle, UINT8* c, UINT32 timeoutUs)
{
    // On a time-out *c is left untouched.
    if (!waitForStatus(handle, timeoutUs, canRead)) {
        return 1;
    }
    *c = chrIOReadCharacter(handle);
    return 0;
}

UINT8 chrIOWaitAndReadCharacter(ChrIOHandle handle)
{
    UINT8 c = 0;
    (void)chrIOWaitAndReadCharacterWithTimeout(handle, &c, 0); // no time-out: it cannot time out
    return c;
}

void chrIOSendString(ChrIOHandle handle, const char* text)
{
    for (; *text != '\0'; ++text) {
        chrIOWaitAndSendCharacter(handle, *text);
    }
}

void chrIOSendNL(ChrIOHandle handle)
{
    chrIOWaitAndSendCharacter(handle, '\n');
    chrIOWaitAndSendCharacter(handle, '\r');
}

void chrIOSend32BitHexNumber(ChrIOHandle handle, UINT32 value) { sendHex(handle, value); }

void chrIOSendMsg(ChrIOHandle handle, const char* format, UINT32 a1, UINT32 a2, UINT32 a3, UINT32 a4, UINT32 a5,
                  UINT32 a6)
{
    const UINT32 args[] = {a1, a2, a3, a4, a5, a6};
    constexpr int kArgs = sizeof(args) / sizeof(args[0]);
    int next = 0;
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            chrIOWaitAndSendCharacter(handle, *p++);
            continue;
        }
        const UINT32* arg = next < kArgs ? &args[next] : nullptr;
        int consumed = sendConversion(handle, p + 1, arg);
        if (consumed < 0) {
            chrIOWaitAndSendCharacter(handle, '%');
            // Only the '%' is passed over, so the next character is examined afresh: "%%d" sends
            // '%' and then converts "%d". A '%' ending the format is sent and the loop stops at
            // the terminator.
            ++p;
            continue;
        }
        ++next;
        // The 1 covers the '%' itself, so "%ll" advances by 3.
        p += 1 + consumed;
    }
}
