// The system manager's construction and start-up: the whole storage engine
// brought up in its fixed order, the boot checkpoints on the front LEDs,
// the developer shutdown and the manager's end.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "abi/ixoRegisterRecords.h"
#include "abi/objectNames.h"
#include "ixo/cat/CATMScanner.h"
#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/DebugClass.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskpack/DiskHotPlug.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/eventlog/DiagnosticsUploadManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/KernelDiags.h"
#include "ixo/eventlog/PerfLogBinaryDiags.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/DeadlockWatchdog.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/LightweightSemaphore.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/Semaphores.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/foundation/clidTracker.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/CopyManager.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/Orderer.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/memory/DataBlock.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/memory/MemHeap.h"
#include "ixo/memory/MemoryBlock.h"
#include "ixo/memory/SlabSTLAllocator.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2io.h"
#include "ixo/metajournal/J2set.h"
#include "ixo/metajournal/J2subTran.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/reclaim/BitmapBlockUpdatesMonitor.h"
#include "ixo/reclaim/ScavengerTicker.h"
#include "ixo/regionmanager/DiskLBAMetaDataTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/scheduler/Sched.h"
#include "ixo/system/SystemCommands.h"
#include "ixo/system/SystemDiskHooks.h"
#include "ixo/system/SystemDudHooks.h"
// ---- frame ----
#include "ixo/clustermanager/BitmapRange.h"
#include "ixo/clustermanager/ClusterRunIndex.h"
#include "ixo/system/SystemClusterHooks.h"
// ---- end frame ----
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemPackStart.h"
#include "ixo/system/SystemPolicy.h"
#include "ixo/system/SystemSignalHandler.h"
#include "ixo/system/SystemSwitchboardHooks.h"
#include "ixo/transport/MultiHostRequest.h"
#include "ixo/transport/USBHostRequest.h"
#include "ixo/transport/USBTransport.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"
#include "ixo/writejournal/nvram.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

// AdvanceBootCheckpoint puts this name, a colon and one of the two place numbers below in front of
// its refusal text, so the third use reads SystemManager:319.
constexpr const char* kSourceName = "SystemManager";
// The error trace names each refusal of a checkpoint by its place number
// after the source name.
constexpr int kTooManyCheckpointsPlace = 319;
constexpr int kCheckpointAfterLoadPlace = 327;
constexpr UINT32 kMemOptions = 0xAB0;
// VxWorks counts priorities downwards, so 120 yields to a task at 100 and runs ahead of one at
// 150. Initialize and Shutdown both set it on whichever task calls them.
constexpr int kStartupPriority = 120;
constexpr unsigned kBootCore = 0;
constexpr UINT32 kLxShutdownSeconds = 120;
constexpr unsigned kUptimeTextReserve = 80;

// The diagnostic re-route driver's console log and its output selection.
constexpr const char* kConsoleLogDevice = "diagLog";
constexpr int kConsoleLogSelect = 0x1000;
constexpr int kConsoleLogOnly = 0x1001;
constexpr int kConsoleAndLog = 0x1002;

// The checkpoint LED word: bits 16 to 25 select the ten LEDs, bits 0 to 9
// give their states.
constexpr UINT32 kLedSelectAll = 0x03FF0000;
constexpr unsigned kBootLeds = 10;
// Both words select all ten LEDs and differ only in the state bits: 0x00F turns on bits 0 to 3,
// 0x3C0 turns on bits 6 to 9. Shown in turn, the light jumps between the two ends, while bits 4
// and 5 stay off.
constexpr UINT32 kClearDiskPatterns[] = {0x03FF000F, 0x03FF03C0};
constexpr int kClearDiskFlashes = 8;

// The logs' entries in the Zone-0 info table.
constexpr unsigned long kEventLogZone0Entry = 4;
constexpr unsigned long kUserEventLogZone0Entry = 24;
constexpr unsigned long kDiskLogZone0Entry = 12;
// The user event of a start-up, with the firmware's version.
constexpr int kPoweredOnEvent = 100;
constexpr UINT32 kEsxCertMaxLuns = 16;

constexpr const char* kClearDiskBanner[] = {
    " ####  #      #####    #    #####   ####   #  ####  #   #",
    "#      #      #       # #   #    #  #   #  # #      #  # ",
    "#      #      ####   #   #  #####   #   #  #  ####  ###  ",
    "#      #      #      #####  #  #    #   #  #      # #  # ",
    "#      #      #      #   #  #   #   #   #  # #    # #   #",
    " ####  #####  #####  #   #  #    #  ####   #  ####  #    #",
};

