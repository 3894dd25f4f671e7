// The test kernel image's stand-in for the kernel's host transports: on
// the channel to the storage process it does what the USB mass-storage and
// PCIe transports do for a host's commands. It registers a host interface
// that comes up when the process enables the interfaces and then logs the
// LUNs in; it sends reads and writes one at a time through the command
// ring, or many at once on the multi-issue queue; it moves the data as the
// transports' DMA would, by copies to and from the buffers the process
// names.
#pragma once

#include <cstddef>

#include "abi/kernelRtpRecords.h"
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

// One command through the command ring, waiting for its answer: the
// response's status (-1: the process failed it), or -1 when it could not be
// posted, or kNoAnswer.
INT32 ringCommand(const Command& command);
// Commands on the multi-issue queue, at most `inFlight` at the process at
// once; `status` gets each one's answer as ringCommand gives it. Returns
// once every one is answered and its buffers released.
void multiIssueRun(const Command* commands, size_t count, INT32* status, int inFlight);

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

// The last write the process acknowledged (status 0), and whether there
// was one.
bool lastAcknowledged(qvCmdBlock* command);

} // namespace standin
