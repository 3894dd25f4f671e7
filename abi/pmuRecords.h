// What the PMU reports, as the kernel fills it from the PMU's answers and
// hands it to the storage process through its PMU system call.
#pragma once

#include "platform/vx/vxTypes.h"

namespace zelko::abi {

struct _pmuVersionInfo {
    INT8 VerFailsafe;
    INT8 VerMajor;
    INT8 VerMinor;
    INT16 VerMaint;
};

struct _pmuStateInfo {
    UINT32 ActiveMin;
    UINT8 ActiveSec;
    UINT8 ActiveMsec;
    UINT16 ActiveCycles;
    UINT32 BackupPrev; // backup times in minutes
    UINT32 BackupMax;
    UINT32 BackupAccum;
    UINT16 BackupCycles;
    UINT16 BkupCompCycles;
    UINT16 BkupFailedCycles;
    UINT16 BkupFlagCycles;
    UINT16 PowerCycles;
    UINT16 StateFlags;
};
using PMUSTATEINFO = _pmuStateInfo;

constexpr int kPmuTempSlots = 8;
struct _pmuTempInfo {
    UINT32 CurSample; // sampling period, seconds
    UINT8 CurMaxTemp; // degrees Celsius
    UINT8 CurAvgTemp;
    UINT8 CurFanSpeed;
    UINT8 TempSlot[kPmuTempSlots];
    UINT8 TempSen0; // CPU core
    UINT8 TempSen1; // PMU core
};
using PMUTEMPINFO = _pmuTempInfo;

// The PMU versions as the system call answers them: the running one and
// the one this kernel requires.
struct PmuVersionPair {
    _pmuVersionInfo current;
    _pmuVersionInfo required;
};

// The PMU's two voltages, millivolts.
struct _pmuVoltageInfo {
    INT32 rail;
    INT32 battery;
};

static_assert(sizeof(_pmuVersionInfo) == 6 && sizeof(PmuVersionPair) == 12);
static_assert(sizeof(_pmuStateInfo) == 32 && sizeof(_pmuTempInfo) == 20 && sizeof(_pmuVoltageInfo) == 8);

} // namespace zelko::abi
