// The upload files of the diagnostics set: the common life cycle and title
// line of every file, a single file read lazily or opened early, and a
// directory read as one stream of its files.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ios>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/eventlog/DiagnosticsUploadManager.h"
#include "platform/vx/dirLib.h"
#include "platform/vx/ioLib.h"

using DiagFile = DiagnosticsUploadManager::DiagFile;
using FileDiagFile = DiagnosticsUploadManager::FileDiagFile;
using DirectoryDiagFile = DiagnosticsUploadManager::DirectoryDiagFile;

namespace {

time_t WallClockNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

// The time as ctime writes it, line end included.
std::string CTimeText(time_t t)
{
    char text[32];
    return ctime_r(&t, text) != nullptr ? std::string(text) : std::string("?\n");
}

const char* TrueFalse(bool flag) { return flag ? "TRUE" : "FALSE"; }

} // namespace

DiagFile::DiagFile(std::string name, bool header, bool encrypt, bool binary, bool openEarly)
    : binary(binary), header(header), headerPending(header), encrypt(encrypt), openEarly(openEarly),
      name(std::move(name))
{
}

StatusCode DiagFile::Open()
{
    headerPending = header;
    complete = false;
    opened = WallClockNow();
    readStarted = 0;
    DiagnosticsVRBMFlow << "  Open file " << name << " @ " << CTimeText(opened) << std::flush;
    return StatusCode::Success;
}

StatusCode DiagFile::Close()
{
    if (!complete) {
        closed = WallClockNow();
        DiagnosticsErrorFlow << "Closed file " << name << " @ " << CTimeText(closed) << std::flush;
    }
    complete = true;
    return StatusCode::Success;
}

void DiagFile::ReadStart()
{
    if (readStarted != 0) {
        return;
    }
    readStarted = WallClockNow();
    DiagnosticsVRBLFlow << "  Read start from " << name << " @ " << CTimeText(readStarted) << std::flush;
}

bool DiagFile::Scrambled() const { return encrypt && DiagnosticsUploadManager::GetInstance()->EncryptDiags(); }

int DiagFile::MinimumReadSize() const
{
    if (!headerPending) {
        return 0;
    }
    // The title is copied with its terminator, which the data overwrite.
    return static_cast<int>(strlen(Scrambled() ? kEncryptedTitle : kUnencryptedTitle)) + 1;
}

int DiagFile::AddHeader(char* buffer)
{
    if (!headerPending) {
        return 0;
    }
    headerPending = false;
    const char* title = Scrambled() ? kEncryptedTitle : kUnencryptedTitle;
    size_t length = strlen(title);
    memcpy(buffer, title, length + 1);
    DiagnosticsVRBLFlow << (Scrambled() ? "Added Encrypted header for " : "Added Unencrypted header for ") << name
                        << std::endl;
    return static_cast<int>(length);
}

std::ostream& DiagFile::Dump(std::ostream& os)
{
    os << "DiagFile " << name << std::endl;
    os << "  Encrypt " << TrueFalse(encrypt) << " Header " << TrueFalse(header) << " Header Required "
       << TrueFalse(headerPending) << " Binary " << TrueFalse(binary) << " Open early " << TrueFalse(openEarly)
       << " Complete " << TrueFalse(complete) << std::endl;
    os << "  Opened       @ " << CTimeText(opened);
    os << "  Read started @ " << CTimeText(readStarted);
    os << "  Closed       @ " << CTimeText(closed);
    return os;
}

std::ostream& operator<<(std::ostream& os, DiagFile& file) { return file.Dump(os); }

FileDiagFile::FileDiagFile(std::string name, std::string internal, bool header, bool encrypt, bool binary,
                           bool openEarly)
    : DiagFile(std::move(name), header, encrypt, binary, openEarly), internal(std::move(internal))
{
}

FileDiagFile::~FileDiagFile()
{
    if (fd > 0) {
        vx::close(fd);
    }
}

