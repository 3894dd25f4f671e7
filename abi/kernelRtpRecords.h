// The records that carry host commands between the kernel and the storage
// process: command blocks, responses, buffer handles and scatter lists.
// They lie in shared memory and on shared queues, so every offset and size
// is fixed here (little-endian; pointers are 32-bit addresses of the one
// address space both programs share).
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/abiTypes.h"

// Command kinds and modifiers of qvCmdBlock.flags (echoed in _qvCmdResp.flags).
constexpr UINT32 QV_CMD_WRITE = 0x1;
constexpr UINT32 QV_CMD_READ = 0x2;
constexpr UINT32 QV_CMD_MGMT = 0x4;
constexpr UINT32 QV_CMD_CONTROL = 0x8;
constexpr UINT32 QV_CMD_FUA = 0x10;
constexpr UINT32 QV_CMD_DPO = 0x20;
constexpr UINT32 QV_CMD_RES_RELEASE = 0x20; // on the resource-release queue
constexpr UINT32 QV_STACK_UP = 0x40;
constexpr UINT32 QV_CMD_FLUSH_DISKS = 0x80; // with QV_CMD_CONTROL: the stack is down
constexpr UINT32 QV_CMD_RESET_RECV = 0x100;
constexpr UINT32 QV_STACK_DOWN_NO_CHANGE = 0x200;
constexpr UINT32 QV_STACK_UP_NO_CHANGE = 0x400;
constexpr UINT32 QV_CMD_WRITESAME0 = 0x800;
constexpr UINT32 QV_CMD_UNMAP = 0x1000;
constexpr UINT32 QV_CMD_ATS = 0x2000;
constexpr UINT32 QV_CMD_XCOPY = 0x4000;
constexpr UINT32 QV_CMD_NO_PAY = 0x80000000;

// Interface stack states reported with QV_CMD_CONTROL.
constexpr UINT32 QV_STACK_DOWN = QV_CMD_FLUSH_DISKS;

// Inter-core partition ids: the memory a buffer handle's offset is into.
constexpr UINT32 INTER_CORE_CMD_PARTITION_ID_INVALID = 1;
constexpr UINT32 INTER_CORE_CMD_PARTITION_ID_J1 = 16;
constexpr UINT32 INTER_CORE_CMD_PARTITION_ID_HLBAT_CACHE = 17;
constexpr UINT32 INTER_CORE_CMD_PARTITION_ID_LINUX_DYN_MEM = 18;
constexpr UINT32 INTER_CORE_CMD_PARTITION_ID_VXWORKS_DYN_MEM = 19;
constexpr UINT32 INTER_CORE_CMD_PARTITION_ID_SGL_MEM = 20;

// "INTER_CORE_CMD_PARTITION_ID_J1", ... or "Unknown Buffer Source".
const char* interCorePartitionIdName(UINT32 id);

// Hand-offs recorded in InterCoreSGL.status.
constexpr UINT32 SGL_STATUS_RTP_OUT = 0x1;
constexpr UINT32 SGL_STATUS_RTP_BACK = 0x2;
constexpr UINT32 SGL_STATUS_VX_KERNEL_OUT = 0x4;
constexpr UINT32 SGL_STATUS_VX_KERNEL_BACK = 0x8;
constexpr UINT32 SGL_STATUS_LX_IN = 0x10;
constexpr UINT32 SGL_STATUS_LX_BACK = 0x20;
constexpr UINT32 SGL_STATUS_LX_DEFERRED = 0x40;

// Writes the names of the set bits joined by " | " into text (always
// terminated); returns text.
char* interCoreSglStatusText(UINT32 status, char* text, size_t size);

// The StatusCode of the process, packed into 32 bits.
using PackedStatusCode = UINT32;

struct InterCoreBufferId {
    UINT32 bufOffset; // inside the partition
    UINT32 length;    // bytes
    UINT32 bufSrc;    // INTER_CORE_CMD_PARTITION_ID_*
};
static_assert(sizeof(InterCoreBufferId) == 12);

// A command block's handle when it names no buffer.
constexpr InterCoreBufferId kNoInterCoreBuffer = {0, 0, INTER_CORE_CMD_PARTITION_ID_INVALID};

struct qvCmdBlock {
    UINT32 flags;
    UINT32 dataLen;
    abi_u64 startBlk;
    UINT32 numBlks;
    void* buf;
    UINT32 reqID;
    InterCoreBufferId bufId;
    UINT8 lun;
    UINT8 pad[3];
};
static_assert(sizeof(qvCmdBlock) == 44 && alignof(qvCmdBlock) == 4);
static_assert(offsetof(qvCmdBlock, dataLen) == 4 && offsetof(qvCmdBlock, startBlk) == 8);
static_assert(offsetof(qvCmdBlock, numBlks) == 16 && offsetof(qvCmdBlock, buf) == 20);
static_assert(offsetof(qvCmdBlock, reqID) == 24 && offsetof(qvCmdBlock, bufId) == 28);
static_assert(offsetof(qvCmdBlock, lun) == 40);

struct InterCoreSGLElement {
    UINT32 bufOffset;
    UINT32 bufLength;
    UINT32 bufSrc;
};
static_assert(sizeof(InterCoreSGLElement) == 12);

constexpr int kInterCoreSglMaxElements = 520;

struct InterCoreSGL {
    UINT32 status; // SGL_STATUS_* bits
    UINT32 numElements;
    UINT32 bufSrc;      // the list's own partition
    UINT32 totalLength; // bytes
    InterCoreSGLElement elements[kInterCoreSglMaxElements];
};
static_assert(sizeof(InterCoreSGL) == 6256 && offsetof(InterCoreSGL, elements) == 16);

struct _qvCmdResp {
    UINT32 flags;
    INT32 status; // -1: the command failed
    UINT32 resid; // bytes not transferred
    PackedStatusCode errorCode;
    UINT32 reqID;
    UINT32 resourceTag; // non-zero: the kernel must hand resources back
    InterCoreBufferId bufId;
    InterCoreSGL* sgl;
    UINT32 pacingDelay;
};
static_assert(sizeof(_qvCmdResp) == 44 && alignof(_qvCmdResp) == 4);
static_assert(offsetof(_qvCmdResp, status) == 4 && offsetof(_qvCmdResp, resid) == 8);
static_assert(offsetof(_qvCmdResp, errorCode) == 12 && offsetof(_qvCmdResp, reqID) == 16);
static_assert(offsetof(_qvCmdResp, resourceTag) == 20 && offsetof(_qvCmdResp, bufId) == 24);
static_assert(offsetof(_qvCmdResp, sgl) == 36 && offsetof(_qvCmdResp, pacingDelay) == 40);

constexpr INT32 kQvCmdRespFailed = -1;

// The scatter list of the single-issue paths (the whole of "/usbSgList").
struct tsSgElem {
    UINT32 length;
    void* buf;
};
static_assert(sizeof(tsSgElem) == 8);

constexpr int kQvSgListMaxElements = 520;

struct qvSgList {
    UINT32 numElem;
    tsSgElem sgElem[kQvSgListMaxElements];
};
static_assert(sizeof(qvSgList) == 4164 && offsetof(qvSgList, sgElem) == 4);
static_assert(offsetof(qvSgList, sgElem[1].length) == 12 && offsetof(qvSgList, sgElem[1].buf) == 16);

// Readers of a qvSgList assume no alignment: every word is fetched byte by byte.
UINT32 qvSgListCount(const volatile qvSgList* list);
UINT32 qvSgListLength(const volatile qvSgList* list, UINT32 element);
void* qvSgListBuffer(const volatile qvSgList* list, UINT32 element);
