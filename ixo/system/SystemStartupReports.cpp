// What start-up reports of the previous run and of the power hardware: the
// reboot reason, the PMU's power-loss flags, its firmware versions and the
// journal memory's backup battery.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "abi/pmuRecords.h"
#include "abi/systemCallArgs.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Trace.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/SystemManager.h"

namespace {

using zelko::abi::_pmuStateInfo;
using zelko::abi::PmuVersionPair;

constexpr UINT16 kBatteryFailed = 0x01;
constexpr UINT16 kBatteryDepleted = 0x04;
constexpr UINT16 kAcPowerFailure = 0x10;
constexpr UINT16 kPowerSwitch = 0x20;

constexpr int kInternalErrorEvent = 104;
constexpr int kPowerLostEvent = 103;
constexpr int kBatteryBackupEvent = 105;

// The battery banners: the word BATTERY above the word of the failure.
using BannerWord = const char* const[6];

constexpr BannerWord kBatteryWord = {
    "#####     #    ##### ##### ##### #####  #   #", "#    #   # #     #     #   #     #   #   # # ",
    "#####   #   #    #     #   ####  #####    #  ", "#    #  #####    #     #   #     #  #     #  ",
    "#    #  #   #    #     #   #     #   #    #  ", "#####   #   #    #     #   ##### #    #   #  ",
};

constexpr BannerWord kDepletedWord = {
    "####   ##### #####  #     #####  #####  ##### ####  ", "#   #  #     #    # #     #        #    #     #   # ",
    "#   #  ####  #####  #     ####     #    ####  #   # ", "#   #  #     #      #     #        #    #     #   # ",
    "#   #  #     #      #     #        #    #     #   # ", "####   ##### #      ##### #####    #    ##### ####  ",
};

constexpr BannerWord kFailedWord = {
    "#####    #    ##### #     ##### ####  ", "#       # #     #   #     #     #   # ",
    "####   #   #    #   #     ####  #   # ", "#      #####    #   #     #     #   # ",
    "#      #   #    #   #     #     #   # ", "#      #   #  ##### ##### ##### ####  ",
};

[[nodiscard]] int pmuComms(UINT32 command, void* record)
{
    return zelko::abi::ixoSyscall(zelko::abi::kPMUCommsScSlot, command, zelko::abi::ixoSyscallArg(record));
}

[[nodiscard]] bool readPmuState(_pmuStateInfo& state)
{
    state = {};
    if (pmuComms(zelko::abi::kPmuGetState, &state) < 0) {
        SystemManager::DebugLine() << "Get PMU state syscall failed" << std::endl;
        return false;
    }
    return true;
}

// Minutes as hhh:mm, zero-filled or filled with spaces.
std::string hoursAndMinutes(UINT32 minutes, bool zeroFill)
{
    char text[32];
    snprintf(text, sizeof text, zeroFill ? "%03u:%02u" : "%3u:%2u", minutes / 60, minutes % 60);
    return text;
}

void printBatteryFailure(const BannerWord& failure, const char* sentence)
{
    for (const BannerWord* word : {&kBatteryWord, &failure}) {
        for (const char* line : *word) {
            std::cout << line << std::endl;
        }
    }
    std::cout << std::endl << sentence << std::endl << std::endl;
}

} // namespace

void SystemManager::ReportRebootReason()
{
    GetLastRebootReason(mLastRebootReason, sizeof mLastRebootReason);
    mEventLog->PostEvent((std::string("RebootReason: ") + mLastRebootReason).c_str());
    const std::string reason = mLastRebootReason;
    for (const char* internal : {"Assert@", "Exception", "No stored reboot reason"}) {
        if (reason.find(internal) != std::string::npos) {
            (void)mUserEventLog->PostEvent(kInternalErrorEvent); // posting only queues the event
            return;
        }
    }
}

void SystemManager::ReportPmuState()
{
    _pmuStateInfo state;
    if (!readPmuState(state)) {
        return;
    }
    if ((state.StateFlags & kAcPowerFailure) != 0) {
        SetLastRebootReason("PMU reports AC Power Failure");
        (void)mUserEventLog->PostEvent(kPowerLostEvent); // posting only queues the event
        return;
    }
    if ((state.StateFlags & kPowerSwitch) != 0) {
        SetLastRebootReason("PMU reports Power Switch Shutdown");
        if (strcmp(mLastRebootReason, "Shutdown because of loss of AC power") == 0) {
            (void)mUserEventLog->PostEvent(kPowerLostEvent); // posting only queues the event
        }
    }
}

void SystemManager::ReportPmuVersions()
{
    PmuVersionPair versions{};
    if (pmuComms(zelko::abi::kPmuGetVersions, &versions) < 0) {
        DebugLine() << "Get PMU versions syscall failed" << std::endl;
        return;
    }
    const auto& running = versions.current;
    const auto& wanted = versions.required;
    char line[128];
    snprintf(line, sizeof line, "SM: PMU current version = %d.%03d.%05x desired version = %d.%03d.%05x\n",
             running.VerMajor, running.VerMinor, running.VerMaint, wanted.VerMajor, wanted.VerMinor, wanted.VerMaint);
    coutTrace << line << std::flush;
    if (running.VerMajor == wanted.VerMajor && running.VerMinor == wanted.VerMinor &&
        running.VerMaint == wanted.VerMaint) {
        return;
    }
    snprintf(line, sizeof line, "SM: PMU reprogram skipped - still running ver %d.%03d.%05x", running.VerMajor,
             running.VerMinor, running.VerMaint);
    mEventLog->PostEvent(line);
}

void SystemManager::ReportBatteryBoot()
{
    bool onBattery = false;
    if (mHRManager->getBattBootState(onBattery).failed() || !onBattery) {
        return;
    }
    _pmuStateInfo state;
    (void)readPmuState(state); // it says so on failure and leaves zeros
    const std::string time = hoursAndMinutes(state.BackupPrev, true);
    const std::string max = hoursAndMinutes(state.BackupMax, false);
    const std::string total = hoursAndMinutes(state.BackupAccum, false);
    const std::string cycles = std::to_string(state.BackupCycles);
    mEventLog->PostEvent(("SM: System was on backup battery for " + time + " (hhh:mm)," + " Max = " + max +
                          " Total = " + total + " in " + cycles + " cycles")
                             .c_str());
    uel::EventArgs args{{"TIME", time}, {"MAX_TIME", max}, {"TOTAL_TIME", total}, {"CYCLES", cycles}};
    (void)mUserEventLog->PostEvent(kBatteryBackupEvent, &args); // posting only queues the event
}

void SystemManager::ReportBatteryHealth()
{
    _pmuStateInfo state;
    if (!readPmuState(state)) {
        return;
    }
    const std::string after = hoursAndMinutes(state.BackupPrev, true) + " (hhh:mm)";
    if ((state.StateFlags & kBatteryDepleted) != 0) {
        printBatteryFailure(kDepletedWord,
                            "DRAM backup battery was depleted - journal contents lost - possible metadata corruption.");
        mEventLog->PostEvent(("SM: FAILURE: DRAM backup battery depleted after " + after).c_str());
    } else if ((state.StateFlags & kBatteryFailed) != 0) {
        printBatteryFailure(kFailedWord,
                            "DRAM backup battery has failed - journal contents lost - possible metadata corruption.");
        mEventLog->PostEvent(("SM: FAILURE: DRAM backup battery failed after " + after).c_str());
    }
}
