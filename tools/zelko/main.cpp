// zelko: the appliance's power switch and boot loader. It prepares the
// state folder, then boots the kernel image on it; its standard input and
// output are the board's serial console.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/zelko/BootLoader.h"
#include "tools/zelko/StateFolder.h"

namespace {

constexpr const char* kDefaultState = "./zelko-state";

int usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [--state DIR]\n"
            "Boots the appliance on the state folder DIR (default %s, made with defaults on first use).\n"
            "Standard input is the serial console: kernel shell lines, and \"ixo ...\" for the storage\n"
            "process's console. The end of input presses the power button once the last line has run.\n",
            program, kDefaultState);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string state = kDefaultState;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--state") == 0 && i + 1 < argc) {
            state = argv[++i];
        } else {
            return usage(argv[0]);
        }
    }
    zelko::launcher::StateFolder folder(state, ZELKO_PACKAGE_DIR);
    if (!folder.Prepare()) {
        return 1;
    }
    zelko::launcher::BootLoader loader(folder, ZELKO_ROMFS_DIR);
    return loader.Run();
}
