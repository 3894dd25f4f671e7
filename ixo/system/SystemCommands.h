// The system manager's console handlers. SystemCommands.cpp registers them
// all, with the manager's diagnostic handlers and trace switches, in the
// console's fixed order; each handler is defined beside what it drives
// (histories, tiering, standby, night mode, power cycle, disk changes).
// Every handler takes the argument count (the command word included), the
// words and the output stream, and returns 0, or -1 on a usage error.
#pragma once

#include <ostream>

#include "ixo/foundation/Trace.h"

// The file's trace switches ("systemmanager" group).
extern Trace smTraceVRBHFlow;
extern Trace smTraceVRBMFlow;
extern Trace smTraceVRBLFlow;
extern Trace smTraceInfoFlow;
extern Trace smTraceErrorFlow;
extern Trace smTraceVRBLDpm;

// Environment histories, uptime and the PMU (SystemHistories.cpp).
int fanSpeedHistoryHandler(int argc, char** argv, std::ostream& out);
int ambientTempHistoryHandler(int argc, char** argv, std::ostream& out);
int cpuTempHistoryHandler(int argc, char** argv, std::ostream& out);
int batVoltHistoryHandler(int argc, char** argv, std::ostream& out);
int latencyHistoryHandler(int argc, char** argv, std::ostream& out);
int uptimeCommandHandler(int argc, char** argv, std::ostream& out);
int showPMUStateCommandHandler(int argc, char** argv, std::ostream& out);
int showBattStateCommandHandler(int argc, char** argv, std::ostream& out);
int showPMUTempsCommandHandler(int argc, char** argv, std::ostream& out);

// Tiering and the cache-disk allocation policy (SystemTiering.cpp).
int allowPhysicalTierCommandHandler(int argc, char** argv, std::ostream& out);
int fastMetadataPercentageCommandHandler(int argc, char** argv, std::ostream& out);
int bfcAllocPolicyCommandHandler(int argc, char** argv, std::ostream& out);

// Standby and resume (SystemStandby.cpp).
int systemResumeCommandHandler(int argc, char** argv, std::ostream& out);
int systemStandbyCommandHandler(int argc, char** argv, std::ostream& out);
int systemStandbyResumeLoopTestCommandHandler(int argc, char** argv, std::ostream& out);
// An endless test loop of an hour in standby and a minute awake.
int cycleStandbyCommandHandler(int argc, char** argv, std::ostream& out);

// Night mode.
int toggleNightModeCommandHandler(int argc, char** argv, std::ostream& out);

// Read and write injection (SystemDiskChanges.cpp).
int injectErrorCommandHandler(int argc, char** argv, std::ostream& out);

// Power, shutdown and the PSRAM battery.
int shutdownCommandHandler(int argc, char** argv, std::ostream& out);
int batteryControlCommandHandler(int argc, char** argv, std::ostream& out);

// The disk commands' numbers: the value of a word of decimal digits only
// (at most nine), else -1; and a slot number, 0 to 5, else -1.
long parseDiskNumber(const char* word);
int parseSlotNumber(const char* word);
