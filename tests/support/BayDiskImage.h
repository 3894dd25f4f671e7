// A simulated disk for a test's state folder: the bay's sparse image file
// and the identity beside it, as the launcher makes them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "platform/board/sataDiskIdentity.h"
#include "tests/support/TempStateFolder.h"

namespace teststate {

inline std::string bayImagePath(const std::string& stateFolder, int bay)
{
    char name[32];
    snprintf(name, sizeof name, "/disks/slot%02d.img", bay);
    return stateFolder + name;
}

// An empty image of `bytes` in `bay` with `profile`'s identity.
inline vx::SataDiskIdentity makeBayDisk(const std::string& stateFolder, int bay, const char* profile, UINT64 bytes,
                                        const char* serial)
{
    const std::string image = bayImagePath(stateFolder, bay);
    std::filesystem::create_directories(stateFolder + "/disks");
    hostWrite(image, "");
    EXPECT_EQ(truncate(image.c_str(), off_t(bytes)), 0) << image;
    vx::SataDiskIdentity identity;
    EXPECT_EQ(vx::sataDiskProfileIdentity(profile, bytes, serial, &identity), OK) << profile;
    EXPECT_EQ(vx::sataDiskIdentitySave(vx::sataDiskMetaPath(image), identity), OK) << image;
    return identity;
}

} // namespace teststate
