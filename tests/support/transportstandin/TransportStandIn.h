// The test kernel image's stand-in for the kernel's PCIe transport: on the
// channel to the storage process it does what that transport does for a
// host's commands. It registers a host interface that comes up when the
// process enables the interfaces and then logs the LUNs in; it sends reads
// and writes many at once on the multi-issue queue; it moves the data as
// the transport's DMA would, by copies to and from the buffers the process
// names. The benchmarks time the command ring's own cost with it too, one
// command at a time on a private channel (the USB function is the ring's
// sender on the process's channel).
#pragma once

#include <cstddef>
#include <vector>

#include "abi/kernelRtpRecords.h"
#include "abi/rtpKernelNativeQueue.h"
#include "abi/usbRtpKernelQueue.h"
#include "platform/vx/vxTypes.h"

namespace standin {

constexpr UINT32 kBlockBytes = 512;
// A response the process never sent, or whose data did not arrive whole.
constexpr INT32 kNoAnswer = -2;

struct Command {
    UINT32 flags; // QV_CMD_READ or QV_CMD_WRITE
    UINT8 lun;
    UINT64 startBlk;
    UINT32 numBlks;
    UINT8* data; // numBlks blocks: the write's data, or where a read's goes
};

// The host interface of `type` (USB or PCIe/Thunderbolt) in the registry;
// the registry's result.
int registerInterface(UINT16 type);
// Whether the LUNs are logged in with the process.
bool loggedIn();

// The kernel's ends of a channel to a consumer of its commands: the storage
// process's, or a private one of the same rings and queues.
struct Channel {
    _UsbRtpKernelRequestQueue* requests = nullptr;
    _UsbRtpKernelResponseQueue* responses = nullptr;
    SEM_ID commandSem = nullptr; // the consumer's doorbell
    SEM_ID responseSem = nullptr;
    qvSgList* sgl = nullptr; // a ring read's data
    RtpKernelNativeRequestQueue multiCommands = {};
    _UsbRtpKernelResponseQueue* multiResponses = nullptr;
    SEM_ID multiResponseSem = nullptr;
    RtpKernelNativeRequestQueue releases = {};
    // The stand-in's own: the multi-issue releases it holds back, and
    // whether its task reading the multi-issue responses runs.
    std::vector<qvCmdBlock> heldReleases = {};
    bool responding = false;
};
// The storage process's channel: its multi-issue queues (its command ring
// is the USB function's).
Channel& processChannel();

// One command through the channel's command ring, waiting for its answer:
// the response's status (-1: the consumer failed it), or -1 when it could
// not be posted, or kNoAnswer. One at a time, whatever the channel.
INT32 ringCommand(Channel& channel, const Command& command);
// Commands on the multi-issue queue, at most `inFlight` at the process at
// once; `status` gets each one's answer as ringCommand gives it. Returns
// once every one is answered and its buffers released. Runs from several
// tasks at once each keep their own bound.
void multiIssueRun(const Command* commands, size_t count, INT32* status, int inFlight);
void multiIssueRun(Channel& channel, const Command* commands, size_t count, INT32* status, int inFlight);

struct Counters {
    unsigned staleResponses; // found in the ring before a command was posted
    unsigned otherResponses; // for another request while a command waited
    unsigned doubleAnswers;  // a multi-issue request answered again
    unsigned releasesSent;
};
Counters counters();

// The pool's buffers on its free lists after a scan for those the process
// released (a pair counts two).
UINT32 j1FreeBuffers(bool bulk);

} // namespace standin