// Where the moving dot of the boot checkpoints is; one copy for the process.
struct BootCheckpointState {
    // How many positions the dot can still travel over. It drops by one each time the dot finishes
    // a pass, and at 0 AdvanceBootCheckpoint refuses further calls.
    unsigned remaining = kBootLeds;
    // The dot's position counted from 1, so position 1 is state bit 0. The value 0 holds only
    // before the first checkpoint, and the shift by dot - 1 relies on the increment having been
    // done first.
    unsigned dot = 0;
    // State bits that have stopped moving. They fill from bit 9 downwards, one for each finished
    // pass.
    UINT32 lit = 0;
};
BootCheckpointState bootLeds;

// Bit 0 comes out as the leftmost character, the reverse of how the number is written. The word
// 0x201 gives a star, eight dots and a star. Bits above the ten states are ignored.
std::string ledPicture(UINT32 word)
{
    std::string picture;
    for (unsigned bit = 0; bit < kBootLeds; ++bit) {
        picture += (word & (1u << bit)) != 0 ? '*' : '.';
    }
    return picture;
}

// A step whose failure ends start-up: prints the failure text.
bool stepPassed(StatusCode status, const char* failure)
{
    if (status.ok()) {
        return true;
    }
    coutTrace << failure << std::endl;
    return false;
}

// Any value but 0 turns a setting on, so 2 works the same as 1.
bool settingSet(const char* name) { return flashSettingOrZero(name) != 0; }

// The request manager reaches the transport and this manager only through
// what they register, before the event logs' boot record asks for the
// serial number.
void connectHostRequests(HRManager& requests)
{
    // Both registrations go through the singletons. The listener captures nothing and looks the
    // manager up at each call, so it holds no pointer that could go stale.
    requests.setTransport(USBTransport::GetInstance());
    requests.setTransportStateListener([](int state) { SystemManager::GetInstance()->transportStateChange(state); });
}

// Works for a type that offers a static DumpPoolInfo taking a stream, whether it is a pool itself
// or an element type that carries its pool. No object of the type is needed.
template <class Pool>
void dumpPool(const char* heading)
{
    std::cout << heading << std::endl;
    Pool::DumpPoolInfo(std::cout);
}

} // namespace

// The register device is opened once and kept for the manager's life, since WriteLeds uses this
// descriptor. A refused open leaves a negative value and does not stop construction: the LED
// writes then fail unnoticed and the destructor skips the close.
SystemManager::SystemManager() : mRegisterFd(vx::open(zelko::abi::kIxoRegisterDeviceName, O_RDWR))
{
    // The hooks are registered during construction, so they are in place before Initialize can run
    // and start the managers.
    RegisterSystemDiskHooks();
    RegisterSystemDudHooks();
    RegisterSystemPackStart();
    RegisterSystemSwitchboardHooks();
    // ---- frame ----
    RegisterSystemClusterHooks();
    // ---- end frame ----
    mUptimeText.reserve(kUptimeTextReserve);
    displayKernelDiagsList();
    InitializeAllPools();
}

SystemManager::~SystemManager()
{
    // TODO(memory): free the standard containers' slab pools (SlabAllocator::FreePool).
    if (mRegisterFd >= 0) {
        vx::close(mRegisterFd);
    }
    // The buffer comes from malloc in Initialize, so it must go back through free and not delete.
    // A null pointer, as left by a refused malloc, is accepted.
    free(mSavedStateBuffer);
}

void SystemManager::WriteLeds(UINT32 word) const
{
    // Lights only: a refused word leaves them as they were.
    (void)vx::ioctl(mRegisterFd, zelko::abi::IXO_REGISTER_SET_CAPACITY_LED_BITS, static_cast<_Vx_ioctl_arg_t>(word));
}

// One entry point for both uses: with reset the sequence starts over and the LED states are
// cleared, without it the sequence moves on by one step.
void SystemManager::bootCheckpoint(const char* what, bool reset)
{
    if (reset) {
        ResetBootCheckpoints(what);
        return;
    }
    AdvanceBootCheckpoint(what);
}

// Unlike an advance, a reset works after the positions have run out and after the pack has loaded,
// and it leaves the stored reboot reason alone. The word written selects all ten LEDs with every
// state bit zero.
void SystemManager::ResetBootCheckpoints(const char* what)
{
    bootLeds = BootCheckpointState{};
    coutTrace << what << std::endl;
    WriteLeds(kLedSelectAll);
}

