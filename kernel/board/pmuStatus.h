// The PMU's status services for the kernel and the storage process: its
// state and battery counters, temperatures, versions and voltages. Every
// query reports that the PMU did not answer.
// TODO(pmu): ask the PMU over its serial link.
#pragma once

#include "abi/pmuRecords.h"

using zelko::abi::_pmuStateInfo;
using zelko::abi::_pmuTempInfo;
using zelko::abi::_pmuVersionInfo;

// The low byte of the state flags; 0 or -1.
int getPmuStateFlags(UINT8* flags);
// Each tries up to `attempts` times; 0 or -1.
int getPmuState(_pmuStateInfo* state, int attempts);
int getPmuTemps(_pmuTempInfo* temps, int attempts);
int getPmuVersions(_pmuVersionInfo* current, _pmuVersionInfo* required, int attempts);
// The rail (AC) and battery voltages in millivolts, each when asked for; 0.
int pmuVoltageGet(INT32* ac, INT32* battery);
