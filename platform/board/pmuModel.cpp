/*
 * Answers the PMU's text protocol on the serial line and turns its timers into a power cut or a
 * board reset. Bytes enter through receive, which cuts them at NULs, passes the commands to
 * answerOf and sends the answers once the lock is released. The state is a single Pmu under one
 * mutex; receive and the controls reach it through locked(), which powers the PMU up anew when the
 * state folder changes. Deadlines are stored in that state, and timerKick then wakes timerRun,
 * which carries them out. Settings that outlast a power-up go to the state folder through
 * confSave.
 */
#include "platform/board/pmuModel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/board/boardDescription.h"
#include "platform/board/bootProtocol.h"
#include "platform/board/gpioPins.h"
#include "platform/board/stateImage.h"
#include "platform/vx/Trimmed.h"
#include "platform/vx/nvram.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/ttyLib.h"

namespace vx {
namespace {

constexpr const char* kConfName = "pmu.conf";
// Characters past this length are dropped, while the shortened command is still logged and
// answered at its NUL.
constexpr size_t kCommandMax = 128;

// State flags, system flags, shutdown status and reasons as the kernel
// reads them.
constexpr UINT16 kStateMemoryValid = 0x2;
constexpr UINT16 kStateAcFailure = 0x10;
constexpr UINT16 kStatePowerSwitch = 0x20;
// The two states go into the high byte of the "Y" flags: an awake CPU with valid memory and no
// other flag gives 6 << 8 | 0x2 = 0x0602.
constexpr int kStatePowerGood = 4;
constexpr int kStateNormal = 6;
constexpr int kSysFlagOnBattery = 0x40;
// Low byte of the "R" status word; the reasons sit above it, so a shutdown pending after a mains
// failure reads 0x80 << 8 | 0x01 = 0x8001.
constexpr int kShutPending = 0x01;
constexpr int kReasonPmuOverTemp = 0x01;
constexpr int kReasonPowerSwitch = 0x10;
constexpr int kReasonCpuRequest = 0x20;
constexpr int kReasonAcFailure = 0x80;
constexpr int kSamplePeriodSeconds = 10;
// The answer to "S" and to the last S-record reaches the kernel before the
// PMU acts on it.
constexpr int kActDelayTicks = kSysClkRate / 2;

// One variable of the PMU: selected by name or address, read or written.
struct Variable {
    const char* name; // empty: reached only by stepping or address
    UINT16 address;
    int value;
    // Written by confSave; the values of the others start from the defaults at a power-up.
    bool persistent;
};

// In stepping order.
std::vector<Variable> defaultVariables()
{
    std::vector<Variable> v = {
        {"w", 0x100, 0, true},   {"", 0x101, 3, true},    {"B", 0x102, 1, true},    {"X", 0x103, 0, false},
        {"Cd", 0x104, 0, false}, {"Cc", 0x105, 0, false}, {"Cp", 0x106, 41, false}, {"Sd", 0x107, 45, true},
        {"Sc", 0x108, 80, true}, {"Sp", 0x109, 70, true}, {"Td", 0x10A, 55, true},  {"Tc", 0x10B, 100, true},
        {"Tp", 0x10C, 80, true},
    };
    // One entry per slot at 0x110 to 0x117, starting at 30 to 37. The first alone has a name, so
    // the rest are reached by "X=" with an address or by stepping on from "R".
    for (int i = 0; i < kPmuModelSlots; ++i) {
        v.push_back({i == 0 ? "R" : "", static_cast<UINT16>(0x110 + i), 30 + i, false});
    }
    for (int i = 0; i < kPmuModelSlots; ++i) {
        v.push_back({i == 0 ? "D" : "", static_cast<UINT16>(0x118 + i), 0, true});
    }
    const Variable tail[] = {
        {"a", 0x120, 12000, false},
        {"v", 0x121, 8400, false},
        {"s", 0x122, kPmuModelTimerNone, false},
        {"L", 0x123, 1500, true},
        {"h", 0x124, 0, true},
        {"o", 0x125, 0, true},
        {"b", 0x126, 250, false}, // the last power bounce, milliseconds
        // The PMU's GPIO ports 3, 4, 1 and 2, and its random number.
        {"", 0x18, 0x0C, false},
        {"", 0x1C, 0x00, false},
        {"", 0x20, 0x5A, false},
        {"", 0x28, 0x11, false},
        {"", 0x190, 0, false},
    };
    v.insert(v.end(), std::begin(tail), std::end(tail));
    return v;
}

// Everything here is guarded by the mutex. The deadlines are absolute board ticks, with 0 for
// none, so any number of them can be pending at once and timerRun picks the earliest.
struct Pmu {
    std::mutex mutex;
    std::condition_variable wake;
    // powerUp leaves this alone: the thread outlives a change of state folder, and clearing the
    // flag would start a second one.
    bool timerThread = false;

