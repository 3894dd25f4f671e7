// The process file system "/proc": a tree of directories and text files
// whose contents come from handlers registered by kernel code (the
// product's "/proc/zelko/...", the operating system's "/proc/kernel/...").
// Files are read and written with the ordinary descriptor and stream calls.
//
// A handler is called with an open file of the node, the operation, the
// caller's buffer and length and the file position. For a read it formats
// its whole text and hands it to pfsGenericRead, which copies the part at
// the position; the file keeps that text for the reads that follow, so one
// open sees one consistent text. For a write it receives the bytes written.
// It returns 0, or an errno value that the read or write fails with.
#pragma once

#include <sys/types.h>

#include "platform/vx/vxTypes.h"

struct PFS_NODE; // one open file of a node

using PFS_HANDLER = int (*)(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position);

constexpr int PFS_OP_READ = 3;
constexpr int PFS_OP_WRITE = 4;

constexpr int PFS_FILE_TYPE = 1;
constexpr int PFS_DIR_TYPE = 2;

// A table of a directory's entries, ended by an entry whose id is null. A
// directory entry's `next` is the table of its own entries; "." and ".."
// entries are skipped.
struct PFS_DIR {
    const char* id;
    int type;
    int mode;
    PFS_HANDLER handler;
    const PFS_DIR* next;
};

namespace vx {

constexpr const char* kProcfsName = "/proc";

// Paths are relative to "/proc" ("zelko/uboot"); missing directories on the
// way are made with mode 0555. Adding a directory that exists is no error.
STATUS pfsDirAdd(const char* path, int mode);
// A file whose mode has no write permission refuses to be opened for
// writing (EACCES).
STATUS pfsFileAdd(const char* path, int mode, PFS_HANDLER handler, void* arg);
STATUS pfsTreeAdd(const char* dirPath, const PFS_DIR* entries);
// Removes a file or a directory with everything below it; open files of
// it keep working until they are closed.
STATUS pfsRemove(const char* path);

// The argument given at pfsFileAdd (null for a table's files).
void* pfsNodeArg(PFS_NODE* node);
// Copies the part of `text` at *position into the buffer and advances the
// position; returns the bytes copied.
ssize_t pfsGenericRead(PFS_NODE* node, const char* text, size_t textLength, char* buffer, size_t length,
                       off_t* position);

// Adds the device "/proc" with the operating system's kernel node
// ("kernel/version", "kernel/meminfo").
STATUS procfsMount();

} // namespace vx
