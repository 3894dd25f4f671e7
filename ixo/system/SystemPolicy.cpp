/*
 * Keeps the state behind the unit's front panel and turns it into the colours of the power LED,
 * the capacity meter and the slot LEDs. Calls and events about disks, rebuilds, utilisation,
 * temperature and system state change mState under mLock; SetLEDState then gathers figures from
 * the other managers, evaluates the whole panel in EvaluatePanel and sends it through ShowPanel.
 * Identify requests arrive as queue messages on the tSPMM thread, and their timed stop returns
 * through a deferred event to the same queue. Initialize has to come first: it registers the event
 * handlers and creates the queue, then the thread that reads it.
 */
#include "ixo/system/SystemPolicy.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>

#include "ixo/diskmanager/DiskInterface.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"
#include "ixo/system/LEDMan.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

Trace spmmTraceVRBHFlow("spmm", "vrbh", "flow", false);
Trace spmmTraceVRBMFlow("spmm", "vrbm", "flow", false);
Trace spmmTraceVRBLFlow("spmm", "vrbl", "flow", true);
Trace spmmTraceErrorFlow("spmm", "error", "flow", true);

// Leaves the stream expression open so the caller can append its own text; being a macro, it
// prints the file and line of the place that uses it.
#define SPMM_ERROR spmmTraceErrorFlow << __FILE__ << ":" << __LINE__ << " "

using Policy = SystemPolicy;

// The slot colour of each LED state.
constexpr UINT32 kLEDColorTable[8] = {
    Policy::Off,      Policy::GreenOn, Policy::FlashRed, Policy::FlashYellowGreen,
    Policy::YellowOn, Policy::RedOn,   Policy::FlashRed, Policy::Off,
};

// The LED manager's slot colour pair of each slot colour.
struct ColorPair {
    UINT8 first;
    UINT8 second;
};
// Indexed by SlotLEDColor, in the order of the names in colorName. Equal halves give a steady
// light and different halves a blink: entry 3 is green and green, GreenOn, while entry 6 is red
// and off, FlashRed.
constexpr ColorPair kSlotColorPairs[8] = {
    {LEDMan::kSlotOff, LEDMan::kSlotOff},     {LEDMan::kSlotRed, LEDMan::kSlotRed},
    {LEDMan::kSlotAmber, LEDMan::kSlotAmber}, {LEDMan::kSlotGreen, LEDMan::kSlotGreen},
    {LEDMan::kSlotAmber, LEDMan::kSlotGreen}, {LEDMan::kSlotRed, LEDMan::kSlotGreen},
    {LEDMan::kSlotRed, LEDMan::kSlotOff},     {LEDMan::kSlotRed, LEDMan::kSlotAmber},
};

// Power LED colours: off, red, green, amber; bit 0x40 makes the shutdown
// pair differ, so it blinks.
constexpr UINT8 kPowerOff = 0;
constexpr UINT8 kPowerRed = 1;
constexpr UINT8 kPowerGreen = 2;
constexpr UINT8 kPowerAmber = 3;
constexpr UINT8 kPowerShutdownBit = 0x40;

// Set in a rebuild event's word while a rebuild runs. It is the top bit of sixteen, so the cast to
// UINT16 in DoRebuild keeps it.
constexpr UINT32 kRebuildRunning = 0x8000;

// Shared by CountCacheDrives and GatherPanelFigures, so the cache drive count and the cacheSlot
// flags, which slotColor uses together, follow one rule.
bool isCacheSlotType(UINT32 type) { return type == 2 || type == 3; }

const char* stateName(INT32 state)
{
    static const char* const kNames[] = {"BOOTING", "NO VALID DISK PACK", "VALID DISK PACK",
                                         "STANDBY", "RESUMING",           "SHUTTING DOWN"};
    // The state is signed here, so a negative value has to be caught as well as one past the
    // table.
    if (state < 0 || state >= static_cast<INT32>(std::size(kNames))) {
        return "*** UNKNOWN -- update the switch in SystemPolicy::Dump";
    }
    return kNames[state];
}

const char* colorName(UINT16 color)
{
    static const char* const kNames[] = {"Off",           "RedOn",    "YellowOn",      "GreenOn", "FlashYellowGreen",
                                         "FlashRedGreen", "FlashRed", "FlashRedYellow"};
    return color < std::size(kNames) ? kNames[color] : "unknown";
}

const char* ledStateLabel(UINT16 state)
{
    static const char* const kLabels[] = {"( EMPTY )",         "( MOUNTED )",        "( BAD DISK )", "( REBUILDING )",
                                          "( LOW WATERMARK )", "( HIGH WATERMARK )", "( BAD )",      "( NO LED )"};
    return state < std::size(kLabels) ? kLabels[state] : "( UNKNOWN )";
}

void printSlotStatus(std::ostream& os, UINT16 status)
{
    // The bits are independent, so one slot can print several names: a mounted disk in a rebuild
    // gives SLOT_MOUNTED SLOT_REBUILDING.
    static const struct {
        UINT16 bit;
        const char* name;
    } kBits[] = {
        {Policy::SLOT_MOUNTED, "SLOT_MOUNTED "},
        {Policy::SLOT_BAD_DISK, "SLOT_BAD_DISK "},
        {Policy::SLOT_REBUILDING, "SLOT_REBUILDING "},
        {Policy::SLOT_LOW_WATERMARK_PROMPT, "SLOT_LOW_WATERMARK_PROMPT "},
        {Policy::SLOT_HI_WATERMARK_PROMPT, "SLOT_HI_WATERMARK_PROMPT "},
        {Policy::SLOT_HARD_CACHE, "SLOT_HARD_CACHE "},
    };
    os << "  SlotStatus: 0x" << std::hex << status << std::dec;
    if (status == 0) {
        os << " ( EMPTY/REMOVED )";
    } else {
        os << " ( ";
        for (const auto& bit : kBits) {
            if ((status & bit.bit) != 0) {
                os << bit.name;
            }
        }
        os << ")";
    }
    os << std::endl;
}

// The lowest removable slot with nothing in it, or kNoSlot.
INT32 lowestEmptySlot(const UINT16 (&status)[Policy::kSlotCount])
{
    for (UINT16 slot = 0; slot < Policy::kRemovableSlotCount; ++slot) {
        // A slot is empty only when its whole word is zero; a failed disk leaves SLOT_BAD_DISK
        // behind, so its slot is not offered.
        if (status[slot] == 0) {
            return slot;
        }
    }
    return Policy::kNoSlot;
}