// Shows progress as a dot that runs up from bit 0 and parks at the highest free position. The
// passes take 10, 9, 8 and so on down to 1 step, 55 in all, and one more call parks the last dot,
// so 56 calls are accepted after a reset and the next is refused. A complete start-up makes 25
// checkpoints from the functions below, so new ones have room.
void SystemManager::AdvanceBootCheckpoint(const char* what)
{
    if (bootLeds.remaining == 0) {
        if (smTraceErrorFlow.IsTracing()) {
            smTraceErrorFlow << kSourceName << ":" << kTooManyCheckpointsPlace << ' '
                             << "Too many boot checkpoints called. " << std::endl
                             << "\tWhat = [" << what << "]" << std::endl;
        }
        return;
    }
    // From the moment the pack is marked as loaded, a checkpoint may no longer change the LEDs or
    // the reboot reason. The call is dropped with a trace, and the counters keep their values.
    if (mDiskPackLoaded) {
        if (smTraceErrorFlow.IsTracing()) {
            smTraceErrorFlow << kSourceName << ":" << kCheckpointAfterLoadPlace << ' '
                             << "Boot checkpoint called after pack load" << std::endl;
        }
        return;
    }
    // Example: calls 1 to 10 show bit 0 up to bit 9. Call 11 makes dot 11, which exceeds remaining
    // 10, so bit 9 is parked, dot returns to 1 and remaining falls to 9. The state shown is then
    // 0x201, and call 19 ends that pass at bit 8.
    bootLeds.dot += 1;
    if (bootLeds.dot > bootLeds.remaining) {
        bootLeds.lit |= 1u << (bootLeds.remaining - 1);
        bootLeds.dot = 1;
        bootLeds.remaining -= 1;
    }
    const UINT32 shown = bootLeds.lit | (1u << (bootLeds.dot - 1));
    const std::string text = std::string(what) + "\t[" + ledPicture(shown) + "]";
    coutTrace << text << std::endl;
    // The checkpoint text is stored as the reboot reason before the LEDs change, so if the next
    // step brings the system down, the reason names the last point that was reached.
    SetLastRebootReason(text.c_str());
    // Adding is the same as combining the bits here, because shown stays within bits 0 to 9 and
    // the select mask starts at bit 16.
    WriteLeds(kLedSelectAll + shown);
}

// Returns false at the first required step that fails, and leaves whatever has already come up in
// place. The fourth argument is accepted but has no effect. clearDisk is handed on to the journal
// memory and to the pack load, besides causing the LED warning.
bool SystemManager::Initialize(bool clearDisk, bool redirectOutput, bool noOutput, bool, unsigned long nodeNumber)
{
    mPowerCycleReason = nullptr;
    mPowerCycleFlush = false;
    mPowerCycleReboot = false;
    mShutdownWatchdogSem = nullptr;
    memOptionsSet(kMemOptions);

    const int self = vx::taskIdSelf();
    BindToBootCore(self);
    // Before any manager measures time.
    enableOnProcTime();

    // Comes ahead of the reports and the later steps, so that their output already goes to the
    // chosen place.
    ConfigureConsole(redirectOutput, noOutput, nodeNumber);
    ReportDateAndFeatures();
    InstallSystemSignalHandler();
    bootCheckpoint("After signals", false);
    // The flashing replaces the LED picture of the last checkpoint. The checkpoint counters are
    // not touched, so the next checkpoint restores the picture one step further on.
    if (clearDisk) {
        FlashClearDiskLeds();
    }

    vxworks_task_priority_set(self, kStartupPriority);
    mDebug = DebugClass::GetInstance();
    (void)FlashConfigData::GetInstance()->DisplayConfigData(std::cout); // printing cannot fail
    // Has to come before TakeManagers: a start-up without background threads halts the background
    // scheduler here, before the other managers are fetched and initialised.
    ReadStartupSettings();
    // Fills the manager pointers that the rest of start-up uses without testing them. The next
    // line already dereferences mHRManager, so the order of these two is fixed.
    TakeManagers();
    connectHostRequests(*mHRManager);
    (void)DiagnosticsManager::GetInstance()->Initialize(); // it has nothing that can fail
    // The fixed upload files come first: the components' own follow as they initialise.
    (void)DiagnosticsUploadManager::GetInstance()->Initialize(); // it has nothing that can fail
    offerPerfLogUpload();
    mDebug->Initialize();
    bootCheckpoint("Debug init", false);
    // Before the first manager that validates metadata.
    InitCRC();

    InitializeSharedRegionPools();
    if (settingSet("esxcert")) {
        std::cout << "ESX Certification Mode ENABLED" << std::endl;
        mEsxCertMode = true;
        mMaxLuns = kEsxCertMaxLuns;
    }
    // The history rings start zeroed with the manager.
    mSavedStateBuffer = static_cast<UINT8*>(malloc(kSavedStateBufferSize));
    if (mSavedStateBuffer == nullptr) {
        coutTrace << "SM::Initialize: CAN'T MALLOC ZONE0 BUFFER" << std::endl;
        return false;
    }
    if (!stepPassed(IdleMonitor::GetInstance()->Initialize(), "IdleMonitor Initialize failed")) {
        return false;
    }
    bootCheckpoint("IdleMonitor Initialize passed", false);

    // The event manager must be running before InitializeManagers adds this manager's own event
    // handler to it.
    mEventManager->Initialize();
    if (!StartEventLogs()) {
        return false;
    }
    // The second call runs only when the first succeeds. FinishStartup always returns true, so the
    // result here is in effect that of InitializeManagers, and a pack that does not load does not
    // make Initialize fail.
    return InitializeManagers(clearDisk) && FinishStartup(clearDisk);
}

