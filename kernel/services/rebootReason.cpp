#include "kernel/services/rebootReason.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "kernel/board/boardIdentification.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/pmLib.h"

namespace {

// These boards keep the reason on the flash disk, the others in the
// persistent-memory arena.
bool reasonOnFlash()
{
    int type = getOXBoardType();
    return type == ZELKO_PIXOL || type == ZELKO_TOLVEN || type == ZELKO_PARVOLINE;
}

int storeOnFlash(const char* text)
{
    int fd = vx::open(kRebootReasonFile, O_CREAT | O_RDWR | O_TRUNC, 0644);
    if (fd < 0) {
        printf("Failed to create RebootReason flash file\n");
        return -1;
    }
    const size_t length = strnlen(text, kRebootReasonSize);
    ssize_t written = vx::write(fd, text, length);
    int result = 0;
    if (written != ssize_t(length)) {
        printf("Failed to write RebootReason flash file: %d of %d bytes written\n", int(written), int(length));
        result = -1;
    } else if (vx::ioctl(fd, FIOSYNC, 0) != OK) {
        printf("Failed to sync RebootReason flash file: errno 0x%08x\n", unsigned(errno));
        result = -1;
    }
    vx::close(fd);
    return result;
}

int readFromFlash(char* text)
{
    int fd = vx::open(kRebootReasonFile, O_RDONLY, 0);
    if (fd < 0) {
        printf("Failed to open RebootReason flash file\n");
        return -1;
    }
    ssize_t got = vx::read(fd, text, kRebootReasonSize - 1);
    if (got < 0) {
        printf("Error %d reading from RebootReason file. read returned  = %d. ", errno, int(got));
        got = 0;
    }
    text[got] = '\0';
    vx::close(fd);
    return 0;
}

// The arena's reason region, created when missing; null when that fails.
char* reasonRegion(bool* created)
{
    *created = false;
    int region = vx::pmRegionOpen(kRebootReasonRegion);
    if (region == ERROR) {
        printf("Failed to open the RBRES PM region, PM free space = %d : creating RBRES\n", vx::pmFreeSpace());
        region = vx::pmRegionCreate(kRebootReasonRegion, kRebootReasonSize, 0);
        *created = region != ERROR;
    }
    if (region == ERROR) {
        printf("Failed to open or create the RBRES PM region\n");
        return nullptr;
    }
    return static_cast<char*>(vx::pmRegionAddr(region));
}

int storeInArena(const char* text)
{
    if (vx::pmValidate() != OK) {
        printf("Avoiding setting reboot reason as PM arena not valid (hibernation in progress?)\n");
        return 0;
    }
    bool created = false;
    char* region = reasonRegion(&created);
    if (region == nullptr) {
        return -1;
    }
    strncpy(region, text, kRebootReasonSize);
    region[kRebootReasonSize - 1] = '\0';
    return 0;
}

int readFromArena(char* text)
{
    bool created = false;
    char* region = reasonRegion(&created);
    if (region == nullptr) {
        return -1;
    }
    if (created) {
        snprintf(region, kRebootReasonSize, "No stored reboot reason - possible powerloss");
    }
    strncpy(text, region, kRebootReasonSize);
    text[kRebootReasonSize - 1] = '\0';
    return 0;
}

} // namespace

int setRebootReason(const char* text) { return reasonOnFlash() ? storeOnFlash(text) : storeInArena(text); }

int getRebootReason(char* text) { return reasonOnFlash() ? readFromFlash(text) : readFromArena(text); }

int appendRebootReason(const char* suffix)
{
    char text[kRebootReasonSize] = {};
    if (getRebootReason(text) != 0) {
        text[0] = '\0';
    }
    strncat(text, suffix, sizeof(text) - strlen(text) - 1);
    return setRebootReason(text);
}
