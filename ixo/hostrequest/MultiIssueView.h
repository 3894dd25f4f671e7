// What the request manager's dumps and the IOPS history read of the
// multi-issue transport, which lies above them: the transport registers its
// view when it is made. Without one the dumps show 0 and nothing more, and
// the history records no list peaks.
#pragma once

#include <iosfwd>

#include "platform/vx/vxTypes.h"

class MultiIssueView {
public:
    // The highest command id seen.
    virtual UINT32 highestRequestId() = 0;
    // The transport's own state: the listing of its list pool.
    virtual void dumpState(std::ostream& os) = 0;
    // The "sgl" report.
    virtual void sglReport(std::ostream& os) = 0;
    // Read and clear: the list peaks since the previous call.
    virtual UINT32 takeMaxLinuxSgl() = 0;
    virtual UINT32 takeMaxReadSgl() = 0;

    static MultiIssueView* registered();
    static void registerView(MultiIssueView* view);

protected:
    ~MultiIssueView() = default;
};
