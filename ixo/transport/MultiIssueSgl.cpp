// The pool of scatter-gather lists that read answers hand to the kernel: a
// free list threaded through the lists' own source words, its counters and
// peaks, the allocation wait accumulator and the pool listing.
#include <algorithm>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/transport/MultiIssueTransport.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

// The fill of an uninitialised stack word: a list pointer that holds it was never set.
constexpr UINT32 kStackFill = 0xEEEEEEEE;

// A free list keeps the address of the next one in bufSrc, so the link holds only while the list
// is in the pool. The word is 32 bits wide, which requires the pool to be mapped at addresses that
// fit.
InterCoreSGL* nextFree(const InterCoreSGL* sgl) { return reinterpret_cast<InterCoreSGL*>(sgl->bufSrc); }

void assertNotStackFill(const void* pointer)
{
    IXO_ASSERT("sgl != 0xEEEEEEEE", static_cast<UINT32>(reinterpret_cast<uintptr_t>(pointer)) != kStackFill);
}

std::ostream& taskPrefix(std::ostream& os) { return os << "[" << vx::taskName(vx::taskIdSelf()) << "] "; }

void raise(UINT32& peak, UINT32 value) { peak = std::max(peak, value); }

// Differences of two totals, taken on their low 32 bits.
UINT32 lowDifference(UINT64 a, UINT64 b) { return static_cast<UINT32>(a) - static_cast<UINT32>(b); }

// Every label is 14 characters wide, the same as the 10 of hexColumn plus the 4 of " (?)", so the
// listing's columns stay aligned. Null for an unlisted status makes labelled print the number.
const char* statusLabel(UINT32 status)
{
    switch (status) {
    case 0:
        return "   Unallocated";
    case SGL_STATUS_RTP_OUT:
        return "      RTP, out";
    case SGL_STATUS_RTP_BACK:
        return "       RTP, in";
    case SGL_STATUS_VX_KERNEL_OUT:
        return "   Vx knl, out";
    case SGL_STATUS_VX_KERNEL_BACK:
        return "    Vx knl, in";
    case SGL_STATUS_LX_IN:
        return "        Lx, in";
    case SGL_STATUS_LX_BACK:
        return "       Lx, out";
    case SGL_STATUS_LX_DEFERRED:
        return "  Lx, deferred";
    default:
        return nullptr;
    }
}

// Same 14-character width and null convention as statusLabel. On a free list this word is the link
// to the next list, so what is shown for it is not a source.
const char* sourceLabel(UINT32 source)
{
    switch (source) {
    case INTER_CORE_CMD_PARTITION_ID_INVALID:
        return "       Invalid";
    case INTER_CORE_CMD_PARTITION_ID_J1:
        return "            J1";
    case INTER_CORE_CMD_PARTITION_ID_HLBAT_CACHE:
        return "         HLBAT";
    case INTER_CORE_CMD_PARTITION_ID_LINUX_DYN_MEM:
        return "        Lx DYN";
    case INTER_CORE_CMD_PARTITION_ID_VXWORKS_DYN_MEM:
        return "        Vx DYN";
    case INTER_CORE_CMD_PARTITION_ID_SGL_MEM:
        return "           SGL";
    default:
        return nullptr;
    }
}

// The text is built in a stream of its own so that setw pads prefix and digits as one: 0x1f is 4
// characters and gets 6 spaces before it. The hex setting also stays off os.
std::ostream& hexColumn(std::ostream& os, UINT32 value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return os << std::setw(10) << text.str();
}

std::ostream& labelled(std::ostream& os, const char* label, UINT32 value)
{
    if (label != nullptr) {
        return os << label;
    }
    return hexColumn(os, value) << " (?)";
}

} // namespace

InterCoreSGL* MultiIssueTransport::allocSgl()
{
    // Read before the lock is taken, so the recorded time covers both waiting for the lock and
    // waiting for a list.
    const UINT64 start = getTimebase();
    InterCoreSGL* sgl = nullptr;
    {
        ReentrantLockObject::LockInstance hold(&lMultiIoSgl);
        if (sglPool == nullptr) {
            waitForFreeSgl();
        }
        assertNotStackFill(sglPool);
        sgl = sglPool;
        // The link has to be read before the list goes to the caller, since the same word names
        // the data's source in a list in use.
        sglPool = nextFree(sgl);
        sgl->status = SGL_STATUS_RTP_OUT;
        ++mTotalSglRead;
        // Lists taken from the pool less those handed to the kernel. The low halves suffice across
        // a carry: totals 0x100000002 and 0xFFFFFFFF give 2 - 0xFFFFFFFF, which wraps to 3.
        const UINT32 pending = lowDifference(mTotalSglRead, mTotalSglLinux);
        raise(mMaxPendingReads, pending);
        // Kept beside mMaxPendingReads because GetMaxReadSglForHistory clears this one at each
        // call and leaves the other alone.
        raise(maxReadSglForHistory, pending);
        ++allocatedSgl;
        raise(mMaxSglUsed, allocatedSgl);
    }
    recordAllocationWait(start);
    return sgl;
}

