// The system policy manager ("SPMM"): decides what the front panel shows.
// It keeps a status word per drive slot, fed by the disk, pack and system
// managers, the system state, the disk utilisation status, whether a
// re-layout runs, identify mode and over temperature; after every change
// it computes each slot's LED state and colour, the power LED's colours and
// the capacity meter, and hands them to the LED manager. When the pack is
// getting full it marks a slot for the user: the lowest empty one, else
// the drive best replaced by a larger one (the smallest safe drive).
// Identify requests arrive as messages for its thread, tSPMM.
#pragma once

#include <atomic>
#include <ostream>

#include "ixo/foundation/EventType.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/vxTypes.h"

class DiskManager;
class DiskPackManager;
class ErrorPolicy;
class EventManager;
class LEDMan;
class ZoneManager;

// The system's states as the front panel reflects them.
enum sysStateType : INT32 {
    kSysStateBooting = 0,
    kSysStateNoValidDiskPack = 1,
    kSysStateValidDiskPack = 2,
    kSysStateStandby = 3,
    kSysStateResuming = 4,
    kSysStateShuttingDown = 5,
};

// The message of tSPMM's queue. Type 1 is identify: param1 the seconds to
// identify, or 0 to stop; param2, for a stop, the identify counter it
// belongs to, or 0 for an unconditional stop.
struct SPMM_MSG_t {
    UINT32 type;
    UINT32 param1;
    UINT32 param2;
};
static_assert(sizeof(SPMM_MSG_t) == 12);

// An operation run later on the "eSPMMOp" event thread; freed after it ran.
struct SPMMOpArg {
    void (*op)(int);
    INT32 arg;
};

class SystemPolicy {
public:
    static constexpr UINT16 kSlotCount = 6;
    // Watermark marking and the smallest safe drive consider slots 0 to 4.
    static constexpr UINT16 kRemovableSlotCount = 5;
    // No slot (the smallest safe drive with no candidate).
    static constexpr INT32 kNoSlot = -1;

    // Slot status bits.
    static constexpr UINT16 SLOT_MOUNTED = 0x01;
    static constexpr UINT16 SLOT_BAD_DISK = 0x02;
    static constexpr UINT16 SLOT_REBUILDING = 0x04;
    static constexpr UINT16 SLOT_HARD_CACHE = 0x08;
    static constexpr UINT16 SLOT_LOW_WATERMARK_PROMPT = 0x20;
    static constexpr UINT16 SLOT_HI_WATERMARK_PROMPT = 0x40;

    // LED states, the colour table's index.
    enum LEDstateType : UINT16 {
        LED_EMPTY = 0,
        LED_MOUNTED = 1,
        LED_BAD_DISK = 2,
        LED_REBUILDING = 3,
        LED_LOW_WATERMARK = 4,
        LED_HIGH_WATERMARK = 5,
        LED_BAD = 6,
        LED_NO_LED = 7,
    };

    // Slot LED colours.
    enum SlotLEDColor : UINT16 {
        Off = 0,
        RedOn = 1,
        YellowOn = 2,
        GreenOn = 3,
        FlashYellowGreen = 4,
        FlashRedGreen = 5,
        FlashRed = 6,
        FlashRedYellow = 7,
    };

    // The disk utilisation daemon's status word.
    static constexpr UINT32 WATERMARK_STATUS_NONE = 0;
    static constexpr UINT32 WATERMARK_STATUS_LOW = 0x1;
    static constexpr UINT32 WATERMARK_STATUS_HIGH = 0x2;
    static constexpr UINT32 WATERMARK_STATUS_BAD = 0x4;

    static constexpr UINT32 SPMM_MSG_IDENTIFY = 1;
    static constexpr int kThreadPriority = 120;
    static constexpr int kQueueDepth = 64;
    static constexpr size_t kQueueMessageBytes = 32;

    // What the smallest-safe-drive choice knows of one removable slot.
    struct SafeDriveFigures {
        bool present = false;
        // The drive has a logical disk number (a failed drive has none).
        bool hasLogicalDisk = false;
        // Its logical disk is a fast-tier or cache disk.
        bool fastOrCache = false;
        UINT64 capacity = 0; // 512-byte blocks
        UINT16 errors = 0;
        bool critical = false;
    };

    // What the LED evaluation reads of the other managers.
    struct PanelFigures {
        UINT32 physicalDrives = 0;
        UINT32 cacheDrives = 0;
        UINT32 availableDisks = 0;
        // The smallest safe drive for marking, or kNoSlot.
        INT32 smallestSafeDrive = kNoSlot;
        // Slots whose type is a cache slot.
        bool cacheSlot[kSlotCount] = {};
        // The system manager's effective night mode.
        bool nightMode = false;
    };

    // The policy's own facts the LED evaluation reads and updates.
    struct PanelState {
        UINT16 SlotStatus[kSlotCount] = {};
        UINT16 LEDstate[kSlotCount] = {};
        UINT16 SlotLEDColor[kSlotCount] = {};
        sysStateType mSystemState = kSysStateBooting;
        bool mDiskSetLoaded = false;
        UINT32 mDiskUtilizationStatus = 0;
        bool mIdentifyingIXO = false;
        bool mOverTemp = false;
    };

