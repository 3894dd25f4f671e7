// The multi-issue transport's trace switches and its "sgl" console command,
// which prints or resets the list pool's statistics or watches them second
// by second.
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <ostream>

#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/transport/MultiIssueTransport.h"
#include "ixo/writejournal/J1Tag.h"
#include "platform/vx/taskLib.h"

Trace multiTranTraceVrblFlow("hrm", "vrbl", "flow", true);
Trace multiTranTraceVrbmFlow("hrm", "vrbm", "flow", false);
Trace multiTranTraceVrbhFlow("hrm", "vrbh", "flow", false);
Trace multiTranTraceSuperHigh("hrm", "superhigh", "flow", false);
Trace multiTranTraceAllWarn("hrm", "warn", "flow", true);
Trace multiTranTraceAllError("hrm", "error", "flow", true);
Trace multiTranTraceAllInfo("hrm", "info", "flow", true);
Trace multiTranTraceVRBLSizes("hrm", "vrbl", "sizes", false);
Trace multiTranTraceUnmapFlow("hrm", "unmap", "flow", false);

namespace {

constexpr UINT32 kDefaultMonitorSeconds = 10;

ConsoleCommand SglConsoleCommand("sgl", "Dumps sgl info", MultiIssueTransport::DoSglConsoleCmd, "", false);

// The number of seconds "monitor" was given: decimal, octal or
// hexadecimal; 0 for text that is no number.
UINT32 monitorSeconds(int argc, char** argv)
{
    if (argc < 3) {
        return kDefaultMonitorSeconds;
    }
    char* end = nullptr;
    const unsigned long seconds = std::strtoul(argv[2], &end, 0);
    return end == argv[2] ? 0 : static_cast<UINT32>(seconds);
}

struct HandlerIoCounts {
    UINT32 reads = 0;
    UINT32 writes = 0;
};

HandlerIoCounts handlerIoCounts()
{
    HandlerIoCounts counts;
    for (const TopEnd::HRHThreadState& state : TopEnd::GetInstance()->mThreadStates) {
        counts.reads += static_cast<UINT32>(state.GetIOReadCount());
        counts.writes += static_cast<UINT32>(state.GetIOWriteCount());
    }
    return counts;
}

} // namespace

int MultiIssueTransport::DoSglConsoleCmd(int argc, char** argv, std::ostream& out)
{
    return GetInstance()->sglCommand(argc, argv, out);
}

int MultiIssueTransport::sglCommand(int argc, char** argv, std::ostream& out)
{
    if (argc >= 2 && std::strcmp(argv[1], "reset") == 0) {
        resetSglStatistics();
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "monitor") == 0) {
        monitorSgl(out, monitorSeconds(argc, argv));
    }
    printSglInfo(out);
    return 0;
}

void MultiIssueTransport::printSglInfo(std::ostream& out)
{
    FormatSaver saver(out);
    out << std::dec << "SGL info:\n"
        << "   sizeOfPool   = " << sizeOfPool << '\n'
        << "   allocatedSgl = " << allocatedSgl << "\n\n"
        << "   mTotalSglRead = " << mTotalSglRead << '\n'
        << "   mTotalSglLinux= " << mTotalSglLinux << '\n'
        << "   mTotalSglFree = " << mTotalSglFree << "\n\n"
        << "   InRead = " << static_cast<INT64>(mTotalSglRead - mTotalSglLinux) << '\n'
        << "   InLinux= " << static_cast<INT64>(mTotalSglLinux - mTotalSglFree) << '\n'
        << "   InFree = " << (sizeOfPool - allocatedSgl) << "\n\n"
        << "   mMaxPendingReads     = " << mMaxPendingReads << '\n'
        << "   mMaxPendingLinuxRet  = " << mMaxPendingLinuxRet << '\n'
        << "   mMaxSglUsed          = " << mMaxSglUsed << "\n\n"
        << "SGL Allocation:\n";
    sglAllocation.Dump(out, true, 2);
}

void MultiIssueTransport::resetSglStatistics()
{
    mMaxPendingLinuxRet = 0;
    mMaxPendingReads = 0;
    mMaxSglUsed = 0;
    mTotalSglRead = 0;
    mTotalSglLinux = 0;
    mTotalSglFree = 0;
    sglAllocation.Reset();
}

void MultiIssueTransport::monitorSgl(std::ostream& out, UINT32 seconds)
{
    FormatSaver saver(out);
    MonitorReadings& previous = mMonitorPrevious;
    for (UINT32 i = 0; i < seconds; ++i) {
        (void)vx::taskDelay(cached_sysclk_rate_get());
        const HandlerIoCounts io = handlerIoCounts();
        const MonitorReadings now{static_cast<UINT32>(mTotalSglRead), static_cast<UINT32>(mTotalSglLinux),
                                  static_cast<UINT32>(mTotalSglFree), io.reads, io.writes};
        // A list given back without reaching the kernel (an error answer) makes
        // more frees than hand-overs: the differences are signed.
        out << std::dec << std::setw(4) << i << "sec:"
            << " Read=" << std::setw(4) << (now.read - previous.read) << " InRead=" << std::setw(4)
            << static_cast<INT32>(now.read - now.toKernel) << " Linux=" << std::setw(4)
            << (now.toKernel - previous.toKernel) << " InLinux=" << std::setw(4)
            << static_cast<INT32>(now.toKernel - now.freed) << " Free=" << std::setw(4) << (now.freed - previous.freed)
            << " InFree=" << std::setw(4) << (sizeOfPool - allocatedSgl) << " opRW=" << std::setw(4)
            << (now.ioRead - previous.ioRead) << ":" << std::setw(4) << (now.ioWrite - previous.ioWrite)
            << " J1=" << std::setw(4) << J1Tag::GetInstance()->numTagsAllocated() << std::endl;
        previous = now;
    }
}
