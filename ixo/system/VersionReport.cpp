// Version and build-feature reports of the storage process.
#include "ixo/system/VersionReport.h"

#include <initializer_list>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/Trace.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/sysLib.h"

namespace {

// These constants feed the report's text and nothing else in this namespace, so changing one
// alters what is printed, not how the process behaves.
constexpr int kVxWorksCores = 4;
constexpr int kMaxDrives = 6;
constexpr unsigned long kHeapTripwireBytes = 0x7000000;
constexpr int kWriterThreads = 12;
constexpr int kReaderThreads = 12;
constexpr int kReadaheadStreams = 10;
constexpr int kCoalescingMinKiB = 2304;

// Ends every line with std::endl, so each is flushed as it is written and a report that is cut
// short still shows the lines before that point. The list holds bare pointers, which suits the
// string literals passed here.
void PrintLines(std::ostream& out, std::initializer_list<const char*> lines)
{
    for (const char* line : lines) {
        out << line << std::endl;
    }
}

// The fixed lines are split into two calls so that the number of cores can be printed between them
// in its place.
void PrintBoardFeatures(std::ostream& out)
{
    PrintLines(out, {"Enabled board features:", "-----------------------", "Transport fathpath code ENABLED",
                     "Diagnostics log code ENABLED", "QVFeaturelib code ENABLED", "Flash image code ENABLED",
                     "Disk presence detect ENABLED", "PMU ENABLED", "RealTimeClock ENABLED", "MV78X00 CPU ENABLED"});
    out << "Number of vxWorks cores is " << kVxWorksCores << std::endl;
    PrintLines(out, {"Shutdown LED ENABLED", "LED dimming ENABLED"});
    out << "Max drives supported : " << kMaxDrives << std::endl << std::endl;
}

// The text is literal: no feature is queried, so a line here has to be edited by hand when the
// feature it names changes. Lines that carry a figure are written separately between the
// PrintLines calls, and their position in the list depends on that sequence.
void PrintEnabledFeatures(std::ostream& out)
{
    PrintLines(out,
               {"Features enabled in this build:", "-------------------------------",
                "Clear disk on reboot in demomode is ENABLED", "Cluster Scavenger feature ENABLED",
                "Striping feature ENABLED", "Async ClusterManager bitmap parsing feature ENABLED",
                "Extending lock support feature ENABLED", "Diags bypass locks feature is ENABLED",
                "J2 dual buffer feature ENABLED", "J2 parallel spill feature is ENABLED",
                "J1 replay tagging is ENABLED", "HRM dropping of HLBAT locks is ENABLED", "ErrorInjection is ENABLED"});
    // Printed through HexPrint, so the console shows hexadecimal here, unlike the decimal figures
    // around it.
    out << "RTP Heap usage tripwire set at " << HexPrint{kHeapTripwireBytes, 2} << " bytes" << std::endl;
    out << "Write journal support ENABLED with " << kWriterThreads << " writer threads and " << kReaderThreads
        << " reader threads" << std::endl;
    out << "Readahead support enabled with support for " << kReadaheadStreams << " streams" << std::endl;
    PrintLines(out, {"Exclusive reliance on uber-readahead is ENABLED", "System standby is ENABLED",
                     "Event log recording ENABLED", "SMART monitoring ENABLED",
                     "Data Scrubber scrubbing METADATA and USERDATA", "Calendar Server ENABLED",
                     "PSRAM battery power off in standby is ENABLED", "On-Proc monitor is ENABLED",
                     "Read Prioritization queuing is ENABLED", "Multi I/O issue transport is ENABLED",
                     "Use of Zone Patching is ENABLED", "Use of DRStripe relayout readahead is ENABLED",
                     "Use of fast Mirrored Zone reads is ENABLED"});
    out << "Write coalescing min request set to " << kCoalescingMinKiB << "KiB" << std::endl;
    PrintLines(out, {"Automatic LUN management is ENABLED",
                     "Reboot after LUN change is ENABLED",
                     "Backup LUN management is ENABLED",
                     "ClusterManager multiple bitmap segments are ENABLED",
                     "Defragmenter is ENABLED",
                     "CATM Scanner is ENABLED",
                     "Use of MStripeX and M3StripeX Zones is ENABLED",
                     "Ordered lock pending queues are ENABLED",
                     "Dynamic WorkerThread priorities are ENABLED",
                     "LockObject based priority inheritance is ENABLED",
                     "CRO splitting is ENABLED",
                     "Bypass of CATM lock is ENABLED",
                     "Hold lock on SyncOnCRO is ENABLED",
                     "Stripe alignment of writes is ENABLED",
                     "Aggressive background threads ENABLED",
                     "Tiering is ENABLED",
                     "ZMDT snapshotting is ENABLED",
                     "BFC is ENABLED",
                     "Aggressive BFC population is ENABLED",
                     "CONSUMER platform build",
                     "Write-worker interlock is ENABLED"});
    out << "4KiB alignment is ENABLED"
        << " without assertions" << std::endl;
    out << "User event log is ENABLED" << std::endl << std::endl;
}

// Fixed text as well, and the counterpart of PrintEnabledFeatures: a feature that changes sides
// must be removed from one list and added to the other. The line on physical tiering does not
// follow the manager's allowPhysicalTier, which a console command can change at run time.
void PrintDisabledFeatures(std::ostream& out)
{
    PrintLines(out, {"Features disabled in this build:",
                     "--------------------------------",
                     "Checked features are disabled",
                     "Custom Windview events disabled",
                     "Reduced Region Size feature disabled",
                     "J1 disk flushing feature disabled",
                     "Reduced Thresholds feature disabled",
                     "Stats Gathering feature disabled",
                     "Capacity Console Display feature disabled",
                     "Read-after-write verify feature disabled",
                     "Verify redundancy after writes feature disabled",
                     "Always Zero Init new Zones feature disabled",
                     "Lock heirarchy enforcement feature disabled",
                     "One I/O at a time feature is disabled",
                     "J2 journal pass through mode is disabled",
                     "J2 journal copy to DRAM is disabled",
                     "J2 journal mirroring to DRAM is disabled",
                     "ZoneManager MirrorOnly Zone pool is disabled",
                     "ZoneManager prefer Mirrored Zones is disabled",
                     "WRITESAME0/UNMAP support is disabled",
                     "SMART testing disabled",
                     "Auto format LUNs as FAT32 disabled",
                     "Spin on bad J2 signature is disabled",
                     "Scheduler watchdog is disabled",
                     "Scheduler watchdog monitor is disabled",
                     "Lock duration monitor is disabled",
                     "ReadAhead ZM queuing is disabled",
                     "ClientRequest diags contexts are disabled",
                     "Use of Dual Disk Redundancy by default is disabled",
                     "Prefer diagonal parity for recovery is disabled",
                     "Use of small Regions for Demo Mode is disabled",
                     "Physical tiering is disabled",
                     "Buffer marking is disabled",
                     "Buffer mark checking is disabled",
                     "Prefer DDR metadata is disabled",
                     "Packed on-disk zone table entry is disabled"});
    out << std::endl;
}

// These objects are constructed during static initialisation and tie each command word to its
// handler. Nothing is asked of the system manager at that point; the handlers fetch it when they
// run. The same handlers also serve ReportDateAndFeatures, so the console and the trace show the
// same text.
ConsoleCommand versionCommand("version", "Display the version & build information", ReportDate, "", false);
ConsoleCommand labModeCommand("labmode", "Display whether labmode is enabled", ReportLabMode, "", false);
ConsoleCommand featuresCommand("features", "Display the features that are enabled/disabled", ReportFeatures, "", false);

} // namespace