// Binding is not required for start-up: a refusal is printed and the task carries on wherever the
// scheduler places it.
void SystemManager::BindToBootCore(int self)
{
    if (vxworks_bind_thread(self, kBootCore) != OK) {
        DebugLine() << "SM: unable to bind to CPU " << kBootCore << "\n";
        return;
    }
    // IdleMonitor is asked for the core number before its own Initialize has run, so
    // GetCallingCoreId must work on an instance that has only been constructed.
    coutTrace << "Initialize"
              << ": " << vx::taskName(self) << " bound to core " << kBootCore << "; calling core ID "
              << IdleMonitor::GetInstance()->GetCallingCoreId() << std::endl;
    DebugLine() << "SM: bound to CPU " << kBootCore << "\n";
}

// Where the console goes, and this process's place in the system.
void SystemManager::ConfigureConsole(bool redirectOutput, bool noOutput, unsigned long nodeNumber)
{
    // noOutput matters only together with redirectOutput. On its own it changes nothing.
    if (redirectOutput) {
        RedirectOutput(noOutput);
    }
    // Flushes after every insertion, so that text printed just before a crash is not lost in the
    // stream's buffer.
    std::cout << std::unitbuf;
    SystemDrivePackInfo.SetBlade(0);
    SystemDrivePackInfo.SetNode(nodeNumber);
    bootCheckpoint("Console configured", false);
}

// The singletons the manager drives, each built on first use.
void SystemManager::TakeManagers()
{
    mEventManager = EventManager::GetInstance();
    mDiskManager = DiskManager::GetInstance();
    // The disk manager's Initialize starts the hot-plug service.
    Registered<DiskHotPlugService>::Set(DiskHotPlug::GetInstance());
    mRegionManager = RegionManager::GetInstance();
    mZoneManager = ZoneManager::GetInstance();
    mZone0InfoTable = &Zone0InfoTable::GetInstance();
    mCATManager = CATManager::GetInstance();
    mClusterManager = ClusterManager::GetInstance();
    mHAManager = HAManager::GetInstance();
    mDiskUtilizationDaemon = DiskUtilizationDaemon::GetInstance();
    mBitmapBlockUpdatesMonitor = BitmapBlockUpdatesMonitor::GetInstance();
    // TODO(zonetable): store OnDiskStore::GetInstance().
    mScavengerTicker = ScavengerTicker::GetInstance();
    // TODO(reclaim): store ClusterScavenger::GetInstance().
    mSystemStatusPool = SystemStatusPool::GetInstance();
    mSystemPolicy = SystemPolicy::GetInstance();
    mLayoutManager = LayoutManager::GetInstance();
    mHRManager = HRManager::GetInstance();
    // The journal memory's partitions are found through it from here on.
    (void)nvram::GetInstance();
    mJ2Manager = J2Manager::GetInstance();
    mLxShutdownSecs = kLxShutdownSeconds;
}

