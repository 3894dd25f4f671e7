// The storage process's start-up layer between the kernel's launch and the
// system manager: the command-line options, the start-up settings in
// flash, the format-on-start marker and the clear-configuration button,
// and the boot strap that starts the system and then parks the main thread.
#pragma once

// What `main` collects and hands to the boot strap.
struct StartupChoices {
    bool clearDisk = false;
    bool debugInterface = false;
    bool redirectOutput = true;
    bool noOutput = false;
    bool formatOnStart = false;
    bool resetButton = false;
    int nodeNumber = 0;
};

// The option letters, each accepted in either case.
constexpr const char* kStartupOptions = "cdfi:nrwCDFI:NRW";

// Parses the options into `choices`; ends the process for -w (status 0)
// and for a bad option (usage, status 1). True when -f asked for a factory
// reset.
[[nodiscard]] bool parseStartupOptions(int argc, char** argv, StartupChoices& choices);
// Everything `main` does before the boot strap, in its order: options,
// descriptor table, "TZ", factory reset, the marker file, the flash
// settings and the button, the terminate handler and, when the disks are to
// be cleared, journal memory that must not be restored over them.
StartupChoices collectStartupChoices(int argc, char** argv);

// Starts the system and parks the calling thread for ever: never returns.
void handleNewBootStrap(bool clearDisk, bool debugInterface, bool redirectOutput, bool noOutput, bool formatOnStart,
                        bool resetButton, int nodeNumber);

// The terminate handler: an exception that nothing caught.
[[noreturn]] void cplusplusterm();
