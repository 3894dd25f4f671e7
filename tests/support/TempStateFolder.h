// A fresh temporary folder for one test, or a state folder and ROMFS folder
// made the platform's configuration for its lifetime, and plain host-file
// helpers for checking what firmware wrote there.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/vx/platformConfig.h"

namespace teststate {

// A new empty folder under the host's temporary folder, named after the
// test kind; the caller removes it.
inline std::string makeTempFolder(const std::string& kind)
{
    std::string pattern = (std::filesystem::temp_directory_path() / ("zelko-" + kind + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return {};
    }
    return pattern;
}

inline std::string hostRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first `bytes` of a file (fewer when it is shorter): images are too
// large to read whole.
inline std::string hostReadHead(const std::string& path, size_t bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(bytes, '\0');
    in.read(head.data(), std::streamsize(bytes));
    head.resize(size_t(in.gcount()));
    return head;
}

inline void hostWrite(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A new temporary root folder for one test, removed after it.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mRoot = makeTempFolder("test");
        ASSERT_FALSE(mRoot.empty());
    }

    void TearDown() override { removeFolder(); }

    // Also for a test child that ends without tearing down.
    void removeFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }

public:
    std::string root() const { return mRoot; }

private:
    std::string mRoot;
};

// Root/state (with bd0/) and root/romfs under a new temporary root, the
// platform's configuration for the test's lifetime.
class TempStateFolderTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        mSaved = vx::platformConfig();
        TempFolderTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        std::filesystem::create_directories(stateFolder() + "/bd0");
        std::filesystem::create_directories(romfsFolder());
        vx::PlatformConfig config = mSaved;
        config.stateDir = stateFolder();
        config.romfsDir = romfsFolder();
        vx::platformConfigSet(config);
    }

    void TearDown() override
    {
        vx::platformConfigSet(mSaved);
        TempFolderTest::TearDown();
    }

public:
    std::string stateFolder() const { return root() + "/state"; }
    std::string romfsFolder() const { return root() + "/romfs"; }

private:
    vx::PlatformConfig mSaved;
};

} // namespace teststate
