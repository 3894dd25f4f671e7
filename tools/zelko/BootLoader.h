// The launcher's boot loader and power switch: it starts the kernel image,
// starts it again when the kernel reboots (warm, with the start type), when
// the board resets or the hardware watchdog fires (cold), and stops on
// power-off. Before each boot it says what is wrong with the boot line.
// The launcher's standard input is the board's serial console: it is passed
// on to every kernel in turn, and at its end the kernel's console presses
// the power button.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "tools/zelko/StateFolder.h"

namespace zelko::launcher {

class BootLoader {
public:
    BootLoader(const StateFolder& state, std::string romfsDir);

    // Boots until the unit is powered off; the launcher's exit status: 0 for
    // a power-off, else non-zero.
    int Run();

private:
    pid_t Start(const std::string& image, const std::vector<std::string>& bootArgs, int console);
    static void ConsoleRelay(int console);

    const StateFolder& mState;
    std::string mRomfsDir;
};

} // namespace zelko::launcher
