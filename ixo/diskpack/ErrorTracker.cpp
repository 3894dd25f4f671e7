#include "ixo/diskpack/ErrorTracker.h"

#include <algorithm>
#include <cstring>

#include "ixo/diskpack/ErrorLimit.h"
#include "ixo/diskpack/ErrorPolicyTrace.h"
#include "ixo/foundation/Assert.h"

namespace {

bool withinRun(UINT32 last, std::optional<UINT32> now, UINT32 run) { return now && last != 0 && *now - last <= run; }

} // namespace

ErrorTracker::ErrorTracker(const DiskIdentifier& disk, ErrorLimit* errorLimit) : diskId(disk), limit(errorLimit) {}

ErrorTracker::ErrorTracker(const Metadata& saved, unsigned short presentSlot, ErrorLimit* errorLimit)
    : diskId(saved.diskId), blockErrors(saved.blockErrors), fullTimeouts(saved.fullTimeouts),
      shortTimeoutTotal(saved.shortTimeoutTotal), recoveredTimeouts(saved.recoveredTimeouts),
      startFailures(saved.startFailures), regionRepairs(saved.regionRepairs), blockDuplicates(saved.blockDuplicates),
      lastFullTimeoutCalTime(saved.lastFullTimeoutCalTime), lastBlockErrorCalTime(saved.lastBlockErrorCalTime),
      lastStartFailureCalTime(saved.lastStartFailureCalTime), flags(saved.flags), slot(presentSlot), limit(errorLimit)
{
}

bool ErrorTracker::dropRegion(UINT32 region)
{
    auto found = std::find_if(regionList.begin(), regionList.end(),
                              [region](const RegionRecord& record) { return record.region == region; });
    if (found == regionList.end()) {
        return false;
    }
    regionList.erase(found);
    return true;
}

void ErrorTracker::pruneRegions(UINT32 now)
{
    while (!regionList.empty() &&
           (now - regionList.back().time > limit->rateWindow || regionList.size() > limit->rateCount)) {
        epTraceVrmbFlow << "<<<< ET::blockError: "
                        << "pruning region tracker RN #" << regionList.back().region << " with time "
                        << regionList.back().time << std::endl;
        regionList.pop_back();
    }
}

void ErrorTracker::blockError(unsigned long region, unsigned short errorSlot, const ErrorTimes& times)
{
    epTraceVrmbFlow << ">>>> ET::blockError:"
                    << "region = 0x" << std::hex << region << std::dec << " slot = " << errorSlot << std::endl;
    ++blockErrors;
    slot = errorSlot;
    if (dropRegion(static_cast<UINT32>(region))) {
        ++blockDuplicates;
    }
    regionList.push_front({static_cast<UINT32>(region), times.now});
    epTraceVrmbFlow << "<<<< ET::blockError: "
                    << "now = " << times.now << " period = " << limit->rateWindow << std::endl;
    pruneRegions(times.now);
    if (!regionList.empty()) {
        epTraceVrmbFlow << "<<<< ET::blockError: "
                        << "regionList size now " << regionList.size() << " times new/old = " << regionList.front().time
                        << "/" << regionList.back().time << std::endl;
    }
    lastBlockErrorCalTime = times.calendar.value_or(0);
}

void ErrorTracker::repairedRegion(unsigned long region)
{
    ++regionRepairs;
    (void)dropRegion(static_cast<UINT32>(region)); // a region never hit is repaired all the same
}

void ErrorTracker::recordShortTimeout(unsigned short errorSlot, UINT32 now)
{
    slot = errorSlot;
    ++shortTimeouts;
    ++shortTimeoutTotal;
    if (firstShortTimeoutTime == 0) {
        firstShortTimeoutTime = now;
    }
}

void ErrorTracker::recordFullTimeout(unsigned short errorSlot, const ErrorTimes& times)
{
    slot = errorSlot;
    lastFullTimeoutTime = times.now;
    if (!times.calendar) {
        lastFullTimeoutCalTime = 0;
        return;
    }
    fullTimeouts = withinRun(lastFullTimeoutCalTime, times.calendar, kFullTimeoutRun) ? fullTimeouts + 1 : 1;
    lastFullTimeoutCalTime = *times.calendar;
}

void ErrorTracker::recordStartFailure(unsigned short errorSlot, const ErrorTimes& times)
{
    slot = errorSlot;
    const bool continues = times.calendar ? withinRun(lastStartFailureCalTime, times.calendar, kStartFailureRun)
                                          : withinRun(lastStartFailureTime, times.now, kStartFailureRun);
    startFailures = continues ? startFailures + 1 : 1;
    lastStartFailureTime = times.now;
    lastStartFailureCalTime = times.calendar.value_or(0);
}

UINT32 ErrorTracker::recentFullTimeouts(std::optional<UINT32> calendar) const
{
    return withinRun(lastFullTimeoutCalTime, calendar, kFullTimeoutRun) ? fullTimeouts : 0;
}

void ErrorTracker::merge(const ErrorTracker& et)
{
    IXO_ASSERT("diskId == et.diskId", diskId == et.diskId);
    blockErrors += et.blockErrors;
    shortTimeouts += et.shortTimeouts;
    fullTimeouts += et.fullTimeouts;
    shortTimeoutTotal += et.shortTimeoutTotal;
    recoveredTimeouts += et.recoveredTimeouts;
    startFailures += et.startFailures;
    regionRepairs += et.regionRepairs;
    blockDuplicates += et.blockDuplicates;
    flags |= et.flags;
    for (auto [mine, theirs] : {std::pair{&lastFullTimeoutTime, et.lastFullTimeoutTime},
                                {&firstShortTimeoutTime, et.firstShortTimeoutTime},
                                {&lastStartFailureTime, et.lastStartFailureTime},
                                {&lastFullTimeoutCalTime, et.lastFullTimeoutCalTime},
                                {&lastBlockErrorCalTime, et.lastBlockErrorCalTime},
                                {&lastStartFailureCalTime, et.lastStartFailureCalTime}}) {
        *mine = std::max(*mine, theirs);
    }
}

void ErrorTracker::saveMetaData(Metadata* saved) const
{
    memset(static_cast<void*>(saved), 0, sizeof *saved);
    saved->diskId = diskId;
    saved->blockErrors = blockErrors;
    saved->shortTimeoutTotal = shortTimeoutTotal;
    saved->blockDuplicates = blockDuplicates;
    saved->recoveredTimeouts = recoveredTimeouts;
    saved->fullTimeouts = fullTimeouts;
    saved->lastFullTimeoutTime = lastFullTimeoutTime;
    saved->startFailures = startFailures;
    saved->lastStartFailureTime = lastStartFailureTime;
    saved->flags = flags;
    saved->regionRepairs = regionRepairs;
    saved->lastFullTimeoutCalTime = lastFullTimeoutCalTime;
    saved->lastBlockErrorCalTime = lastBlockErrorCalTime;
    saved->lastStartFailureCalTime = lastStartFailureCalTime;
}