    std::string stateDir; // the state folder this state belongs to
    bool failsafe = false;
    bool overTemp = false; // a condition of the running board, never stored
    int major = kPmuModelMajor;
    int minor = kPmuModelMinor;
    int maint = kPmuModelMaint;
    std::vector<Variable> variables;
    std::map<std::string, int> pwm;
    int slotTemp[kPmuModelSlots] = {};
    UINT16 counters[6] = {}; // active, backup, completed, failed, flagged, power cycles

    size_t selected = 0;
    std::string command;
    bool mainsOn = true;
    bool acFailed = false;
    bool cpuAwake = false;
    int reasons = 0;
    int memoryValid = -1; // -1: not asked yet this boot
    _Vx_ticks64_t bootTick = 0;
    _Vx_ticks64_t shutdownAt = 0; // 0: no shutdown pending
    _Vx_ticks64_t powerOffAt = 0;
    _Vx_ticks64_t resetAt = 0;

    bool downloading = false;
    int refuse = 0;
    int accepted = 0;
    // Filled from the S0 header when that carries a version; otherwise the last record installs
    // what is already here.
    int downloadVersion[3] = {kPmuModelMajor, kPmuModelMinor, kPmuModelMaint};

    std::vector<PmuModelCommand> log;
};

// Also read without the model's lock: the board may end while a control
// holds it.
std::atomic<bool> gMainsOn{true};

// Allocated and never deleted, so that the detached timer thread cannot find the mutex or the
// condition variable destroyed while the process exits.
Pmu& pmu()
{
    static Pmu* p = new Pmu;
    return *p;
}

// ---- pmu.conf: "key = value" lines.

void confSave(Pmu& p)
{
    // Without a state folder the settings live on in memory for this boot.
    if (!detail::stateFolderEnsure()) {
        return;
    }
    std::ofstream out(statePath(kConfName), std::ios::trunc);
    out << "# The PMU's non-volatile settings.\n";
    out << "failsafe = " << (p.failsafe ? 1 : 0) << "\n";
    out << "version = " << p.major << "." << p.minor << "." << p.maint << "\n";
    for (const Variable& v : p.variables) {
        if (v.persistent) {
            // The address is hexadecimal without a prefix and the value decimal, as confApply
            // parses them: address 0x10A holding 55 becomes "var.10a = 55". The switch back to
            // std::dec matters because the stream keeps its base for the numbers that follow.
            out << "var." << std::hex << v.address << std::dec << " = " << v.value << "\n";
        }
    }
    for (const auto& [letters, value] : p.pwm) {
        out << "pwm." << letters << " = " << value << "\n";
    }
    for (size_t i = 0; i < std::size(p.counters); ++i) {
        out << "counter." << i << " = " << p.counters[i] << "\n";
    }
}

// The pointer aims into p.variables and goes stale when powerUp replaces the vector; null means
// that no variable has the address.
Variable* variableAt(Pmu& p, unsigned address)
{
    for (Variable& v : p.variables) {
        if (v.address == address) {
            return &v;
        }
    }
    return nullptr;
}

// Takes one line of the file over the defaults. Unknown keys and unknown variable addresses are
// ignored, so the variable table must be filled before this runs.
void confApply(Pmu& p, const std::string& key, const std::string& value)
{
    if (key == "failsafe") {
        p.failsafe = value == "1";
    } else if (key == "version") {
        // Decimal here, hexadecimal on the serial line: maintenance 0x207A is stored as 8314 and
        // answered as "207A".
        sscanf(value.c_str(), "%d.%d.%d", &p.major, &p.minor, &p.maint);
    } else if (key.rfind("var.", 0) == 0) {
        if (Variable* v = variableAt(p, static_cast<unsigned>(strtoul(key.c_str() + 4, nullptr, 16)))) {
            v->value = atoi(value.c_str());
        }
    } else if (key.rfind("pwm.", 0) == 0) {
        p.pwm[key.substr(4)] = atoi(value.c_str());
    } else if (key.rfind("counter.", 0) == 0) {
        size_t i = strtoul(key.c_str() + 8, nullptr, 10);
        // The index comes from the file's text, so it is checked before it reaches the array.
        if (i < std::size(p.counters)) {
            p.counters[i] = static_cast<UINT16>(atoi(value.c_str()));
        }
    }
}

void confLoad(Pmu& p)
{
    // A missing file yields no lines, which leaves the defaults of powerUp in place.
    std::ifstream in(statePath(kConfName));
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) {
            continue;
        }
        confApply(p, trimmed(line.substr(0, eq), " "), trimmed(line.substr(eq + 1), " "));
    }
}