// Marks the slot the user is asked to fill or replace; nothing without one.
void markSlot(Policy::PanelState& state, INT32 slot, Policy::LEDstateType mark, const char* why)
{
    // kNoSlot stands both for a unit without an empty slot and for a search that found no drive,
    // so callers hand either result over without testing it.
    if (slot == Policy::kNoSlot) {
        return;
    }
    spmmTraceVRBMFlow << "SPMM::SetLEDState " << why << slot << std::endl;
    state.LEDstate[slot] = mark;
}

// Watermark marking by the utilisation status.
void markWatermarks(Policy::PanelState& state, const Policy::PanelFigures& figures, bool rebuilding)
{
    const UINT32 status = state.mDiskUtilizationStatus;
    const INT32 empty = lowestEmptySlot(state.SlotStatus);
    // During a rebuild no drive is offered for replacement; only an empty slot may then be marked.
    const INT32 replace = rebuilding ? Policy::kNoSlot : figures.smallestSafeDrive;
    const bool bad = (status & Policy::WATERMARK_STATUS_BAD) != 0;
    // The cases go by the whole status word. Only 1 and 5 can ask in yellow (the low mark); 2, 3,
    // 4, 6 and 7 ask in red (the high mark).
    switch (status) {
    case 0:
        for (UINT16 slot = 0; slot < Policy::kSlotCount; ++slot) {
            UINT16& word = state.SlotStatus[slot];
            if ((word & (Policy::SLOT_LOW_WATERMARK_PROMPT | Policy::SLOT_HI_WATERMARK_PROMPT)) != 0) {
                spmmTraceVRBMFlow << "SPMM::SetLEDState turning off watermarking" << std::endl;
                word &= static_cast<UINT16>(~(Policy::SLOT_LOW_WATERMARK_PROMPT | Policy::SLOT_HI_WATERMARK_PROMPT));
                if ((word & Policy::SLOT_MOUNTED) != 0) {
                    state.LEDstate[slot] = Policy::LED_MOUNTED;
                }
            }
        }
        break;
    case 1:
    case 5:
        // A pack of one disk has nothing to replace.
        if (figures.physicalDrives - figures.cacheDrives == 1) {
            break;
        }
        if (empty != Policy::kNoSlot) {
            // With status 5 and slot 3 empty, slot 3 gets the high mark, steady red; while a
            // rebuild runs it gets the low mark, steady yellow.
            if (bad && !rebuilding) {
                markSlot(state, empty, Policy::LED_HIGH_WATERMARK, "WATERMARK_STATUS_BAD: empty slot ");
            } else {
                markSlot(state, empty, Policy::LED_LOW_WATERMARK, "WATERMARK_STATUS_LOW: empty slot ");
            }
        } else {
            markSlot(state, replace, bad ? Policy::LED_HIGH_WATERMARK : Policy::LED_LOW_WATERMARK,
                     bad ? "WATERMARK_STATUS_BAD: smallest safe drive " : "WATERMARK_STATUS_LOW: smallest safe drive ");
        }
        break;
    case 2:
    case 3:
    case 6:
    case 7:
        markSlot(state, empty != Policy::kNoSlot ? empty : replace, Policy::LED_HIGH_WATERMARK,
                 "WATERMARK_STATUS_HIGH: slot ");
        break;
    case 4:
        // Status 4 on its own asks for nothing while a rebuild runs, whereas 2, 3, 6 and 7 still
        // mark an empty slot then.
        if (!rebuilding) {
            markSlot(state, empty != Policy::kNoSlot ? empty : figures.smallestSafeDrive, Policy::LED_HIGH_WATERMARK,
                     "WATERMARK_STATUS_BAD: slot ");
        }
        break;
    default:
        break;
    }
    // With one disk left the user is asked for a second; with slots 0 to 4
    // all occupied there is no slot to ask for.
    if (figures.availableDisks == 1) {
        // Comes after the switch, so its red mark replaces a yellow one set there for the same
        // empty slot.
        markSlot(state, empty, Policy::LED_HIGH_WATERMARK, "WATERMARK_STATUS_HIGH: single drive empty slot ");
    }
}

void powerColors(const Policy::PanelState& state, Policy::PanelOutput& out)
{
    // The tests run in order of priority: over-temperature hides the other states, and a valid or
    // missing pack matches none of them and stays steady green. Booting and resuming pair green
    // with off, which blinks; shutting down gives 0x43 and 0x40.
    ColorPair pair{kPowerGreen, kPowerGreen};
    if (state.mOverTemp) {
        pair = {kPowerRed, kPowerRed};
    } else if (state.mSystemState == kSysStateStandby) {
        pair = {kPowerAmber, kPowerAmber};
    } else if (state.mSystemState == kSysStateResuming || state.mSystemState == kSysStateBooting) {
        pair = {kPowerGreen, kPowerOff};
    } else if (state.mSystemState == kSysStateShuttingDown) {
        pair = {kPowerAmber | kPowerShutdownBit, kPowerOff | kPowerShutdownBit};
    }
    out.power1 = pair.first;
    out.power2 = pair.second;
}

// Ends RESUMING: the slot LEDs evaluated after it see the pack's state.
void capacityMeter(Policy::PanelState& state, Policy::PanelOutput& out)
{
    // An overheated unit takes the first branch even while resuming, so RESUMING ends only at an
    // evaluation after the temperature flag is cleared.
    const sysStateType system = state.mSystemState;
    if (state.mOverTemp || system == kSysStateStandby || system == kSysStateBooting ||
        system == kSysStateShuttingDown) {
        spmmTraceVRBMFlow << "SPMM::SetCapacityLEDcolorByPolicy - Turn Off LEDs" << std::endl;
        out.capacity = Policy::PanelOutput::kCapacityOff;
    } else if (system == kSysStateResuming) {
        spmmTraceVRBMFlow << "SPMM::SetCapacityLEDcolorByPolicy - Turn On LEDs" << std::endl;
        out.capacity = Policy::PanelOutput::kCapacityRedraw;
        // powerColors has already run, so the power LED still blinks for this evaluation and turns
        // steady at the next one.
        state.mSystemState = state.mDiskSetLoaded ? kSysStateValidDiskPack : kSysStateNoValidDiskPack;
    }
}

