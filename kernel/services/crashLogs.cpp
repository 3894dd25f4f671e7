#include "kernel/services/crashLogs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "kernel/services/diagReroute.h"
#include "platform/vx/consoleLib.h"
#include "platform/vx/dirLib.h"
#include "platform/vx/intLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

EdrPolicyHandlerHook drOldErrorHandler = nullptr;
int unexpectedReboot = 0;
int crashLogs = 0;
INT64 totalCrashLogSize = 0;
int nextFileToDel = 0;
int crashFilesRecorded = 0;
crashFileInfo crashfiles[kCrashLogFilesMax];

namespace {

constexpr const char* kSimulatedCrashFile = "../drDrv.c";
constexpr int kSimulatedCrashLine = 1041;
// Suffixes tried for a name taken in the same minute.
constexpr int kCrashLogSuffixesMax = 999;

// Crash logs are written one at a time: the start-up, the hook and the
// bring-down may meet.
std::mutex& writerMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

std::string nowText()
{
    time_t now = time(nullptr);
    char text[32];
    return ctime_r(&now, text);
}

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = vx::write(fd, data, length);
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= size_t(n);
    }
    return true;
}

bool writeText(int fd, const std::string& text) { return writeAll(fd, text.data(), text.size()); }

void fileSync(int fd, const char* failure)
{
    int result = vx::ioctl(fd, FIOSYNC);
    if (result != OK) {
        printf(failure, result);
    }
}

bool exists(const std::string& path)
{
    struct stat status {};
    return vx::stat(path.c_str(), &status) == OK;
}

// The name of the local time's minute; a name taken by an earlier log of
// the same minute gets "-1", "-2", ... so that no log replaces another.
std::string crashLogName()
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    strftime(stamp, sizeof(stamp), kCrashLogNameFormat, &local);
    std::string base = std::string(kCrashLogDirectory) + "/" + stamp;
    std::string name = base;
    for (int suffix = 1; exists(name) && suffix <= kCrashLogSuffixesMax; ++suffix) {
        name = base + "-" + std::to_string(suffix);
    }
    return name;
}

// Removes the oldest recorded logs until a new one of `size` bytes fits.
void crashLogRoomMake(unsigned size)
{
    for (int attempt = 0; attempt < kCrashLogRemovalAttempts && crashLogs > 0 && nextFileToDel < crashFilesRecorded &&
                          (crashLogs >= kCrashLogFilesMax || totalCrashLogSize + size > kCrashLogBytesMax);
         ++attempt) {
        printf("crashLog files = %d totalCrashLogSize + crashlogsize = %lld bytes\n", crashLogs,
               static_cast<long long>(totalCrashLogSize + size));
        const crashFileInfo& file = crashfiles[nextFileToDel++];
        if (vx::remove(file.filename) != OK) {
            printf("ERROR - Unable to remove crash log file %s (errno = %x)\n", file.filename, unsigned(errno));
            continue;
        }
        auto bytes = static_cast<unsigned long long>(file.filestat.st_size);
        if (crashLogs >= kCrashLogFilesMax) {
            printf("Too many crash log files - deleting %s and reducing total size by 0x%llx bytes\n", file.filename,
                   bytes);
        } else {
            printf("Insufficent space for new crash log file - deleting %s and reducing total size by 0x%llx bytes\n",
                   file.filename, bytes);
        }
        --crashLogs;
        totalCrashLogSize -= INT64(bytes);
    }
}

// The log's frame around the ring's text; false when a write failed.
bool crashLogWrite(int fd, const char* text, size_t length)
{
    return writeText(fd, kCrashLogStartLine) && writeText(fd, "Log Generated: " + nowText() + "\n") &&
           writeAll(fd, text, length) && writeText(fd, "\nLog Generated: " + nowText()) &&
           writeText(fd, kCrashLogEndLine);
}

