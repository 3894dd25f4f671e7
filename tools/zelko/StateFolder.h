// The launcher's state folder: everything the board keeps across power
// cycles, made with defaults on first use (the board description, four
// empty disks, the firmware installed on the USB flash disk as a
// factory-fresh unit has it, and the boot line), and the choice of the
// kernel image that the boot loader starts.
#pragma once

#include <optional>
#include <string>

namespace zelko::launcher {

class StateFolder {
public:
    // `packageDir` holds the built firmware release (see zelko-package).
    StateFolder(std::string dir, std::string packageDir);

    // Creates what a new folder lacks (its default disks only the first
    // time: later a missing image is an empty bay); false (with a message on
    // standard error) when the folder cannot be used.
    bool Prepare();

    // The kernel the boot loader starts, named by the boot line's file field:
    // for the default name the release's kernel, else the image of that name
    // in the folder (none, with a message, when there is no such file).
    std::optional<std::string> KernelImage() const;

    const std::string& Dir() const { return mDir; }

private:
    // "/bd0/vxWorks" when an upgrade installed another release there and its
    // header checks out, else the built one.
    std::string ReleaseImage() const;
    bool DisksCreate() const;
    bool FirmwareInstall() const;
    bool BootLineWrite() const;
    std::string Path(const std::string& relative) const;

    std::string mDir;
    std::string mPackageDir;
};

// Sparse images: nothing is stored until written. Each is a 4 TB drive as
// sold (7,814,037,168 sectors), large enough that the default pack holds a
// default LUN as a real unit does, and past 2^32 sectors, where the identity
// records' last range moves to the end of the 32-bit LBA space.
constexpr int kDefaultDisks = 4;
constexpr unsigned long long kDefaultDiskSectors = 7814037168ull;
constexpr unsigned long long kDefaultDiskBytes = kDefaultDiskSectors * 512;
constexpr int kDefaultSsdSlot = 3;
// The storage process drives at most six bays.
constexpr int kProcessBaysMost = 6;

// The boot line of a new unit: the startup field names the storage process
// on the USB flash disk; the other field carries the unit's serial number
// and the boot loader's version. The serial's characters 8 to 10 are the
// model code of the default board's platform (type 9, "026"), which the
// boot record checks against the platform the process reports.
constexpr const char* kDefaultBootLine =
    "neta(0,0)host:VxWorks.st h=192.168.10.1 e=192.168.10.2:ffffff00 u=anonymous pw=plinth f=0x6000 "
    "o=SER-OXZLK010261024;UBOOT-2011.12-zelko s=#/bd0/runixo.vxe";

} // namespace zelko::launcher
