// The numbered set of files that the host's management application uploads
// as the appliance's diagnostics. Index 0 is the catalog; each other file
// produces its bytes on demand: a file on /bd0, every file of a /bd0
// directory back to back, a kernel device, or code (the binary files).
// Text files may start with a title line; files marked for it are
// scrambled after the title when the "encryptdiag" setting asks for it.
#pragma once

#include <ctime>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ixo/foundation/StatusCode.h"

namespace vx {
struct DIR;
}

class DiagnosticsUploadManager {
public:
    class DiagFile;
    class FileDiagFile;
    class DirectoryDiagFile;
    // The base of the files produced by code; defined with its producers.
    class BinaryDiagFile;

    static DiagnosticsUploadManager* GetInstance();
    virtual void Dump(std::ostream& os);
    virtual ~DiagnosticsUploadManager() = default;
    DiagnosticsUploadManager(const DiagnosticsUploadManager&) = delete;
    DiagnosticsUploadManager& operator=(const DiagnosticsUploadManager&) = delete;

    // Reads the encryption setting and appends the fixed files; once, at
    // start-up, before the other components append theirs.
    StatusCode Initialize();
    // Every file from index 1; all are tried, the first failure is returned.
    StatusCode OpenFiles();
    StatusCode CloseFiles();
    // NotFound for an index outside the set.
    StatusCode Close(int index);
    // "<index>=<name>\n" for every file from index 1.
    std::string GetFileList();
    // The next bytes of file `index`, its header first after an Open; -1
    // with EBADF for a bad index, -1 with EINVAL (the header still pending)
    // when `nbytes` cannot hold the file's header.
    int ReadFromFile(int index, void* buffer, int nbytes);

    bool EncryptDiags() const { return encryptDiags; }

    // The index in the vector is the file's number in the protocol; files
    // live as long as the process and are never removed.
    std::vector<DiagFile*> files;

    static constexpr const char* kNoCrashMsgPath = "/bd0/NoCrashMsg";

private:
    DiagnosticsUploadManager() = default;

    bool encryptDiags = true;
};

class DiagnosticsUploadManager::DiagFile {
public:
    DiagFile(std::string name, bool header, bool encrypt, bool binary, bool openEarly);
    virtual ~DiagFile() = default;
    DiagFile(const DiagFile&) = delete;
    DiagFile& operator=(const DiagFile&) = delete;

    // A new upload of the file: header pending again, times reset.
    virtual StatusCode Open();
    // Makes the file complete; a complete file reads as empty.
    virtual StatusCode Close();
    // Up to `nbytes` of data; 0 at the end, -1 on failure.
    virtual int Read(void* buffer, int nbytes) = 0;
    // Writes the pending header at `buffer` and returns the bytes that
    // count; 0, the buffer untouched, when none is pending.
    virtual int AddHeader(char* buffer);
    virtual std::ostream& Dump(std::ostream& os);
    // The fewest bytes the next read may be given: what AddHeader writes
    // (a title's terminator included) while a header is pending, else 0.
    virtual int MinimumReadSize() const;

    // Notes the first read after an Open.
    void ReadStart();
    // Whether the data read are scrambled in this upload.
    bool Scrambled() const;
    const std::string& Name() const { return name; }
    bool Complete() const { return complete; }

    static constexpr const char* kEncryptedTitle = "Halvernikosa Encrypted Data File Format: v2\n";
    static constexpr const char* kUnencryptedTitle = "Halvernikosa Unencrypted Data File Format\n";

protected:
    bool binary;
    bool header;
    bool headerPending;
    bool encrypt;
    bool openEarly;
    std::string name;
    bool complete = false;
    time_t opened = 0;
    time_t readStarted = 0;
    time_t closed = 0;
};

std::ostream& operator<<(std::ostream& os, DiagnosticsUploadManager::DiagFile& file);

// A file on /bd0 (or a device), opened when Open runs or at its first read.
class DiagnosticsUploadManager::FileDiagFile : public DiagnosticsUploadManager::DiagFile {
public:
    FileDiagFile(std::string name, std::string internal, bool header, bool encrypt, bool binary, bool openEarly);
    ~FileDiagFile() override;

    StatusCode Open() override;
    StatusCode Close() override;
    int Read(void* buffer, int nbytes) override;
    std::ostream& Dump(std::ostream& os) override;

private:
    // Opens the internal file; false (the file complete) when it cannot.
    bool OpenInternal(const char* attempt);

    std::string internal;
    int fd = -1;
};

// Every file of a directory, oldest status change first, back to back.
class DiagnosticsUploadManager::DirectoryDiagFile : public DiagnosticsUploadManager::DiagFile {
public:
    DirectoryDiagFile(std::string name, std::string directory, bool header, bool encrypt, bool binary, bool openEarly);
    ~DirectoryDiagFile() override;

    StatusCode Open() override;
    StatusCode Close() override;
    int Read(void* buffer, int nbytes) override;
    std::ostream& Dump(std::ostream& os) override;

    // Opens the next entry that can be opened; NotFound, the file complete,
    // when none is left.
    StatusCode OpenNext();
    StatusCode CloseInternal();

    static constexpr int kMaxEntries = 100;
    static constexpr size_t kPathSize = 256;

private:
    struct Entry {
        char path[kPathSize];
        struct stat status;
    };

    void ReadEntries(vx::DIR* dir);
    void AddEntry(const char* entryName);
    // Reads up to `nbytes` from the current entry; a failed read counts 0.
    int ReadCurrent(char* buffer, int nbytes, int total);

    Entry entries[kMaxEntries];
    int entryCount = 0;
    int currentEntry = 0;
    std::string directory;
    int fd = -1;
};
