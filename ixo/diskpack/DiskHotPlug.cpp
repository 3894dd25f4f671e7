/*
 * Keeps a small state machine per slot and drives it from one thread. Insert and disk-change
 * messages start a debounce or book a power-up, and the timer callback, run by the queue reader on
 * the same thread, later posts the add event or switches the power on. Removals are posted at
 * once, unless the slot has something pending or its removal has gone out already. The records
 * must exist before the queue and the thread do, and Shutdown raises a flag and waits for the
 * thread to park before it frees them. Hardware messages pass straight through to the system or
 * the error policy.
 */
#include "ixo/diskpack/DiskHotPlug.h"

#include <cstdio>
#include <ostream>
#include <string>

#include "abi/syscallGroup.h"
#include "abi/systemCallArgs.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/targetDrives.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/diskpack/HotPlugSystem.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

using namespace zelko::abi;

Trace DiskHotPlugVRBLFlow("diskhotplug", "vrbl", "flow", false);

namespace {

constexpr const char* kModule = "DiskHotPlug";
constexpr UINT32 kDebounceSeconds = 5;
constexpr UINT32 kPowerUpDelaySeconds = 1;
constexpr UINT32 kPowerUpSpacingSeconds = 8;
// How long Shutdown waits for the thread to park before it keeps the
// records rather than free them under a running thread.
constexpr UINT32 kParkWaitSeconds = 5;
// Counted in ticks, unlike the constants above, so its length follows the clock rate: at 60 ticks
// a second it is 10 seconds.
constexpr int kOvertempCommandWaitTicks = 600;

// Unsigned, so that the difference of two readings stays right when the tick counter wraps between
// them.
UINT32 now() { return static_cast<UINT32>(vx::tickGet()); }
UINT32 ticksPerSecond() { return static_cast<UINT32>(vx::sysClkRateGet()); }
const char* threadName() { return vx::taskName(vx::taskIdSelf()); }

// A console line: the module's name first, flushed at once.
std::ostream& console() { return dbgStream << kModule << ": "; }

// A line of the "diskhotplug" switch, with the thread's name.
#define HOTPLUG_TRACE TRACE(DiskHotPlugVRBLFlow) << "[" << threadName() << "] "

// Packs the operation into the high 16 bits and the slot into the low 16: a remove (2) of slot 3
// is posted as 0x20003. An event that finds the queue full is reported on the console and not
// retried.
void postHotPlug(UINT16 slot, UINT32 operation)
{
    if (!EventManager::GetInstance()->NewEvent(DISK_HOTPLUG_EVENT, true, (operation << 16) | slot)) {
        console() << "hotplug event " << operation << " for slot " << slot << " dropped: event queue full" << std::endl;
    }
}

// A failed switch is only traced. The callers go on as if it had worked: RemoveDisk still posts
// its event, and a due power-up still leaves the slot Idle.
void switchSlotPower(UINT16 slot, bool on)
{
    if (SlotPowerSwitch(slot, on ? 1 : 0) != 0) {
        coutTrace << "-------------- Power " << (on ? "up" : "down") << " of physical disk " << slot << " failed"
                  << std::endl;
    }
}

// False while a slot power operation is under way: the message is ignored.
// Hot plug during the lockout reboots the unit.
bool acceptedNow(const char* operation, unsigned short slot)
{
    HotPlugSystem& system = hotPlugSystem();
    if (system.hotPlugIgnore()) {
        coutTrace << "-------------- IGNORING HOT " << operation << " ON SLOT " << slot
                  << " DUE TO SLOT POWER OPERATION" << std::endl;
        return false;
    }
    // Tested after the ignore flag, so a message that arrives during a slot power operation is
    // dropped and does not reboot the unit, even in the lockout.
    if (!system.hotPlugAllowed()) {
        coutTrace << "-------------- HOT " << operation << " ON SLOT " << slot
                  << " DURING HOT-PLUG LOCKOUT ... REBOOTING" << std::endl;
        const std::string reason = std::string("HOT ") + operation + " ON SLOT DURING HOT-PLUG LOCKOUT";
        diskSystem().Reboot(reason.c_str());
    }
    return true;
}

// Slots named by insert, remove and start-failure messages.
bool namesSlot(UINT32 event)
{
    // For these messages handleMessage checks the slot against kSlots, because InsertDisk and
    // RemoveDisk use it as an index into debounceStates.
    return event == RTP_EVENT_DRIVE_INSERT || event == RTP_EVENT_DRIVE_REMOVE || event == RTP_EVENT_DRIVE_START_FAILED;
}

} // namespace

