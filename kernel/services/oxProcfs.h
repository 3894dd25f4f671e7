// The product's node of the process file system, "/proc/zelko": read-only
// text files of the kernel's show handlers (the boot loader's version, the
// disks, J1 performance). The handlers share two 64 KiB text buffers that
// circulate through a message queue.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "platform/vx/msgQLib.h"
#include "platform/vx/procfsLib.h"

constexpr const char* kOxProcfsDirectory = "zelko";
constexpr int kOxProcfsBuffers = 2;
constexpr int kOxProcfsBufferSize = 65536;
// The errno of a handler that could not get a buffer.
constexpr int kOxProcfsNoMemory = 12;

extern MSG_Q_ID oxProcfsMsgQId;

// Makes the buffers and the tree; from the I/O system's start-up.
void oxProcfsInit();

// A free buffer, waiting for one without limit; null on error.
char* oxProcfsBufferGet();
// Hands a buffer back without waiting; the queue's result.
STATUS oxProcfsBufferPut(char* buffer);
int oxProcfsBufferSize();

// A formatter of a file's text into a buffer of the given size; the text's
// length.
using OxProcfsFormatter = int (*)(char* text, size_t size);
// The read of a file whose text `format` makes, in a shared buffer; `name`
// is the handler's name for its message when no buffer can be had. Other
// operations are refused.
int oxProcfsTextRead(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position,
                     OxProcfsFormatter format, const char* name);

// "uboot": the boot loader's version without its first six characters.
int zelkoUbootShowIO(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position);
// "perf/j1": the J1 allocation counters.
int zelkoPerfShowJ1IO(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position);

// "disk": the disk interface's files, ended by an entry without a name; the
// disk stack above the services implements it.
extern const PFS_DIR oxProcfsDiskEntries[];
