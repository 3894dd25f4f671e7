#include "kernel/disk/diskTurnTime.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/base/fastTicks.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/disk/diskInterface.h"

DiskTurnTimeData diskTurnTimeData = {0, 0, nullptr, nullptr, kDiskLatencyScatterEntries, nullptr, 0};

namespace {

constexpr UINT32 kScatterThresholdsInus[kDiskLatencyScatterEntries] = {1, 10, 100, 1000, 10000, 100000, 1000000, 0};
constexpr UINT32 kLastBucket = kDiskLatencyScatterEntries - 1;
constexpr UINT32 kMicrosecondsPerSecond = 1000000;

// The records are made for the most slots a board has, so that they stay
// valid whatever tables the interface starts on later.
bool allocate()
{
    DiskTurnTimeData& data = diskTurnTimeData;
    if (data.diskLatencyScatterTable == nullptr) {
        data.diskLatencyScatterTable =
            static_cast<DiskLatencyScatterEntry**>(calloc(kDiskSlotsMax, sizeof(DiskLatencyScatterEntry*)));
        if (data.diskLatencyScatterTable == nullptr) {
            OxaPrintf("%s: Failed while allocating diskTurnTimeData.diskLatencyScatterTable\n", "diskTurnTimeReset");
            return false;
        }
    }
    for (UINT32 slot = 0; slot < kDiskSlotsMax; ++slot) {
        DiskLatencyScatterEntry*& table = data.diskLatencyScatterTable[slot];
        if (table != nullptr) {
            continue;
        }
        table = static_cast<DiskLatencyScatterEntry*>(calloc(kDiskLatencyScatterEntries, sizeof(*table)));
        if (table == nullptr) {
            OxaPrintf("%s: Failed while allocating diskTurnTimeData.diskLatencyScatterTable[%u]\n", "diskTurnTimeReset",
                      unsigned(slot));
            return false;
        }
        for (UINT32 i = 0; i < kDiskLatencyScatterEntries; ++i) {
            table[i].thresholdInus = kScatterThresholdsInus[i];
            table[i].thresholdInTicks = i < kLastBucket ? microSecsToFastTicks(kScatterThresholdsInus[i]) : 0;
        }
    }
    if (data.diskTurnTimeTable == nullptr) {
        data.diskTurnTimeTable =
            static_cast<DiskTurnTimeSlotRecord*>(calloc(kDiskSlotsMax, sizeof(DiskTurnTimeSlotRecord)));
        if (data.diskTurnTimeTable == nullptr) {
            OxaPrintf("%s: Failed while allocating diskTurnTimeData.diskTurnTimeTable\n", "diskTurnTimeReset");
            return false;
        }
    }
    if (data.enableSlot == nullptr) {
        data.enableSlot = static_cast<int*>(calloc(kDiskSlotsMax, sizeof(int)));
        if (data.enableSlot == nullptr) {
            OxaPrintf("%s: Failed while allocating diskTurnTimeData.enableSlot\n", "diskTurnTimeReset");
            return false;
        }
    }
    return true;
}

void clearStatistics(DiskTurnTimeStatistics* statistics)
{
    *statistics = {};
    statistics->quickest = ~UINT64(0);
}

void addSample(DiskTurnTimeStatistics* statistics, UINT32 ticks)
{
    statistics->number += 1;
    statistics->quickest = std::min<UINT64>(statistics->quickest, ticks);
    statistics->slowest = std::max<UINT64>(statistics->slowest, ticks);
    statistics->total += ticks;
    statistics->average = statistics->total / statistics->number;
}

bool measuring(UINT32 slot)
{
    const DiskTurnTimeData& data = diskTurnTimeData;
    return data.initialised && slot < data.slotCount && (data.enableMonitor || data.enableSlot[slot]);
}

void countLatency(DiskLatencyScatterEntry* table, UINT32 latency)
{
    for (UINT32 i = 0; i < kLastBucket; ++i) {
        if (table[i].thresholdInTicks > latency) {
            table[i].count += 1;
            return;
        }
    }
    table[kLastBucket].count += 1;
}

// Operations a second at the given time per operation; 0 for a time too
// short to measure.
unsigned iops(UINT64 ticks)
{
    UINT32 microseconds = fastTicksToMicroSecs(ticks);
    return microseconds == 0 ? 0 : kMicrosecondsPerSecond / microseconds;
}

void showTime(const char* name, UINT64 ticks)
{
    char text[kEngineeringStringSize];
    OxaPrintf("\t\t%s = %llu FTs/ %s\n", name, static_cast<unsigned long long>(ticks),
              fastTicksToEngineeringModeString(text, ticks));
}

void showTimeWithIops(const char* name, UINT64 ticks)
{
    char text[kEngineeringStringSize];
    OxaPrintf("\t\t%s = %llu FTs/ %s;  IOPs = %u\n", name, static_cast<unsigned long long>(ticks),
              fastTicksToEngineeringModeString(text, ticks), iops(ticks));
}

void showScatterTable(const DiskLatencyScatterEntry* table)
{
    char low[kEngineeringStringSize];
    char high[kEngineeringStringSize];
    OxaPrintf("\tScatter Table:\n");
    OxaPrintf("\t\t             < %6s = %u\n", fastTicksToEngineeringModeString(high, table[0].thresholdInTicks),
              unsigned(table[0].count));
    for (UINT32 i = 1; i < kLastBucket; ++i) {
        OxaPrintf("\t\t >= %6s & < %6s = %u\n", fastTicksToEngineeringModeString(low, table[i - 1].thresholdInTicks),
                  fastTicksToEngineeringModeString(high, table[i].thresholdInTicks), unsigned(table[i].count));
    }
    OxaPrintf("\t\t >= %6s            = %u\n",
              fastTicksToEngineeringModeString(low, table[kLastBucket - 1].thresholdInTicks),
              unsigned(table[kLastBucket].count));
}

} // namespace

