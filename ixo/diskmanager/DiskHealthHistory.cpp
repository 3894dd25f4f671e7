// The disks' health and load as the disk manager keeps them: the solid-state
// disks' remaining life, a condensed SMART summary per disk, each disk's
// last temperature, a ten-hour ring of the hottest disk's temperature, a
// one-hour ring of each disk's busy share, the rotation rates, and the text
// charts and reports made from them. Nothing here writes to a disk.
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "abi/diskDeviceRecords.h"
#include "ixo/diskmanager/DiskHealthCharts.h"
#include "ixo/diskmanager/DiskInterface.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskManagerTrace.h"
#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskmanager/DiskPowerManager.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/diskmanager/targetDrives.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/taskLib.h"

namespace {

using zelko::abi::ZELKO_MONITOR_ID_SSD_LIFE_REMAINING;
using zelko::abi::ZELKO_MONITOR_ID_TEMPERATURE;

constexpr unsigned kSlots = DiskManager::kSlotCount;
constexpr UINT32 kLifeUnknown = 0xFFFFFFFF;

constexpr UINT32 kSmartEnable = 1;
constexpr UINT32 kSmartDisable = 0;

DiskObject* diskObject(unsigned slot) { return DiskManager::GetInstance()->GetDiskObject(static_cast<UINT16>(slot)); }

bool slotReady(unsigned slot) { return DiskManager::GetInstance()->DriveIsReady(static_cast<UINT16>(slot)); }

bool disksAwake()
{
    const DiskPowerManager::DiskPMStateType state = DiskPowerManager::GetInstance()->GetSystemState();
    return state == DiskPowerManager::kFullPower || state == DiskPowerManager::kPowerIdle;
}

// Reads the slot's SMART page between the enable and disable operations; a
// failed read leaves the page zero.
void readSmartPage(unsigned slot, UINT8* page)
{
    std::fill(page, page + kSmartPageBytes, 0);
    const UINT16 s = static_cast<UINT16>(slot);
    (void)SetSMARTOps(s, kSmartEnable);  // a drive without SMART still answers the read
    (void)ReadSMARTAttributes(s, page);  // failure leaves zeros
    (void)SetSMARTOps(s, kSmartDisable); // SMART left on does no harm
}

// The temperature the "/disk" device reports for the slot; 0 when it has none.
UINT8 interfaceTemperature(unsigned slot)
{
    DiskAttributeTable table{};
    if (DiskInterface::GetInstance().diskStatus(slot, table, 0) != zelko::abi::DISK_OK ||
        (table.supportedAttributes & (1u << ZELKO_MONITOR_ID_TEMPERATURE)) == 0) {
        return 0;
    }
    return static_cast<UINT8>(table.attributes[ZELKO_MONITOR_ID_TEMPERATURE].value);
}

// The slot's SMART summary read from the drive; records its temperature.
diskSmartInfo readSmartSummary(unsigned slot)
{
    UINT8 page[kSmartPageBytes];
    readSmartPage(slot, page);
    bool haveTemperature = false;
    diskSmartInfo info = summarizeSmartPage(page, haveTemperature);
    // Drives whose SMART page carries no temperature report it through "/disk".
    if (!haveTemperature) {
        info.temperature = interfaceTemperature(slot);
    }
    diskObject(slot)->SetLastTemperature(info.temperature);
    return info;
}

// The busy totals of the ready slots' queues; 0 for the others.
void readBusyTotals(UINT64 (&totals)[kSlots])
{
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        totals[slot] = 0;
        if (slotReady(slot)) {
            diskObject(slot)->GetQueue()->GetTotalDiskBusyTiming(totals[slot]);
        }
    }
}

int utilizationCommand(int, char**, std::ostream& out)
{
    UINT64 before[kSlots] = {};
    UINT64 after[kSlots] = {};
    // The measured second lies inside the busy readings, so a disk busy
    // throughout shows 100% and not the readings' own time short of it.
    readBusyTotals(before);
    const unsigned long long start = getTimebase();
    vx::taskDelay(cached_sysclk_rate_get());
    const unsigned long long end = getTimebase();
    readBusyTotals(after);
    const UINT64 elapsed = end > start ? end - start : 0;
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        if (!slotReady(slot)) {
            out << "Disk " << slot << " is not ready" << std::endl;
            continue;
        }
        const UINT64 busy = after[slot] > before[slot] ? after[slot] - before[slot] : 0;
        const UINT64 percent = busy < elapsed ? busy * 100 / elapsed : 100;
        out << "Current load for disk " << slot << " = " << percent << "%" << std::endl;
    }
    return 0;
}

int utilizationHistoryCommand(int, char**, std::ostream& out)
{
    DiskManager::GetInstance()->DumpUtilizationHistory(out);
    return 0;
}

