// The error policy ("EPM"): every disk error report is queued and judged
// later, in one pass on the event thread, against the reporting disk's
// tracker and the policy's limits; pack-wide metadata inconsistencies are
// counted as global errors. Both histories live in the pack's zone 0
// (ErrorPolicyStore.cpp).
#pragma once

#include <deque>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "ixo/debug/ManagerBase.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskpack/ErrorLimit.h"
#include "ixo/diskpack/ErrorTracker.h"
#include "ixo/diskpack/GlobalErrorTracker.h"
#include "ixo/foundation/EventType.h"
#include "ixo/foundation/LockObject.h"

// One queued disk error report.
struct PendingError {
    DiskIdentifier diskId;
    bool deferred;
    UINT64 lba;
    UINT32 length;
    UINT32 timeoutTime; // milliseconds
    DiskErrorReporter::errorType type;
    UINT16 slot;
    StatusCode status;
};

// The disk manager's reports reach it as its DiskErrorReporter, which it
// registers at Initialize.
class ErrorPolicy : public ManagerBase, public DiskErrorReporter {
public:
    // Zone-0 entries of the tracker list and the global record.
    static constexpr UINT32 kTrackerEntry = 8;
    static constexpr UINT32 kGlobalEntry = 22;
    static constexpr UINT32 epmZone0Size = 16384;
    static constexpr UINT16 kTrackerListWord = 0xED05;
    static constexpr UINT16 kOlderTrackerListWord = 0xED04;
    // The most trackers a save keeps, and the most records the entry holds.
    static constexpr UINT32 kSavedTrackers = 32;
    static constexpr UINT32 kTrackerRecordRoom = 99;
    // The most reports queued at once; a report beyond is dropped and
    // counted, and the next pass logs the count.
    static constexpr UINT32 kMaxPendingErrors = 1024;

    static ErrorPolicy* GetInstance();

    // Registers the event handlers and takes the disk manager's reports.
    StatusCode Initialize() override;
    // Needs Initialize and the limits set (broken invariants otherwise);
    // always Success: a history that cannot be read is traced.
    StatusCode LoadDiskPack() override;
    // Trackers and queued reports go; the limits and the global record stay.
    StatusCode UnloadDiskPack() override;

    // Queues one disk error report; a slot of 6 or more is a broken
    // invariant. A full queue drops it, though an expunge report still
    // changes the disk's mark.
    void blockError(errorType type, StatusCode status, unsigned short slot, unsigned long long lba,
                    unsigned long length, unsigned long timeoutTime, bool deferred) override;
    // Reports received, whether queued or dropped, the latest of them, and
    // those received since the count was `reports` (of the newest
    // kKeptReports only).
    struct BlockErrorReport {
        errorType kind;
        StatusCode status;
        unsigned short slot;
        unsigned long long lba;
        unsigned long sectors;
    };
    static constexpr UINT32 kKeptReports = 128;
    UINT32 blockErrorCount() const;
    BlockErrorReport lastBlockError() const;
    std::vector<BlockErrorReport> blockErrorsSince(UINT32 reports) const;

    // Queues one global error; a kind of 9 or more is a broken invariant.
    void globalError(GlobalErrorTracker::errorType type);
    // Recorded and still queued reports of the kind.
    UINT32 globalErrorCount(GlobalErrorTracker::errorType type) const;

    static void doEvent(EVENT_TYPE event, void* context, unsigned long, void*);
    static void doGlobalEvent(EVENT_TYPE event, void* context, unsigned long, void*);
    // Judges the queued reports, newest first, and carries the decisions
    // out: expunges through the pack manager, hand-ons to the failed
    // region's owners, then the power cycles in slot order. A power cycle
    // of a disk the pack cannot lose reboots the unit.
    void trackAndDispatchError();
    void trackAndDispatchGlobalError();
    // Hands a deferred error to the owners of the failed region.
    void dispatchError(PendingError& report, unsigned short ld, unsigned long region);
    // The scrubber repaired a region of a logical disk.
    void regionRepair(UINT16 ld, unsigned long region);
    // Whether the disk now in the slot carries the persistent expunge flag.
    bool isDiskExpunged(unsigned short slot);

    // Each 0 and DiskNotPresent when no tracker records the slot; counts
    // above 65,535 read 65,535.
    StatusCode GetBlockErrorCount(unsigned short slot, unsigned short& count);
    StatusCode GetErrorCount(unsigned short slot, unsigned short& count);
    StatusCode GetFullTimeOutAndDiskStartErrorCount(unsigned short slot, unsigned short& count);

    std::ostream& Dump(std::ostream& os, bool, bool withoutUntracked);

    // --- Zone 0 (ErrorPolicyStore.cpp) ---
    [[nodiscard]] StatusCode saveErrorList();
    [[nodiscard]] StatusCode loadErrorList();
    void saveGlobalErrors();
    [[nodiscard]] StatusCode loadGlobalErrors();

    ErrorLimit limit;

private:
    ErrorPolicy();

    // The caller holds lEPMLock.
    ErrorTracker* getErrorTracker(const DiskIdentifier& disk, bool create);
    const ErrorTracker* firstInSlot(unsigned short slot) const;
    void handle(PendingError& report);
    void handlePowerCycled(PendingError& report, ErrorTimes times);
    void handleStartFailure(PendingError& report, ErrorTimes times);
    void handleDiskError(PendingError& report, ErrorTimes times);
    const char* countDiskError(ErrorTracker& et, PendingError& report, UINT32 region, ErrorTimes times);
    [[noreturn]] static void rebootForCriticalPowerCycle(UINT16 slot, UINT16 ld);
    void powerCycleMarkedSlots() const;
    void logDroppedReports(UINT32 dropped);
    // The decisions of a load's checks on a present disk's tracker.
    void expungeOnLoad(ErrorTracker& et, LimitResult result);
    void postEventLocked(EVENT_TYPE event, bool& pending);
    void dumpTracker(std::ostream& os, const ErrorTracker& et, ErrorTimes times) const;
    UINT32 writeTrackerList(const std::unordered_map<unsigned short, DiskIdentifier>& present);
    void placeLoadedTracker(const ErrorTracker::Metadata& record);
    ErrorTimes times();
    // The disks present and ready, by slot.
    static std::unordered_map<unsigned short, DiskIdentifier> presentDisks();

    bool initialised = false;
    bool packLoaded = false;
    bool diskErrorEventPending = false;
    bool globalErrorEventPending = false;
    std::vector<ErrorTracker*> trackers; // newest first
    GlobalErrorTracker::Metadata globalMetadata;
    UINT8 scratch[epmZone0Size];
    std::vector<PendingError*> pendingErrors;
    std::vector<GlobalError*> globalErrorList;
    mutable LockObject lEPMLock;
    LockObject lEPMGMWL;

    // The pass's own state.
    UINT32 mPowerCycleSet = 0;
    bool mChanged = false;
    bool mCriticalKnown = false;
    // Reports a full queue dropped since the last pass.
    UINT32 mDroppedReports = 0;

    // The caller holds lEPMLock.
    void recordReport(const BlockErrorReport& report);

    UINT32 mReports = 0;
    // The newest reports, oldest first.
    std::deque<BlockErrorReport> mRecentReports;
};