DiskHotPlug* DiskHotPlug::GetInstance()
{
    // Built on the first call. The thread's entry function and the static timer callback both find
    // the object here, as neither is handed a pointer to it.
    static DiskHotPlug instance;
    return &instance;
}

// Hands out one power-up turn and books the next. With 60 ticks a second, now at 1000 and next at
// 900, the slot gets 1060 and next becomes 1480. A second slot asking at 1010 gets 1480 and moves
// next to 1960, so drives found together do not all start at once.
UINT32 DiskHotPlug::SchedulePowerUp(UINT32 now, UINT32 ticksPerSecond, UINT32& next)
{
    const UINT32 spacing = kPowerUpSpacingSeconds * ticksPerSecond;
    if (next >= now) {
        const UINT32 at = next;
        next += spacing;
        return at;
    }
    next = now + spacing;
    return now + kPowerUpDelaySeconds * ticksPerSecond;
}

namespace {

int diskHotPlugThread(void* argument)
{
    DiskHotPlug::GetInstance()->MainLoop(argument);
    return 0;
}

} // namespace

bool DiskHotPlug::Initialize()
{
    // The records come before the queue and the thread, because CheckDebounceTimers follows each
    // pointer without a null test.
    for (UINT16 slot = 0; slot < kSlots; ++slot) {
        debounceStates[slot] = new DebounceState(slot);
    }
    shutdownRequested = false;
    removePosted = 0;
    nextPowerUpTick = now();
    // Made once and kept across Shutdown, so a thread that parks only after the wait has run out
    // still has a semaphore to give.
    if (parked == nullptr) {
        parked = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    }
    (void)SetupHotPlug(CheckDebounceTimers); // a queue that did not open parks the thread
    const int created = vxworks_thread_create(&hotPlugThread, "tHotPlug", reinterpret_cast<FUNCPTR>(diskHotPlugThread),
                                              0, kThreadPriority);
    IXO_ASSERT("created == 0", created == 0);
    return true;
}

void DiskHotPlug::Shutdown()
{
    // Zero means not started or already stopped, which makes a second call harmless to the
    // records.
    if (hotPlugThread == 0) {
        return;
    }
    shutdownRequested = true;
    // The thread itself (a shutdown from one of its messages) is past its
    // last use of the records.
    const bool self = vx::taskIdSelf() == hotPlugThread;
    // Waiting for the semaphore on tHotPlug itself would only run out the five seconds, as that
    // same thread is the one that gives it. Any other caller must see it given before the records
    // may go.
    const bool stopped =
        self || (parked != nullptr && vx::semTake(parked, static_cast<int>(kParkWaitSeconds * ticksPerSecond())) == OK);
    (void)ShutdownHotPlug(); // always 0
    hotPlugThread = 0;
    // The thread may still be inside a message and using the records, so they stay allocated.
    if (!stopped) {
        console() << "tHotPlug did not stop: its records are kept" << std::endl;
        return;
    }
    for (DebounceState*& record : debounceStates) {
        delete record;
        record = nullptr;
    }
}

// Gives the semaphore before suspending, since a suspended thread could no longer do so and
// Shutdown would time out. After the give, the thread must not touch the records again.
void DiskHotPlug::park()
{
    console() << "****++++++Shutdown flag set - Suspending thread " << threadName() << std::endl;
    if (parked != nullptr) {
        (void)vx::semGive(parked);
    }
    (void)vx::taskSuspend(vx::taskIdSelf());
}

