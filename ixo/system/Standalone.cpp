/*
 * Takes the process from its command line to a running system. collectStartupChoices merges the
 * options, a marker file, the reset button and the flash settings into one set of choices, and
 * installs the terminate handler. handleNewBootStrap takes such choices as arguments, initialises
 * the system manager, and then parks its own task for good. Two console commands, one for a clean
 * and one for an instant reboot, are defined here as well.
 */
#include "ixo/system/Standalone.h"

#include <fcntl.h>
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ostream>

#include "abi/systemCallArgs.h"
#include "ixo/debug/DebugViewer.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/Trace.h"
#include "ixo/system/PinholeButton.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/rtpLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr const char* kFormatOnStartFile = "/bd0/FormatOnStart";
constexpr const char* kUsage = "usage: %s [-c(leardisk) -d(ebugInterface) -i(nstance) <cluster node #> "
                               "-r(edirect output disable) -n(o output) -f(actroyReset) -w(ipe disks)\n";
constexpr int kIoTableSize = 80;
constexpr int kIdlePriority = 195;
constexpr int kParkSeconds = 60;

// The C++ runtime's terminate handler is one for the whole Linux process,
// which the process shares with the kernel: exceptions of kernel tasks
// still go to the handler that was there before.
std::terminate_handler kernelTerminate = nullptr;

// Deletes the stored configuration and also asks for a disk clear, so a factory reset covers both.
void factoryReset(StartupChoices& choices)
{
    coutTrace << "<=====================================> Performing Factory Reset" << std::endl;
    (void)FlashConfigData::GetInstance()->DeleteConfigFile(); // it traces its own failure
    choices.clearDisk = true;
}

// Only the marker's presence matters; it is removed so that the clear is
// asked for once.
void takeFormatOnStartMarker(StartupChoices& choices)
{
    int fd = vx::open(kFormatOnStartFile, O_RDONLY);
    if (fd < 0) {
        return;
    }
    vx::close(fd);
    printf("FormatOnStart file exists.  Will do ClearDisk.\n");
    // A marker that cannot be removed is still honoured; the failure is only printed.
    if (vx::remove(kFormatOnStartFile) != OK) {
        printf("FlashConfigData: Remove failed\n");
    }
    int volume = vx::open("/bd0", O_RDONLY);
    if (volume >= 0) {
        (void)vx::ioctl(volume, FIOSYNC); // the removal stands; a sync is only sooner
        vx::close(volume);
    }
    choices.clearDisk = true;
    // Kept apart from clearDisk so that handleNewBootStrap can post the outcome for this cause
    // alone, once the event log can exist.
    choices.formatOnStart = true;
}

// A held button sets resetButton, not clearDisk; the system manager receives the two separately.
void readResetButton(StartupChoices& choices)
{
    int held = GetStablePinholeButtonStatus();
    printf("CLEAR_CONFIG button: %d\n", held);
    if (held == 0) {
        return;
    }
    // The setting is consulted only for a held button, and any non-zero value makes the press
    // count for nothing.
    if (flashSettingOrZero(FlashConfigData::IgnoreResetButton) == 0) {
        choices.resetButton = true;
    } else {
        printf("Ignore Reset button is set. No config clear unless initiated by software.\n");
    }
}

void readClearDiskSetting(StartupChoices& choices)
{
    unsigned long clear = flashSettingOrZero(FlashConfigData::ClearDisk);
    printf("FlashConfigData: ClearDisk = %lu\n", clear);
    if (clear != 0) {
        printf("ClearDisk flag is set in flash.  Will do ClearDisk automatically without button being pressed!!!\n");
        choices.clearDisk = true;
    }
}

// Runs after Initialize, when the number of available disks shows whether there was anything to
// clear. Without an event log nothing is posted.
void postFormatOnStartOutcome()
{
    IOTracker tracker(IOTracker::READ);
    EventLogManager* log = SystemManager::GetInstance()->mEventLog;
    const bool disks = DiskPackManager::GetInstance()->getNumberOfAvailableDisks(tracker) != 0;
    if (log != nullptr) {
        log->PostEvent(disks ? "STANDALONE: diskpack cleared at software request"
                             : "STANDALONE: software cleardisk DISCARDED because no disks available to load");
    }
}

int rebootCommandHandler(int argc, char** argv, std::ostream& out)
{
    // Only the first seven characters are compared, so "confirmed" passes as well, while "conf"
    // does not.
    if (argc != 2 || strncmp(argv[1], "confirm", 7) != 0) {
        out << "Append the word \"confirm\" to reboot the array" << std::endl;
        return -1;
    }
    out << "Performing a clean shutdown and reboot of the array" << std::endl;
    printf("Calling safeReboot\n");
    SystemManager::GetInstance()->safeReboot("ixo reboot command");
    return 0;
}

// Unlike "reboot", this asks for no confirmation and skips the clean shutdown.
int instantRebootCommandHandler(int, char**, std::ostream& out)
{
    out << "Performing an instant reboot of the array" << std::endl;
    printf("Calling instantReboot\n");
    SystemManager::GetInstance()->instantReboot("command-line reboot");
    return 0;
}