void SystemManager::RedirectOutput(bool noOutput)
{
    // The duplicates keep the process's console reachable; they stay open,
    // and without them only that reach is lost.
    (void)vx::dup(STD_OUT);
    (void)vx::dup(STD_ERR);
    // If the log device cannot be opened, both streams stay on the console and noOutput is
    // ignored. If it opens, the descriptor stays open for the rest of the run, as the two standard
    // streams now refer to the same device.
    int log = vx::open(kConsoleLogDevice, O_RDWR);
    if (log < 0) {
        return;
    }
    (void)vx::dup2(log, STD_OUT); // refused, output stays on the console
    (void)vx::dup2(log, STD_ERR); // refused, output stays on the console
    // The notice is printed after the streams have moved but before the device is told its mode,
    // so it passes through the log device under the mode that was set before.
    if (noOutput) {
        std::cout << "Disable stdout (log only)" << std::endl;
        (void)vx::ioctl(log, kConsoleLogSelect, kConsoleLogOnly); // the device keeps its mode
    } else {
        std::cout << "Output redirected to stdout & log" << std::endl;
        (void)vx::ioctl(log, kConsoleLogSelect, kConsoleAndLog); // the device keeps its mode
    }
}

void SystemManager::FlashClearDiskLeds()
{
    // Uses a descriptor of its own instead of mRegisterFd, and therefore closes it here. When the
    // open fails only the flashing is skipped, and the banner below is still printed.
    int fd = vx::open(zelko::abi::kIxoRegisterDeviceName, O_RDWR);
    if (fd >= 0) {
        for (int i = 0; i < kClearDiskFlashes; ++i) {
            (void)vx::ioctl(fd, zelko::abi::IXO_REGISTER_SET_CAPACITY_LED_BITS, // lights only
                            static_cast<_Vx_ioctl_arg_t>(kClearDiskPatterns[i % 2]));
            // A quarter of the tick rate is a quarter of a second, for example 15 ticks at 60 a
            // second. Eight flashes hold up start-up for about two seconds and end on the second
            // pattern.
            vx::taskDelay(vx::sysClkRateGet() / 4);
        }
        vx::close(fd);
    }
    coutTrace << std::endl;
    for (const char* line : kClearDiskBanner) {
        coutTrace << line << std::endl;
    }
    coutTrace << std::endl << "The CLEARDISK flag is set - the disks will be cleared" << std::endl << std::endl;
}

void SystemManager::ReadStartupSettings()
{
    if (settingSet("nohost")) {
        std::cout << "Host connection bringup DISABLED" << std::endl;
        mNoHost = true;
    }
    // This setting restricts the host alone. The background threads stop only for readonly, tested
    // next, or for nobgthreads.
    if (settingSet("hreadonly")) {
        std::cout << "Host READ-ONLY mode" << std::endl;
        mHostReadOnly = true;
    }
    if (settingSet("readonly")) {
        mReadOnlyMode = true;
        std::cout << "READ-ONLY mode" << std::endl;
    }
    mSched = Sched::GetInstance();
    mBgSched = BgSched::GetInstance();
    // Read-only mode implies no background threads, so readonly=1 with nobgthreads=0 still halts
    // them. That is why readonly is read first. The test on mAllowBgThreads keeps an already
    // halted scheduler from being halted again.
    if (settingSet("nobgthreads") || mReadOnlyMode) {
        std::cout << "Background threads DISABLED" << std::endl;
        if (mAllowBgThreads) {
            mBgSched->haltAllScheduling();
        }
        mAllowBgThreads = false;
    }
    if (settingSet("noscavenging")) {
        std::cout << "All scavenging DISABLED" << std::endl;
        mScavengingEnabled = false;
    }
}

// Brings up the event log, the user event log and the disk log, in that order, and a failure of
// any one ends start-up. The reports are placed between them: the reboot reason and power-on event
// follow the first two logs, the battery reports follow all three.
bool SystemManager::StartEventLogs()
{
    mEventLog = new EventLogManager;
    if (!stepPassed(mEventLog->Initialize(kEventLogZone0Entry, ELSignature, "/bd0/eventLog"),
                    "EventLogManager Initialize failed")) {
        return false;
    }
    bootCheckpoint("EventLogManager Initialize passed", false);
    mUserEventLog = new UserEventLogManager;
    if (!stepPassed(mUserEventLog->Initialize(kUserEventLogZone0Entry, UELSignature, "/bd0/userEventLog"),
                    "UserEventLogManager Initialize failed")) {
        return false;
    }
    coutTrace << "UserEventLogManager Initialize passed" << std::endl;
    ReportRebootReason();
    ReportPmuState();
    uel::EventArgs version{{"VERSION", GetProductVersionString()}};
    (void)mUserEventLog->PostEvent(kPoweredOnEvent, &version); // posting only queues the event
    // Stands in for the period up to the next accepted checkpoint, which passes its own text to
    // the same call.
    SetLastRebootReason("Unexpected reboot - possible OS crash during bootup");
    // The file is opened only to learn whether it exists and how large it is; its contents are not
    // read. A missing file is the normal case and posts nothing.
    int crashDiag = vx::open("/bd0/QVCrashDiag", O_RDONLY);
    if (crashDiag >= 0) {
        struct stat info {};
        (void)vx::fstat(crashDiag, &info); // an open file: a failure shows as size 0
        vx::close(crashDiag);
        mEventLog->PostEvent(("SM: Crashdump flash file exists, size = " + std::to_string(info.st_size)).c_str());
    }
    mDiskLog = new EventLogManager;
    if (!stepPassed(mDiskLog->Initialize(kDiskLogZone0Entry, DLSignature, ""), "DiskLogManager Initialize failed")) {
        return false;
    }
    ReportPmuVersions();
    ReportBatteryBoot();
    ReportBatteryHealth();
    return true;
}

