// The storage process's end of the command and response rings of
// "/usbCmdResp", for component tests of the kernel's mass-storage function:
// a task takes each command block after "/commandsem", serves reads and
// writes from in-memory LUNs and publishes the response, giving
// "/responsesem". The LUNs lie in a region the kernel shares ("/readbuffer",
// where the process's read data lies), and a read's data is listed in
// "/usbSgList" in pieces, as the process lists its cache blocks. Writes
// copy the journal buffer into the LUN and give the buffer back, as the
// process's journal does once it has the data.
//
// On demand the next commands are answered otherwise: failed, with a
// response of another size, after another request's response, not at all,
// or with a list that is not what the read asked for.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "abi/kernelRtpRecords.h"
#include "platform/vx/vxTypes.h"

namespace usb3test {

constexpr UINT32 kBlockBytes = 512;

enum class RingFault {
    None,
    Fail,            // status -1 (a write's buffer is the process's all the same)
    ShortResponse,   // the response recorded as 40 bytes; a write's buffer is not taken
    OtherFirst,      // another request's response published just before this one's
    NoAnswer,        // never answered; a write's buffer is held until an abort names it
    EmptyList,       // a read listed with no elements
    TooManyElements, // 521 elements
    OutsideShared,   // one element in memory the kernel does not share
    ShortList,       // a block less than the read asked for
    LongList,        // a block more
};

class RingResponder {
public:
    // `luns` LUNs of `blocksPerLun` blocks each, all zeros; `pieceBytes` the
    // largest element of a read's list.
    explicit RingResponder(UINT32 luns = 2, UINT64 blocksPerLun = 4096, UINT32 pieceBytes = 32 * 1024);
    ~RingResponder();
    RingResponder(const RingResponder&) = delete;
    RingResponder& operator=(const RingResponder&) = delete;

    // The next command is answered with `fault` (queued: one per command).
    void fault(RingFault fault);
    // A response for a request nobody sent, left in the response ring now
    // (a stale one from before the next command).
    void leaveStale();

    // Every command block taken, in order (abort commands included).
    std::vector<qvCmdBlock> received() const;
    // Waits (generously) until n commands have been taken.
    bool waitForCommands(size_t n) const;
    // The LUN's blocks from `lba` on.
    UINT8* blocks(UINT32 lun, UINT64 lba) const;
    UINT64 blocksPerLun() const { return mBlocksPerLun; }

private:
    struct State;
    std::shared_ptr<State> mState;
    UINT64 mBlocksPerLun;
};

} // namespace usb3test
