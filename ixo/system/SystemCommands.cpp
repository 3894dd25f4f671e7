// The system manager's console: its diagnostic handlers and its console
// commands, registered in this fixed order, and the handlers that belong
// to no other part of the manager: disk insert, remove and expunge by
// hand, the pack name, the read-only switch, the second operating
// system's shutdown time and the background threads.
#include "ixo/system/SystemCommands.h"

#include <cstdlib>
#include <cstring>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskmanager/targetDrives.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/system/SystemManager.h"

namespace {

constexpr unsigned kMaxSlot = 5;

} // namespace

long parseDiskNumber(const char* word)
{
    constexpr size_t kMaxDigits = 9;
    const size_t length = strlen(word);
    if (length == 0 || length > kMaxDigits || strspn(word, "0123456789") != length) {
        return -1;
    }
    return strtol(word, nullptr, 10);
}

int parseSlotNumber(const char* word)
{
    const long number = parseDiskNumber(word);
    return number <= static_cast<long>(kMaxSlot) ? static_cast<int>(number) : -1;
}

namespace {

// What tells the three disk commands apart.
struct DiskCommand {
    const char* handlerName;
    const char* action;
    const char* actionEnd;
    const char* done;
    bool flushes;
};

constexpr DiskCommand kInsert = {"insertDiskCommandHandler", "Adding Disk: ", "...", ". Added Disk: ", false};
constexpr DiskCommand kRemove = {"removeDiskCommandHandler", "Removing Disk: ", " ...", ". Removed Disk: ", true};
constexpr DiskCommand kExpunge = {"expungeDiskCommandHandler", "Expunging Disk: ", " ...", ". Expunged Disk: ", true};

void endLine(std::ostream& out, const DiskCommand& command)
{
    out << "\n";
    if (command.flushes) {
        out.flush();
    }
}

// The slot of the command's word, or -1 after the error; only a decimal
// slot number is taken, so that no text names a slot it does not say.
int diskArgument(int argc, char** argv, std::ostream& out, const DiskCommand& command)
{
    if (argc <= 1) {
        out << "Error: Invalid argc ";
        endLine(out, command);
        return -1;
    }
    out << command.handlerName << ": Disk = " << argv[1] << "\n";
    const long number = parseDiskNumber(argv[1]);
    out << "Got Disk " << number << "\n";
    if (number < 0) {
        out << "Error: Disk " << argv[1] << " is not a decimal slot number";
        endLine(out, command);
        return -1;
    }
    if (number > static_cast<long>(kMaxSlot)) {
        out << "Error: Disk " << number << " greater than " << kMaxSlot;
        endLine(out, command);
        return -1;
    }
    return static_cast<int>(number);
}

// The shape the three commands share; `act` does the command's own step.
template <typename Act>
int diskCommand(int argc, char** argv, std::ostream& out, const DiskCommand& command, Act act)
{
    const int slot = diskArgument(argc, argv, out, command);
    if (slot < 0) {
        return -1;
    }
    if (!SystemManager::GetInstance()->mDiskPackLoaded) {
        out << "No disk pack loaded.\n";
        return 0;
    }
    IOTracker iot(IOTracker::READ);
    out << "Current disk count = " << DiskPackManager::GetInstance()->getNumberOfLogicalDisks(iot) << "\n";
    out << command.action << slot << command.actionEnd;
    if (command.flushes) {
        out.flush();
    }
    act(slot);
    out << command.done << slot;
    endLine(out, command);
    return 0;
}

// The index of the slot's power switch, which its drive object carries.
UINT16 powerSwitchOf(int slot)
{
    const DiskObject* drive = DiskManager::GetInstance()->GetDiskObject(static_cast<unsigned short>(slot));
    return drive != nullptr ? drive->GetSlot() : static_cast<UINT16>(slot);
}

void switchSlot(std::ostream& out, int slot, UINT32 on, const char* prefix, const char* failed, const char* done)
{
    out << prefix << (SlotPowerSwitch(powerSwitchOf(slot), on) != 0 ? failed : done) << "\n";
}

int insertDiskCommandHandler(int argc, char** argv, std::ostream& out)
{
    return diskCommand(argc, argv, out, kInsert, [&](int slot) {
        switchSlot(out, slot, 1, ">>>> SM::insertDiskCommand: ", "PowerUpDrive: Power-Up command Failed with Error",
                   "insertDisk command Occurred");
    });
}

int removeDiskCommandHandler(int argc, char** argv, std::ostream& out)
{
    return diskCommand(argc, argv, out, kRemove, [&](int slot) {
        switchSlot(out, slot, 0, ">>>> SM::removeDiskCommand: ", "PowerDownDrive: Power-down command Failed with Error",
                   "removeDisk command Occurred");
    });
}

int expungeDiskCommandHandler(int argc, char** argv, std::ostream& out)
{
    return diskCommand(argc, argv, out, kExpunge, [](int slot) {
        // The expunge reports its own outcome.
        (void)DiskPackManager::GetInstance()->expungePhysicalDisk(static_cast<UINT16>(slot), "COMMAND LINE EXPUNGE");
    });
}

int setPackNameCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 2) {
        out << "Error: Invalid argc, must provide the name \n"
            << "\te.g. ixo setPackName \"Zelko disk pack\"\n"
            << "  DON'T FORGET THE QUOTES  \n";
        return -1;
    }
    const StatusCode status = DiskPackManager::GetInstance()->setDiskPackName(argv[1]);
    out << "Set pack name returned completed with status " << status << "\n\n";
    return 0;
}

