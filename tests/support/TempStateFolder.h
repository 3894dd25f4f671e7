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
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/vx/platformConfig.h"

namespace teststate {

// The folders this process made, for removeMadeFolders.
struct MadeFolders {
    std::mutex mutex;
    std::vector<std::string> paths;
};

inline MadeFolders& madeFolders()
{
    static MadeFolders* made = new MadeFolders; // used until the program's very end
    return *made;
}

// Where the death-test children of the test process `parent` make their
// folders.
inline std::filesystem::path childrenFolder(pid_t parent)
{
    return std::filesystem::temp_directory_path() / ("zelko-children-" + std::to_string(parent));
}

// A threadsafe death test runs its test again in a child process, which makes
// its rigs' folders anew and then dies without its TearDown or
// removeMadeFolders: those folders go under the test process's children
// folder, which that process removes as it ends.
inline std::filesystem::path temporaryRoot()
{
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
        return std::filesystem::temp_directory_path();
    }
    std::filesystem::path folder = childrenFolder(getppid());
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

// A new empty folder under `under` (the host's temporary folder unless
// said), named after the test kind; the caller removes it, or, where a rig
// the program keeps to its end holds it, removeMadeFolders does as the
// program ends.
inline std::string makeTempFolder(const std::string& kind, const std::filesystem::path& under = temporaryRoot())
{
    std::string pattern = (under / ("zelko-" + kind + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return {};
    }
    std::lock_guard<std::mutex> lock(madeFolders().mutex);
    madeFolders().paths.push_back(pattern);
    return pattern;
}

// Removes what is left of every folder makeTempFolder made in this process
// and in its death-test children.
inline void removeMadeFolders()
{
    std::lock_guard<std::mutex> lock(madeFolders().mutex);
    std::error_code ignored;
    for (const std::string& path : madeFolders().paths) {
        std::filesystem::remove_all(path, ignored);
    }
    madeFolders().paths.clear();
    std::filesystem::remove_all(childrenFolder(getpid()), ignored);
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
