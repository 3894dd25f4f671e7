// Shared by the I/O system's tests: a fresh state folder and ROMFS folder
// for each test, a device that records what its driver is asked, and a
// serial far end that records what the firmware transmits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vx/ioLib.h"
#include "platform/vx/iosLib.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/ttyLib.h"
#include "tests/support/TempStateFolder.h"

namespace iotest {

class IoFolderTest : public teststate::TempStateFolderTest {
protected:
    std::string statePath(const std::string& relative) const { return root() + "/state/" + relative; }
    std::string romfsPath(const std::string& relative) const { return root() + "/romfs/" + relative; }
    std::string outsidePath(const std::string& relative) const { return root() + "/" + relative; }

    static std::string hostRead(const std::string& path) { return teststate::hostRead(path); }
    static void hostWrite(const std::string& path, const std::string& text) { teststate::hostWrite(path, text); }
};

// What reads of `chunk` bytes give from an open firmware file up to its end.
inline std::string readToEnd(int fd, size_t chunk = 4096)
{
    std::string text;
    std::string buffer(chunk, '\0');
    for (ssize_t n; (n = vx::read(fd, buffer.data(), chunk)) > 0;) {
        text.append(buffer.data(), size_t(n));
    }
    return text;
}

// A firmware file's whole text, read in pieces of `chunk` bytes.
inline std::string readFile(const std::string& path, size_t chunk = 4096)
{
    int fd = vx::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        ADD_FAILURE() << "open " << path;
        return {};
    }
    std::string text = readToEnd(fd, chunk);
    (void)vx::close(fd);
    return text;
}

// Waits (generously) until `done` holds, under `mutex`.
template <class Predicate>
bool waitFor(std::mutex& mutex, std::condition_variable& changed, Predicate done)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), done);
}

// A device of a test driver: its routines record every call.
struct RecordingDevice {
    DEV_HDR hdr{};
    std::mutex mutex;
    std::vector<std::string> openedNames;
    std::vector<int> openedFlags;
    std::string written;
    std::string toRead;
    int lastFunction = 0;
    _Vx_ioctl_arg_t lastArg = 0;
    int closes = 0;

    std::string writtenText()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return written;
    }
};

inline RecordingDevice& recorderOf(void* value) { return *reinterpret_cast<RecordingDevice*>(value); }

inline void* recOpen(DEV_HDR* dev, const char* name, int flags, int)
{
    RecordingDevice& d = *reinterpret_cast<RecordingDevice*>(dev);
    std::lock_guard<std::mutex> lock(d.mutex);
    d.openedNames.push_back(name);
    d.openedFlags.push_back(flags);
    return dev;
}

inline STATUS recClose(void* value)
{
    std::lock_guard<std::mutex> lock(recorderOf(value).mutex);
    ++recorderOf(value).closes;
    return OK;
}

inline ssize_t recRead(void* value, char* buffer, size_t maxBytes)
{
    RecordingDevice& d = recorderOf(value);
    std::lock_guard<std::mutex> lock(d.mutex);
    size_t n = std::min(maxBytes, d.toRead.size());
    d.toRead.copy(buffer, n);
    d.toRead.erase(0, n);
    return static_cast<ssize_t>(n);
}

inline ssize_t recWrite(void* value, const char* buffer, size_t nBytes)
{
    RecordingDevice& d = recorderOf(value);
    std::lock_guard<std::mutex> lock(d.mutex);
    d.written.append(buffer, nBytes);
    return static_cast<ssize_t>(nBytes);
}

inline int recIoctl(void* value, int function, _Vx_ioctl_arg_t arg)
{
    RecordingDevice& d = recorderOf(value);
    std::lock_guard<std::mutex> lock(d.mutex);
    d.lastFunction = function;
    d.lastArg = arg;
    return OK;
}

inline int installRecordingDriver()
{
    return vx::iosDrvInstall(nullptr, nullptr, recOpen, recClose, recRead, recWrite, recIoctl);
}

inline int recordingDriver()
{
    static const int drvNum = installRecordingDriver();
    return drvNum;
}

// A recording device added under `name` for the scope of a test.
class ScopedRecorder {
public:
    explicit ScopedRecorder(const char* name, int drvNum = recordingDriver())
    {
        EXPECT_EQ(vx::iosDevAdd(&mDevice.hdr, name, drvNum), OK);
    }
    ~ScopedRecorder()
    {
        if (mDevice.hdr.name != nullptr) {
            vx::iosDevDelete(&mDevice.hdr);
        }
    }
    RecordingDevice& operator*() { return mDevice; }
    RecordingDevice* operator->() { return &mDevice; }

private:
    RecordingDevice mDevice;
};

// The far end of a serial line that records what the firmware transmits.
struct RecordingFarEnd {
    std::mutex mutex;
    std::condition_variable changed;
    std::string received;

    static void transmit(void* context, const char* data, size_t length)
    {
        auto* self = static_cast<RecordingFarEnd*>(context);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->received.append(data, length);
        }
        self->changed.notify_all();
    }

    vx::SerialFarEnd farEnd() { return vx::SerialFarEnd{transmit, this}; }

    bool waitForText(const std::string& text)
    {
        return waitFor(mutex, changed, [&] { return received.find(text) != std::string::npos; });
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
};

} // namespace iotest
