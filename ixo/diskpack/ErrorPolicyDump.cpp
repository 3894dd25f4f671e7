// The error policy's text dump and its diagnostic handler "ErrorPolicy".
#include <algorithm>
#include <ctime>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/TimeDumper.h"

namespace {

constexpr UINT64 kMicrosPerSecond = 1000000;
constexpr UINT32 kDurationWidth = 3;
constexpr unsigned kDiagnosticSafety = 100;

// ctime's text ends the line itself.
void dumpEventTime(std::ostream& os, UINT32 calendar)
{
    // A calendar time of 0 stands for no event, so only the line is ended; formatting it would
    // print the 1970 epoch as if it were a real error.
    if (calendar == 0) {
        os << std::endl;
        return;
    }
    const time_t when = calendar;
    // ctime_r needs room for 26 characters, its newline and terminating null included.
    char text[32];
    os << " => last event at " << ctime_r(&when, text);
}

void dumpLimit(std::ostream& os, const char* label, UINT32 count, UINT32 seconds)
{
    // The widening to 64 bits must come before the multiplication: in 32 bits the product
    // overflows from 4,295 seconds up, while a window of 86,400 seconds needs 86,400,000,000
    // microseconds.
    os << label << count << " / " << TimeDumper(UINT64(seconds) * kMicrosPerSecond, kDurationWidth) << std::endl;
}

void ErrorPolicyDiags(std::ostream& os)
{
    os << "These are the diags for the Error Policy Manager" << std::endl << std::endl;
    ErrorPolicy::GetInstance()->Dump(os, true, true);
}

DiagnosticHandler ErrorPolicyDiagnosticsHandler(ErrorPolicyDiags, "ErrorPolicy", kDiagnosticSafety);

} // namespace

// Takes no lock itself: Dump calls it with lEPMLock held shared, which keeps the tracker's counts
// and region list still while they are read. One time sample serves the whole dump, so the rates
// of different trackers are comparable.
void ErrorPolicy::dumpTracker(std::ostream& os, const ErrorTracker& et, ErrorTimes now) const
{
    os << et.diskId << std::endl;
    os << "  => slot                     : ";
    if (et.slot == ErrorTracker::kNotPresent) {
        os << "[NOT PHYSICALLY PRESENT]" << std::endl;
    } else {
        os << et.slot << std::endl;
    }
    os << "  => block                    : " << et.blockErrors;
    dumpEventTime(os, et.lastBlockErrorCalTime);
    os << "  => block duplicate          : " << et.blockDuplicates << std::endl;
    os << "  => region repairs           : " << et.regionRepairs << std::endl;
    os << "  => block rate (sec/b)       : ";
    // An empty list has no last entry to read and would make the divisor below 0.
    if (et.regionList.empty()) {
        os << 0;
    } else {
        // Age of the list's last entry divided by the number of entries: an entry 600 seconds old
        // in a list of 4 prints 150.
        os << (now.now - et.regionList.back().time) / et.regionList.size();
    }
    os << " (list length = " << et.regionList.size() << ")" << std::endl;
    os << "  => FULL timeout             : " << et.recentFullTimeouts(now.calendar);
    dumpEventTime(os, et.lastFullTimeoutCalTime);
    os << "  => RECOVERED timeout        : " << et.recoveredTimeouts << std::endl;
    os << "  => DISK START ERROR timeout : " << et.startFailures << std::endl;
    os << "  => SHORT timeout            : " << et.shortTimeouts << std::endl;
    os << "  => SHORT timeout rate       : ";
    const UINT32 window = now.now - et.firstShortTimeoutTime;
    // Without a count or a start time there is no rate to show, and a window of 0, when the first
    // timeout falls in the current second, would divide by zero.
    if (et.shortTimeouts == 0 || et.firstShortTimeoutTime == 0 || window == 0) {
        os << 0;
    } else {
        // Whole timeouts per second: 120 over a window of 60 prints 2, and less than one per
        // second prints 0.
        os << et.shortTimeouts / window;
    }
    os << "/s" << std::endl;
    os << "  => SHORT timeout total      : " << et.shortTimeoutTotal << std::endl;
    os << "  => flags                    : " << et.flags << std::endl;
}

std::ostream& ErrorPolicy::Dump(std::ostream& os, bool, bool withoutUntracked)
{
    FormatSaver saved(os);
    // The time and the present disks are sampled before lEPMLock is taken, so the lock covers just
    // the printing. A disk that arrives in between is missing from the untracked list.
    const ErrorTimes now = times();
    const std::unordered_map<unsigned short, DiskIdentifier> disks = presentDisks();
    os << std::endl
       << "Limits are " << (limit.limitsSet() ? "SET. " : "NOT SET. ") << "Metadata sig is 0x" << std::hex
       << kTrackerListWord << std::dec << ", version = " << (kTrackerListWord & 0xF) << std::endl;
    if (limit.limitsSet()) {
        os << "--------------" << std::endl;
        os << "Block Limit                   : " << limit.blockLimit << std::endl;
        dumpLimit(os, "Block Rate Limit              : ", limit.rateCount, limit.rateWindow);
        dumpLimit(os, "Short timeout Limit           : ", limit.shortLimit, limit.shortWindow);
    }
    // Held to the end of the function, because the tracker list, the pack state, the global record
    // and the queued global errors are all read below.
    LockObject::SharedLockInstance hold(&lEPMLock);
    os << std::endl << "Error counts (historical" << (packLoaded ? " " : " NOT ") << "included)" << std::endl;
    os << std::endl << "disk:" << std::endl << "-----" << std::endl;
    for (const ErrorTracker* et : trackers) {
        dumpTracker(os, *et, now);
    }
    if (!withoutUntracked) {
        os << std::endl;
        bool headed = false;
        // Counting through the slot numbers gives slot order, which the unordered map does not;
        // kNotPresent is the exclusive end.
        for (UINT16 slot = 0; slot < ErrorTracker::kNotPresent; ++slot) {
            auto disk = disks.find(slot);
            // A disk counts as tracked when its identifier matches, whatever slot the tracker has
            // recorded.
            if (disk == disks.end() || std::any_of(trackers.begin(), trackers.end(), [&](const ErrorTracker* et) {
                    return et->diskId == disk->second;
                })) {
                continue;
            }
            // The heading waits for the first untracked disk, so nothing is headed when each
            // present disk has a tracker.
            if (!headed) {
                os << "nothing tracked on:" << std::endl << "-------------------" << std::endl;
                headed = true;
            }
            os << slot << " => " << disk->second << std::endl;
        }
    }
    os << std::endl << "EPM Global Error statistics:" << std::endl << "============================" << std::endl;
    globalMetadata.Dump(os, true, true);
    os << "== (end of global errors) ==" << std::endl << std::endl;
    if (!globalErrorList.empty()) {
        os << "Global error types still queued for processing: ";
        for (const GlobalError* report : globalErrorList) {
            os << report->type << " ";
        }
        os << std::endl;
    }
    return os;
}