// A corrupt journal is wiped and initialised once more, while any other failure ends start-up with
// the journal untouched. If the second attempt fails, even with corruption again, there is no
// second wipe. Needs mEventLog, so StartEventLogs must have succeeded before.
bool SystemManager::InitializeJ2()
{
    StatusCode status = mJ2Manager->Initialize();
    if (status.value == StatusCode::J2Corrupt) {
        mEventLog->PostEvent("SM: J2 CORRUPTED - RESETTING");
        mJ2Manager->wipeJ2();
        status = mJ2Manager->Initialize();
        if (!stepPassed(status, "J2 Initialize failed after wipe")) {
            return false;
        }
    }
    if (!stepPassed(status, "J2 Initialize failed")) {
        return false;
    }
    bootCheckpoint("J2 Initialize passed", false);
    return true;
}

// Order is the point of this method: journal memory, metadata trackers, host request path,
// metadata journal, then the managers of the disk pack. To add a manager, place its entry after
// those it depends on, since the tables run from top to bottom.
bool SystemManager::InitializeManagers(bool clearDisk)
{
    (void)mSystemStatusPool->Initialize(); // always succeeds
    (void)mSystemPolicy->Initialize();     // a policy without its LEDs still runs
    if (!stepPassed(nvram::GetInstance()->Initialize(clearDisk), "NVRAM Initialize failed")) {
        return false;
    }
    bootCheckpoint("NVRAM Initialize passed", false);
    // Each tracker is a global pointer, created only when it is still null. Shutdown deletes the
    // trackers and sets the pointers back to null, so a later call here would build new ones.
    if (pDiskLBAMetaDataTracker == nullptr) {
        pDiskLBAMetaDataTracker = new DiskLBAMetaDataTracker;
    }
    if (pRegionMetaDataTracker == nullptr) {
        pRegionMetaDataTracker = new RegionMetaDataTracker;
    }
    if (pMetaDataTracker == nullptr) {
        pMetaDataTracker = new ZoneMetaDataTracker;
    }
    if (pHostLbaCacheTracker == nullptr) {
        pHostLbaCacheTracker = new HostLbaTracker;
    }
    bootCheckpoint("Cache init complete", false);

    // The lambdas capture nothing and so convert to plain function pointers. A manager is fetched
    // when its step runs, not when the table is built. A null passed text means that the step
    // makes no checkpoint, which only the loop over packSteps allows for.
    struct Step {
        StatusCode (*initialize)();
        const char* passed;
        const char* failed;
    };
    // The host request path comes up before the metadata journal.
    const Step hostSteps[] = {
        {[] { return HRManager::GetInstance()->Initialize(); }, "HRManager Initialize passed",
         "HRManager Initialize failed"},
        {[] { return TopEnd::GetInstance()->Initialize(); }, "TopEnd Initialize passed", "TopEnd Initialize failed"},
        {[] { return Dispatcher::GetInstance()->Initialize(); }, "Dispatcher Initialize passed",
         "Dispatcher Initialize failed"},
    };
    // The managers of the disk pack go through their base's Initialize.
    const Step packSteps[] = {
        {[] { return static_cast<ManagerBase*>(ErrorPolicy::GetInstance())->Initialize(); }, "EPM Initialize passed",
         "EPM Initialize failed"},
        {[] { return static_cast<ManagerBase*>(DiskManager::GetInstance())->Initialize(); },
         "DiskManager Initialize passed", "DiskManager Initialize failed"},
        {[] { return static_cast<ManagerBase*>(DiskPackManager::GetInstance())->Initialize(); },
         "DiskPackManager Initialize passed", "DiskPackManager Initialize failed"},
        {[] { return static_cast<ManagerBase*>(RegionManager::GetInstance())->Initialize(); },
         "RegionManager Initialize passed", "RegionManager Initialize failed"},
        {[] { return static_cast<ManagerBase*>(ZoneManager::GetInstance())->Initialize(); },
         "ZoneManager Initialize passed", "ZoneManager Initialize failed"},
        // TODO(layout): LayoutManager::Initialize ("LayoutManager Initialize passed").
        {[] { return static_cast<ManagerBase&>(Zone0InfoTable::GetInstance()).Initialize(); },
         "Zone0InfoTable Initialize passed", "Zone0InfoTable Initialize failed"},
        {[] { return CalServ::GetInstance()->Initialize(); }, "Calendar Server Initialize passed",
         "Calendar Server Initialize failed"},
        {[] { return static_cast<ManagerBase*>(ClusterManager::GetInstance())->Initialize(); },
         "ClusterManager Initialize passed", "ClusterManager Initialize failed"},
        {[] { return static_cast<ManagerBase*>(CATManager::GetInstance())->Initialize(); },
         "CatManager Initialize passed", "CatManager Initialize failed"},
        {[] { return static_cast<ManagerBase*>(DiskUtilizationDaemon::GetInstance())->Initialize(); },
         "DiskUtilizationDaemon Initialize passed", "DiskUtilizationDaemon Initialize failed"},
        {[] { return J1Tag::GetInstance()->Initialize(false); }, "J1tag Initialize passed", "J1tag Initialize failed"},
        {[] { return static_cast<ManagerBase*>(CopyManager::GetInstance())->Initialize(); }, nullptr,
         "CopyManager Initialize failed"},
        {[] { return WriteJournal::GetInstance()->Initialize(); }, "Writejournal Initialize passed",
         "Writejournal Initialize failed"},
        {[] { return HAManager::GetInstance()->Initialize(); }, "Host App Manager Initialize passed",
         "Host App Manager Initialize failed"},
        {[] { return DeadlockWatchdog::GetInstance()->Initialize(); }, "DeadlockWatchdog Initialize passed",
         "DeadlockWatchdog Initialize failed"},
        // TODO(layout): DataScrubber::Initialize ("DataScrubber Initialize passed").
    };
    for (const Step& step : hostSteps) {
        if (!stepPassed(step.initialize(), step.failed)) {
            return false;
        }
        // passed is handed on untested and becomes a std::string, so every entry in hostSteps must
        // have a text. A null is allowed only in packSteps.
        bootCheckpoint(step.passed, false);
    }
    // The journal sits between the two tables because it can need the wipe and retry, which a
    // plain step cannot express.
    if (!InitializeJ2()) {
        return false;
    }
    for (const Step& step : packSteps) {
        if (!stepPassed(step.initialize(), step.failed)) {
            return false;
        }
        if (step.passed != nullptr) {
            bootCheckpoint(step.passed, false);
        }
    }
    // TODO(layout): Defragmenter::Initialize, results ignored.
    (void)CATMScanner::GetInstance()->Initialize(); // a scanner that cannot start leaves the system running
    // Registered only after all required managers are up, so that doSmEvent does not run against a
    // half-started system.
    mEventManager->AddHandlerStart(SYSTEM_MANAGER_INTERNAL, this, doSmEvent);
    pHostLbaCacheTracker->createPrefillThreads();
    // TODO(pagecache): BFCPack<BFCProductionParams>::Initialize.
    pMetaDataTracker->Initialize();
    return true;
}