void DiskHotPlug::MainLoop(void*)
{
    for (;;) {
        (void)vx::taskDelay(0);
        // Zeroed on each pass, so no field carries over from the message before.
        RtpEventMessage message{};
        mvCheckHotPlug(&message);
        // Looked at after the read and before the message is handled: a message that arrives once
        // shutdown has begun is discarded, and the records are left alone.
        if (shutdownRequested) {
            park();
            return;
        }
        HOTPLUG_TRACE << "MainLoop: mvCheckHotPlug() returned; eventID=" << message.eventID
                      << "; adapterID=" << message.adapterID << "; driveID=" << message.driveID << std::endl;
        handleMessage(message);
    }
}

void DiskHotPlug::handleMessage(const RtpEventMessage& message)
{
    // Only the low half of driveID is the slot: 0x10003 names slot 3. The hardware failure
    // messages use the whole field as a code instead.
    const auto slot = static_cast<UINT16>(message.driveID & 0xFFFF);
    // The records exist for the six bays only.
    if (namesSlot(message.eventID) && slot >= kSlots) {
        console() << "hotplug message " << message.eventID << " names slot " << slot << ", not 0 to 5: dropped"
                  << std::endl;
        return;
    }
    HotPlugSystem& system = hotPlugSystem();
    switch (message.eventID) {
    case RTP_EVENT_DRIVE_INSERT:
        HOTPLUG_TRACE << "MainLoop: calling InsertDisk(" << slot << ", " << message.seqno << ")" << std::endl;
        (void)InsertDisk(slot, message.seqno); // reported where it fails
        break;
    case RTP_EVENT_DRIVE_REMOVE:
        HOTPLUG_TRACE << "MainLoop: calling RemoveDisk(" << slot << ")" << std::endl;
        (void)RemoveDisk(slot); // always Success
        break;
    case RTP_EVENT_OVER_TEMPERATURE:
        console() << "****++++++ System Temperature Threshold Crossing Alert: SYSTEM SHUTTING DOWN ++++++****"
                  << std::endl;
        system.overTempHalt();
        // Holds the thread here after the halt, so it reads no more messages and runs no debounce
        // timers. It looks at the flag once a second and parks when shutdown is requested.
        while (!shutdownRequested) {
            (void)vx::taskDelay(static_cast<int>(ticksPerSecond()));
        }
        park();
        break;
    case RTP_EVENT_POWER_DOWN_REQUEST:
        console() << "****++++++ RTP_EVENT_POWER_DOWN_REQUEST Called ++++++****" << std::endl;
        system.powerSwitchShutdown();
        break;
    case RTP_EVENT_DISK_CHANGE_DETECTED:
        scanPresence();
        break;
    case RTP_EVENT_DRIVE_START_FAILED:
        console() << "Drive " << slot << " Start Failure reported ." << std::endl;
        ErrorPolicy::GetInstance()->blockError(ErrorPolicy::DISK_START_FAILURE, StatusCode::DiskError, slot, 0, 1, 0,
                                               false);
        break;
    case RTP_EVENT_ADAPTER_ERROR:
        console() << "Drive Adapter Failure reported: Rebooting....." << std::endl;
        diskSystem().Reboot("Drive Adapter Failure reported");
    case RTP_EVENT_SET_HARDWARE_UNIT_FAILURE:
    case RTP_EVENT_CLEAR_HARDWARE_UNIT_FAILURE: {
        const bool set = message.eventID == RTP_EVENT_SET_HARDWARE_UNIT_FAILURE;
        // The longest text, with "reported" and two eight-digit numbers, takes 69 characters and
        // its terminator, so 96 bytes hold it.
        char text[96];
        (void)snprintf(text, sizeof text, "Unit Hardware Failure %s.  HW ID = 0x%08X, Code 0x%08X.",
                       set ? "reported" : "cleared", message.adapterID, message.driveID);
        console() << text << std::endl;
        if (set) {
            system.LogHardwareHealthStatus(message.adapterID, message.driveID);
        } else {
            system.ClearHardwareHealthStatus(message.adapterID, message.driveID);
        }
        break;
    }
    // Known messages that need no action, listed so that the default branch does not report them
    // as unknown.
    case RTP_EVENT_DRIVE_ENUMERATE_DONE:
    case RTP_EVENT_HIGH_J1_ALLOCATE_RETRIES:
        break;
    default:
        console() << "Unknown hotplug message code: " << message.eventID << std::endl;
    }
}