const char* enabledText(bool on) { return on ? "enabled" : "disabled"; }

int readonlyCommandHandler(int argc, char** argv, std::ostream& out)
{
    SystemManager& manager = *SystemManager::GetInstance();
    if (argc == 1) {
        out << "Disk readonly mode is currently " << enabledText(manager.mReadOnlyMode) << "\n";
        return 0;
    }
    if (argc != 2) {
        out << "Wrong number of args";
        return -1;
    }
    if (strcmp(argv[1], "on") != 0 && strcmp(argv[1], "off") != 0) {
        out << "Bad args";
        return -1;
    }
    manager.mReadOnlyMode = strcmp(argv[1], "on") == 0;
    out << "Disk readonly mode is now " << enabledText(manager.mReadOnlyMode) << "\n";
    return 0;
}

int lxShutdownTimeCommandHandler(int argc, char** argv, std::ostream& out)
{
    SystemManager& manager = *SystemManager::GetInstance();
    if (argc == 1) {
        out << "Lx Shutdown time is " << static_cast<INT32>(manager.mLxShutdownSecs) << "\n";
        return 0;
    }
    if (argc != 2) {
        return -1;
    }
    manager.mLxShutdownSecs = static_cast<UINT32>(strtoul(argv[1], nullptr, 10));
    out << "Lx Shutdown time is now " << static_cast<INT32>(manager.mLxShutdownSecs) << "\n";
    return 0;
}

int allowBgThreadsCommandHandler(int, char**, std::ostream& out)
{
    SystemManager& manager = *SystemManager::GetInstance();
    if (!manager.mAllowBgThreads) {
        BgSched::GetInstance()->resumeAllScheduling();
    }
    manager.mAllowBgThreads = true;
    out << "Background threads can now be resumed\n";
    return 0;
}

int showNetworkInfoCommandHandler(int, char**, std::ostream&) { return 0; }

void fanSpeedHistoryDiags(std::ostream& os) { SystemManager::GetInstance()->DumpFanSpeedHistory(os); }
void ambientTempHistoryDiags(std::ostream& os) { SystemManager::GetInstance()->DumpAmbientTempHistory(os); }
void systemManagerDiags(std::ostream& os) { SystemManager::GetInstance()->Dump(os, false); }
void latencyHistoryDiags(std::ostream& os) { SystemManager::GetInstance()->DumpLatencyHistory(os); }
void batteryVoltageHistoryDiags(std::ostream& os) { SystemManager::GetInstance()->DumpBatVoltHistory(os); }