// Always returns true. What varies is whether the host connection is forced on: that happens only
// when the pack is neither loaded nor loading, the host is not disabled by its setting, and the
// power state is not 2.
bool SystemManager::FinishStartup(bool clearDisk)
{
    // A pack that fails to load is told by the disk pack manager below.
    (void)LoadDiskPack(clearDisk);
    std::cout << "Notifying SPMM of system initialization" << std::endl;
    // The policy is told once the load has been attempted, whatever its outcome.
    mSystemPolicy->SystemInitialized();
    if (mNoHost || DiskPackManager::GetInstance()->diskPackLoadedOrLoading() || mPowerState == 2) {
        return true;
    }
    // The host still sees the device, so that the problem can be seen to.
    (void)USBTransport::GetInstance()->transportEnable(true); // start-up ends the same either way
    // Passing true starts the LED sequence over, which clears the progress picture left by
    // start-up. An ordinary checkpoint would have added one more dot instead.
    bootCheckpoint("Load failure, clearing LEDs", true);
    std::cout << "DISK PACK FAILED TO LOAD! USB IS UP BUT YOU CAN'T WRITE UNTIL PROBLEMS RECTIFIED!" << std::endl;
    return true;
}

// The pool figures are printed first, while the pack is still loaded, so that they show the memory
// use of the running system. Then the pack is unloaded, the page cache is shut down, and the
// trackers go last.
bool SystemManager::Shutdown()
{
    vxworks_task_priority_set(vx::taskIdSelf(), kStartupPriority);
    std::cout << "Heap memory consumed by slabs: " << qvAtomicGet64(&HeapMemInSlabs) << " bytes" << std::endl;
    std::cout << "Heap memory consumed by object pools: " << qvAtomicGet64(&HeapMemInObjectPools) << " bytes"
              << std::endl;
    std::cout << "Heap memory consumed by object pool overflows: " << qvAtomicGet64(&HeapMemInObjectPoolOverflows)
              << " bytes" << std::endl;
    std::cout << "STL SlabAllocators" << std::endl;
    STLSlabSizes::DumpPools(std::cout);
    dumpPool<SlabLightweightSemaphore>("LightweightSemaphore SlabAllocator");
    dumpPool<ObjectPool<CacheRangeTracker::CacheRangeObject>>("CRO ObjectPool");
    dumpPool<CacheTrackerObject>("CTO ObjectPool");
    dumpPool<SlabListPtrs<CacheRangeTracker::CacheRangeObject>::node_type>("CRO* ObjectPool");
    dumpPool<SlabListPtrs<CacheTrackerObject>::node_type>("CTO* ObjectPool");
    dumpPool<Mutex::Pool>("Mutex ObjectPool");
    // TODO(foundation): "Binary ObjectPool".
    dumpPool<USBHostRequest>("USBHostRequest ObjectPool");
    dumpPool<MultiHostRequest>("MultiHostRequest ObjectPool");
    dumpPool<DataStore>("DataStore ObjectPool");
    dumpPool<DataStore::BlockNode>("DataBlocks SlabAllocator");
    dumpPool<DiskSGL>("DiskSGL info");
    dumpPool<clidTracker::elem>("J2 clidtracker ObjectPool");
    dumpPool<J2subTran>("J2subTran ObjectPool");
    dumpPool<J2set>("J2set ObjectPool");
    dumpPool<J2io::elem>("J2io ObjectPool");
    dumpPool<DataWindow::DataPane>("DataPane info");
    dumpPool<MemoryBlock>("MemoryBlock ObjectPool");
    dumpPool<MemoryBlockUncached>("MemoryBlockUncached ObjectPool");
    dumpPool<WriteCATEntries>("WriteCATEntries ObjectPool");
    dumpPool<ClusterRunIndex>("ClusterRunIndex ObjectPool");
    dumpPool<BitmapRange>("BitmapRange ObjectPool");
    dumpPool<Dispatcher::PerCpuWorkerList::Node>("ThreadList ObjectPool");
    dumpPool<IOTracker::ExtendedLock>("IOT::ExtendedLock SlabAllocator");
    dumpPool<IOTracker::ExtendingLockObjects>("IOT::ExtendingLockObjects ObjectPool");
    dumpPool<IOTracker::ioTrackerPolice>("IOT::ioTrackerPolice ObjectPool");
    dumpPool<IOTracker::TransactionIDWrapper>("IOT::TransactionIDWrapper ObjectPool");
    // TODO(reclaim): "IOTrackerWrapper SlabAllocator".
    dumpPool<ZoneManager::StripeLockArray>("StripeCTOPtrs SlabAllocator");
    dumpPool<SlabPostWriteElem>("SlabPostWriteElem SlabAllocator");
    dumpPool<Orderer>("Orderer: SlabAllocator");
    dumpPool<Orderer::OrderInstance>("Orderer::OrderInstance SlabAllocator");
    // Without a loaded pack there is nothing to unload.
    (void)UnloadDiskPack();
    BFCPackProduction::GetInstance()->Shutdown();
    std::cout << "System shutdown, it is now safe to power off" << std::endl;
    // The trackers are deleted in the reverse of the order in which InitializeManagers creates
    // them. Deleting a null pointer does nothing, so this also holds when start-up ended before
    // they were made.
    delete pHostLbaCacheTracker;
    pHostLbaCacheTracker = nullptr;
    delete pMetaDataTracker;
    pMetaDataTracker = nullptr;
    delete pRegionMetaDataTracker;
    pRegionMetaDataTracker = nullptr;
    delete pDiskLBAMetaDataTracker;
    pDiskLBAMetaDataTracker = nullptr;
    return true;
}