void DiskHotPlug::scanPresence()
{
    // Leaves before any RemoveDisk call, because acceptedNow would answer a removal during the
    // lockout with a reboot.
    if (!hotPlugSystem().hotPlugAllowed()) {
        return;
    }
    UINT32 bitmaps[2] = {}; // detected, powered
    if (ixoSyscall(kDiskDetectScSlot, ixoSyscallArg(bitmaps)) < 0) {
        // After a failed call both maps are zero, so no slot looks inserted or removed.
        bitmaps[0] = bitmaps[1] = 0;
    }
    const UINT32 detected = bitmaps[0];
    const UINT32 powered = bitmaps[1];
    // With slots 0 and 2 detected (0x5) and slots 1 and 2 powered (0x6), inserted is 0x1 and
    // removed is 0x2. Slot 2 is in both maps and is left as it is.
    const UINT32 inserted = detected & ~powered;
    const UINT32 removed = powered & ~detected;
    coutTrace << std::hex << "**** DISK CHANGE DETECTED - inserted: 0x" << inserted << " removed: 0x" << removed
              << " (detected: 0x" << detected << " powered: 0x" << powered << ")" << std::dec << std::endl;
    for (UINT16 slot = 0; slot < kSlots; ++slot) {
        if ((inserted & (1U << slot)) != 0) {
            coutTrace << "-------------- DELAYING RTP_EVENT_DISK_CHANGE_DETECTED (insertion) for physical disk " << slot
                      << std::endl;
            // This only books the power-up. The add event comes later, through InsertDisk and its
            // debounce.
            startPowerDelay(*debounceStates[slot]);
        }
        if ((removed & (1U << slot)) != 0) {
            coutTrace << "-------------- Detected removal of physical disk " << slot << std::endl;
            HOTPLUG_TRACE << "MainLoop: calling RemoveDisk(" << slot << ")" << std::endl;
            (void)RemoveDisk(slot); // always Success
        }
    }
}

void DiskHotPlug::startPowerDelay(DebounceState& record)
{
    coutTrace << "StartPowerDelay DriveNumber: " << record.driveNumber << ", OldState : " << record.state
              << ", NewState : " << DebounceState::PowerDelay << std::endl;
    // A slot already waiting keeps its tick. Booking again for a repeated message would put it off
    // and use up another turn of the shared schedule.
    if (record.state == DebounceState::PowerDelay) {
        return;
    }
    record.tick = SchedulePowerUp(now(), ticksPerSecond(), nextPowerUpTick);
    record.state = DebounceState::PowerDelay;
    coutTrace << "--- start tick " << record.tick << ", delay tick " << nextPowerUpTick << std::endl;
}

StatusCode DiskHotPlug::InsertDisk(unsigned short slot, int insertionNumber)
{
    if (!acceptedNow("ADD", slot)) {
        return StatusCode::Success;
    }
    if (OpenDrive(slot) <= 0) {
        HOTPLUG_TRACE << "InsertDisk: OpenDrive(" << slot << ") failed" << std::endl;
        return StatusCode::DiskNotPresent;
    }
    DebounceState& record = *debounceStates[slot];
    coutTrace << "-------------- DEBOUNCING SYSTEM_ADD_DISK_EVENT for physical disk " << slot << std::endl;
    // Recorded for a repeated insert too, so the disk manager has the latest number even when the
    // debounce runs on unchanged.
    DiskManager::GetInstance()->SetLastInsertSeqno(slot, insertionNumber);
    coutTrace << "StartDebounce DriveNumber: " << slot << ", OldState : " << record.state
              << ", NewState : " << DebounceState::Debouncing << std::endl;
    // A repeated insert message does not extend the debounce.
    if (record.state != DebounceState::Debouncing) {
        record.state = DebounceState::Debouncing;
        record.tick = now();
    }
    return StatusCode::Success;
}

