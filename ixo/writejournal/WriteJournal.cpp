/*
 * Defines the journal's trace switches, its single instance and its start-up. Initialize clears
 * the drain state, finds the replay area in journal memory and ends with the replay's own
 * initialisation, whose status it returns.
 */
#include "ixo/writejournal/WriteJournal.h"

#include "ixo/foundation/TimeBase.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/nvram.h"

Trace WJTraceVRBHJournal("j1", "vrbh", "journal", false);
Trace WJTraceVRBMJournal("j1", "vrbm", "journal", false);
Trace WJTraceVRBLJournal("j1", "vrbl", "journal", true);
Trace WJTraceVRBLInfo("j1", "vrbl", "info", true);
Trace WJTraceError("j1", "error", "flow", true);

WriteJournal* WriteJournal::GetInstance()
{
    // Never destroyed: nothing is to be done at its end, and a power-off
    // must find it whole.
    static WriteJournal* instance = new WriteJournal;
    return instance;
}

StatusCode WriteJournal::Initialize()
{
    WJTraceVRBHJournal << "Initialize" << std::endl;
    pendingSyncCompletion = false;
    lastFullDrain = 0;
    (void)getTimebase(); // caches the time base's frequency for timebase_us
    // Ticks per microsecond times 500,000, so the interval is half a second in the same ticks that
    // CompleteWriteProcessing compares with getTimebase.
    fullDrainInterval = timebase_us() * kFullDrainIntervalUs;
    j1TagSize = kJ1TagAreaSize;
    static nvram* const journalMemory = nvram::GetInstance();
    void* replayArea = journalMemory->GetBuffer(nvram::J1PARTITIONID);
    // Without the area the replay is never initialised and pJ1ReplayArea keeps its earlier value.
    if (replayArea == nullptr) {
        WJTraceError << "WJ:Init failed to get NVRAM buffer address" << std::endl;
        return StatusCode::InitFailed;
    }
    pJ1ReplayArea = static_cast<UINT8*>(replayArea);
    return J1Replay::GetInstance()->Initialize(replayArea);
}