bool FileDiagFile::OpenInternal(const char* attempt)
{
    fd = vx::open(internal.c_str(), O_RDONLY);
    if (fd < 0) {
        DiagnosticsErrorFlow << attempt << " Failed to open " << internal << " (errno=" << errno << ") for " << name
                             << std::endl;
        fd = -1;
        (void)DiagFile::Close(); // the file is complete; the base close cannot fail
        return false;
    }
    DiagnosticsVRBMFlow << "Opening " << internal << " (FD=" << fd << ") for " << name << std::endl;
    return true;
}

StatusCode FileDiagFile::Open()
{
    (void)DiagFile::Open(); // always succeeds
    if (openEarly && !OpenInternal("1.")) {
        return StatusCode::NotFound;
    }
    return StatusCode::Success;
}

int FileDiagFile::Read(void* buffer, int nbytes)
{
    if (complete) {
        return 0;
    }
    if (!openEarly && fd <= 0 && !OpenInternal("2.")) {
        return -1;
    }
    return static_cast<int>(vx::read(fd, buffer, static_cast<size_t>(nbytes)));
}

StatusCode FileDiagFile::Close()
{
    // A file never read stays open for a later read.
    if (complete || fd <= 0) {
        return StatusCode::Success;
    }
    StatusCode result = StatusCode::Success;
    if (vx::close(fd) != OK) {
        DiagnosticsErrorFlow << "Failed to close " << internal << " (errno=" << errno << ") for " << name << std::endl;
        result = StatusCode::NotFound;
    } else {
        DiagnosticsVRBMFlow << "Closed " << internal << " (FD=" << fd << ") for " << name << std::endl;
    }
    fd = -1;
    (void)DiagFile::Close(); // always succeeds
    return result;
}

std::ostream& FileDiagFile::Dump(std::ostream& os)
{
    DiagFile::Dump(os);
    os << "  Internal filename " << internal << " current FileID " << fd << std::endl;
    return os;
}

DirectoryDiagFile::DirectoryDiagFile(std::string name, std::string directory, bool header, bool encrypt, bool binary,
                                     bool openEarly)
    : DiagFile(std::move(name), header, encrypt, binary, openEarly), entries{}, directory(std::move(directory))
{
}

DirectoryDiagFile::~DirectoryDiagFile()
{
    if (fd > 0) {
        vx::close(fd);
    }
}

StatusCode DirectoryDiagFile::Open()
{
    (void)DiagFile::Open(); // always succeeds
    entryCount = 0;
    currentEntry = 0;
    vx::DIR* dir = vx::opendir(directory.c_str());
    if (dir == nullptr) {
        return StatusCode::NotFound;
    }
    ReadEntries(dir);
    vx::closedir(dir);
    (void)OpenNext(); // a directory whose files all fail is complete, and reads as empty
    return StatusCode::Success;
}

void DirectoryDiagFile::ReadEntries(vx::DIR* dir)
{
    while (entryCount < kMaxEntries) {
        errno = 0;
        vx::dirent* entry = vx::readdir(dir);
        if (entry == nullptr) {
            // A failing directory stream keeps failing: what was read is offered.
            if (errno != 0) {
                DiagnosticsErrorFlow << "DiagnosticsUploadManager::DirectoryDiagFile::Open: read bad directory entry "
                                     << "(errno = " << std::hex << errno << std::dec << ")" << std::endl;
            }
            break;
        }
        DiagnosticsVRBLFlow << "found directory entry " << entry->d_name << std::endl;
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            AddEntry(entry->d_name);
        }
    }
    DiagnosticsVRBLFlow << "Found " << entryCount << " directory files " << std::endl;
    std::sort(entries, entries + entryCount, [](const Entry& a, const Entry& b) {
        const timespec& x = a.status.st_ctim;
        const timespec& y = b.status.st_ctim;
        return x.tv_sec != y.tv_sec ? x.tv_sec < y.tv_sec : x.tv_nsec < y.tv_nsec;
    });
    if (entryCount == 0) {
        snprintf(entries[0].path, kPathSize, "%s", DiagnosticsUploadManager::kNoCrashMsgPath);
        entryCount = 1;
        DiagnosticsVRBLFlow << "No crash logs, so using a default one " << entries[0].path << std::endl;
    }
}