int temperatureHistoryCommand(int, char**, std::ostream& out)
{
    DiskManager::GetInstance()->DumpTemperatureHistory(out);
    return 0;
}

void temperatureHistoryDiagnostics(std::ostream& os)
{
    if (DiskManager* manager = DiskManager::Created()) {
        manager->DumpTemperatureHistory(os);
    }
}

void utilizationHistoryDiagnostics(std::ostream& os)
{
    if (DiskManager* manager = DiskManager::Created()) {
        manager->DumpUtilizationHistory(os);
    }
}

ConsoleCommand utilizationHistoryCmd("utilizationHistory", "Dumps the disk utilization history",
                                     utilizationHistoryCommand, "", false);
ConsoleCommand utilizationCmd("utilization", "Dumps the instantaneous disk utilization", utilizationCommand, "", false);
ConsoleCommand temperatureHistoryCmd("temperatureHistory", "Dumps the max disk temperature history",
                                     temperatureHistoryCommand, "", false);
DiagnosticHandler temperatureHistoryDiag(temperatureHistoryDiagnostics, "TemperatureHistory", 180);
DiagnosticHandler utilizationHistoryDiag(utilizationHistoryDiagnostics, "UtilizationHistory", 183);

} // namespace

int DiskManager::GetDrivesLifeRemaining(unsigned long* out, bool cached)
{
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        out[slot] = kLifeUnknown;
        DiskObject* disk = diskObject(slot);
        if (!slotReady(slot)) {
            disk->SetLastDriveLifeRemaining(kLifeUnknown);
            continue;
        }
        if (cached) {
            out[slot] = disk->GetLastDriveLifeRemaining();
            continue;
        }
        DiskAttributeTable table{};
        if (DiskInterface::GetInstance().diskStatus(slot, table, 0) != zelko::abi::DISK_OK) {
            continue;
        }
        if ((table.supportedAttributes & (1u << ZELKO_MONITOR_ID_SSD_LIFE_REMAINING)) != 0) {
            out[slot] = static_cast<UINT32>(table.attributes[ZELKO_MONITOR_ID_SSD_LIFE_REMAINING].value);
        }
        disk->SetLastDriveLifeRemaining(static_cast<UINT32>(out[slot]));
    }
    return static_cast<int>(kSlots);
}

int DiskManager::GetDrivesInfo(diskSmartInfo* out, bool cached)
{
    if (!disksAwake()) {
        return 0;
    }
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        out[slot] = diskSmartInfo{};
        if (!slotReady(slot)) {
            continue;
        }
        DiskObject* disk = diskObject(slot);
        if (cached) {
            out[slot].temperature = disk->GetLastTemperature();
            continue;
        }
        out[slot] = readSmartSummary(slot);
    }
    return static_cast<int>(kSlots);
}

unsigned char DiskManager::GetCachedTemperature(unsigned short slot)
{
    return slot < kSlots && slotReady(slot) ? diskObject(slot)->GetLastTemperature() : 0;
}

void DiskManager::RecordTemperatureHistory()
{
    UINT8 hottest = 0;
    const bool awake = disksAwake();
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        if (awake && slotReady(slot)) {
            hottest = std::max(hottest, diskObject(slot)->GetLastTemperature());
        }
    }
    mTemperatureHistory[mTemperatureIndex] = hottest;
    mTemperatureIndex = (mTemperatureIndex + 1) % static_cast<int>(kHistoryLength);
}

void DiskManager::RecordDiskUtilization()
{
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        UINT32 percent = 0;
        if (slotReady(slot)) {
            DiskObject* disk = diskObject(slot);
            ReentrantLockObject::LockInstance hold(disk->GetObjectLock());
            if (disk->IsInitialized()) {
                percent = disk->GetQueue()->GetDiskBusyPercentage();
            }
        }
        mUtilizationHistory[slot][mUtilizationIndex] = static_cast<UINT8>(percent);
    }
    mUtilizationIndex = (mUtilizationIndex + 1) % static_cast<int>(kHistoryLength);
}

StatusCode DiskManager::GetRotationalSpeed(unsigned short slot, unsigned short& rate)
{
    Disk2DiskCapabilitesRequest request{};
    DiskInterface::DiskConfigIdentifyBuffer identity{};
    const UINT32 code = DiskInterface::GetInstance().diskGetCapabilities(slot, request, identity);
    if (code == zelko::abi::DISK_OK) {
        rate = request.rotationalSpeed;
        return StatusCode::Success;
    }
    TRACE(DMTraceErrorFlow) << dmAt() << "DM::"
                            << "GetRotationalSpeed"
                            << ": diskGetCapabilities returned errorCode = " << code << std::endl;
    return code == zelko::abi::DISK_ERROR_DISK_NOT_PRESENT ? StatusCode::DiskNotPresent : StatusCode::DiskError;
}