constexpr unsigned kChartDiagsSafety = 178;
constexpr unsigned kLatencyDiagsSafety = 179;
constexpr unsigned kStatusDiagsSafety = 200;

constexpr const char* kSrloopUsage = "Perform a given number of standby/resume loops, occasionally dumping\n"
                                     "memory usage diagnostics.  Usage:\n"
                                     "  ixo srloop <numCycles>";
constexpr const char* kLxShutdownUsage =
    "Control how many seconds the Lx has to shutdown cleanly before Vx completes the shutdown process\n\n"
    "ixo lxShutdownTime [<num sec>]";
constexpr const char* kFastMetadataUsage = "fastMetadataPercent [<percent = %age | reset>]\n"
                                           "\n"
                                           "reset will return percentage to default\n";
constexpr const char* kBfcAllocPolicyUsage = "Show or set the current BFC allocation policy.\n"
                                             "Usage is \"ixo bfcAllocPolicy\" to show the current policy, or \n"
                                             "\"ixo bfcAllocPolicy <newPolicy>\" to set the policy, where \n"
                                             "\"newPolicy\" can be one of the following:\n"
                                             "   none: Do not create any BFCs\n"
                                             "   single: Use a whole single disk for the HLBAT BFC\n"
                                             "   fraction: Use all hard cache disks and a fraction of each soft \n"
                                             "             cache disk for the HLBAT BFC\n"
                                             "   percentage <P>: Set the percentage of each soft cache disk to be \n"
                                             "                   used when the policy is 'fraction' to P (1<=P<90)";

// Registered in this order: the diagnostics report runs the handlers of
// one rating newest first, and the console lists the commands by name.
ConsoleCommand toggleNightModeCommand("toggleNightMode", "Toggles NightMode for the slot and capacity LEDs",
                                      toggleNightModeCommandHandler, "", false);
DiagnosticHandler fanSpeedHistoryHandlerDiag(fanSpeedHistoryDiags, "FanSpeedHistory", kChartDiagsSafety);
DiagnosticHandler ambientTempHistoryHandlerDiag(ambientTempHistoryDiags, "AmbientTempHistory", kChartDiagsSafety);
DiagnosticHandler systemManagerHandlerDiag(systemManagerDiags, "SystemManager diags", kStatusDiagsSafety);
DiagnosticHandler latencyHistoryHandlerDiag(latencyHistoryDiags, "LatencyHistory", kLatencyDiagsSafety);

ConsoleCommand fanSpeedHistoryCommand("fanSpeedHistory", "Dumps the system fan speed history", fanSpeedHistoryHandler,
                                      "", false);
ConsoleCommand ambientTempHistoryCommand("ambientTempHistory", "Dumps the system ambient temperature history",
                                         ambientTempHistoryHandler, "", false);
ConsoleCommand cpuTempHistoryCommand("cpuTempHistory", "Dumps the system CPU temperature history",
                                     cpuTempHistoryHandler, "", false);
DiagnosticHandler batteryVoltageHistoryHandlerDiag(batteryVoltageHistoryDiags, "BatteryVoltageHistory",
                                                   kLatencyDiagsSafety);
ConsoleCommand batVoltHistoryCommand("batVoltHistory", "Dumps the battery voltage history", batVoltHistoryHandler, "",
                                     false);
ConsoleCommand latencyHistoryCommand("latencyHistory", "Dumps the system max IO latency history", latencyHistoryHandler,
                                     "", false);
ConsoleCommand shutdownCommand("shutdown",
                               "Use \"shutdown confirm\" to perform a clean shutdown and power off of the array",
                               shutdownCommandHandler, "", false);