ConsoleCommand rebootCommand("reboot", "Use \"reboot confirm\" to perform a clean shutdown and reboot of the array",
                             rebootCommandHandler, "", false);
ConsoleCommand ctrlxCommand("ctrlx", "Instant reboot of the array", instantRebootCommandHandler, "", false);

} // namespace

// Returns whether a factory reset was asked for instead of doing it, so parsing itself leaves
// flash alone. Choices without an option keep the values they came with.
bool parseStartupOptions(int argc, char** argv, StartupChoices& choices)
{
    bool factory = false;
    bool node = false;
    optind = 0; // a full rescan: glibc's getopt keeps state across calls
    // Silences getopt's own messages; the default case prints the usage text instead.
    opterr = 0;
    for (int option; (option = getopt(argc, argv, kStartupOptions)) != -1;) {
        switch (option) {
        case 'c':
        case 'C':
            printf("Using -c : cleardisk\n");
            choices.clearDisk = true;
            break;
        case 'd':
        case 'D':
            choices.debugInterface = true;
            break;
        case 'f':
        case 'F':
            factory = true;
            break;
        case 'i':
        case 'I':
            // strtoul gives 0 for text that is not a number, so "-i abc" selects node 0.
            choices.nodeNumber = static_cast<int>(strtoul(optarg, nullptr, 10));
            node = true;
            break;
        case 'n':
        case 'N':
            choices.noOutput = true;
            break;
        case 'r':
        case 'R':
            choices.redirectOutput = false;
            break;
        case 'w':
        case 'W':
            printf("USE STANDANLONE WIPEDISK PROGRAM\n");
            // Ends the process at once, so options after this one are not looked at.
            exit(0);
        default:
            fprintf(stderr, kUsage, argv[0]);
            exit(1);
        }
    }
    if (node) {
        printf("********** STARTING CLUSTER NODE %d **********\n", choices.nodeNumber);
    }
    return factory;
}

StartupChoices collectStartupChoices(int argc, char** argv)
{
    StartupChoices choices;
    const bool factory = parseStartupOptions(argc, argv, choices);
    vx::rtpIoTableSizeSet(vx::rtpIdSelf(), kIoTableSize);
    setenv("TZ", "", 1);
    // Comes before the first flash setting is read below, so the configuration file has been
    // deleted by then.
    if (factory) {
        factoryReset(choices);
    }
    // Called even when a clear is already chosen; otherwise the marker would stay behind and ask
    // for another clear at the next start.
    takeFormatOnStartMarker(choices);
    printf("FlashConfigData: DemoMode = %lu\n", flashSettingOrZero(FlashConfigData::DemoMode));
    readResetButton(choices);
    // The flash flag can only add a clear, so it is neither read nor printed once one has been
    // chosen.
    if (!choices.clearDisk) {
        readClearDiskSetting(choices);
    }
    // set_terminate returns the handler it replaces, which cplusplusterm needs for exceptions of
    // kernel tasks.
    kernelTerminate = std::set_terminate(cplusplusterm);
    printf("ClearDisk(final) = %d\n", choices.clearDisk ? 1 : 0);
    fflush(stdout);
    if (choices.clearDisk) {
        // Journal memory saved before the power-off must not be restored
        // over disks that are about to be cleared.
        SystemManager::HibernateControl(zelko::abi::kHibernateForceAllClean);
    }
    return choices;
}

// Does not return: after the start-up work its task sleeps in the loop at the end.
void handleNewBootStrap(bool clearDisk, bool debugInterface, bool redirectOutput, bool noOutput, bool formatOnStart,
                        bool resetButton, int nodeNumber)
{
    SystemManager* system = SystemManager::GetInstance();
    if (!system->Initialize(clearDisk, redirectOutput, noOutput, resetButton, static_cast<unsigned long>(nodeNumber))) {
        coutTrace << "SystemManager Initialize failed - rebooting" << std::endl;
        reportUnaryAssertion("standalone", 124, "handleNewBootStrap", "pass");
    }
    if (formatOnStart) {
        postFormatOnStartOutcome();
    }
    if (debugInterface) {
        // Runs in this task, so the priority change and the flash copy wait until it returns.
        DebugViewerMain();
    }
    // In VxWorks a larger number means a lower priority, so from here this task yields to the
    // managers' threads.
    vxworks_task_priority_set(vx::taskIdSelf(), kIdlePriority);
    system->DupFlashImage();
    // Every function of the system runs in the managers' threads from here.
    for (;;) {
        vx::taskDelay(kParkSeconds * vx::sysClkRateGet());
    }
}

// Splits by origin: a task outside any real-time process goes to the saved kernel handler, and
// others are reported as a failed assertion.
void cplusplusterm()
{
    if (vx::rtpIdSelf() == 0 && kernelTerminate != nullptr) {
        kernelTerminate();
    }
    printf("Global exception handler called: an exception was not caught\n");
    // Flushed first, so the message is out before the assertion is reported.
    fflush(stdout);
    reportUnaryAssertion("standalone", 105, "cplusplusterm", "0");
    // A terminate handler must not return; the report is over by now.
    for (;;) {
        vx::taskSuspend(vx::taskIdSelf());
    }
}