    // What the LED evaluation hands to the LED manager, in this order:
    // the power colours, the capacity meter, each slot's colour pair.
    struct PanelOutput {
        enum Capacity { kCapacityUnchanged, kCapacityOff, kCapacityRedraw };
        UINT8 power1 = 0;
        UINT8 power2 = 0;
        Capacity capacity = kCapacityUnchanged;
        bool identifyPatterns = false;
        UINT8 slot1[kSlotCount] = {};
        UINT8 slot2[kSlotCount] = {};
    };

    static SystemPolicy* GetInstance();
    // The policy if it has been made, else null: a failure report on an
    // exhausted heap must not make it.
    static SystemPolicy* Created();
    SystemPolicy(const SystemPolicy&) = delete;
    SystemPolicy& operator=(const SystemPolicy&) = delete;

    // Takes the managers, registers the event handlers, sets the error
    // limits, shows the panel and starts tSPMM; InitFailed when its queue
    // or thread cannot be created (identify is not served then).
    StatusCode Initialize();
    // Sets the system state from the drives present.
    void SystemInitialized();
    StatusCode LoadDiskPack();
    // Clears every slot's status and the utilisation status.
    StatusCode UnloadDiskPack();
    void DiskSetLoaded();
    void SetSysState(sysStateType state);
    // The disk pack manager gave up on the pack.
    void help();
    void resumeLEDs();
    void SetLEDOverTemp(bool overTemp);

    void DiskMounted(UINT16 slot);
    StatusCode DiskFail(UINT16 slot);
    void DiskUnsuitable(UINT16 slot);
    void RemoveDisk(UINT16 slot);
    void ExpungeDisk(UINT16 slot);

    // Handlers of "eRebuild", "eDUDWMark" and "eSPMMOp".
    static void DoRebuild(EVENT_TYPE kind, void* context, unsigned long word, void* data);
    static void DoDiskUtilization(EVENT_TYPE kind, void* context, unsigned long word, void* data);
    static void scheduledOperation(EVENT_TYPE kind, void* context, unsigned long word, void* data);
    // The layout manager's re-layout flags (bit 0x8000: running).
    void Rebuild(UINT32 flags);
    void DiskUtilization(UINT32 status);

    // Identify.
    void ProcessMessage(const SPMM_MSG_t* msg);
    void SetIdentifyingIXOState(bool identifying);
    // Posts the stop of the identify request `counter`.
    static void IdentifyOff(int counter);
    void scheduleOperation(UINT32 waitSecs, void (*op)(int), INT32 arg);
    // tSPMM's queue: the host management protocol posts identify requests.
    MSG_Q_ID GetMsgQId() const { return mMsgQId; }
    static int SpmmThreadMain(...);

    // Queries, without the lock.
    void GetSlotLEDColors(UINT8 (&colors)[kSlotCount]) const;
    bool AnyBadSlots() const;
    // The drive best replaced by a larger one, kNoSlot with no candidate;
    // skipChecks leaves out the error counts and criticality.
    INT32 GetSmallestSafeDrive(bool skipChecks);
    // The choice over gathered figures of slots 0 to 4: never a critical
    // drive, a later drive with more errors or a smaller capacity replaces
    // the best so far. `capacity` gets the chosen drive's.
    static INT32 ChooseSmallestSafeDrive(const SafeDriveFigures (&slots)[kRemovableSlotCount], bool skipChecks,
                                         UINT64* capacity);
    // The LED evaluation over the policy's facts and the gathered figures:
    // updates the LED states, colours, prompt bits and the state (resuming
    // ends here) and returns what to show.
    static PanelOutput EvaluatePanel(PanelState& state, const PanelFigures& figures);
    void Dump(std::ostream& os, bool verbose);

    // Read directly by the data scrubber.
    std::atomic<bool> mRebuildInProgress{false};

private:
    SystemPolicy();

    // Gathers the figures, evaluates and shows the result; lock held.
    void SetLEDState();
    PanelFigures GatherPanelFigures();
    void ShowPanel(const PanelOutput& output);
    void SendIdentifyPatterns();
    // Present drives in cache-disk slots, and the ready ones among them.
    void CountCacheDrives(UINT32* cacheDrives, UINT32* readyCacheDrives) const;
    // The slot a full pack would mark: the lowest empty removable slot, else
    // the smallest safe drive.
    INT32 RedWhenFullSlot(const UINT16 (&status)[kSlotCount]);

    MSG_Q_ID mMsgQId = nullptr;
    TASK_ID mThreadId = 0;
    LEDMan* mLEDMan = nullptr;
    EventManager* mEventManager = nullptr;
    DiskPackManager* mDiskPackManager = nullptr;
    DiskManager* mDiskManager = nullptr;
    ErrorPolicy* mErrorPolicy = nullptr;
    ZoneManager* mZoneManager = nullptr;
    PanelState mState;
    UINT32 mIdentifyingCounter = 0;
    ReentrantLockObject mLock{"Spmm", 0};
};