void DiskManager::DumpUtilizationHistory(std::ostream& os)
{
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        dumpUtilizationChart(os, slot, mUtilizationHistory[slot], mUtilizationIndex);
    }
}

void DiskManager::DumpTemperatureHistory(std::ostream& os)
{
    dumpTemperatureChart(os, mTemperatureHistory, mTemperatureIndex);
}

void DiskManager::PrintSMARTAttributes(int slot, unsigned char* page, int verbosity)
{
    DiskObject* disk = diskObject(static_cast<unsigned>(slot));
    const DiskIdentifier* identity = disk->GetDiskIdentifier();
    const std::string model(identity->model, strnlen(identity->model, sizeof identity->model));
    const int temperature = printSmartAttributePage(DMTraceErrorFlow, slot, page, verbosity, model);
    if (temperature >= 0) {
        disk->SetLastTemperature(static_cast<UINT8>(temperature));
    }
}

void DiskManager::DumpSMARTStatus(int verbosity)
{
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        if (!slotReady(slot)) {
            continue;
        }
        DiskObject* disk = diskObject(slot);
        UINT8 page[kSmartPageBytes] = {};
        (void)SetSMARTOps(static_cast<UINT16>(slot), kSmartEnable); // a drive without SMART still answers
        if (verbosity > 0) {
            TRACE(DMTraceErrorFlow) << "-------------------Disk " << slot << "SMART Status-----------------------"
                                    << std::endl;
            // Asked whether or not the trace shows it: the drive is read either way.
            const bool failing = disk->GetSMARTStatus() != 0;
            TRACE(DMTraceErrorFlow) << "Disk SMART Health Status : " << (failing ? "FAILING" : "PASSING") << std::endl;
            TRACE(DMTraceErrorFlow) << "Disk SMART Last Short-Self Test Status  : "
                                    << (disk->GetSMARTTestResults() == 0 ? "PASSED" : "FAILED") << std::endl;
        }
        (void)ReadSMARTAttributes(static_cast<UINT16>(slot), page); // failure leaves zeros
        PrintSMARTAttributes(static_cast<int>(slot), page, verbosity);
        (void)SetSMARTOps(static_cast<UINT16>(slot), kSmartDisable); // SMART left on does no harm
    }
    // Disks that are not awake leave the summaries zero.
    diskSmartInfo info[kSlots] = {};
    const int result = GetDrivesInfo(info, false);
    TRACE(DMTraceErrorFlow) << "--------------------------Disk Temps-----------------------" << result << std::endl;
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        if (slotReady(slot)) {
            TRACE(DMTraceErrorFlow) << "Disk " << slot << " Temp : " << unsigned(info[slot].temperature) << "C - "
                                    << (info[slot].temperature < 53 ? "PASSING" : "FAILING") << std::endl;
        }
    }
}

void DiskManager::PerfInfo(std::ostream& os, bool brief, bool reset)
{
    static constexpr const char* kTitles[kTimingCount] = {
        "DiskManager ReadData timings:",
        "DiskManager WriteData timings:",
        "DiskManager ParallelReadData (metadata) timings:",
        "DiskManager ParallelWriteData (metadata) timings:",
        "DiskManager ParallelReadData (userdata) timings:",
        "DiskManager ParallelWriteData (userdata) timings:",
        "DiskManager FlushDriveCache timings:",
        "DiskManager ReadData OnProc timings:",
        "DiskManager WriteData OnProc timings:",
        "DiskManager ReadData build-SGL OnProc timings:",
        "DiskManager ReadSGLData() OnProc timings:",
        "DiskManager ParallelReadData (metadata) OnProc timings:",
        "DiskManager ParallelWriteData (metadata) OnProc timings:",
        "DiskManager ParallelReadData (userdata) OnProc timings:",
        "DiskManager ParallelWriteData (userdata) OnProc timings:",
    };
    static constexpr unsigned kOrder[kTimingCount] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 8, 11, 12, 13, 14};
    if (reset) {
        for (PerfAccumulator& timing : mTimings) {
            timing.Reset();
        }
    } else {
        for (unsigned index : kOrder) {
            os << kTitles[index] << std::endl;
            mTimings[index].Dump(os, !brief, 2);
        }
    }
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        if (!slotReady(slot)) {
            continue;
        }
        if (!reset) {
            os << std::string(78, '-') << std::endl << "DiskQueue " << slot << ":" << std::endl;
        }
        diskObject(slot)->PerfInfo(os, reset ? false : brief, reset);
    }
}