Policy::SlotLEDColor slotColor(const Policy::PanelState& state, const Policy::PanelFigures& figures, UINT16 slot)
{
    // These two tests stand above the system state: heat darkens the slots, and identifying makes
    // even an empty slot blink red and green.
    if (state.mOverTemp) {
        return Policy::Off;
    }
    if (state.mIdentifyingIXO) {
        return Policy::FlashRedGreen;
    }
    switch (state.mSystemState) {
    case kSysStateNoValidDiskPack:
        // When the drives are all cache drives, a bad disk blinks red only in a cache slot; in
        // another slot it goes on to the test below.
        if (state.SlotStatus[slot] == Policy::SLOT_BAD_DISK &&
            (figures.physicalDrives != figures.cacheDrives || figures.cacheSlot[slot])) {
            spmmTraceVRBMFlow << "SPMM::SetLEDcolorByPolicy Slot " << slot
                              << " set to FLASH RED in NoValidDiskSet State" << std::endl;
            return Policy::FlashRed;
        }
        // Without a drive besides the cache drives, slot 0 alone is red and the rest are dark.
        // With at least one other drive but no valid pack, the whole row is red, apart from the
        // bad disks handled above.
        if (figures.physicalDrives == figures.cacheDrives) {
            spmmTraceVRBMFlow << "SPMM::SetLEDcolorByPolicy Slot " << slot
                              << (slot == 0 ? " set to RED in NoValidDiskSet State because 0 drives"
                                            : " set to Off in NoValidDiskSet State because 0 drives")
                              << std::endl;
            return slot == 0 ? Policy::RedOn : Policy::Off;
        }
        spmmTraceVRBMFlow << "SPMM::SetLEDcolorByPolicy Slot " << slot << " set to RED in NoValidDiskSet State"
                          << std::endl;
        return Policy::RedOn;
    case kSysStateValidDiskPack:
        spmmTraceVRBMFlow << "SPMM::SetLEDcolorByPolicy: ValidDiskSet sysState: Slot " << slot << " set to state "
                          << state.LEDstate[slot] << std::endl;
        // The mask keeps the index inside the table's eight entries. A rebuilding slot has state 3
        // and reads FlashYellowGreen, which kSlotColorPairs later turns into amber and green.
        return static_cast<Policy::SlotLEDColor>(kLEDColorTable[state.LEDstate[slot] & 7] & 0xFFFF);
    default:
        spmmTraceVRBMFlow << "SPMM::SetLEDcolorByPolicy Slot " << slot << " set to Off in State " << state.mSystemState
                          << std::endl;
        return Policy::Off;
    }
}

} // namespace

namespace {
// Atomic because Created may read it on one thread while GetInstance stores it on another.
std::atomic<SystemPolicy*> createdInstance{nullptr};
}

SystemPolicy* SystemPolicy::GetInstance()
{
    // Never destroyed: the shutdown paths may still set the state while the process exits.
    static SystemPolicy* instance = createdInstance = new SystemPolicy;
    return instance;
}

// Null until the first GetInstance, which lets a caller look for the policy without making it.
SystemPolicy* SystemPolicy::Created() { return createdInstance; }

SystemPolicy::SystemPolicy() = default;

// Returns InitFailed when the queue or the thread cannot be made. By then the handlers are
// registered and the booting panel is shown, so rebuild and utilisation events can still reach the
// policy.
StatusCode SystemPolicy::Initialize()
{
    ReentrantLockObject::LockInstance hold(&mLock);
    mLEDMan = LEDMan::GetInstance();
    (void)mLEDMan->Initialize(); // without the device the colours are only kept
    mEventManager = EventManager::GetInstance();
    mDiskPackManager = DiskPackManager::GetInstance();
    mDiskManager = DiskManager::GetInstance();
    mZoneManager = ZoneManager::GetInstance();
    (void)mEventManager->AddHandlerStart(LAYOUT_LEDS_FLASHING_EVENT, this, &SystemPolicy::DoRebuild);
    (void)mEventManager->AddHandlerStart(CAPACITY_STATUS_EVENT, this, &SystemPolicy::DoDiskUtilization);
    (void)mEventManager->AddHandlerEnd(SPMM_OPERATION, this, &SystemPolicy::scheduledOperation);
    mState.mDiskUtilizationStatus = WATERMARK_STATUS_NONE;
    // With this state the first panel is dark except for the power LED, which blinks green until
    // the state changes.
    mState.mSystemState = kSysStateBooting;
    mState.mDiskSetLoaded = false;
    mRebuildInProgress = false;
    mState.mIdentifyingIXO = false;
    mIdentifyingCounter = 0;
    mState.mOverTemp = false;
    mErrorPolicy = ErrorPolicy::GetInstance();
    mErrorPolicy->limit.setBlockLimit(100);
    mErrorPolicy->limit.setRateLimit(10, 3600);
    mErrorPolicy->limit.setShortTimeoutLimit(8, 28800);
    SetLEDState();
    // The queue comes before the thread, which reads mMsgQId as soon as it runs. Both creations
    // are guarded, so a second call keeps what exists and tries again what failed; that is why
    // mThreadId goes back to 0 after an error.
    if (mMsgQId == nullptr) {
        mMsgQId = vx::msgQCreate(kQueueDepth, kQueueMessageBytes, vx::MSG_Q_PRIORITY | vx::MSG_Q_INTERRUPTIBLE);
    }
    if (mMsgQId == nullptr) {
        SPMM_ERROR << "SPMM::SystemPolicy unable to create message queue." << std::endl;
        return StatusCode::InitFailed;
    }
    if (mThreadId == 0 &&
        vxworks_thread_create(&mThreadId, "tSPMM", &SystemPolicy::SpmmThreadMain, 0, kThreadPriority) != 0) {
        mThreadId = 0;
        SPMM_ERROR << "SPMM: Thread was not created" << std::endl;
        return StatusCode::InitFailed;
    }
    return StatusCode::Success;
}

void SystemPolicy::CountCacheDrives(UINT32* cacheDrives, UINT32* readyCacheDrives) const
{
    *cacheDrives = 0;
    *readyCacheDrives = 0;
    DiskManager* disks = DiskManager::GetInstance();
    for (UINT16 slot = 0; slot < kSlotCount; ++slot) {
        // A ready drive is counted only among the present ones, so readyCacheDrives never exceeds
        // cacheDrives.
        if (isCacheSlotType(rtpGetSlotType(slot)) && disks->DriveIsPresent(slot)) {
            ++*cacheDrives;
            *readyCacheDrives += disks->DriveIsReady(slot) ? 1 : 0;
        }
    }
}

