// The multi-issue host transport: the process's end of the kernel's path on
// which many commands are in flight at once. Commands arrive on a native
// queue, each read answer carries its own scatter-gather list in shared
// memory, and the kernel hands every list back with a resource release once
// it has moved the data. The singleton owns what those paths share: the
// mapped regions, the pool of lists carved from "/SGLD", the intake and
// release threads, the mutex that orders answer and release on one request,
// and the pool's statistics.
#pragma once

#include <cstddef>
#include <iosfwd>

#include "abi/kernelRtpRecords.h"
#include "abi/rtpKernelNativeQueue.h"
#include "abi/usbRtpKernelQueue.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/semLib.h"

// The transport's trace switches (group "hrm").
extern Trace multiTranTraceVrblFlow;
extern Trace multiTranTraceVrbmFlow;
extern Trace multiTranTraceVrbhFlow;
extern Trace multiTranTraceSuperHigh;
extern Trace multiTranTraceAllWarn;
extern Trace multiTranTraceAllError;
extern Trace multiTranTraceAllInfo;
extern Trace multiTranTraceVRBLSizes;
extern Trace multiTranTraceUnmapFlow;

// Entries of thread "multiTx" (command intake) and thread "hrmResRel"
// (resource releases); neither returns.
void multiIoFastPathThreadEntry();
void multiIoFastPathResRelThreadEntry();

// The shared regions the transport maps, by name; tests map regions of
// their own.
struct MultiIssueRegionNames {
    const char* commandResponse = "/usbCmdResp";
    const char* resourceRelease = "/resRel";
    const char* sglData = "/SGLD";
    const char* journalData = "/SHJ1";
    const char* readBuffer = "/readbuffer";
};

class MultiHostRequest;

class MultiIssueTransport {
public:
    using RegionNames = MultiIssueRegionNames;
    struct Region {
        char* start = nullptr;
        size_t size = 0;
        bool contains(const void* address) const
        {
            const char* a = static_cast<const char*>(address);
            return a >= start && a < start + size;
        }
    };

    static constexpr size_t kCommandResponseBytes = 16384;
    static constexpr size_t kResponseRingOffset = 12288;
    static constexpr size_t kResourceReleaseBytes = 8192;
    static constexpr size_t kReleaseRingOffset = 4096;
    static constexpr int kThreadPriority = 104;
    static constexpr size_t kThreadStackBytes = 32768;
    static constexpr int kIntakeCpu = 1;
    static constexpr int kReleaseCpu = 2;

    // Made on the first call; lives until the process ends.
    static MultiIssueTransport* GetInstance();

    // Maps the regions and carves the pool; a missing region or one too
    // small for one list stops the system.
    explicit MultiIssueTransport(const RegionNames& names = RegionNames{});
    virtual ~MultiIssueTransport();
    MultiIssueTransport(const MultiIssueTransport&) = delete;
    MultiIssueTransport& operator=(const MultiIssueTransport&) = delete;

    // Creates the answer/release mutex, the response ring's semaphore and
    // the two threads; InitFailed on a second call or a failed creation.
    StatusCode Initialize();

    // A list from the pool, status 1; waits, in one-tick sleeps with the
    // lock released, while the pool is empty. Never fails.
    InterCoreSGL* allocSgl();
    // Gives a list back to the pool (status 0).
    void freeSgl(InterCoreSGL* sgl);
    // The source of a read data address ("/readbuffer" tested first, then
    // "/SHJ1") and its offset there; any other address stops the system.
    UINT32 locateBuffer(const void* address, UINT32& offset) const;
    // A read answer's list handed to the kernel: counted, and the pending
    // maxima raised. Called under resRelMutex.
    void noteSglHandedToKernel();

    // Read and clear: the peaks since the previous call.
    UINT32 GetMaxLinuxSglForHistory();
    UINT32 GetMaxReadSglForHistory();

    // The pool listing, one line per list.
    void Dump(std::ostream& os);

    // Thread hrmResRel's loop over "/multiResRelNativeQ"; never returns.
    void processResourceReleaseQueue();
    // One resource release, from either native queue: the named request
    // must be a live read awaiting release, else the diagnostic print and a
    // stop of the system. Frees the request, or marks it for protoRelease
    // when the front end still holds it.
    void releaseResources(const qvCmdBlock& block);

    // The "sgl" console command, on the singleton; always 0.
    static int DoSglConsoleCmd(int argc, char** argv, std::ostream& out);
    // The same on this instance: alone, the information block; "reset"
    // clears the statistics; "monitor" [seconds] prints a line a second
    // (10 by default), then the block.
    int sglCommand(int argc, char** argv, std::ostream& out);
    // The information block.
    void printSglInfo(std::ostream& out);

    // Binds the calling thread to the processor and traces the outcome; the
    // thread runs either way.
    static void bindCallerTo(int cpu);

    void lockResRel();
    void unlockResRel();

    bool initialised = false;
    _UsbRtpKernelResponseQueue* sharedResponseQ = nullptr;
    // Mapped and kept; releases arrive on the native queue instead.
    void* releaseRing = nullptr;
    int multiTxThread = 0;
    int hrmResRelThread = 0;
    SEM_ID resRelMutex = nullptr;
    // The response ring's semaphore, also held here: the ring's own word
    // lies in shared memory.
    SEM_ID responseRingSem = nullptr;
    // The highest reqID seen in a command block.
    UINT32 maxReqId = 0;
    char* sglRegionBase = nullptr;
    InterCoreSGL* sglPool = nullptr;
    // Guards the free list and every counter below.
    ReentrantLockObject lMultiIoSgl;
    UINT32 sizeOfPool = 0;
    UINT32 allocatedSgl = 0;
    Region readBufferRegion;
    Region j1Region;
    UINT64 mTotalSglFree = 0;
    UINT64 mTotalSglLinux = 0;
    UINT64 mTotalSglRead = 0;
    // Microseconds each allocation took.
    PerfAccumulator sglAllocation;
    UINT32 mMaxPendingLinuxRet = 0;
    UINT32 maxLinuxSglForHistory = 0;
    UINT32 maxReadSglForHistory = 0;
    UINT32 mMaxPendingReads = 0;
    UINT32 mMaxSglUsed = 0;

private:
    // The pool: every whole list strictly below the region's end.
    void carvePool(char* start, size_t size);
    // Sleeps a tick at a time, the lock released, until a list is free.
    void waitForFreeSgl();
    void recordAllocationWait(UINT64 startTimebase);
    // Prints the bad release and stops the system.
    void resetSglStatistics();
    void monitorSgl(std::ostream& out, UINT32 seconds);
    void reportBadRelease(const qvCmdBlock& block, const MultiHostRequest* req, const char* missing);

    // The monitor's previous readings, kept from one use to the next.
    struct MonitorReadings {
        UINT32 read = 0, toKernel = 0, freed = 0, ioRead = 0, ioWrite = 0;
    } mMonitorPrevious;
};

std::ostream& operator<<(std::ostream& os, MultiIssueTransport& transport);