int diskTurnTimeReset()
{
    DiskTurnTimeData& data = diskTurnTimeData;
    data.initialised = 0;
    if (!allocate()) {
        return 0;
    }
    data.slotCount = std::min(diskSlotTotalCount, kDiskSlotsMax);
    for (UINT32 slot = 0; slot < kDiskSlotsMax; ++slot) {
        DiskTurnTimeSlotRecord& record = data.diskTurnTimeTable[slot];
        record.inTick = 0;
        record.outTick = 0;
        clearStatistics(&record.turn);
        clearStatistics(&record.lat);
        for (UINT32 i = 0; i < kDiskLatencyScatterEntries; ++i) {
            data.diskLatencyScatterTable[slot][i].count = 0;
        }
        data.enableSlot[slot] = 0;
    }
    data.initialised = 1;
    return 1;
}

void diskTurnTimeEnableAll(int enable) { diskTurnTimeData.enableMonitor = enable; }

void diskTurnTimeEnableSlot(UINT32 slot, int enable)
{
    if (diskTurnTimeData.enableSlot != nullptr && slot < diskTurnTimeData.slotCount) {
        diskTurnTimeData.enableSlot[slot] = enable;
    }
}

void diskTurnTimeIn(UINT32 slot)
{
    if (!measuring(slot)) {
        return;
    }
    DiskTurnTimeSlotRecord& record = diskTurnTimeData.diskTurnTimeTable[slot];
    UINT64 now = getFastTicks();
    record.inTick = now;
    if (record.outTick != 0) {
        addSample(&record.turn, UINT32(now - record.outTick));
    }
}

void diskTurnTimeOut(UINT32 slot)
{
    if (!measuring(slot)) {
        return;
    }
    DiskTurnTimeSlotRecord& record = diskTurnTimeData.diskTurnTimeTable[slot];
    UINT64 now = getFastTicks();
    record.outTick = now;
    UINT32 latency = UINT32(now - record.inTick);
    addSample(&record.lat, latency);
    countLatency(diskTurnTimeData.diskLatencyScatterTable[slot], latency);
}

int diskTurnTimeSlotGet(UINT32 slot, DiskTurnTimeSlotRecord* buffer)
{
    if (!diskTurnTimeData.initialised || slot >= diskTurnTimeData.slotCount || buffer == nullptr) {
        return 0;
    }
    *buffer = diskTurnTimeData.diskTurnTimeTable[slot];
    return 1;
}

void showDiskTurnTime(UINT32 slot)
{
    DiskTurnTimeSlotRecord record{};
    if (!diskTurnTimeSlotGet(slot, &record)) {
        OxaPrintf("%s: no turn-time data for slot %u\n", __func__, unsigned(slot));
        return;
    }
    OxaPrintf("Slot %u:\n", unsigned(slot));
    OxaPrintf("\tTurn around time:\n");
    showTime("total", record.turn.total);
    OxaPrintf("\t\tnumber = %llu\n", static_cast<unsigned long long>(record.turn.number));
    showTime("average", record.turn.average);
    showTime("quickest", record.turn.quickest);
    showTime("slowest", record.turn.slowest);
    OxaPrintf("\tDisk Latency:\n");
    showTime("total", record.lat.total);
    OxaPrintf("\t\tnumber = %llu\n", static_cast<unsigned long long>(record.lat.number));
    showTimeWithIops("average", record.lat.average);
    showTimeWithIops("quickest", record.lat.quickest);
    showTimeWithIops("slowest", record.lat.slowest);
    showScatterTable(diskTurnTimeData.diskLatencyScatterTable[slot]);
}

void showDiskTurnTimeAll()
{
    for (UINT32 slot = 0; slot < diskTurnTimeData.slotCount; ++slot) {
        showDiskTurnTime(slot);
    }
}