void SystemPolicy::SystemInitialized()
{
    ReentrantLockObject::LockInstance hold(&mLock);
    UINT32 cacheDrives = 0;
    UINT32 readyCacheDrives = 0;
    CountCacheDrives(&cacheDrives, &readyCacheDrives);
    DiskManager* disks = DiskManager::GetInstance();
    const INT64 physical = disks->GetNumberOfPhysicalDrives();
    const INT64 ready = disks->GetNumberOfReadyDrives();
    const INT64 cache = cacheDrives;
    // Signed 64-bit counts keep the differences from wrapping below zero. Take 5 physical drives,
    // 1 of them cache, and only the cache drive ready: 1 - 1 = 0 ready data drives, so the pack is
    // not valid whatever mDiskSetLoaded says. When the physical and cache counts are equal, as
    // with no drives at all, the flag alone decides.
    if (physical != cache && (ready - readyCacheDrives < 1 || physical - cache < 1)) {
        spmmTraceVRBLFlow << "SPMM: SystemInitialized - No disk set found, and we have bad drives." << std::endl;
        mState.mSystemState = kSysStateNoValidDiskPack;
    } else {
        mState.mSystemState = mState.mDiskSetLoaded ? kSysStateValidDiskPack : kSysStateNoValidDiskPack;
    }
    SetLEDState();
}

// Nothing to do at this point: the slots are filled in by DiskMounted and the system state follows
// in DiskSetLoaded.
StatusCode SystemPolicy::LoadDiskPack() { return StatusCode::Success; }

StatusCode SystemPolicy::UnloadDiskPack()
{
    ReentrantLockObject::LockInstance hold(&mLock);
    spmmTraceVRBLFlow << "SPMM:: UnloadDiskPack: Set SlotStatus[] to 0s." << std::endl;
    // Whole words are cleared, so bad-disk and hard-cache bits go too and a failed slot counts as
    // empty again. mDiskSetLoaded and the system state are kept.
    for (UINT16& status : mState.SlotStatus) {
        status = 0;
    }
    mState.mDiskUtilizationStatus = WATERMARK_STATUS_NONE;
    SetLEDState();
    return StatusCode::Success;
}

void SystemPolicy::DiskSetLoaded()
{
    ReentrantLockObject::LockInstance hold(&mLock);
    mState.mDiskSetLoaded = true;
    // In standby, resuming or shutting down only the flag is recorded; capacityMeter reads it when
    // it ends RESUMING.
    if (mState.mSystemState == kSysStateBooting || mState.mSystemState == kSysStateNoValidDiskPack) {
        mState.mSystemState = kSysStateValidDiskPack;
    }
    SetLEDState();
}

void SystemPolicy::SetSysState(sysStateType state)
{
    ReentrantLockObject::LockInstance hold(&mLock);
    // No transition is refused. RESUMING does not last, though: the SetLEDState below moves it on
    // to the valid or no-valid-pack state before this method returns, unless the unit is over
    // temperature.
    mState.mSystemState = state;
    spmmTraceVRBLFlow << "SPMM: SetSysState  " << static_cast<int>(state) << std::endl;
    SetLEDState();
}

// Forces the no-valid-pack state, so slotColor goes to its red cases. mDiskSetLoaded is not
// touched, and a later SystemInitialized can therefore bring the valid state back.
void SystemPolicy::help()
{
    ReentrantLockObject::LockInstance hold(&mLock);
    mState.mSystemState = kSysStateNoValidDiskPack;
    SetLEDState();
}

void SystemPolicy::resumeLEDs()
{
    ReentrantLockObject::LockInstance hold(&mLock);
    // Takes mLock a second time, which the reentrant lock allows, and works the state out again
    // from the drive counts, whatever it was before.
    SystemInitialized();
    DiskUtilizationDaemon::GetInstance()->DUDUpdate(true, nullptr);
}

void SystemPolicy::SetLEDOverTemp(bool overTemp)
{
    ReentrantLockObject::LockInstance hold(&mLock);
    // Only a flag on top of the system state: that state can go on changing underneath, and
    // clearing the flag shows it again.
    mState.mOverTemp = overTemp;
    SetLEDState();
}

// slot indexes the state arrays directly and must be below kSlotCount. Mounting ends an earlier
// failure of the slot, so its red blink stops at the next evaluation.
void SystemPolicy::DiskMounted(UINT16 slot)
{
    ReentrantLockObject::LockInstance hold(&mLock);
    UINT16& status = mState.SlotStatus[slot];
    status = static_cast<UINT16>((status & ~SLOT_BAD_DISK) | SLOT_MOUNTED);
    IOTracker iot(IOTracker::READ);
    std::vector<UINT16> hardCache;
    // The pack lists its hard cache by logical disk, so each entry is mapped back to a slot and
    // compared. If the list or a slot cannot be read, the hard-cache bit stays as it was.
    if (DiskPackManager::GetInstance()->getAvailableHardCacheDiskList(hardCache, iot).ok()) {
        for (UINT16 ld : hardCache) {
            UINT16 ldSlot = 0;
            if (DiskPackManager::GetInstance()->getSlotNum(ld, ldSlot, iot, false).ok() && ldSlot == slot) {
                status |= SLOT_HARD_CACHE;
            }
        }
    }
    // A disk mounted during a rebuild is marked at once instead of at the next rebuild event; hard
    // cache is left out, as it is in Rebuild.
    if (mRebuildInProgress && (status & SLOT_HARD_CACHE) == 0) {
        status |= SLOT_REBUILDING;
    }
    mState.LEDstate[slot] = LED_MOUNTED;
    spmmTraceVRBLFlow << "SPMM: >>>> DiskMounted, SlotStatus[" << slot << "] = 0x" << std::hex << status << std::dec
                      << std::endl;
    // Otherwise the LEDs change at the next utilisation report.
    if (mRebuildInProgress || mState.mDiskUtilizationStatus == WATERMARK_STATUS_NONE) {
        SetLEDState();
    }
}

StatusCode SystemPolicy::DiskFail(UINT16 slot)
{
    ReentrantLockObject::LockInstance hold(&mLock);
    mState.LEDstate[slot] = LED_BAD_DISK;
    UINT16& status = mState.SlotStatus[slot];
    // A mounted disk in a rebuild ends with SLOT_BAD_DISK alone, while a hard-cache bit survives.
    // As long as the bad bit is set, EvaluatePanel also holds back the watermark marks of the
    // other slots.
    status = static_cast<UINT16>((status | SLOT_BAD_DISK) & ~(SLOT_MOUNTED | SLOT_REBUILDING));
    SPMM_ERROR << "SPMM::DiskFail setting slot " << slot << " bad!" << std::endl;
    SetLEDState();
    return StatusCode::Success;
}