// ---- The lines to the SoC.

void lineDrive(int pin, bool level) { gpioInputSet(pin, level); }

// A new boot of the board, or a new state folder: the PMU's volatile state
// starts over, its settings come from pmu.conf.
void powerUp(Pmu& p)
{
    // The caller holds the mutex. Order matters below: defaults first, then the file over them,
    // then the failsafe version over both. Remembering the folder here is what stops locked() from
    // powering up again on its next call.
    p.stateDir = platformConfig().stateDir;
    p.failsafe = false;
    p.overTemp = false;
    p.major = kPmuModelMajor;
    p.minor = kPmuModelMinor;
    p.maint = kPmuModelMaint;
    p.variables = defaultVariables();
    p.pwm = {{"LD", 25}, {"LT", 25}, {"LA", 25}, {"FD", 1}, {"FT", 1}, {"FA", 1}};
    std::fill(std::begin(p.slotTemp), std::end(p.slotTemp), 35);
    std::fill(std::begin(p.counters), std::end(p.counters), 0);
    confLoad(p);
    if (p.failsafe) {
        p.major = p.minor = 0; // the failsafe firmware's version
    }
    // Counted after the file is loaded and before it is saved, so that the active and power-cycle
    // counts carry on from boot to boot.
    ++p.counters[0];
    ++p.counters[5];
    p.selected = 0;
    p.command.clear();
    p.mainsOn = true;
    gMainsOn.store(true);
    p.acFailed = false;
    p.cpuAwake = false;
    p.reasons = 0;
    p.memoryValid = -1;
    p.bootTick = tick64Get();
    p.shutdownAt = p.powerOffAt = p.resetAt = 0;
    p.downloading = false;
    p.refuse = 0;
    p.accepted = 0;
    p.log.clear();
    // The panic line is active low, so true is its level while the mains are on.
    lineDrive(kPmuPanicGpio, true);
    lineDrive(kPmuPowerButtonGpio, false);
    lineDrive(kPmuOverTempGpio, p.overTemp);
    confSave(p);
}

// The PMU of the current state folder, locked. A control used before any
// register connects the line first.
std::unique_lock<std::mutex> locked(Pmu& p)
{
    // Runs once, before the mutex is taken. The caller must keep the returned lock for as long as
    // it uses the state.
    static const bool attached = (detail::pmuModelAttach(), true);
    (void)attached;
    std::unique_lock<std::mutex> lock(p.mutex);
    if (p.stateDir != platformConfig().stateDir || p.variables.empty()) {
        powerUp(p);
    }
    return lock;
}

// An empty name finds nothing; without that test it would match the first of the nameless entries.
Variable* variableNamed(Pmu& p, const std::string& name)
{
    for (Variable& v : p.variables) {
        if (!name.empty() && name == v.name) {
            return &v;
        }
    }
    return nullptr;
}

// For names known to be in the table, such as "X" or "L": the pointer is used without a null test.
int& variable(Pmu& p, const char* name) { return variableNamed(p, name)->value; }

// ---- Timers.

void timerRun();

// Call it with the mutex held, after storing a deadline. The first call starts the thread; later
// ones make it look for the earliest deadline again, which may now be sooner than the one it
// sleeps towards.
void timerKick(Pmu& p)
{
    if (!p.timerThread) {
        p.timerThread = true;
        std::thread(timerRun).detach();
    }
    p.wake.notify_all();
}

// Hundredths of a second until the shutdown timer cuts the power.
int hundredthsLeft(const Pmu& p)
{
    // No timer reads as kPmuModelTimerNone, while a timer that has run out reads 0. A full 120
    // seconds left gives 12000.
    if (p.shutdownAt == 0) {
        return kPmuModelTimerNone;
    }
    _Vx_ticks64_t now = tick64Get();
    return p.shutdownAt > now ? static_cast<int>((p.shutdownAt - now) * 100 / kSysClkRate) : 0;
}

