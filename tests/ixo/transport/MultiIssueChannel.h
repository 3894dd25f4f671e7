// The multi-issue channel in one test process: the rings and queues made by
// the kernel's own code, the list region and the read data regions, and the
// transport started over them (its intake and release threads running).
// The test plays the kernel: it takes answers from the response ring and
// posts commands and resource releases on the native queues.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "abi/rtpKernelNativeQueue.h"
#include "abi/usbRtpKernelQueue.h"
#include "ixo/foundation/Assert.h"
#include "ixo/transport/MultiHostRequest.h"
#include "ixo/transport/MultiIssueTransport.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "kernel/services/kernelRtpInterface.h"
#include "platform/vx/sdLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/taskPendLib.h"
#include "tests/support/Eventually.h"

namespace multiissuetest {

constexpr UINT32 kSglRegionBytes = 1 << 20;
constexpr UINT32 kJournalRegionBytes = 1 << 20;
constexpr MMU_ATTR kBufferAttributes = 0x2DB;
// Test data lies this far below the end of "/readbuffer", clear of the
// host LBA tracker's pool at its start.
constexpr UINT32 kReadBufferTail = 4 << 20;

struct Channel {
    UINT8* readBuffer = nullptr; // kReadBufferTail bytes of "/readbuffer"
    UINT32 readBufferOffset = 0; // their offset in the region
    UINT8* journal = nullptr;    // the start of "/SHJ1"
};

// The region of that name, made when no one has made it yet.
inline UINT8* region(const char* name, UINT32 size, UINT32& regionSize)
{
    void* base = nullptr;
    SD_ID id = SD_OPEN(name, 0, 0, 0, 0, kBufferAttributes, &base);
    if (id == nullptr) {
        id = vx::sdCreate(name, vx::SD_LINGER, size, 0, kBufferAttributes, &base);
    }
    vx::SD_DESC info{};
    IXO_ASSERT("region", id != nullptr && vx::sdInfoGet(id, &info) == OK);
    regionSize = info.size;
    return static_cast<UINT8*>(base);
}

// The kernel's rings, queues and list region, as its start-up makes them
// before the process starts: made once per process, what exists kept.
inline void kernelSide()
{
    static const bool made = [] {
        // Unless the program's kernel channel environment made them.
        void* mapped = nullptr;
        if (SD_OPEN("/usbCmdResp", 0, 0, 0, 0, 0, &mapped) == nullptr) {
            IXO_ASSERT("kernel rings", kernelRtpInterfaceInit() == 0);
        }
        if (SD_OPEN("/resRel", 0, 0, 0, 0, 0, &mapped) == nullptr) {
            IXO_ASSERT("kernel release ring", kernelRtpResourceReleaseInterfaceInit() == 0);
        }
        IXO_ASSERT("fast path queues", writebuffer::CreateDataFastPathSemaphoresAndNativeQueues() == 1);
        UINT32 size = 0;
        (void)region("/SGLD", kSglRegionBytes, size);
        return true;
    }();
    (void)made;
}

// Whether the intake thread waits for a command, its fresh request made.
inline bool intakeWaits()
{
    vx::TASK_PEND_INFO pend{};
    return vx::taskPendInfoGet(vx::taskNameToId("multiTx"), &pend) == OK && pend.kind == vx::TASK_PEND_MSGQ_RECEIVE &&
           pend.msgQId == writebuffer::SharedMultiCommandNativeQ;
}

// The kernel's side with the read data regions ("/SHJ1" made small where
// no journal memory was made), and the transport started over it unless
// the system's start-up started it.
inline Channel& channel()
{
    static Channel made = [] {
        kernelSide();
        UINT32 size = 0;
        Channel c;
        c.journal = region("/SHJ1", kJournalRegionBytes, size);
        UINT8* readBuffer = region("/readbuffer", kReadBufferTail, size);
        c.readBufferOffset = size - kReadBufferTail;
        c.readBuffer = readBuffer + c.readBufferOffset;
        return c;
    }();
    MultiIssueTransport& transport = *MultiIssueTransport::GetInstance();
    if (!transport.initialised) {
        IXO_ASSERT("started", transport.Initialize().value == StatusCode::Success);
        // Until then the intake's first request is still to be made, and
        // it could take the pool entry of one a test has just destroyed:
        // alive again at the same address.
        IXO_ASSERT("intake waiting", testwait::eventually(intakeWaits));
    }
    return made;
}

inline bool live(UINT32 address) { return MultiHostRequest::findLive(address) != nullptr; }

// The kernel's resource release of a read answer.
inline void postRelease(UINT32 resourceTag)
{
    qvCmdBlock block{};
    block.flags = QV_CMD_RES_RELEASE;
    block.reqID = resourceTag;
    RtpKernelNativeRequestQueueSend(writebuffer::SharedMultiResourceReleaseNativeQ, &block);
}

// A data command as the kernel posts it, its journal buffer named by its id.
inline qvCmdBlock command(UINT32 flags, UINT32 reqID, UINT32 lun, UINT64 lba, UINT32 blocks)
{
    qvCmdBlock block{};
    block.flags = flags;
    block.reqID = reqID;
    block.lun = static_cast<UINT8>(lun);
    block.startBlk = lba;
    block.numBlks = blocks;
    block.dataLen = blocks * 512;
    block.bufId = {reqID, blocks * 512, INTER_CORE_CMD_PARTITION_ID_J1};
    return block;
}

inline void postCommand(const qvCmdBlock& block)
{
    RtpKernelNativeRequestQueueSend(writebuffer::SharedMultiCommandNativeQ, &block);
}

// The kernel's side of the response ring.
class Answers {
public:
    // Discards what is pending.
    void drain()
    {
        while (!next().empty()) {}
    }
    // Waits for `n` answers; with 0, what is pending now.
    std::vector<_qvCmdResp> take(size_t n)
    {
        std::vector<_qvCmdResp> seen;
        const auto collect = [&] {
            for (std::vector<_qvCmdResp> one = next(); !one.empty(); one = next()) {
                seen.push_back(one[0]);
            }
            return seen.size() >= n;
        };
        EXPECT_TRUE(testwait::eventually(collect)) << seen.size() << " of " << n << " answers";
        return seen;
    }

private:
    static std::vector<_qvCmdResp> next()
    {
        _qvCmdResp* response = nullptr;
        UINT32 size = 0;
        if (!UsbQueueGetNextResponse(MultiIssueTransport::GetInstance()->sharedResponseQ, &response, &size)) {
            return {};
        }
        EXPECT_EQ(size, sizeof(_qvCmdResp));
        return {*response};
    }
};

} // namespace multiissuetest