void SystemPolicy::DiskUnsuitable(UINT16 slot)
{
    SPMM_ERROR << "SPMM::DiskUnsuitable setting slot " << slot << " unsuitable!" << std::endl;
    (void)DiskFail(slot); // it always succeeds
}

void SystemPolicy::RemoveDisk(UINT16 slot)
{
    ReentrantLockObject::LockInstance hold(&mLock);
    UINT16& status = mState.SlotStatus[slot];
    // Unlike ExpungeDisk this drops SLOT_BAD_DISK as well, so taking out a failed disk ends its
    // red blink and lets watermark marks return once no other slot is bad.
    status = static_cast<UINT16>(status & ~(SLOT_MOUNTED | SLOT_BAD_DISK | SLOT_REBUILDING));
    spmmTraceVRBLFlow << "SPMM: RemoveDisk SlotStatus[" << slot << "] = 0x" << std::hex << status << std::dec
                      << std::endl;
    SetLEDState();
}

void SystemPolicy::ExpungeDisk(UINT16 slot)
{
    ReentrantLockObject::LockInstance hold(&mLock);
    UINT16& status = mState.SlotStatus[slot];
    // The slot stays bad after the expunge, and keeps that mark until the disk is removed, a disk
    // is mounted there or the pack is unloaded.
    status = static_cast<UINT16>((status | SLOT_BAD_DISK) & ~(SLOT_MOUNTED | SLOT_REBUILDING));
    spmmTraceVRBLFlow << "SPMM::ExpungeDisk SlotStaus[" << slot << "] = 0x" << std::hex << status << std::dec
                      << std::endl;
    SetLEDState();
}

// The handlers are static and reach the policy through GetInstance, not through the context
// argument; the figures travel in the event word.
void SystemPolicy::DoRebuild(EVENT_TYPE, void*, unsigned long word, void*)
{
    GetInstance()->Rebuild(static_cast<UINT16>(word));
}

void SystemPolicy::DoDiskUtilization(EVENT_TYPE, void*, unsigned long word, void*)
{
    GetInstance()->DiskUtilization(static_cast<UINT32>(word));
}

void SystemPolicy::Rebuild(UINT32 flags)
{
    bool changed = false;
    {
        ReentrantLockObject::LockInstance hold(&mLock);
        // While booting, slotColor keeps the slots dark, so the state is moved on to a valid pack
        // here for the rebuild to show.
        if (mState.mSystemState == kSysStateBooting) {
            SPMM_ERROR << "SPMM::Rebuild(): ERROR! Rebuild event arrived while sysState == Booting " << std::endl;
            mState.mSystemState = kSysStateValidDiskPack;
            SetLEDState();
        }
        const bool running = (flags & kRebuildRunning) != 0;
        // Compared before mRebuildInProgress is overwritten; a repeated event with the same flag
        // thus does not update the critical disk map again.
        changed = running != mRebuildInProgress;
        mRebuildInProgress = running;
        for (UINT16 slot = 0; slot < kSlotCount; ++slot) {
            UINT16& status = mState.SlotStatus[slot];
            // Only mounted disks outside the hard cache gain or lose the rebuilding bit; empty and
            // failed slots keep their words.
            if ((status & SLOT_MOUNTED) == 0 || (status & SLOT_HARD_CACHE) != 0) {
                continue;
            }
            const UINT16 updated =
                static_cast<UINT16>(running ? (status | SLOT_REBUILDING) : (status & ~SLOT_REBUILDING));
            if (updated != status) {
                status = updated;
                spmmTraceVRBLFlow << "SPMM::Rebuild(): event flag = 0x" << std::hex << flags << ", SlotStatus["
                                  << std::dec << slot << "] = 0x" << std::hex << status << std::dec << std::endl;
            }
        }
        SetLEDState();
    }
    // Stands outside the block above, so the lock taken there is released before the call into the
    // disk pack.
    if (changed) {
        IOTracker iot(IOTracker::READ);
        DiskPackManager::GetInstance()->updateCriticalDiskMap(iot, false, false, nullptr);
    }
}

void SystemPolicy::DiskUtilization(UINT32 status)
{
    ReentrantLockObject::LockInstance hold(&mLock);
    spmmTraceVRBMFlow << ">>>> SPMM::DiskUtilization " << status << std::endl;
    // markWatermarks knows the values 0 to 7; a higher one matches none of its cases. The
    // evaluation below also brings up disks whose DiskMounted left the LEDs alone.
    mState.mDiskUtilizationStatus = status;
    SetLEDState();
    spmmTraceVRBMFlow << "<<<< SPMM::DiskUtilization" << std::endl;
}

int SystemPolicy::SpmmThreadMain(...)
{
    SystemPolicy* policy = GetInstance();
    // Runs for the life of the process. A receive that fails or is interrupted is simply tried
    // again, and the zero delay after each message gives way to ready tasks of the same priority.
    for (;;) {
        // Zeroed for each round, so a message shorter than the structure leaves its missing fields
        // at 0 and not at the values of the previous one.
        SPMM_MSG_t msg{};
        const ssize_t got = vx::msgQReceive(policy->mMsgQId, reinterpret_cast<char*>(&msg), sizeof msg, WAIT_FOREVER);
        if (got <= 0) {
            continue;
        }
        spmmTraceVRBLFlow << "SPMM: received event: " << msg.type << ", param1 = " << msg.param1 << std::endl;
        policy->ProcessMessage(&msg);
        (void)vx::taskDelay(0);
    }
}

// param1 is the number of seconds to identify. Zero means stop, and param2 then names the request
// to end, or is 0 to end whichever one is running.
void SystemPolicy::ProcessMessage(const SPMM_MSG_t* msg)
{
    if (msg->type != SPMM_MSG_IDENTIFY) {
        SPMM_ERROR << "SPMM: Unknown received event " << msg->type << std::endl;
        return;
    }
    if (msg->param1 != 0) {
        // A request during a running one neither extends nor restarts it. The counter is left
        // alone too, so the timer already set still matches.
        if (mState.mIdentifyingIXO) {
            spmmTraceVRBLFlow << "SPMM: already identifying, skipping the request for " << msg->param1 << " seconds"
                              << std::endl;
            return;
        }
        ++mIdentifyingCounter;
        spmmTraceVRBLFlow << "SPMM: turn on identifying state: new mIdentifyingCounter " << mIdentifyingCounter
                          << std::endl;
        SetIdentifyingIXOState(true);
        scheduleOperation(msg->param1, &SystemPolicy::IdentifyOff, static_cast<INT32>(mIdentifyingCounter));
        return;
    }
    // The counter tells an outdated timer from the current one. Start for 30 seconds (counter 1),
    // stop with param2 0, then start for 60 (counter 2): the first timer sends 1, which is not 2,
    // and the second run goes on until its own timer sends 2.
    if (msg->param2 == 0 || msg->param2 == mIdentifyingCounter) {
        spmmTraceVRBLFlow << "SPMM: turn off identifying state: msgIdentifyingCounter " << msg->param2
                          << "; current mIdentifyingCounter " << mIdentifyingCounter << std::endl;
        SetIdentifyingIXOState(false);
        return;
    }
    spmmTraceVRBLFlow << "[" << vx::taskName(vx::taskIdSelf()) << "] "
                      << "SPMM: not turning off identifying state because the timer for counter " << msg->param2
                      << " fired but we have already received counter " << mIdentifyingCounter << std::endl;
}