// Writes the ring's current text to a new file; false when it cannot be
// created.
bool crashLogFileMake()
{
    std::string name = crashLogName();
    int fd = vx::open(name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0666);
    if (fd < 0) {
        printf("Failed to create crash log file %s\n", name.c_str());
        return false;
    }
    printf("Writing diagnostics to flash file %s, please wait.\n", name.c_str());
    vx::consoleFlush(); // the message belongs in the log, as everything printed before it
    _Vx_ticks_t start = vx::tickGet();
    std::unique_ptr<char[]> text(new (std::nothrow) char[drDevice.buf_size]);
    size_t length = text != nullptr ? drRingCopy(text.get(), drDevice.buf_size) : 0;
    if (!crashLogWrite(fd, text.get(), length)) {
        printf("Failed to write crash log file %s (errno = 0x%x)\n", name.c_str(), unsigned(errno));
    }
    fileSync(fd, "drCopyToFlash: ioctl to FIOSYNC fails %d\n");
    vx::close(fd);
    _Vx_ticks_t elapsed = std::max<_Vx_ticks_t>(vx::tickGet() - start, 1);
    printf("Writing diagnostics to flash complete. Wrote %u bytes (%u bytes/sec)\n", unsigned(length),
           unsigned(UINT64(length) * UINT64(vx::sysClkRateGet()) / elapsed));
    ++crashLogs;
    totalCrashLogSize += INT64(length);
    printf("%d crash log files with total size %lld bytes\n", crashLogs, static_cast<long long>(totalCrashLogSize));
    return true;
}

void errorLogClear()
{
    if (clear_edr && vx::edrClear() != OK) {
        printf("Edr log could not be cleared\n");
    }
}

// Records one directory entry; one that cannot be read is skipped.
void crashFileRecord(const char* entry)
{
    crashFileInfo& file = crashfiles[crashFilesRecorded];
    std::string path = std::string(kCrashLogDirectory) + "/" + entry;
    if (path.size() >= sizeof(file.filename)) {
        printf("Unable to stat %s (errno = 0x%x)\n", path.c_str(), unsigned(ENAMETOOLONG));
        return;
    }
    memcpy(file.filename, path.c_str(), path.size() + 1);
    if (vx::stat(file.filename, &file.filestat) != OK) {
        printf("Unable to stat %s (errno = 0x%x)\n", file.filename, unsigned(errno));
        return;
    }
    ++crashFilesRecorded;
    ++crashLogs;
    totalCrashLogSize += INT64(file.filestat.st_size);
}

// Oldest first by status-change time; the name decides between equal times.
bool olderThan(const crashFileInfo& a, const crashFileInfo& b)
{
    const timespec& ta = a.filestat.st_ctim;
    const timespec& tb = b.filestat.st_ctim;
    if (ta.tv_sec != tb.tv_sec) {
        return ta.tv_sec < tb.tv_sec;
    }
    if (ta.tv_nsec != tb.tv_nsec) {
        return ta.tv_nsec < tb.tv_nsec;
    }
    return strcmp(a.filename, b.filename) < 0;
}

void crashFilesScan(vx::DIR* dir)
{
    crashLogs = 0;
    totalCrashLogSize = 0;
    nextFileToDel = 0;
    crashFilesRecorded = 0;
    while (crashFilesRecorded < kCrashLogFilesMax) {
        errno = 0; // a failed stat of the entry before is no failed read
        vx::dirent* entry = vx::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                printf("drCrashDiagFileInit: read bad directory entry (errno = 0x%x)\n", unsigned(errno));
            }
            break;
        }
        printf("found directory entry %s\n", entry->d_name);
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            crashFileRecord(entry->d_name);
        }
    }
    printf("Found %d crash log files with total size %lld bytes\n", crashLogs,
           static_cast<long long>(totalCrashLogSize));
    std::sort(crashfiles, crashfiles + crashFilesRecorded, olderThan);
}

vx::DIR* crashDirectoryOpen()
{
    vx::DIR* dir = vx::opendir(kCrashLogDirectory);
    if (dir != nullptr) {
        return dir;
    }
    if (vx::mkdir(kCrashLogDirectory) != OK) {
        printf("ERROR: Unable to create /bd0/Crashlogs directory (errno = 0x%x)\n", unsigned(errno));
        return nullptr;
    }
    printf("Created /bd0/Crashlogs directory\n");
    return vx::opendir(kCrashLogDirectory);
}