// Widened before the multiplication, so that it is not done in int. A delay of 1500 hundredths is
// 15 seconds, or 15 * kSysClkRate ticks.
_Vx_ticks64_t ticksOfHundredths(int hundredths) { return static_cast<_Vx_ticks64_t>(hundredths) * kSysClkRate / 100; }

// Each pass starts again from the stored state, because a control may have moved, cleared or added
// a deadline, or changed the folder, while the wait had the mutex released. This also covers
// spurious wake-ups.
void timerRun()
{
    Pmu& p = pmu();
    std::unique_lock<std::mutex> lock(p.mutex);
    for (;;) {
        if (p.stateDir != platformConfig().stateDir) {
            p.wake.wait(lock); // another board is up (tests): this one's timers are gone with its power
            continue;
        }
        _Vx_ticks64_t due = 0;
        // Finds the earliest deadline that is set; zeros are skipped, since they would otherwise
        // always win.
        for (_Vx_ticks64_t at : {p.shutdownAt, p.powerOffAt, p.resetAt}) {
            if (at != 0 && (due == 0 || at < due)) {
                due = at;
            }
        }
        if (due == 0) {
            p.wake.wait(lock);
            continue;
        }
        _Vx_ticks64_t now = tick64Get();
        if (now < due) {
            p.wake.wait_until(lock, tickDeadline(static_cast<int>(due - now)));
            continue;
        }
        // A power cut takes precedence when a reset has fallen due as well. If neither cut is due,
        // the deadline that passed was the reset's.
        bool powerOff = (p.shutdownAt != 0 && p.shutdownAt <= now) || (p.powerOffAt != 0 && p.powerOffAt <= now);
        // Let go first, so that the board is not ended with the model's mutex held by this thread.
        lock.unlock();
        if (powerOff) {
            boardPowerOff();
        }
        boardReset();
    }
}

// With the mains off nothing holds the board up through a reset.
int exitFilter(int status)
{
    // Reads the atomic copy of the mains state instead of taking the mutex, which the thread
    // ending the board may already hold.
    bool restart = status == kBootExitBoardReset || status == kBootExitWatchdog || bootExitIsReboot(status);
    return restart && !gMainsOn.load() ? kBootExitPowerOff : status;
}

// ---- Answers.

std::string hex(unsigned value)
{
    char text[16];
    snprintf(text, sizeof(text), "%X", value);
    return text;
}

std::string dec(int value) { return std::to_string(value); }

std::string versionAnswer(const Pmu& p)
{
    return hex(static_cast<unsigned>(p.major)) + "." + hex(static_cast<unsigned>(p.minor)) + "." +
           hex(static_cast<unsigned>(p.maint));
}

std::string stateAnswer(Pmu& p)
{
    // The memory is asked about once per boot, at the first "Y", and the result kept. A value set
    // by pmuModelMemoryValidSet is therefore not overwritten before the next power-up.
    if (p.memoryValid < 0) {
        p.memoryValid = nvramPreserved() ? 1 : 0;
    }
    unsigned flags = (p.memoryValid != 0 ? kStateMemoryValid : 0) | (p.acFailed ? kStateAcFailure : 0) |
                     ((p.reasons & kReasonPowerSwitch) != 0 ? kStatePowerSwitch : 0) |
                     static_cast<unsigned>(p.cpuAwake ? kStateNormal : kStatePowerGood) << 8;
    _Vx_ticks64_t up = tick64Get() - p.bootTick;
    // Time since power-up, sent as minutes, seconds and units of 4 ms: 61500 ms becomes "1,1,125".
    UINT64 ms = up * 1000 / kSysClkRate;
    char text[96];
    snprintf(text, sizeof(text), "0x%04X:%llu,%llu,%llu,0,0,0", flags, static_cast<unsigned long long>(ms / 60000),
             static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000 / 4));
    return text;
}

std::string countersAnswer(const Pmu& p)
{
    std::string text;
    for (UINT16 c : p.counters) {
        text += (text.empty() ? "" : ",") + dec(c);
    }
    return text;
}

