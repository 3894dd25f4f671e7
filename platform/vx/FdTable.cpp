/*
 * Keeps one process-wide table of open files and, beside it, the global and per-process settings
 * of descriptors 0 to 2, all guarded by a single mutex. Callers' numbers are first resolved to a
 * table index, then looked up under the lock. Files are shared pointers, so a file taken out of
 * its slot lives on until its last holder lets go. Closing follows one pattern: detach under the
 * lock, then run the driver's close routine after the lock is dropped.
 */
#include "platform/vx/FdTable.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "platform/vx/KernelSection.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/ioSysInit.h"

namespace vx::detail {
namespace {

constexpr int kFirstFile = 3;

// A descriptor of -1 means unset, so the lookup falls through to the next level. An owned
// descriptor was made for this slot and must be closed when the slot lets go of it.
struct StdSlot {
    int fd = -1;
    bool owned = false;
};
struct StdTable {
    StdSlot slot[3];
};

struct Table {
    // Not recursive: no function that holds it may call fdClose, fdGet or stdResolve, which lock
    // it themselves.
    std::mutex mutex;
    std::vector<FilePtr> files = std::vector<FilePtr>(kIosMaxFiles);
    std::vector<int> owners = std::vector<int>(kIosMaxFiles); // the opening program of each

    StdTable global;
    std::map<int, StdTable> programs; // processes that set their own
    std::map<int, int> tableSizes;    // processes whose table is smaller
};

Table& table()
{
    // Never deleted, so descriptors still work in code that runs during static destruction.
    static Table* t = new Table;
    return *t;
}

bool isStd(int fd) { return fd >= 0 && fd < kFirstFile; }

bool inRange(int fd) { return fd >= kFirstFile && fd < kIosMaxFiles; }

// Closes the file now when nothing else holds it, so that the caller gets
// the driver's result; otherwise the last holder closes it.
STATUS release(FilePtr file)
{
    // The caller has already moved its reference out of the table, so a count of 1 means this
    // parameter is the last. With a second descriptor on the same file the count is 2, and OK is
    // returned without running the driver.
    if (file.use_count() == 1) {
        return file->closeOnce();
    }
    return OK;
}

// The caller holds the mutex and has checked that stdFd is 0 to 2, since it indexes the arrays
// directly.
int resolveLocked(Table& t, const Tcb& tcb, int stdFd)
{
    if (tcb.stdFd[stdFd] >= 0) {
        return tcb.stdFd[stdFd];
    }
    if (tcb.rtpId != 0) {
        auto found = t.programs.find(tcb.rtpId);
        if (found != t.programs.end() && found->second.slot[stdFd].fd >= 0) {
            return found->second.slot[stdFd].fd;
        }
    }
    return t.global.slot[stdFd].fd;
}

void closeOwned(const StdSlot& old, int replacement)
{
    if (old.owned && old.fd != replacement) {
        fdClose(old.fd);
    }
}

// A process that sized its table may hold that many descriptors open.
bool tableFull(const Table& t, int program)
{
    auto size = t.tableSizes.find(program);
    if (size == t.tableSizes.end()) {
        return false;
    }
    int held = 0;
    for (int fd = kFirstFile; fd < kIosMaxFiles; ++fd) {
        // With a size of 2, a program owning descriptors 3 and 5 is full, even if 4 is free.
        held += t.files[fd] && t.owners[fd] == program ? 1 : 0;
    }
    return held >= size->second;
}

} // namespace

STATUS OpenFile::closeOnce()
{
    // The exchange lets one caller through, so the destructor's later call does nothing after an
    // explicit close.
    if (closed.exchange(true) || routines.de_close == nullptr) {
        return OK;
    }
    return driverCall(routines.de_close, entry.value);
}

int fdInstall(FilePtr file)
{
    int program = currentProgram();
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Counted under the same lock as the install below; otherwise two tasks of one program could
    // both pass the limit.
    const bool full = tableFull(t, program);
    for (int fd = kFirstFile; fd < kIosMaxFiles && !full; ++fd) {
        if (!t.files[fd]) {
            t.files[fd] = std::move(file);
            t.owners[fd] = program;
            return fd;
        }
    }
    errno = EMFILE;
    return ERROR;
}

STATUS fdInstallAt(int fd, FilePtr file)
{
    if (!inRange(fd)) {
        errno = EBADF;
        return ERROR;
    }
    int program = currentProgram();
    FilePtr old;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        // Swapped in one step, so no other opener can grab the number in between. Installing the
        // file that is already there leaves two references, so release does not close it.
        old = std::exchange(t.files[fd], std::move(file));
        t.owners[fd] = program;
    }
    if (old) {
        release(std::move(old));
    }
    return OK;
}

