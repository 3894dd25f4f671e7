// The journal's small developer commands: the share of spill writes
// dropped, and the raw write speed of the journal memory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Traces.h"

namespace {

constexpr UINT32 kMaxDropPct = 100;

// A number as typed: decimal, 0x hexadecimal or 0 octal. Anything past 32
// bits reads as the largest value, never as the low bits of a huge one.
UINT32 parseNumber(const char* text)
{
    const unsigned long long value = std::strtoull(text, nullptr, 0);
    return static_cast<UINT32>(std::min<unsigned long long>(value, 0xFFFFFFFFull));
}

// Copies word by word where both ends allow it.
void copyInto(UINT8* to, const UINT8* from, unsigned long length)
{
    if ((reinterpret_cast<uintptr_t>(to) | reinterpret_cast<uintptr_t>(from)) % sizeof(UINT32) != 0) {
        memcpy(to, from, length);
        return;
    }
    auto* toWords = reinterpret_cast<UINT32*>(to);
    const auto* fromWords = reinterpret_cast<const UINT32*>(from);
    const unsigned long words = length / sizeof(UINT32);
    for (unsigned long i = 0; i < words; ++i) {
        toWords[i] = fromWords[i];
    }
    memcpy(to + words * sizeof(UINT32), from + words * sizeof(UINT32), length % sizeof(UINT32));
}

int setJ2DropSpillPctCommandHandler(int argc, char** argv, std::ostream& out)
{
    return J2Manager::GetInstance()->setDropSpillPctCommand(argc, argv, out);
}

int psramPerfCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 2) {
        out << "Usage: 'psramPerf <transfer size in bytes>'  WARNING: Will corrupt the J2!" << std::endl;
        return -1;
    }
    return J2Manager::GetInstance()->measurePSRAMPerf(parseNumber(argv[1]), out) ? 0 : -1;
}

ConsoleCommand psramPerfCommand("psramPerf",
                                "Measures the raw write performance of the PSRAM. WARNING: Will corrupt the J2!",
                                psramPerfCommandHandler, "", false);
ConsoleCommand setJ2DropSpillPctCommand(
    "setJ2DropSpillPct", "Drop some percentage of J2 spill I/Os", setJ2DropSpillPctCommandHandler,
    "Sets the percentage of J2 spill I/Os that will be silently dropped.Non-zero values cause on-disk metadata "
    "corruption.Usage is 'setJ2DropSpillPct <N>' where 0<=N<=100.Run without arguments to see current percentage.",
    false);

} // namespace

// Dropped spill writes corrupt the pack's metadata for good: only a lab
// unit may drop any, and every change is in the event log.
int J2Manager::setDropSpillPctCommand(int argc, char** argv, std::ostream& out)
{
    if (argc == 1) {
        out << "Current J2 drop spill percentage is " << mDropSpillPct.load() << "." << std::endl;
        return 0;
    }
    if (argc != 2) {
        out << "Incorrect number of arguments." << std::endl;
        return -1;
    }
    const UINT32 pct = parseNumber(argv[1]);
    if (pct > kMaxDropPct) {
        out << "Invalid percentage." << std::endl;
        return -1;
    }
    if (pct != 0 && InLabMode() == 0) {
        out << "J2 spill I/Os can be dropped in lab mode only." << std::endl;
        return -1;
    }
    mDropSpillPct.store(pct);
    std::ostringstream event;
    event << "J2: drop spill percentage set to " << pct << " from the console";
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(event);
    }
    j2TraceAllInfo << event.str() << std::endl;
    out << "J2 drop spill percentage set to " << pct << "." << std::endl;
    return 0;
}

// The copy lands on slot 0's free payload only, under the soft-journal
// lock: committed sets and the control areas stay whole, and a commit
// cannot take that room meanwhile.
bool J2Manager::measurePSRAMPerf(UINT32 size, std::ostream& out)
{
    if (mSoftJournal.soft() == nullptr) {
        out << "J2Manager not init - NVRAM NOT INITIALISED!" << std::endl;
        return false;
    }
    if (size == 0 || size > j2PayloadSize) {
        out << "Transfer size must be 1 to " << j2PayloadSize << " bytes." << std::endl;
        return false;
    }
    DataWindow buffer(size, 0, size);
    const LockObject::ExclusiveLockInstance hold(&lJ2Soft);
    const UINT32 room = mSoftJournal.space[0].payload;
    if (size > room) {
        out << "Transfer size must be at most the " << room << " bytes free in slot 0's journal." << std::endl;
        return false;
    }
    UINT8* to = mSoftJournal.load[0].payload;
    UINT8* piece = nullptr;
    unsigned long length = 0;
    const UINT64 start = getTimebase();
    const DataWindow::iterator end = buffer.end();
    for (DataWindow::iterator it = buffer.begin(piece, length); it != end;
         it.GetNext(piece, length, __FILE__, __LINE__)) {
        copyInto(to, piece, length);
        to += length;
    }
    // A copy shorter than the time base's resolution still divides.
    const UINT64 elapsed = std::max<UINT64>(ticksToUs(getTimebase() - start), 1);
    char line[128];
    snprintf(line, sizeof line, "PSRAM write speed for %lu Byte write = %lluKiB/s\n", static_cast<unsigned long>(size),
             static_cast<unsigned long long>(UINT64{size} * 1000 / elapsed));
    out << line;
    return true;
}