StatusCode DiskHotPlug::RemoveDisk(unsigned short slot)
{
    if (!acceptedNow("REMOVE", slot)) {
        return StatusCode::Success;
    }
    // A pending add or power-up still happens when its time comes.
    if (debounceStates[slot]->state != DebounceState::Idle) {
        HOTPLUG_TRACE << "RemoveDisk: ignoring event on diskNum " << slot << " because of debounce state" << std::endl;
        return StatusCode::Success;
    }
    // One bit per slot: slot 2 is 0x4. The bit is cleared when the slot's next debounce ends in an
    // add event, and until then further removals stop here.
    if ((removePosted & (1U << slot)) != 0) {
        HOTPLUG_TRACE << "RemoveDisk: ignoring event on diskNum " << slot << ": its removal is posted already"
                      << std::endl;
        return StatusCode::Success;
    }
    coutTrace << "-------------- CALLING SYSTEM_REMOVE_DISK_EVENT for physical disk " << slot << std::endl;
    switchSlotPower(slot, false);
    HOTPLUG_TRACE << "RemoveDisk: posting hotplug remove on diskNum " << slot << std::endl;
    removePosted |= 1U << slot;
    postHotPlug(slot, kRemove);
    return StatusCode::Success;
}

void DiskHotPlug::CheckDebounceTimers()
{
    DiskHotPlug* hotPlug = GetInstance();
    // This runs inside the queue read, so the flag is tested here as well, before any record is
    // followed.
    if (hotPlug->shutdownRequested) {
        hotPlug->park();
        return;
    }
    for (DebounceState* record : hotPlug->debounceStates) {
        // Read before the call, which sets the state back to Idle. Debouncing before and Idle
        // after means that the add has gone out, so a later removal must be let through again. A
        // finished power-up leaves the bit as it was.
        const bool adding = record->state == DebounceState::Debouncing;
        record->CheckDebounceTimer();
        if (adding && record->state == DebounceState::Idle) {
            hotPlug->removePosted &= ~(1U << record->driveNumber);
        }
    }
}

void DiskHotPlug::DebounceState::CheckDebounceTimer()
{
    const UINT32 current = now();
    switch (state) {
    case Idle:
        return;
    case Debouncing:
        // The unsigned difference survives a wrap of the counter: a start at 0xFFFFFFF0 and a
        // reading of 0x10 give 32 ticks. The early returns keep the state for the next pass, while
        // each break below ends in Idle.
        if (current - tick < kDebounceSeconds * ticksPerSecond()) {
            return;
        }
        coutTrace << "-------------- CALLING SYSTEM_ADD_DISK_EVENT for physical disk " << driveNumber << std::endl;
        HOTPLUG_TRACE << "CheckDebounceTimer: posting hotplug add for driveNum " << driveNumber << std::endl;
        postHotPlug(driveNumber, kAdd);
        break;
    case PowerDelay:
        if (current < tick) {
            return;
        }
        coutTrace << "-------------- Powering up physical disk " << driveNumber << std::endl;
        switchSlotPower(driveNumber, true);
        break;
    // A value outside the enum is traced once and then reset to Idle, so it does not come up again
    // on the next pass.
    default:
        coutTrace << "-------------- BAD DEBOUNCE STATE (" << state << ") for physical disk " << driveNumber
                  << std::endl;
    }
    state = Idle;
    tick = 0;
}

namespace {

// Calls the halt directly on the console's thread and does not post a message, so tHotPlug does
// not enter its own over-temperature wait.
int setSystemOvertempCommand(int, char**, std::ostream& out)
{
    out << "System Temperature Threshold Crossing Alert has been commanded" << std::endl;
    hotPlugSystem().overTempHalt();
    (void)vx::taskDelay(kOvertempCommandWaitTicks);
    return 0;
}

ConsoleCommand setOvertempCommand("setOvertemp", "Signal the system that an over-temperature alarm has occurred.",
                                  setSystemOvertempCommand, "", false);

} // namespace