// The slot count comes from bits 9 to 11 of the hardware revision: 0x600 >> 9 is 3, an 8-slot
// board. Results must stay between 1 and kPmuModelSlots, because tempsAnswer divides by them and
// indexes slotTemp with them.
int boardSlots()
{
    switch ((boardHwRevision() >> 9) & 0x7) {
    case 1:
    case 5:
        return 4; // the 4-slot boards
    case 3:
    case 4:
    case 7:
        return 8; // the 8-slot boards
    default:
        return 5;
    }
}

// Hottest slot, average, "FA" setting, sample period, the slots one by one, then "Cc" and "Cp".
// With default values a 5-slot board answers "35,35,1,10,35,35,35,35,35,0,41".
std::string tempsAnswer(Pmu& p)
{
    int slots = boardSlots();
    int hottest = 0;
    int sum = 0;
    for (int i = 0; i < slots; ++i) {
        hottest = std::max(hottest, p.slotTemp[i]);
        sum += p.slotTemp[i];
    }
    std::string text = dec(hottest) + "," + dec(sum / slots) + "," + dec(p.pwm["FA"]) + "," + dec(kSamplePeriodSeconds);
    for (int i = 0; i < slots; ++i) {
        text += "," + dec(p.slotTemp[i]);
    }
    return text + "," + dec(variable(p, "Cc")) + "," + dec(variable(p, "Cp"));
}

// With no shutdown pending the time is 0 here, not kPmuModelTimerNone as when the variable "s" is
// read. Just after a mains failure the answer is "0x8001:12000".
std::string shutdownAnswer(const Pmu& p)
{
    int status = p.shutdownAt != 0 ? kShutPending : 0;
    char text[32];
    int left = p.shutdownAt != 0 ? hundredthsLeft(p) : 0;
    snprintf(text, sizeof(text), "0x%04X:%d", static_cast<unsigned>(p.reasons << 8 | status), left);
    return text;
}

// Checked before strtoul, which would itself accept signs, spaces and a "0x" prefix, and would
// read an empty string as 0.
bool isHexDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// "S" and a type digit, then the byte count, address, data and checksum as
// hexadecimal pairs; the checksum makes the byte sum 0xFF.
bool srecordValid(const std::string& line)
{
    // The caller has made sure of the "S" and the digit, so there are two characters to skip.
    std::string body = line.substr(2);
    if (body.size() < 2 || body.size() % 2 != 0 || !isHexDigits(body)) {
        return false;
    }
    unsigned sum = 0;
    for (size_t i = 0; i < body.size(); i += 2) {
        sum += static_cast<unsigned>(strtoul(body.substr(i, 2).c_str(), nullptr, 16));
    }
    unsigned count = static_cast<unsigned>(strtoul(body.substr(0, 2).c_str(), nullptr, 16));
    // The count leaves out its own byte, hence the 2 extra digits. "S9030000FC": count 3 gives 3 *
    // 2 + 2 = 8 digits, and 03 + 00 + 00 + FC = FF.
    return count * 2 + 2 == body.size() && (sum & 0xFF) == 0xFF;
}

// The header's text may carry the version the image installs: "v1.0.207A".
void srecordHeader(Pmu& p, const std::string& line)
{
    std::string text;
    // The text starts after the type, the count and a 4-digit address, 8 characters in all, and
    // ends before the 2 checksum digits.
    for (size_t i = 8; i + 2 < line.size(); i += 2) {
        text += static_cast<char>(strtoul(line.substr(i, 2).c_str(), nullptr, 16));
    }
    size_t at = text.find('v');
    unsigned major = 0, minor = 0, maint = 0;
    // All three numbers must parse, as hexadecimal, or the stored version stays as it was.
    if (at != std::string::npos && sscanf(text.c_str() + at + 1, "%x.%x.%x", &major, &minor, &maint) == 3) {
        p.downloadVersion[0] = static_cast<int>(major);
        p.downloadVersion[1] = static_cast<int>(minor);
        p.downloadVersion[2] = static_cast<int>(maint);
    }
}

std::string srecordAnswer(Pmu& p, const std::string& line)
{
    if (!p.downloading) {
        return "?";
    }
    // Refusals are used up before the line is checked, so a good line is turned down too; it is
    // not counted as accepted.
    if (p.refuse > 0) {
        --p.refuse;
        return "#";
    }
    if (!srecordValid(line)) {
        return "#";
    }
    ++p.accepted;
    if (line[1] == '0') {
        srecordHeader(p, line);
        return "+";
    }
    if (line[1] != '9') {
        return "+";
    }
    // The new firmware is in place: it starts by resetting the board.
    p.downloading = false;
    // Firmware state and version are saved before the reset is scheduled, because the power-up
    // after it reads them back from the file.
    p.failsafe = false;
    p.major = p.downloadVersion[0];
    p.minor = p.downloadVersion[1];
    p.maint = p.downloadVersion[2];
    confSave(p);
    p.resetAt = tick64Get() + kActDelayTicks;
    timerKick(p);
    return "s";
}

