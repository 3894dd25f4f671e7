#include "kernel/services/oxProcfs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "kernel/board/sysBootLine.h"
#include "kernel/services/j1BufferPools.h"

MSG_Q_ID oxProcfsMsgQId = nullptr;

namespace {

// The boot loader's version begins with "UBOOT-", which the file leaves out.
constexpr size_t kUbootVersionSkip = 6;

int ubootVersionFormat(char* text, size_t size)
{
    const char* version = UbootVersion;
    for (size_t i = 0; i < kUbootVersionSkip && *version != '\0'; ++i) {
        ++version;
    }
    return snprintf(text, size, "%s\n", version);
}

const PFS_DIR kPerfEntries[] = {
    {"j1", PFS_FILE_TYPE, 0444, zelkoPerfShowJ1IO, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

const PFS_DIR kZelkoEntries[] = {
    {"uboot", PFS_FILE_TYPE, 0444, zelkoUbootShowIO, nullptr},
    {"disk", PFS_DIR_TYPE, 0555, nullptr, oxProcfsDiskEntries},
    {"perf", PFS_DIR_TYPE, 0555, nullptr, kPerfEntries},
    {nullptr, 0, 0, nullptr, nullptr},
};

// Frees the buffers queued so far and the queue.
void buffersRelease()
{
    char* buffer = nullptr;
    while (vx::msgQReceive(oxProcfsMsgQId, reinterpret_cast<char*>(&buffer), sizeof(buffer), NO_WAIT) ==
           ssize_t(sizeof(buffer))) {
        delete[] buffer;
    }
    (void)vx::msgQDelete(oxProcfsMsgQId); // nothing is left to fail over
    oxProcfsMsgQId = nullptr;
}

bool buffersMake()
{
    oxProcfsMsgQId = vx::msgQCreate(kOxProcfsBuffers, sizeof(char*), vx::MSG_Q_FIFO);
    if (oxProcfsMsgQId == nullptr) {
        printf("Failed to allocate message Q for OX procfs Msg Q %x\n", unsigned(errno));
        return false;
    }
    for (int i = 0; i < kOxProcfsBuffers; ++i) {
        char* buffer = new (std::nothrow) char[kOxProcfsBufferSize];
        if (buffer == nullptr) {
            printf("Failed to allocate buffer memory for OX procfs Msg Q %x\n", unsigned(errno));
            buffersRelease();
            return false;
        }
        if (oxProcfsBufferPut(buffer) != OK) {
            printf("Failed to add buffer memory for OX procfs Msg Q %x\n", unsigned(errno));
            delete[] buffer;
            buffersRelease();
            return false;
        }
    }
    return true;
}

} // namespace

void oxProcfsInit()
{
    if (!buffersMake()) {
        return;
    }
    (void)vx::pfsDirAdd(kOxProcfsDirectory, 0555);           // a directory that exists is as good
    (void)vx::pfsTreeAdd(kOxProcfsDirectory, kZelkoEntries); // a file missing reads as not found
}

char* oxProcfsBufferGet()
{
    char* buffer = nullptr;
    if (oxProcfsMsgQId == nullptr || vx::msgQReceive(oxProcfsMsgQId, reinterpret_cast<char*>(&buffer), sizeof(buffer),
                                                     WAIT_FOREVER) != ssize_t(sizeof(buffer))) {
        return nullptr;
    }
    return buffer;
}

STATUS oxProcfsBufferPut(char* buffer)
{
    return vx::msgQSend(oxProcfsMsgQId, reinterpret_cast<const char*>(&buffer), sizeof(buffer), NO_WAIT,
                        vx::MSG_PRI_NORMAL);
}

int oxProcfsBufferSize() { return kOxProcfsBufferSize; }

int oxProcfsTextRead(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position,
                     OxProcfsFormatter format, const char* name)
{
    if (operation != PFS_OP_READ) {
        return 0;
    }
    char* text = oxProcfsBufferGet();
    if (text == nullptr) {
        printf("<<< %s: unable to get buffer\n", name);
        return kOxProcfsNoMemory;
    }
    int n = format(text, size_t(kOxProcfsBufferSize));
    size_t textLength = n < 0 ? 0 : std::min(size_t(n), size_t(kOxProcfsBufferSize) - 1);
    (void)vx::pfsGenericRead(node, text, textLength, buffer, length, position); // the file keeps the text
    (void)oxProcfsBufferPut(text); // the queue has room for every buffer it handed out
    return 0;
}

int zelkoUbootShowIO(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position)
{
    return oxProcfsTextRead(node, operation, buffer, length, position, ubootVersionFormat, "zelkoUbootShowIO");
}

int zelkoPerfShowJ1IO(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position)
{
    return oxProcfsTextRead(node, operation, buffer, length, position, zelkoPerfShowJ1, "zelkoPerfShowJ1");
}