int stdResolve(const Tcb& tcb, int stdFd)
{
    if (!isStd(stdFd)) {
        return ERROR;
    }
    ioSysInit();
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return resolveLocked(t, tcb, stdFd);
}

int fdResolve(int fd) { return isStd(fd) ? stdResolve(tcbSelf(), fd) : fd; }

FilePtr fdGet(int fd)
{
    // Resolved before locking, because stdResolve takes the same mutex. An unset standard
    // descriptor gives -1, which the range check turns into EBADF.
    int real = fdResolve(fd);
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!inRange(real) || !t.files[real]) {
        errno = EBADF;
        return nullptr;
    }
    // The copy keeps the file open for the caller even if another task closes the descriptor
    // meanwhile.
    return t.files[real];
}

// A process that closes a standard descriptor gives up its own redirection;
// the kernel's console, which it follows otherwise, is not its to close.
STATUS closeProgramStd(int rtpId, int stdFd)
{
    StdSlot old;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto found = t.programs.find(rtpId);
        if (found == t.programs.end()) {
            return OK;
        }
        // Emptied before the close, so the process follows the global descriptor again from here
        // on.
        old = std::exchange(found->second.slot[stdFd], StdSlot{});
    }
    return old.owned ? fdClose(old.fd) : OK;
}

STATUS fdClose(int fd)
{
    if (isStd(fd)) {
        const Tcb& self = tcbSelf();
        if (self.stdFd[fd] < 0 && self.rtpId != 0) {
            return closeProgramStd(self.rtpId, fd);
        }
    }
    int real = fdResolve(fd);
    FilePtr file;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (inRange(real)) {
            // The move empties the slot, so the number can be reused before the driver's close has
            // run. The owner entry stays behind, but is read only for occupied slots.
            file = std::move(t.files[real]);
        }
    }
    if (!file) {
        errno = EBADF;
        return ERROR;
    }
    return release(std::move(file));
}

std::vector<int> fdsOfDriver(int drvNum)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::vector<int> fds;
    for (int fd = kFirstFile; fd < kIosMaxFiles; ++fd) {
        if (t.files[fd] && t.files[fd]->drvNum == drvNum) {
            fds.push_back(fd);
        }
    }
    return fds;
}

// Returns what the slot held.
StdSlot replaceSlot(int rtpId, int stdFd, StdSlot with)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The first redirection creates the process's entry with all slots at -1, so its other two
    // standard descriptors still follow the global ones.
    StdSlot& slot = rtpId == 0 ? t.global.slot[stdFd] : t.programs[rtpId].slot[stdFd];
    return std::exchange(slot, with);
}

void stdGlobalSet(int stdFd, int fd)
{
    if (isStd(stdFd)) {
        replaceSlot(0, stdFd, StdSlot{fd, false});
    }
}

void stdProgramRedirect(int rtpId, int stdFd, int fd)
{
    if (isStd(stdFd)) {
        // A slot holding 7 that is redirected to 9 closes 7; redirected to 7 again, it must keep
        // it open.
        closeOwned(replaceSlot(rtpId, stdFd, StdSlot{fd, true}), fd);
    }
}

int stdGlobalGet(int stdFd)
{
    if (!isStd(stdFd)) {
        return ERROR;
    }
    ioSysInit();
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.global.slot[stdFd].fd;
}

namespace {

void releaseProgramStd(int rtpId)
{
    StdTable old;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto found = t.programs.find(rtpId);
        if (found == t.programs.end()) {
            return;
        }
        old = found->second;
        t.programs.erase(found);
    }
    for (const StdSlot& slot : old.slot) {
        // No open descriptor is -1, so every owned one is closed.
        closeOwned(slot, -1);
    }
}

void closeProgramFiles(int rtpId)
{
    std::vector<FilePtr> files;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (int fd = kFirstFile; fd < kIosMaxFiles; ++fd) {
            if (t.files[fd] && t.owners[fd] == rtpId) {
                // Collected first, so that the drivers' close routines run without the lock.
                files.push_back(std::move(t.files[fd]));
            }
        }
    }
    for (FilePtr& file : files) {
        release(std::move(file));
    }
}

} // namespace

// Its standard redirections first: they close descriptors of their own.
void ioProgramEnded(int rtpId)
{
    releaseProgramStd(rtpId);
    closeProgramFiles(rtpId);
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.tableSizes.erase(rtpId);
}

STATUS ioProgramTableSizeSet(int rtpId, int size)
{
    if (size < 0) {
        errno = EINVAL;
        return ERROR;
    }
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (size == 0) {
        t.tableSizes.erase(rtpId);
    } else {
        // A size below what the process already holds closes nothing: with 4 open and a size of 2,
        // fdInstall fails until only 1 is left.
        t.tableSizes[rtpId] = size;
    }
    return OK;
}

} // namespace vx::detail