void SystemPolicy::SetIdentifyingIXOState(bool identifying)
{
    ReentrantLockObject::LockInstance hold(&mLock);
    // Evaluates only on a real change, because each evaluation while identifying makes ShowPanel
    // send the LED patterns again.
    if (mState.mIdentifyingIXO != identifying) {
        mState.mIdentifyingIXO = identifying;
        SetLEDState();
    }
}

void SystemPolicy::IdentifyOff(int counter)
{
    // Called from the deferred event, it only queues a stop with param1 0. The counter is thus
    // compared on the tSPMM thread, in turn with the other requests, and NO_WAIT keeps the event
    // handler from blocking.
    const SPMM_MSG_t msg{SPMM_MSG_IDENTIFY, 0, static_cast<UINT32>(counter)};
    // A full queue loses the stop, as it loses any message.
    (void)vx::msgQSend(GetInstance()->mMsgQId, reinterpret_cast<const char*>(&msg), sizeof msg, NO_WAIT,
                       vx::MSG_PRI_NORMAL);
}

void SystemPolicy::scheduleOperation(UINT32 waitSecs, void (*op)(int), INT32 arg)
{
    // Once the event is accepted the record belongs to it, and scheduledOperation deletes it after
    // use; if the event is refused, the record is deleted here.
    SPMMOpArg* record = new SPMMOpArg{op, arg};
    if (!EventManager::GetInstance()->NewDeferredEvent(SPMM_OPERATION, record, waitSecs)) {
        SPMM_ERROR << "[" << vx::taskName(vx::taskIdSelf()) << "] "
                   << "scheduleOperation"
                   << ": scheduling SPMM operation with POST_DEFERRED_EVENT failed on op " << std::hex
                   << reinterpret_cast<uintptr_t>(op) << std::dec << " waitSecs" << waitSecs << std::endl;
        delete record;
    }
}

void SystemPolicy::scheduledOperation(EVENT_TYPE kind, void* context, unsigned long word, void* data)
{
    SPMMOpArg* sarg = static_cast<SPMMOpArg*>(data);
    // The record's address arrives twice, as word and as data, and the two must agree. context is
    // the object that Initialize registered with the handler.
    IXO_ASSERT_CMP("event", kind, ==, "SPMM_OPERATION", SPMM_OPERATION);
    IXO_ASSERT_CMP("obj", context, ==, "&SystemPolicy::GetInstance()", static_cast<void*>(GetInstance()));
    IXO_ASSERT_CMP("sarg", sarg, ==, "reinterpret_cast<SPMMOpArg*>(param32)", reinterpret_cast<SPMMOpArg*>(word));
    IXO_ASSERT_CMP("(const void*)op", reinterpret_cast<const void*>(sarg->op), !=, "__null", nullptr);
    sarg->op(sarg->arg);
    delete sarg;
}

// Gives the colours of the last evaluation, as they were before night mode darkens green: a
// mounted slot that is dark for the night still reports GreenOn.
void SystemPolicy::GetSlotLEDColors(UINT8 (&colors)[kSlotCount]) const
{
    for (UINT16 slot = 0; slot < kSlotCount; ++slot) {
        colors[slot] = static_cast<UINT8>(mState.SlotLEDColor[slot]);
    }
}

// Also true for unsuitable and expunged disks, as they carry the same bit as failed ones.
bool SystemPolicy::AnyBadSlots() const
{
    for (UINT16 status : mState.SlotStatus) {
        if ((status & SLOT_BAD_DISK) != 0) {
            return true;
        }
    }
    return false;
}

// Decides from the given figures alone. With skipChecks the smallest capacity wins, and the lower
// slot on a tie; otherwise error counts matter too and critical drives are left out. Without a
// candidate the result is kNoSlot and the capacity 0.
INT32 SystemPolicy::ChooseSmallestSafeDrive(const SafeDriveFigures (&slots)[kRemovableSlotCount], bool skipChecks,
                                            UINT64* capacity)
{
    INT32 best = kNoSlot;
    UINT64 smallest = ~0ull;
    UINT16 worstErrors = 0;
    for (UINT16 slot = 0; slot < kRemovableSlotCount; ++slot) {
        const SafeDriveFigures& drive = slots[slot];
        if (!drive.present || !drive.hasLogicalDisk || drive.fastOrCache) {
            continue;
        }
        if (skipChecks) {
            if (drive.capacity < smallest) {
                best = slot;
                smallest = drive.capacity;
            }
            continue;
        }
        // A drive takes over if it has more errors than the worst so far or less capacity than the
        // smallest so far. Capacities 4, 2, 4 with errors 0, 0, 3 choose slot 0, then 1, then 2.
        // The two limits move separately: the smallest stays 2 although slot 2 holds 4, so a
        // following slot of 1 without errors would still win.
        if (drive.critical || (drive.errors <= worstErrors && drive.capacity >= smallest)) {
            continue;
        }
        best = slot;
        worstErrors = std::max(worstErrors, drive.errors);
        smallest = std::min(smallest, drive.capacity);
    }
    *capacity = best == kNoSlot ? 0 : slots[best].capacity;
    return best;
}