ConsoleCommand resumeCommand("resume", "Resume the system", systemResumeCommandHandler, "", false);
ConsoleCommand standbyCommand("standby", "Standby the system", systemStandbyCommandHandler, "", false);
ConsoleCommand srloopCommand("srloop", "Perform the given number of standby/resume cycles",
                             systemStandbyResumeLoopTestCommandHandler, kSrloopUsage, true);
ConsoleCommand cycleStandbyCommand("cycleStandby", "An infinite loop of standby/resume", cycleStandbyCommandHandler, "",
                                   false);
ConsoleCommand uptimeCommand("uptime", "Display the system uptime", uptimeCommandHandler, "", false);
ConsoleCommand psramBatteryCommand("psramBattery", "Control PSRAM battery power", batteryControlCommandHandler, "",
                                   false);
ConsoleCommand insertDiskCommand("insertDisk", "Insert a disk", insertDiskCommandHandler, "", false);
ConsoleCommand removeDiskCommand("removeDisk", "Remove a disk", removeDiskCommandHandler, "", false);
ConsoleCommand expungeDiskCommand("expungeDisk", "PERMANENTLY remove disk and prevent use in other packs",
                                  expungeDiskCommandHandler, "", false);
ConsoleCommand setPackNameCommand("setPackName", "Set the name of the disk pack", setPackNameCommandHandler, "", false);
ConsoleCommand injectErrorCommand("injectError", "Inject a read / write error", injectErrorCommandHandler, "", false);
ConsoleCommand enableBgThreadsCommand("enableBgThreads", "allow disabled background threads to be resumed",
                                      allowBgThreadsCommandHandler, "", false);
ConsoleCommand lxShutdownTimeCommand("lxShutdownTime", "Control the amount of time Linux has to shutdown",
                                     lxShutdownTimeCommandHandler, kLxShutdownUsage, false);
ConsoleCommand readonlyCommand("readonly",
                               "Controls the disk readonly state - if enabled all disk writes are discarded",
                               readonlyCommandHandler, "", false);
ConsoleCommand allowPhysTierCommand("allowPhysTier", "allow the system to transition into physical tiering",
                                    allowPhysicalTierCommandHandler, "", false);
ConsoleCommand fastMetadataPercentCommand("fastMetadataPercent",
                                          "Get/Set the percentage of the PT that can be reserved for metadata",
                                          fastMetadataPercentageCommandHandler, kFastMetadataUsage, true);
ConsoleCommand showPMUStateCommand("showPMUState", "Show the current PMU state", showPMUStateCommandHandler, "", false);
ConsoleCommand showBattStateCommand("showBattState", "Show the current state of CacheBattery Units",
                                    showBattStateCommandHandler, "", false);
ConsoleCommand showPMUTempsCommand("showPMUTemps", "Show the current PMU temperatures", showPMUTempsCommandHandler, "",
                                   false);
ConsoleCommand showNetworkInfoCommand("showNetworkInfo", "Show the current Network information",
                                      showNetworkInfoCommandHandler, "", false);
ConsoleCommand bfcAllocPolicyCommand("bfcAllocPolicy", "Show/set the BFC allocation policy",
                                     bfcAllocPolicyCommandHandler, kBfcAllocPolicyUsage, true);

} // namespace

int shutdownCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc == 2 && strncmp(argv[1], "confirm", 7) == 0) {
        SystemManager::GetInstance()->safeShutdown();
    }
    out << "Append the word \"confirm\" to shutdown the array" << std::endl;
    return -1;
}

int batteryControlCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 2) {
        out << "Error: Invalid argc: usage: psramBattery on|off" << std::endl;
        return -1;
    }
    SystemManager* manager = SystemManager::GetInstance();
    if (strncmp(argv[1], "on", 2) == 0) {
        manager->psramBatteryPowerOn();
        return 0;
    }
    if (strncmp(argv[1], "off", 3) == 0) {
        manager->psramBatteryPowerOff();
        return 0;
    }
    out << "Error: Invalid args: usage: psramBattery on|off" << std::endl;
    return -1;
}
