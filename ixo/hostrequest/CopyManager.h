// The copy manager: takes EXTENDED COPY records from the journal's intake
// on its request queue and counts the blocks still to copy.
// TODO(hostrequest): the copy thread that takes the records, performs the
// copies and answers the hosts.
#pragma once

#include <atomic>

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/vxTypes.h"

struct xcopyRequest;

class CopyManager {
public:
    static constexpr int kQueueDepth = 64;

    static CopyManager* GetInstance();
    CopyManager(const CopyManager&) = delete;
    CopyManager& operator=(const CopyManager&) = delete;

    // Adds `amount` blocks to the count still to copy; Remove takes them
    // off again for a record that could not be queued.
    void AddUnprocessedCapacity(UINT32 amount) { mUnprocessedCapacity.fetch_add(amount); }
    void RemoveUnprocessedCapacity(UINT32 amount) { mUnprocessedCapacity.fetch_sub(amount); }
    UINT32 UnprocessedCapacity() const { return mUnprocessedCapacity.load(); }

    // Puts the record's address on the request queue without waiting;
    // false when the queue is full.
    bool SendRequest(xcopyRequest* request);
    // The oldest queued record, waiting at most `timeoutTicks`; null when
    // none came.
    xcopyRequest* ReceiveRequest(int timeoutTicks);

private:
    CopyManager();

    MSG_Q_ID mRequestQueue = nullptr;
    std::atomic<UINT32> mUnprocessedCapacity{0};
};
