// The pools' operation log.
#include "ixo/clustermanager/CmLog.h"

#include <cstring>
#include <iomanip>
#include <ostream>

#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "platform/vx/taskLib.h"

// The label gives Print's strcmp a string to read in slots not yet used, and an untouched log
// prints as a single skip line of 256 entries.
CmLog::CmLog() { m_cmlog.fill(CmLogRecord{cmlog::kNone, 0, 0, 0, 0, 0}); }

UINT32 CmLog::Reserve(const char* header, UINT32 totalClusters, UINT32 runs)
{
    // The index counts on without wrapping at 256; the modulo is applied on access. From index 300
    // with 3 runs, the header lands in slot 44, the runs in 45 to 47, the answer is 301 and the
    // next reservation starts at 304.
    const UINT32 index = m_cmlog_index.fetch_add(runs + 1);
    Fill(index, CmLogRecord{header, 0, totalClusters, runs, getTimebase(), vx::taskIdSelf()});
    return index + 1;
}

CmLog::Slots CmLog::Reserve(const char* firstHeader, UINT32 firstRuns, const char* secondHeader, UINT32 secondRuns,
                            UINT32 totalClusters)
{
    // From index 10 with 2 and 3 runs, the headers are at 10 and 13, the answers are 11 and 14,
    // and the index moves on by 7.
    const UINT32 first = m_cmlog_index.fetch_add(firstRuns + 1 + secondRuns + 1);
    const UINT32 second = first + firstRuns + 1;
    const CmLogRecord header{firstHeader, 0, totalClusters, firstRuns, getTimebase(), vx::taskIdSelf()};
    Fill(first, header);
    Fill(second, CmLogRecord{secondHeader, 0, totalClusters, secondRuns, header.time, header.task});
    return {first + 1, second + 1};
}

void CmLog::Fill(UINT32 index, const CmLogRecord& header)
{
    m_cmlog[index % kRecords] = header;
    // Replaces what the ring's previous lap left here, so a run that is not recorded shows as
    // "empty" and not as some older operation.
    for (UINT32 i = 1; i <= header.count; ++i) {
        m_cmlog[(index + i) % kRecords] = CmLogRecord{cmlog::kEmpty, 0, 0, 0, header.time, header.task};
    }
}

void CmLog::Record(UINT32 slot, const char* label, const ClusterRun& run)
{
    Write(slot, label, run.startCluster.zone, run.startCluster.cluster, run.numberOfClusters);
}

void CmLog::Record(UINT32 slot, const char* label) { Write(slot, label, 0, 0, 0); }

void CmLog::Write(UINT32 slot, const char* label, UINT32 zone, UINT32 cluster, UINT32 count)
{
    m_cmlog[slot % kRecords] = CmLogRecord{label, zone, cluster, count, getTimebase(), vx::taskIdSelf()};
}

namespace {

void PrintSkipped(std::ostream& os, UINT32& skipped)
{
    if (skipped > 0) {
        os << "  --- Skipped " << skipped << " unused entries ---" << std::endl;
        skipped = 0;
    }
}

void PrintRecord(std::ostream& os, const CmLogRecord& record, UINT64 us, UINT64 previousUs)
{
    // The fraction needs zero fill: 5000042 us prints as 5.000042. The difference is signed
    // because a slot may be written after a later operation's header.
    os << std::setfill(' ') << std::right << std::setw(11) << threadNameOf(record.task) << ":" << std::setw(4)
       << us / kMicrosecondsPerSecond << "." << std::setfill('0') << std::setw(6) << us % kMicrosecondsPerSecond
       << std::setfill(' ') << "(" << std::setw(7) << static_cast<INT32>(us - previousUs) << ")" << std::setw(32)
       << record.label << "- Z=" << std::setw(4) << record.zone << " CN=" << std::setw(6) << record.cluster
       << " N=" << record.count << std::endl;
}

} // namespace

void CmLog::Print(std::ostream& os) const
{
    // The stream is the caller's, so its number base and fill are put back at the end.
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    os << std::dec;
    UINT32 skipped = 0;
    bool first = true;
    UINT64 previousUs = 0;
    for (UINT32 age = 0; age < kRecords; ++age) {
        const CmLogRecord& record = FromOldest(age);
        if (std::strcmp(record.label, cmlog::kNone) == 0) {
            ++skipped;
            continue;
        }
        PrintSkipped(os, skipped);
        const UINT64 us = ticksToUs(record.time);
        // The first printed record has no predecessor and shows a difference of 0.
        PrintRecord(os, record, us, first ? us : previousUs);
        first = false;
        previousUs = us;
    }
    PrintSkipped(os, skipped);
    os.flags(flags);
    os.fill(fill);
}