// Collects the figures of each removable slot and leaves the choice to ChooseSmallestSafeDrive.
// Cache disks are left out in any case, fast disks only when transTierMode is 1.
INT32 SystemPolicy::GetSmallestSafeDrive(bool skipChecks)
{
    IOTracker iot(IOTracker::READ);
    DiskPackManager* pack = DiskPackManager::GetInstance();
    std::vector<UINT16> fast;
    std::vector<UINT16> cache;
    if (SystemManager::GetInstance()->transTierMode == 1) {
        (void)pack->getAvailableFastDiskList(fast, iot); // an empty list excludes nothing
    }
    (void)pack->getAvailableCacheDiskList(cache, iot);
    auto listed = [](const std::vector<UINT16>& list, UINT16 ld) {
        return std::find(list.begin(), list.end(), ld) != list.end();
    };
    DiskManager* disks = DiskManager::GetInstance();
    bool examined = false;
    SafeDriveFigures slots[kRemovableSlotCount];
    for (UINT16 slot = 0; slot < kRemovableSlotCount; ++slot) {
        SafeDriveFigures& drive = slots[slot];
        drive.present = disks->DriveIsPresent(slot);
        if (!drive.present) {
            continue;
        }
        drive.capacity = disks->GetDriveCapacity(slot);
        UINT16 ld = 0;
        const StatusCode found = pack->getLdNum(slot, ld, iot);
        // Only the trace depends on this particular code; hasLogicalDisk is false after any failed
        // lookup and rules the slot out.
        if (found.value == StatusCode::DiskNotPresent) {
            spmmTraceVRBHFlow << "SPMM::GetSmallestSafeDrive Slot " << slot << " contains a FAILED drive, skipping"
                              << std::endl;
        }
        drive.hasLogicalDisk = found.ok();
        drive.fastOrCache = drive.hasLogicalDisk && (listed(fast, ld) || listed(cache, ld));
        // Such a drive cannot be chosen, so its error count and critical state are not looked up.
        if (!drive.hasLogicalDisk || drive.fastOrCache) {
            continue;
        }
        (void)ErrorPolicy::GetInstance()->GetErrorCount(slot, drive.errors); // untouched (0) on failure
        if (!skipChecks) {
            // Asked only when the choice will use it. examined is false for the first drive asked
            // about and true for the later ones of this scan.
            drive.critical = ZoneManager::GetInstance()->IsCriticalDisk(ld, false, iot, examined, nullptr);
            examined = true;
        }
    }
    UINT64 capacity = 0;
    const INT32 best = ChooseSmallestSafeDrive(slots, skipChecks, &capacity);
    if (spmmTraceVRBHFlow.IsTracing() && best != kNoSlot) {
        spmmTraceVRBHFlow << ">>>> SPMM::GetSmallestSafeDrive. Drive is slot " << best << " of size ";
        SizeDumper(capacity * kSectorSize).dump(spmmTraceVRBHFlow, 2) << std::endl;
    }
    return best;
}

// Asks no other manager, so the result follows from the two arguments, but it also writes to
// state. The order counts: the basic slot marks first, then the watermark marks over them, the
// power LED before the capacity meter can end RESUMING, and the slot colours after it.
SystemPolicy::PanelOutput SystemPolicy::EvaluatePanel(PanelState& state, const PanelFigures& figures)
{
    bool anyBad = false;
    bool rebuilding = false;
    for (UINT16 slot = 0; slot < kSlotCount; ++slot) {
        const UINT16 status = state.SlotStatus[slot];
        // LEDstate is built anew from SlotStatus each time, so a mark from an earlier evaluation
        // disappears with its cause.
        state.LEDstate[slot] = (status & SLOT_BAD_DISK) != 0  ? LED_BAD_DISK
                               : (status & SLOT_MOUNTED) != 0 ? LED_MOUNTED
                                                              : LED_EMPTY;
        // Overrides the mark just set. A failed disk still shows as bad, because DiskFail and
        // ExpungeDisk clear the rebuilding bit.
        if ((status & SLOT_REBUILDING) != 0) {
            state.LEDstate[slot] = LED_REBUILDING;
            rebuilding = true;
        }
        anyBad = anyBad || (status & SLOT_BAD_DISK) != 0;
    }
    // One bad slot holds back the fill and replace marks of the whole row. They are also missing
    // from the evaluation that ends RESUMING, since the state changes only afterwards in
    // capacityMeter.
    if (!anyBad && state.mSystemState != kSysStateStandby && state.mSystemState != kSysStateResuming) {
        markWatermarks(state, figures, rebuilding);
    }
    PanelOutput out;
    powerColors(state, out);
    capacityMeter(state, out);
    for (UINT16 slot = 0; slot < kSlotCount; ++slot) {
        const SlotLEDColor color = slotColor(state, figures, slot);
        state.SlotLEDColor[slot] = color;
        ColorPair pair = kSlotColorPairs[color];
        // Only steady green goes dark; a slot that blinks yellow and green for a rebuild, or shows
        // red, stays visible at night.
        if (color == GreenOn && figures.nightMode) {
            pair = {LEDMan::kSlotOff, LEDMan::kSlotOff};
        }
        out.slot1[slot] = pair.first;
        out.slot2[slot] = pair.second;
    }
    out.identifyPatterns = !state.mOverTemp && state.mIdentifyingIXO;
    return out;
}

SystemPolicy::PanelFigures SystemPolicy::GatherPanelFigures()
{
    PanelFigures figures;
    DiskManager* disks = DiskManager::GetInstance();
    figures.physicalDrives = disks->GetNumberOfPhysicalDrives();
    UINT32 readyCacheDrives = 0;
    CountCacheDrives(&figures.cacheDrives, &readyCacheDrives);
    for (UINT16 slot = 0; slot < kSlotCount; ++slot) {
        // Goes by the slot type alone, so a cache slot is flagged even without a drive, while the
        // count above needs one to be present.
        figures.cacheSlot[slot] = isCacheSlotType(rtpGetSlotType(slot));
    }
    IOTracker iot(IOTracker::READ);
    figures.availableDisks = DiskPackManager::GetInstance()->getNumberOfAvailableDisks(iot);
    // Only a pack above a watermark with slots 0 to 4 full marks a drive.
    if (mState.mDiskUtilizationStatus != WATERMARK_STATUS_NONE && lowestEmptySlot(mState.SlotStatus) == kNoSlot) {
        figures.smallestSafeDrive = GetSmallestSafeDrive(false);
    }
    // This is the effective setting: it is false while the utilisation daemon holds a watermark
    // status, so the green LEDs come back then even with night mode switched on.
    figures.nightMode = SystemManager::GetInstance()->getNightMode();
    return figures;
}

// Call with mLock held, after updating mState: the evaluation reads the whole state and writes the
// LED marks, the colours and possibly the system state back into it.
void SystemPolicy::SetLEDState() { ShowPanel(EvaluatePanel(mState, GatherPanelFigures())); }