// Prints strings stored in the system manager and does not build them. ReportDateAndFeatures
// assembles both, so until that has run, this shows whatever the fields held before.
int ReportDate(int, char**, std::ostream& out)
{
    const SystemManager& manager = *SystemManager::GetInstance();
    out << "TOLVEN PLATFORM SOFTWARE BUILD" << std::endl << std::endl;
    out << "Build Date/Time: " << manager.mBuildDate << std::endl;
    out << "Version Number: " << manager.mVersion << std::endl;
    return 0;
}

// Asks InLabMode on each call, so the answer reflects the moment of the command; any nonzero
// result counts as enabled.
int ReportLabMode(int, char**, std::ostream& out)
{
    out << " LABMODE is " << (InLabMode() != 0 ? "ENABLED" : "DISABLED") << std::endl;
    return 0;
}

// Each section ends with its own blank line, so the three follow one another without separators
// here. Like the other two reports it has no failure path and returns 0.
int ReportFeatures(int, char**, std::ostream& out)
{
    out << std::endl;
    PrintBoardFeatures(out);
    PrintEnabledFeatures(out);
    PrintDisabledFeatures(out);
    return 0;
}

std::string SystemManager::GetProductVersionString() { return version::kProductVersion; }

// Goes into the version text that ReportDateAndFeatures builds, while the product version string
// above is not part of that report.
std::string SystemManager::GetRawSoftwareVersionNumber() { return version::rawSoftwareVersion(); }

// Fills in the build date and version first, because ReportDate reads them back from the manager,
// and then sends all three reports to the trace.
void SystemManager::ReportDateAndFeatures()
{
    // The first operand is made a std::string so that + joins text; the date and time end up
    // separated by a comma without a space.
    mBuildDate = std::string(version::kBuildDate) + "," + version::kBuildTime;
    // With a raw version of "1.2" and a board model of "X", this gives "1.2 NODEBUG BUILD (GCC)
    // (X)". The model comes from the platform at run time, the rest is fixed when the process is
    // built.
    mVersion = GetRawSoftwareVersionNumber() + " NODEBUG BUILD" + " (GCC) " + "(" + vx::sysModel() + ")";
    coutTrace << std::endl;
    // A zero count and a null argument list are enough here, because the three handlers leave
    // those parameters unnamed and so cannot read them. Their results are ignored, since each
    // returns 0.
    ReportDate(0, nullptr, coutTrace);
    ReportLabMode(0, nullptr, coutTrace);
    ReportFeatures(0, nullptr, coutTrace);
}
