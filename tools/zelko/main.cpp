// zelko: the appliance's power switch and boot loader. It prepares the
// state folder, then boots the kernel image on it; its standard input and
// output are the board's serial console. With --usbredir it also exports
// the unit's USB device to a virtual machine (see UsbRedirBridge.h).
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/board/usbCable.h"
#include "tools/zelko/BootLoader.h"
#include "tools/zelko/StateFolder.h"
#include "tools/zelko/UsbRedirBridge.h"

namespace {

constexpr const char* kDefaultState = "./zelko-state";

int usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [--state DIR] [--usbredir [ss|hs]]\n"
            "Boots the appliance on the state folder DIR (default %s, made with defaults on first use).\n"
            "Standard input is the serial console: kernel shell lines, and \"ixo ...\" for the storage\n"
            "process's console. The end of input presses the power button once the last line has run.\n"
            "--usbredir listens on DIR/%s for a usbredir peer (QEMU's usb-redir device) and gives it\n"
            "the unit's USB device at SuperSpeed (ss, the default) or high speed (hs, for an EHCI guest).\n",
            program, kDefaultState, zelko::launcher::kUsbRedirSocketName);
    return 2;
}

// Starts the bridge on its own thread; false (with a message) when its
// socket cannot be made.
bool usbRedirStart(const std::string& state, host::UsbSpeed speed)
{
    const std::string path = state + "/" + zelko::launcher::kUsbRedirSocketName;
    // The cable's listener: a stream socket whose stale file is replaced.
    const int listener = vx::usbCableListen(path);
    if (listener < 0) {
        fprintf(stderr, "zelko: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    std::thread([listener, bridge = zelko::launcher::UsbRedirBridge(state + "/" + vx::kUsbCableSocketName, speed)] {
        bridge.ServeListener(listener);
    }).detach();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string state = kDefaultState;
    std::optional<host::UsbSpeed> usbRedir;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--state") == 0 && i + 1 < argc) {
            state = argv[++i];
        } else if (strcmp(argv[i], "--usbredir") == 0) {
            usbRedir = host::UsbSpeed::Super;
            if (i + 1 < argc && (strcmp(argv[i + 1], "ss") == 0 || strcmp(argv[i + 1], "hs") == 0)) {
                usbRedir = strcmp(argv[++i], "hs") == 0 ? host::UsbSpeed::High : host::UsbSpeed::Super;
            }
        } else {
            return usage(argv[0]);
        }
    }
    zelko::launcher::StateFolder folder(state, ZELKO_PACKAGE_DIR);
    if (!folder.Prepare()) {
        return 1;
    }
    if (usbRedir && !usbRedirStart(folder.Dir(), *usbRedir)) {
        return 1;
    }
    zelko::launcher::BootLoader loader(folder, ZELKO_ROMFS_DIR);
    return loader.Run();
}