void DirectoryDiagFile::AddEntry(const char* entryName)
{
    Entry& entry = entries[entryCount];
    snprintf(entry.path, kPathSize, "%s/%s", directory.c_str(), entryName);
    if (vx::stat(entry.path, &entry.status) != OK) {
        DiagnosticsErrorFlow << "Unable to stat " << entry.path << " (errno = " << errno << ")" << std::endl;
        return;
    }
    ++entryCount;
}

StatusCode DirectoryDiagFile::OpenNext()
{
    while (currentEntry < entryCount) {
        const int index = currentEntry++;
        fd = vx::open(entries[index].path, O_RDONLY);
        if (fd > 0) {
            DiagnosticsVRBLFlow << "Opened " << entries[index].path << " : fileId = " << fd << std::endl;
            return StatusCode::Success;
        }
        DiagnosticsErrorFlow << "Failed to open " << entries[index].path << " (#" << index << " : errno = " << errno
                             << std::endl;
        fd = -1;
    }
    (void)Close(); // nothing is open to fail
    return StatusCode::NotFound;
}

StatusCode DirectoryDiagFile::CloseInternal()
{
    if (complete || fd <= 0) {
        return StatusCode::Success;
    }
    StatusCode result = StatusCode::Success;
    if (vx::close(fd) != OK) {
        DiagnosticsErrorFlow << "Failed to close (errno=" << errno << ") for " << directory << std::endl;
        result = StatusCode::NotFound;
    } else {
        DiagnosticsVRBLFlow << "Closed FD=" << fd << std::endl;
    }
    fd = -1;
    return result;
}

StatusCode DirectoryDiagFile::Close()
{
    StatusCode result = CloseInternal();
    (void)DiagFile::Close(); // always succeeds
    return result;
}

int DirectoryDiagFile::ReadCurrent(char* buffer, int nbytes, int total)
{
    ssize_t n = vx::read(fd, buffer, static_cast<size_t>(nbytes));
    if (n < 0) {
        DiagnosticsErrorFlow << "read() on file descriptor " << fd << " failed with errno " << errno
                             << "; setting total to 0 (nbytes=" << nbytes << "; total=" << total << ")" << std::endl;
        return 0;
    }
    return static_cast<int>(n);
}

int DirectoryDiagFile::Read(void* buffer, int nbytes)
{
    if (complete) {
        return 0;
    }
    char* at = static_cast<char*>(buffer);
    int wanted = nbytes;
    int last = ReadCurrent(at, wanted, 0);
    int total = last;
    // A short read ends the current file; the next one continues the chunk.
    while (last < wanted) {
        wanted = nbytes - total;
        (void)CloseInternal(); // the descriptor is forgotten either way
        StatusCode next = OpenNext();
        if (next.failed()) {
            if (currentEntry >= entryCount) {
                DiagnosticsVRBLFlow << "OpenNext() found no more files" << std::endl;
                return total;
            }
            DiagnosticsErrorFlow << "OpenNext() failed with status " << next << " (nbytes=" << wanted
                                 << "; total=" << total << "); breaking" << std::endl;
            break;
        }
        last = ReadCurrent(at + total, wanted, total);
        total += last;
    }
    if (total < nbytes) {
        DiagnosticsVRBLFlow << "DirectoryDiagFile::Read() on " << directory << " returning " << total
                            << " (orig_nbytes=" << nbytes << ")" << std::endl;
    }
    return total;
}

std::ostream& DirectoryDiagFile::Dump(std::ostream& os)
{
    DiagFile::Dump(os);
    os << "  Directory filename " << directory << " current FileID " << fd << std::endl;
    return os;
}