void oldCrashFileMove()
{
    if (!exists(kCrashLogOldFile)) {
        return;
    }
    if (vx::rename(kCrashLogOldFile, kCrashLogOldFileMoved) != OK) {
        printf("ERROR: Unable to rename /bd0/QVCrashDiag to /bd0/Crashlogs/QVCrashDiag (errno = 0x%x) - continuing\n",
               unsigned(errno));
        return;
    }
    printf("Renamed old crash log /bd0/QVCrashDiag to /bd0/Crashlogs/QVCrashDiag\n");
}

// The last run's console text, which "STDO" holds while the ring moves in.
void lastRunCrashLog()
{
    unexpectedReboot = drRingBytes() != 0 ? 1 : 0;
    (void)drCopyToFlash(0, nullptr, 0, 0); // it reports its own failure
}

} // namespace

int drCopyToFlash(int facility, vx::EDR_TASK_INFO* info, int debug, int fromHook)
{
    std::lock_guard<std::mutex> lock(writerMutex());
    // Console text reaches the ring through the console's forwarder: what
    // was printed before this call must be in the ring first.
    vx::consoleFlush();
    if (drRingBytes() == 0) {
        printf("Console PM buffer is empty - not writing to flash.\n");
    } else {
        if (_DR_FD_ >= 0) {
            vx::ioTaskStdSet(0, STD_OUT, _DR_FD_);
            vx::ioTaskStdSet(0, STD_ERR, _DR_FD_);
        }
        if (fromHook != 0) {
            vx::edrShow();
        }
        vx::consoleFlush();
        crashLogRoomMake(drRingBytes());
        if (!crashLogFileMake()) {
            return -1;
        }
        errorLogClear();
        vx::consoleFlush(); // the last lines go into the ring before it is emptied
        clearDumpIXO();
    }
    if (fromHook != 0 && drOldErrorHandler != nullptr) {
        drOldErrorHandler(facility, info, debug);
    }
    return 0;
}

void drHandler(int facility, void* info, int debug)
{
    if (vx::intContext()) {
        return;
    }
    (void)drCopyToFlash(facility, static_cast<vx::EDR_TASK_INFO*>(info), debug, 1); // it reports its own failure
}

void drCrashDiagFileInit()
{
    vx::DIR* dir = crashDirectoryOpen();
    if (dir == nullptr) {
        return;
    }
    oldCrashFileMove();
    if (!exists(kCrashLogMarkerFile)) {
        (void)drCreateEmptyCrashDiagFileInFlash(); // it reports its own failure
    }
    crashFilesScan(dir);
    vx::closedir(dir);
}

void drStartPersistentLogging()
{
    printf("drStartPersistentLogging\n");
    drOldErrorHandler = edrPolicyHandlerHookGet();
    (void)edrErrorPolicyHookRemove();         // none installed is as good
    (void)edrPolicyHandlerHookAdd(drHandler); // the slot was just emptied
    drCrashDiagFileInit();
    drRingMoveToPersistent(lastRunCrashLog);
}

int drCreateEmptyCrashDiagFileInFlash()
{
    int fd = vx::open(kCrashLogMarkerFile, O_CREAT | O_RDWR | O_TRUNC, 0666);
    if (fd < 0) {
        printf("Failed to create crash log file.\n");
        return -1;
    }
    bool written = writeText(fd, kCrashLogStartLine) &&
                   writeText(fd, "(Inital crash log file.  No crash recorded.)\n") &&
                   writeText(fd, "\nLog Generated: " + nowText()) && writeText(fd, kCrashLogEndLine);
    fileSync(fd, "drCreateEmptyCrashDiagFileInFlash: ioctl to FIOSYNC fails %d\n");
    vx::close(fd);
    return written ? 0 : -1;
}

void simulateCrash()
{
    TASK_ID first = 0;
    if (vx::taskIdListGet(&first, 1) < 1) {
        return;
    }
    // The platform keeps no register set of a task that has not faulted.
    REG_SET regs{};
    edrErrorInjectStub(kEdrFatalKernelError, kSimulatedCrashFile, kSimulatedCrashLine, &regs, nullptr, nullptr,
                       nullptr);
    vx::EDR_TASK_INFO task{};
    task.taskId = first;
    task.pRegs = &regs;
    edrKernelFatalPolicyHandler(&task);
}