// Variable ops: "=" decimal, "@" hexadecimal, "~" and "x" their forms for
// byte-sized values.
bool opIsHex(char op) { return op == '@' || op == 'x'; }

// "=.", "=.+" and "=.-" read the selected variable, the last two also stepping on or back
// afterwards; other text after the op is a value to write. With default values, "Xw" and then
// "=.+" twice answers "=0" and "=3".
std::string variableAnswer(Pmu& p, const std::string& c)
{
    char op = c[0];
    Variable& v = p.variables[p.selected];
    if (c.size() >= 2 && c[1] == '.') {
        std::string answer = std::string(1, op) + (opIsHex(op) ? hex(static_cast<unsigned>(v.value)) : dec(v.value));
        if (v.name == std::string("s")) {
            // The shutdown time is worked out at the moment of reading, not taken from the table.
            answer = std::string(1, op) + dec(hundredthsLeft(p));
        }
        if (c.size() == 3 && c[2] == '+') {
            p.selected = (p.selected + 1) % p.variables.size();
        } else if (c.size() == 3 && c[2] == '-') {
            // The size is added first because the index is unsigned: stepping back from 0 goes to
            // the last variable, (0 + 41 - 1) % 41 = 40.
            p.selected = (p.selected + p.variables.size() - 1) % p.variables.size();
        }
        return answer;
    }
    std::string digits = c.substr(1);
    bool ok = opIsHex(op) ? isHexDigits(digits)
                          : !digits.empty() && digits.find_first_not_of("-0123456789") == std::string::npos;
    if (!ok) {
        return "?";
    }
    v.value = static_cast<int>(strtol(digits.c_str(), nullptr, opIsHex(op) ? 16 : 10));
    if (v.persistent) {
        confSave(p);
    }
    // A write is confirmed by echoing the command.
    return c;
}

std::string selectAnswer(Pmu& p, const std::string& c)
{
    Variable* v = nullptr;
    // "X=10A" and "XTd" select the same variable, by address and by name. When nothing matches,
    // the previous selection stays.
    if (c.size() > 2 && (c[1] == '=' || c[1] == '~') && isHexDigits(c.substr(2))) {
        v = variableAt(p, static_cast<unsigned>(strtoul(c.c_str() + 2, nullptr, 16)));
    } else {
        v = variableNamed(p, c.substr(1));
    }
    if (v == nullptr) {
        return "?";
    }
    p.selected = static_cast<size_t>(v - p.variables.data());
    // A new random number is drawn when this address is selected with "X"; repeated reads give the
    // same number until then.
    if (v->address == 0x190) {
        v->value = rand() & 0xFFFF;
    }
    return "X";
}

std::string pwmAnswer(Pmu& p, const std::string& c)
{
    std::string letters = c.substr(0, 2);
    // "LD." reads, answering "LD25" with the default setting; "LD30" writes and is echoed.
    if (c.size() == 3 && c[2] == '.') {
        return letters + dec(p.pwm[letters]);
    }
    std::string digits = c.substr(2);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return "?";
    }
    p.pwm[letters] = atoi(digits.c_str());
    // The settings not ending in "D" reach the file with the next save for another cause, since
    // confSave writes the whole map.
    if (letters[1] == 'D') {
        confSave(p);
    }
    return c;
}

bool isPwm(const std::string& c)
{
    static const char* const kLetters[] = {"LD", "LT", "LA", "FD", "FT", "FA"};
    // The third character is required because pwmAnswer expects a "." or digits after the letters.
    return c.size() >= 3 && std::any_of(std::begin(kLetters), std::end(kLetters),
                                        [&](const char* l) { return c.compare(0, 2, l) == 0; });
}

void shutdownStart(Pmu& p, _Vx_ticks64_t at)
{
    // Replaces a deadline already running, so a caller that must not extend one has to test
    // shutdownAt first.
    p.shutdownAt = at;
    timerKick(p);
}

