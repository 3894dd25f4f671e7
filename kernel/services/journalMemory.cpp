#include "kernel/services/journalMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/board/bspGpio.h"
#include "kernel/board/pmuStatus.h"
#include "kernel/services/hibernation.h"
#include "kernel/services/memoryIntegrityCheck.h"
#include "kernel/services/rebootReason.h"
#include "platform/vx/rebootLib.h"
#include "platform/vx/sysLib.h"

namespace {

constexpr UINT8 kWipeByte = 0x55;

int gJournalValidBits = 0;

} // namespace

const char* journalWipeReason()
{
    if (amitFailed()) {
        return "AMIT detected corruption";
    }
    bool contentsGood = getHibernationDone() != 0 || bspWipePSRAMOnBootup() == 0;
    return contentsGood ? nullptr : "the backup battery and HIB are OFF";
}

// Block by block against a block of the value, not byte by byte: J2 alone is
// 100 MiB, read back on every boot that wipes it.
bool memoryHoldsByte(const void* start, UINT32 size, UINT8 value)
{
    UINT8 pattern[4096];
    memset(pattern, value, sizeof(pattern));
    const auto* bytes = static_cast<const UINT8*>(start);
    while (size != 0) {
        const UINT32 n = std::min<UINT32>(size, sizeof(pattern));
        if (memcmp(bytes, pattern, n) != 0) {
            return false;
        }
        bytes += n;
        size -= n;
    }
    return true;
}

bool journalMemoryWipe(void* start, UINT32 size)
{
    memset(start, kWipeByte, size);
    // Also keeps the compiler from taking the fill as read back.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    return memoryHoldsByte(start, size, kWipeByte);
}

void journalWipeFailed(const char* message)
{
    printf("%s\n", message);
    bspPsramBattery(0);
    (void)appendRebootReason("+J1/J2 rewipe"); // the reboot goes on without the note
    vx::reboot(vx::BOOT_NORMAL);
}

int journalValid(int bits)
{
    int before = __atomic_fetch_or(&gJournalValidBits, bits, __ATOMIC_SEQ_CST);
    int now = before | bits;
    int newly = now & ~before;
    if ((newly & kJournalValidJ1) != 0) {
        printf("%s: J1 has been Wiped...is marked as Valid\n", __func__);
    }
    if ((newly & kJournalValidJ2) != 0) {
        printf("%s: J2 has been Wiped...is marked as Valid\n", __func__);
    }
    int both = kJournalValidJ1 | kJournalValidJ2;
    if (newly != 0 && (now & both) == both) {
        printf("%s: J1 & J2 are now protectable\n", __func__);
        bspPsramBattery(1);
    }
    return now;
}
