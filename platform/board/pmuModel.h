// The power-management microcontroller (PMU) at the far end of the serial
// line "/tyCo/2", at 38400 baud (at another speed it hears only noise). It answers each NUL-terminated text command at once: its
// firmware version, state and battery counters, temperatures, shutdown
// state, PWM settings and variables (by name or address, read or written
// with the op characters "=@~x"), and a firmware download of S-records that
// ends with the PMU resetting the board. A PMU in failsafe firmware knows
// only the version and the download. At each boot of the board it reports
// whether the journal memory came through with its contents (the
// memory-valid bit).
//
// Mains power: a mains failure pulls the panic line (GPIO 32, active low),
// sets the AC-failure and on-battery flags and starts the shutdown timer;
// on its end the PMU cuts the power. "S" cuts the power; with the mains off
// a board reset or reboot does too (nothing holds the board up), with the
// mains on a reboot comes back up. The power button drives GPIO 40.
// Over temperature, the PMU raises GPIO 57 and starts the shutdown timer
// too, which the CPU may snooze but not abort until the board has cooled:
// a unit that halts hot, or is held hot at start-up, is powered off by its
// PMU. Timers run on board time.
//
// The PMU's own non-volatile settings (firmware, variables, counters) live
// in the state folder's pmu.conf; the mains and the temperatures are the
// running board's conditions, and a power-up starts without them.
#pragma once

#include <string>
#include <vector>

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int kPmuSerialChannel = 2;
constexpr int kPmuModelBaud = 38400;
constexpr int kPmuModelSlots = 8;
// The version a fresh PMU runs (major, minor, maintenance with the failsafe
// version in its top four bits).
constexpr int kPmuModelMajor = 1;
constexpr int kPmuModelMinor = 0;
constexpr int kPmuModelMaint = 0x207A;
// Seconds from a mains failure to the power cut. The shutdown timer ("s")
// and the snooze delay ("L", which "T" starts the timer with) count
// hundredths of a second; the timer's end cuts the power.
constexpr int kPmuModelShutdownSeconds = 120;
constexpr UINT16 kPmuModelTimerNone = 65535;

// The PMU's lines to the SoC.
constexpr int kPmuPanicGpio = 32;       // mains failure, active low
constexpr int kPmuBatteryGpio = 31;     // the SoC's journal-memory battery switch
constexpr int kPmuPowerButtonGpio = 40; // power-down request, active high
constexpr int kPmuOverTempGpio = 57;    // over temperature, active high

// Controls (tests and the console).
void pmuModelMainsSet(bool on);
bool pmuModelMainsOn();
void pmuModelSlotTempSet(int slot, int celsius);
// Failsafe firmware (version 0.0) until a download completes.
void pmuModelFailsafeSet(bool failsafe);
bool pmuModelFailsafe();
void pmuModelVersionSet(int major, int minor, int maint);
// What the memory-valid bit says for the rest of this boot.
void pmuModelMemoryValidSet(bool valid);
// The next `count` S-record lines are answered "#" (corrupted).
void pmuModelLinesRefuse(int count);
// Over temperature lasts until cleared or the power goes.
void pmuModelOverTempSet(bool on);
void pmuModelPowerButtonPress();
// A named variable's value ("w", "B", "h", "Cc", "Cp", ...); -1 when unknown.
void pmuModelVariableSet(const char* name, int value);
int pmuModelVariable(const char* name);

// Observations.
struct PmuModelCommand {
    std::string text;
    _Vx_ticks_t tick; // board time of its arrival
};
std::vector<PmuModelCommand> pmuModelCommands();
void pmuModelCommandsClear();
// S-record lines accepted in the current or last download.
int pmuModelLinesAccepted();

namespace detail {
void pmuModelAttach();
} // namespace detail

} // namespace vx