void SystemPolicy::ShowPanel(const PanelOutput& output)
{
    LEDMan* leds = LEDMan::GetInstance();
    leds->SetPowerLed(output.power1, output.power2);
    // With neither value the meter is left as it is. A redraw only wakes the utilisation daemon,
    // which draws the level itself.
    if (output.capacity == PanelOutput::kCapacityOff) {
        leds->capMeterOff();
    } else if (output.capacity == PanelOutput::kCapacityRedraw) {
        DiskUtilizationDaemon::GetInstance()->WakeDUD();
    }
    // Repeated at each evaluation while identifying; the loop below sends the slots their red and
    // green pairs in the same pass.
    if (output.identifyPatterns) {
        SendIdentifyPatterns();
    }
    for (UINT16 slot = 0; slot < kSlotCount; ++slot) {
        leds->SetSlotLed(static_cast<UINT8>(slot), output.slot1[slot], output.slot2[slot]);
    }
}

// One loop of the power and capacity patterns lasts 108 ticks, so both run
// for about 11 seconds.
void SystemPolicy::SendIdentifyPatterns()
{
    LEDMan* leds = LEDMan::GetInstance();
    // The division rounds down: at 100 ticks a second it gives 1100 / 108 = 10 loops, which is
    // 1080 ticks or 10.8 seconds.
    const INT32 loops = vx::sysClkRateGet() * 11 / 108;
    leds->SetLEDSeq(LEDMan::kSeqPower, loops, kPowerRed, 36, kPowerGreen, 36, kPowerAmber, 36);
    // 0x155 and 0x2AA are the alternate bits of the ten in 0x3FF, so the first two steps swap
    // halves and the third sets them all.
    leds->SetLEDSeq(LEDMan::kSeqCapacity, loops, 0x155, 36, 0x2AA, 36, 0x3FF, 36);
    // Four steps of 13 ticks make 52, a little under half of 108, hence twice the loops: at 100
    // ticks a second 20 * 52 = 1040 ticks, close to the 1080 of the other two.
    leds->SetLEDSeq(LEDMan::kSeqDimming, 2 * loops, 0x1C, 13, 0x1F, 13, 0x18, 13, 0x10, 13);
}

INT32 SystemPolicy::RedWhenFullSlot(const UINT16 (&status)[kSlotCount])
{
    // Prefers an empty slot as markWatermarks does, but looks at neither the utilisation status
    // nor a rebuild, so Dump can name a slot that no LED marks.
    const INT32 empty = lowestEmptySlot(status);
    return empty != kNoSlot ? empty : GetSmallestSafeDrive(false);
}

void SystemPolicy::Dump(std::ostream& os, bool)
{
    const PanelState state = mState;
    os << std::endl
       << "SystemPolicy : "
       << "=============" << std::endl
       << std::endl;
    os << "mSystemState:           " << state.mSystemState << " (" << stateName(state.mSystemState) << ") "
       << std::endl;
    os << "mDiskSetLoaded:         " << (state.mDiskSetLoaded ? "LOADED" : "NOT LOADED") << std::endl;
    const UINT32 utilization = state.mDiskUtilizationStatus;
    os << "mDiskUtilizationStatus: " << utilization << " (";
    if (utilization == 0) {
        os << "NO WATERMARK STATUS";
    }
    if ((utilization & WATERMARK_STATUS_LOW) != 0) {
        os << "LOW-WATERMARK ";
    }
    if (utilization == WATERMARK_STATUS_HIGH) {
        os << "HIGH-WATERMARK ";
    }
    if (utilization == WATERMARK_STATUS_BAD) {
        os << "DEGRADED ";
    }
    os << ")" << std::endl;
    os << "mRebuildInProgress:     " << (mRebuildInProgress ? "REBUILDING" : "NOT REBUILDING") << std::endl;
    os << "mIdentifyingIXO:        " << (state.mIdentifyingIXO ? "IDENTIFYING" : "NOT IDENTIFYING") << std::endl
       << std::endl;
    // Null until Initialize has run; the drive counts are left out of a dump before that.
    if (mDiskManager != nullptr) {
        UINT32 cacheDrives = 0;
        UINT32 readyCacheDrives = 0;
        CountCacheDrives(&cacheDrives, &readyCacheDrives);
        os << "numCacheDrives:         " << cacheDrives << std::endl
           << "numNonCacheDrives:      " << static_cast<INT64>(mDiskManager->GetNumberOfPhysicalDrives()) - cacheDrives
           << std::endl
           << "numReadyNonCacheDrives: " << static_cast<INT64>(mDiskManager->GetNumberOfReadyDrives()) - cacheDrives
           << std::endl
           << std::endl;
    }
    // This search skips the checks and finds the plain smallest drive, while RedWhenFullSlot takes
    // an empty slot or weighs errors and critical disks. The two can therefore name different
    // slots.
    const INT32 smallest = GetSmallestSafeDrive(true);
    const INT32 redWhenFull = RedWhenFullSlot(state.SlotStatus);
    for (INT32 slot = 0; slot < kSlotCount; ++slot) {
        os << "Slot " << slot << ": LED=" << colorName(state.SlotLEDColor[slot]);
        if (slot == smallest && slot == redWhenFull) {
            os << " - SmallestSafeDrive, REDwhenFull";
        } else if (slot == smallest) {
            os << " - SmallestSafeDrive";
        } else if (slot == redWhenFull) {
            os << " - REDwhenFull";
        }
        os << std::endl
           << "  LEDState:   0x" << std::hex << state.LEDstate[slot] << std::dec << " "
           << ledStateLabel(state.LEDstate[slot]) << std::endl;
        printSlotStatus(os, state.SlotStatus[slot]);
    }
    os << std::endl;
}

namespace {

int listSlotsCommandHandler(int, char**, std::ostream& out)
{
    out << "listSlotsCommandHandler:"
        << "\n"
        << std::endl;
    // GetInstance makes the policy if there is none yet, so the command has a state to print even
    // then.
    SystemPolicy::GetInstance()->Dump(out, false);
    out << std::endl;
    return 0;
}

void SystemPolicyManagerDiags(std::ostream& os)
{
    os << "These are the diags for the SystemPolicyManager" << std::endl << std::endl;
    // Without a policy only the heading is printed; asking for diagnostics does not make one.
    if (SystemPolicy* policy = SystemPolicy::Created()) {
        policy->Dump(os, false);
    }
    os << std::endl;
}

// This object and the next do their work by being constructed when the image loads; no code calls
// them by name.
ConsoleCommand listSlotsCommand("listSlots", "List slot states", listSlotsCommandHandler, "", false);
DiagnosticHandler spmmDiagnostics(SystemPolicyManagerDiags, "SPMM", 50);

} // namespace