// Entered and left with lMultiIoSgl held. The pool is tested under the lock, so the list that ends
// the wait cannot be taken by another thread before allocSgl unlinks it.
void MultiIssueTransport::waitForFreeSgl()
{
    TRACE(multiTranTraceAllInfo) << taskPrefix << "*** SGL POOL STARVATION - waiting for buffers to become free ***"
                                 << "allocatedSgl =" << allocatedSgl << std::endl;
    const UINT32 startTick = vx::tickGet();
    while (sglPool == nullptr) {
        // freeSgl needs this lock to put a list back; sleeping with it held would keep the pool
        // empty and the wait would not end.
        lMultiIoSgl.LockRelease();
        (void)vx::taskDelay(1);
        lMultiIoSgl.Lock();
    }
    TRACE(multiTranTraceAllInfo) << taskPrefix << "SGL POOL waited " << (vx::tickGet() - startTick) << " ticks"
                                 << std::endl;
}

void MultiIssueTransport::recordAllocationWait(UINT64 startTimebase)
{
    const UINT64 now = getTimebase();
    const UINT64 perMicrosecond = timebase_us();
    // A clock that has not advanced, or a rate of zero, records 0 rather than a wrapped difference
    // or a division by zero. The division rounds down: 60 units at 25 per microsecond count as 2.
    const UINT64 waited = now > startTimebase && perMicrosecond != 0 ? (now - startTimebase) / perMicrosecond : 0;
    sglAllocation.Add(static_cast<UINT32>(std::min<UINT64>(waited, std::numeric_limits<UINT32>::max())));
}

// Pushes the list on the head of the pool, so the last one freed is the next one handed out. The
// list must not be null or already in the pool: a second push would tie the chain into a loop and
// give one list to two reads.
void MultiIssueTransport::freeSgl(InterCoreSGL* sgl)
{
    assertNotStackFill(sgl);
    ReentrantLockObject::LockInstance hold(&lMultiIoSgl);
    assertNotStackFill(sglPool);
    sgl->status = 0;
    // Overwrites the source identifier with the link, so whoever needs the source has to read it
    // before freeing.
    sgl->bufSrc = static_cast<UINT32>(reinterpret_cast<uintptr_t>(sglPool));
    sglPool = sgl;
    ++mTotalSglFree;
    --allocatedSgl;
}

void MultiIssueTransport::noteSglHandedToKernel()
{
    ++mTotalSglLinux;
    // Lists of error answers come back without reaching the kernel, so
    // frees may outnumber hand-overs: such a difference is no peak.
    const UINT32 pending =
        static_cast<UINT32>(std::max(0, static_cast<INT32>(lowDifference(mTotalSglLinux, mTotalSglFree))));
    // With 9 handed over and 4 freed, 5 are pending. With 4 handed over and 6 freed, the
    // difference wraps to 0xFFFFFFFE, reads as -2 and becomes 0; taken unsigned, it would stay as
    // the maximum.
    raise(mMaxPendingLinuxRet, pending);
    raise(maxLinuxSglForHistory, pending);
}

void MultiIssueTransport::Dump(std::ostream& os)
{
    ReentrantLockObject::LockInstance hold(&lMultiIoSgl);
    FormatSaver saver(os);
    os << "\n\nMultiIssueTransport verbose diags\n"
       << "The " << sizeOfPool << " SGL objects\n"
       << "SGL#          Status          BufSrc        #Elems  Total Length\n"
       << std::string(64, '=') << '\n';
    // Walks the region by index and not the free chain, so lists in use are shown too. This relies
    // on carvePool laying the lists end to end from sglRegionBase.
    for (UINT32 i = 0; i < sizeOfPool; ++i) {
        const InterCoreSGL& sgl = reinterpret_cast<const InterCoreSGL*>(sglRegionBase)[i];
        // The zero fill is for the index alone, 7 printing as 007; it goes back to blanks before
        // the other columns are padded.
        os << " " << std::dec << std::setfill('0') << std::setw(3) << i << std::setfill(' ') << "  ";
        labelled(os, statusLabel(sgl.status), sgl.status) << "  ";
        labelled(os, sourceLabel(sgl.bufSrc), sgl.bufSrc) << "    ";
        os << std::dec << std::setw(10) << sgl.numElements << "    ";
        hexColumn(os, sgl.totalLength) << '\n';
    }
}