std::string letterAnswer(Pmu& p, char letter)
{
    switch (letter) {
    case 'Y':
        return stateAnswer(p);
    case 'B':
        return countersAnswer(p);
    case 'D':
        return tempsAnswer(p);
    case 'R':
        return shutdownAnswer(p);
    case 'C':
        std::fill(std::begin(p.counters), std::end(p.counters), 0);
        confSave(p);
        return "c";
    case 'S':
        p.reasons |= kReasonCpuRequest;
        // Kept apart from shutdownAt, so a later "A" does not call off this power cut.
        p.powerOffAt = tick64Get() + kActDelayTicks;
        timerKick(p);
        return "s";
    case 'K':
        p.cpuAwake = true;
        return "k";
    case 'A':
        // While the board is hot the abort is still answered "a", but the timer runs on.
        if (!p.overTemp) {
            p.shutdownAt = 0;
        }
        return "a";
    case 'T':
        // The snooze (re)starts the shutdown timer with the snooze delay.
        shutdownStart(p, tick64Get() + ticksOfHundredths(variable(p, "L")));
        return "t";
    default:
        return "?";
    }
}

// The order of the tests carries the rules: version and download come before the failsafe check
// because failsafe firmware knows them, and the S-record test separates "S1..." from the single
// letter "S", which cuts the power.
std::string answerOf(Pmu& p, const std::string& c)
{
    if (c == "V") {
        return versionAnswer(p);
    }
    if (c == "F") {
        // Saved before the first record arrives, so a download that breaks off leaves the PMU in
        // failsafe firmware after the next power-up too.
        p.failsafe = true; // the old firmware is erased first
        p.major = p.minor = 0;
        confSave(p);
        p.downloading = true;
        p.accepted = 0;
        return "f";
    }
    if (c.size() > 1 && c[0] == 'S' && c[1] >= '0' && c[1] <= '9') {
        return srecordAnswer(p, c);
    }
    // Any command that gets this far ends a running download; "V" is answered above and does not.
    p.downloading = false;
    if (p.failsafe || c.empty()) {
        return "?";
    }
    if (c.size() == 1) {
        return letterAnswer(p, c[0]);
    }
    if (c[0] == 'X') {
        return selectAnswer(p, c);
    }
    if (strchr("=@~x", c[0]) != nullptr) {
        return variableAnswer(p, c);
    }
    return isPwm(c) ? pwmAnswer(p, c) : "?";
}

// At another speed than its own the PMU receives only noise.
bool lineAtPmuSpeed()
{
    int baud = 0;
    SIO_CHAN* line = sysSerialChanGet(kPmuSerialChannel);
    // A missing channel or a failing query counts as the wrong speed.
    return line != nullptr && sioIoctl(line, SIO_BAUD_GET, &baud) == OK && baud == kPmuModelBaud;
}

void receive(void*, const char* data, size_t length)
{
    if (!lineAtPmuSpeed()) {
        return;
    }
    Pmu& p = pmu();
    std::string answers;
    {
        auto lock = locked(p);
        for (size_t i = 0; i < length; ++i) {
            // A command may arrive spread over several calls, its start waiting in p.command, and
            // one call may bring several commands, whose answers are then sent together.
            if (data[i] != '\0') {
                if (p.command.size() < kCommandMax) {
                    p.command += data[i];
                }
                continue;
            }
            p.log.push_back({p.command, static_cast<_Vx_ticks_t>(tickGet())});
            answers += answerOf(p, p.command);
            p.command.clear();
        }
    }
    if (!answers.empty()) {
        // Sent with the mutex released: it is not recursive, so a control called from within the
        // sending would otherwise block forever.
        serialFarEndSend(kPmuSerialChannel, answers.data(), answers.size());
    }
}

} // namespace

void pmuModelMainsSet(bool on)
{
    Pmu& p = pmu();
    auto lock = locked(p);
    // Repeating the present state must not count another failure or restart the timer.
    if (on == p.mainsOn) {
        return;
    }
    p.mainsOn = on;
    gMainsOn.store(on);
    int& flags = variable(p, "X");
    flags = on ? flags & ~kSysFlagOnBattery : flags | kSysFlagOnBattery;
    lineDrive(kPmuPanicGpio, on);
    if (on) {
        p.reasons &= ~kReasonAcFailure;
        // The mains coming back calls the shutdown off, except while the board is over temperature
        // and the timer has to run on.
        if (!p.overTemp) {
            p.shutdownAt = 0;
        }
        return;
    }
    // Not cleared when the mains return, so "Y" goes on reporting the failure until the next
    // power-up; the reason bit, in contrast, goes with the mains.
    p.acFailed = true;
    p.reasons |= kReasonAcFailure;
    ++p.counters[1];
    confSave(p);
    shutdownStart(p, tick64Get() + ticksOfHundredths(kPmuModelShutdownSeconds * 100));
}

