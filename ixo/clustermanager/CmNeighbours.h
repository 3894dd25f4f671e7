// What the cluster manager asks of the layers above it: the system
// manager's load state and tier size, the host side's throttle and
// write-mode words, the CAT's overwrite settings. The system manager
// registers the answers when it is made (Registered<CmNeighbours>); the
// defaults are those of a unit with no host.
#pragma once

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class CmNeighbours {
public:
    virtual ~CmNeighbours() = default;

    // ---- system manager ----
    // A pack whose header fails its check is then loaded without writing.
    virtual bool MinimalLoadMode() { return false; }
    // A new pack is being created (cleardisk, or a pack made afresh).
    virtual bool ClearDiskRequested() { return false; }
    // The second stage of the pack load has finished.
    virtual bool PackLoaded() { return false; }
    // The most zones the TRANS pool may own.
    virtual UINT32 TransTierZones() { return 20; }
    // Starts (1) or stops (0) the kernel's event-trace logging.
    virtual void ControlWvLogging(UINT32 control) { (void)control; }
    // ---- end system manager ----

    // ---- host requests and journals (throttling) ----
    // The host request manager's cluster-manager throttle ticks.
    virtual void SetCmThrottleTicks(UINT32 /*ticks*/) {}
    // The front end's synchronous-write mode.
    virtual void SetSynchronousWriteMode(bool /*on*/) {}
    // Wakes the bulk (false) or trans (true) J1 drain thread.
    virtual void WakeJ1DrainThread(bool /*trans*/) {}
    // The host request manager's first no-space indicator.
    virtual bool HostNoSpace() const { return false; }
    // ---- end host requests and journals ----

    // ---- CAT (reallocation) ----
    // A reallocation may hand back the caller's own clusters (an overwrite
    // in place) outside the conditions the pools allow it under.
    virtual bool MayOverwriteOutsidePT() { return false; }
    // ... and when the source runs lie in the other pool's zones.
    virtual bool MayOverwriteAcrossPools() { return false; }
    // ---- end CAT ----

    // ---- pool zones ----
    // The system manager's tiering mode is physical (1): the TRANS pool's
    // zones lie on the fast disks.
    virtual bool PhysicalTiering() const { return false; }
    // ---- end pool zones ----

    // ---- zone parse ----
    // The calendar's seconds, stamped on a parsed zone's entry.
    virtual unsigned long CalendarSeconds() const { return 0; }
    // ---- end zone parse ----
};
