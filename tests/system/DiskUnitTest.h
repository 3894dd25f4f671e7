// A booted unit on a temporary state folder whose boot line starts a test
// process image in place of the storage process, with disks put in its bays
// before the first boot.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "platform/board/sataDiskIdentity.h"
#include "tests/support/TempStateFolder.h"
#include "tools/zelko/StateFolder.h"

namespace systemtest {

class DiskUnitTest : public teststate::TempFolderTest {
protected:
    std::filesystem::path state() const { return std::filesystem::path(root()) / "unit"; }

    std::filesystem::path image(unsigned slot) const
    {
        char name[32];
        snprintf(name, sizeof name, "slot%02u.img", slot);
        return state() / "disks" / name;
    }

    // The boot line starts `imagePath` with `arguments` ('^' between them).
    void startWith(const std::string& arguments, const char* imagePath = ZELKO_DISK_SYSTEM_IMAGE)
    {
        namespace fs = std::filesystem;
        const std::string name = fs::path(imagePath).filename().string();
        fs::create_directories(state() / "bd0");
        fs::copy_file(imagePath, state() / "bd0" / name, fs::copy_options::overwrite_existing);
        std::string line = zelko::launcher::kDefaultBootLine;
        const std::string launch = "s=#/bd0/runixo.vxe";
        line.replace(line.find(launch), launch.size(), "s=#/bd0/" + name + "^" + arguments);
        std::ofstream(state() / "bootline", std::ios::trunc) << line << "\n";
    }

    // A disk of `profile` and `bytes` in the slot before the first boot.
    void diskOf(unsigned slot, const char* profile, UINT64 bytes = zelko::launcher::kDefaultDiskBytes)
    {
        std::filesystem::create_directories(state() / "disks");
        std::ofstream(image(slot), std::ios::binary).close();
        std::filesystem::resize_file(image(slot), bytes);
        ASSERT_EQ(vx::sataDiskMetaCreate(image(slot).string(), profile, bytes), OK);
    }
};

} // namespace systemtest