bool pmuModelMainsOn()
{
    Pmu& p = pmu();
    auto lock = locked(p);
    return p.mainsOn;
}

void pmuModelSlotTempSet(int slot, int celsius)
{
    Pmu& p = pmu();
    auto lock = locked(p);
    // Other slots are ignored. A slot the board does not have is stored but left out of the "D"
    // answer.
    if (slot >= 0 && slot < kPmuModelSlots) {
        p.slotTemp[slot] = celsius;
    }
}

void pmuModelFailsafeSet(bool failsafe)
{
    Pmu& p = pmu();
    auto lock = locked(p);
    p.failsafe = failsafe;
    if (failsafe) {
        p.major = p.minor = 0;
    } else {
        // Leaving failsafe brings back the default major and minor numbers; the maintenance number
        // was never changed.
        p.major = kPmuModelMajor;
        p.minor = kPmuModelMinor;
    }
    confSave(p);
}

bool pmuModelFailsafe()
{
    Pmu& p = pmu();
    auto lock = locked(p);
    return p.failsafe;
}

void pmuModelVersionSet(int major, int minor, int maint)
{
    Pmu& p = pmu();
    auto lock = locked(p);
    p.major = major;
    p.minor = minor;
    p.maint = maint;
    confSave(p);
}

void pmuModelMemoryValidSet(bool valid)
{
    Pmu& p = pmu();
    auto lock = locked(p);
    p.memoryValid = valid ? 1 : 0;
}

void pmuModelLinesRefuse(int count)
{
    Pmu& p = pmu();
    auto lock = locked(p);
    p.refuse = count;
}

void pmuModelOverTempSet(bool on)
{
    Pmu& p = pmu();
    auto lock = locked(p);
    if (on == p.overTemp) {
        return;
    }
    p.overTemp = on;
    lineDrive(kPmuOverTempGpio, on);
    if (on) {
        p.reasons |= kReasonPmuOverTemp;
        // A shutdown already running, after a mains failure for instance, keeps its earlier end.
        if (p.shutdownAt == 0) {
            shutdownStart(p, tick64Get() + ticksOfHundredths(kPmuModelShutdownSeconds * 100));
        }
        return;
    }
    p.reasons &= ~kReasonPmuOverTemp; // a shutdown begun hot still ends, unless the CPU aborts it now
}

void pmuModelPowerButtonPress()
{
    Pmu& p = pmu();
    auto lock = locked(p);
    p.reasons |= kReasonPowerSwitch;
    // The line stays high after the press; in this model it is powerUp that drives it low again.
    lineDrive(kPmuPowerButtonGpio, true);
}

void pmuModelVariableSet(const char* name, int value)
{
    Pmu& p = pmu();
    auto lock = locked(p);
    if (Variable* v = variableNamed(p, name)) {
        v->value = value;
    }
}

int pmuModelVariable(const char* name)
{
    Pmu& p = pmu();
    auto lock = locked(p);
    Variable* v = variableNamed(p, name);
    return v != nullptr ? v->value : -1;
}

std::vector<PmuModelCommand> pmuModelCommands()
{
    Pmu& p = pmu();
    auto lock = locked(p);
    // Copied while the lock is held, so the caller's list does not change as further commands
    // arrive.
    return p.log;
}

void pmuModelCommandsClear()
{
    Pmu& p = pmu();
    auto lock = locked(p);
    p.log.clear();
}

int pmuModelLinesAccepted()
{
    Pmu& p = pmu();
    auto lock = locked(p);
    return p.accepted;
}

namespace detail {

void pmuModelAttach()
{
    // Static because its address is handed over and has to outlive this call.
    static const SerialFarEnd farEnd{receive, nullptr};
    // The initialiser runs once even when several threads arrive together. It does not take the
    // model's mutex, which lets locked() call it before locking.
    static const bool attached = [] {
        serialFarEndAttach(kPmuSerialChannel, &farEnd);
        boardExitFilterSet(exitFilter);
        return true;
    }();
    (void)attached;
}

} // namespace detail
} // namespace vx
