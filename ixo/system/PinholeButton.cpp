/*
 * Debounces the button by polling it until six equal readings come in a row, or gives up after a
 * hundred.
 */
#include "ixo/system/PinholeButton.h"

#include <fcntl.h>

#include <cstdio>

#include "abi/ixoRegisterRecords.h"
#include "abi/objectNames.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr int kMaxReads = 100;
// Readings in a row that make a state stable.
constexpr int kStableReads = 6;

} // namespace

int GetStablePinholeButtonStatus()
{
    int fd = vx::open(zelko::abi::kIxoRegisterDeviceName, O_RDWR);
    if (fd < 0) {
        printf("Unable to open IXO Driver ");
        return 0;
    }
    int previous = 0;
    int sameInARow = 0;
    int result = 0;
    bool settled = false;
    for (int i = 0; i < kMaxReads && !settled; ++i) {
        int state = 0;
        // A failed read counts as not held.
        (void)vx::ioctl(fd, zelko::abi::IXO_REGISTER_GET_DISK_PACK_CLEAR_BUTTON_STATUS, &state);
        // The first reading counts as 1 whatever it is. Readings 0, 1, 1, 1, 1, 1, 1 settle on the
        // seventh with state 1.
        sameInARow = state == previous ? sameInARow + 1 : 1;
        previous = state;
        if (sameInARow == kStableReads) {
            result = state;
            settled = true;
        } else {
            // One tick between readings spreads them out, so a bouncing contact is not sampled in
            // a single burst.
            vx::taskDelay(1);
        }
    }
    vx::close(fd);
    if (!settled) {
        printf("DISK_CLEAR button not stable. ");
    }
    return result;
}
