#include "kernel/board/serialNumber.h"

#include <cstdio>
#include <cstring>

#include "kernel/board/boardIdentification.h"
#include "kernel/board/flashLock.h"
#include "kernel/board/flashParams.h"
#include "platform/vx/bootLib.h"
#include "platform/vx/sysLib.h"

namespace {

constexpr const char* kSerialTag = "SER-";
constexpr size_t kModelCodeAt = 7;
constexpr size_t kModelCodeLength = 3;

// The serial in the other field's "SER-" entry; null when there is none.
const char* serialInBootLine(vx::BOOT_PARAMS& params, size_t* length)
{
    if (vx::sysBootLine()[0] == '\0') {
        return nullptr;
    }
    vx::bootStringToStruct(vx::sysBootLine(), &params);
    const char* serial = strstr(params.other, kSerialTag);
    if (serial == nullptr) {
        return nullptr;
    }
    serial += strlen(kSerialTag);
    *length = strcspn(serial, "; ");
    return serial;
}

// The model code inside the serial follows the board the unit really is.
void fixModelCode(char* serial)
{
    if (strlen(serial) < kModelCodeAt + kModelCodeLength) {
        return;
    }
    char* code = serial + kModelCodeAt;
    int type = getOXBoardType();
    if (type == ZELKO_FENN_O && memcmp(code, "024", kModelCodeLength) == 0) {
        memcpy(code, "02D", kModelCodeLength);
    } else if (type == ZELKO_OSK && memcmp(code, "02D", kModelCodeLength) == 0) {
        memcpy(code, "024", kModelCodeLength);
    }
}

} // namespace

int ixoReadSerial(char* buffer, size_t size)
{
    if (size == 0) {
        return 0;
    }
    vx::BOOT_PARAMS params{};
    size_t length = 0;
    const char* serial = serialInBootLine(params, &length);
    if (serial == nullptr) {
        serial = kDefaultSerial;
        length = strlen(kDefaultSerial);
    }
    length = length < size - 1 ? length : size - 1;
    memcpy(buffer, serial, length);
    buffer[length] = '\0';
    fixModelCode(buffer);
    return 0;
}

int ixoWriteSerial(const char* serial)
{
    if (oxa_lock_flash_till_timeout() != 0) {
        printf("ixoWriteSerial: ERROR Unable to take intercore flash lock.\n");
        return -1;
    }
    int written = ixoFlashParamSetToken(IXO_FLASH_PARAM_SERIAL_NUMBER, UINT32(strlen(serial)), serial);
    oxa_unlock_flash();
    if (written != 1) {
        printf("Flash Param: ERROR: Error Writing Serial Number to flash\n");
        return -1;
    }
    return 0;
}
