// The kernel shell's "sataDisk" command: the simulated disks' faults for a
// developer at the console ("sataDisk 2 mediaerror 1000 1999").
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/board/sataDisk.h"
#include "platform/vx/shellLib.h"

namespace vx {
namespace {

// Registers a command with the shell while static objects are initialised, then turns a typed line
// into at most one call on the disk layer. sataDiskCommand splits the line into a slot, a control
// and up to two values. control matches the control word, checks its values and hands back the
// status of the call it picks. No state is kept between commands.
constexpr const char* kTopic = "board";
constexpr const char* kUsage =
    "sataDisk <slot> show | mediaerror <first> <last> | mediaclear | latency <us> | stall on|off | "
    "link up|down | pull | insert | powercut | cutloss <seed> <keepPercent>\n";

constexpr UINT64 kPercentMost = 100;

// "stall on" and "link down" both set their fault, so one test serves both; "off" and "up" give
// false and clear it.
bool isOn(const char* word) { return word != nullptr && (strcmp(word, "on") == 0 || strcmp(word, "down") == 0); }

// A value word of at most `max`; false (nothing set) for a missing or bad one.
template <typename T>
bool number(const char* word, UINT64 max, T* value)
{
    // `max` must fit T, or the cast below would drop high bits: the latency passes UINT32(-1), the
    // percentage 100.
    UINT64 parsed = 0;
    if (word == nullptr || !sataNumberParse(word, max, &parsed)) {
        return false;
    }
    *value = T(parsed);
    return true;
}

void show(int slot)
{
    SataDiskIdentity d;
    if (sataDiskIdentityGet(slot, &d) != OK) {
        printf("sataDisk: slot %02d: no drive answering\n", slot);
        return;
    }
    printf("sataDisk: slot %02d: \"%s\" serial %s firmware %s, %" PRIu64 " sectors of %u bytes, rpm %u, "
           "%" PRIu64 " bytes cached\n",
           slot, d.model.c_str(), d.serial.c_str(), d.firmware.c_str(), d.capacity, d.sectorSize, d.rpm,
           sataDiskCachedBytes(slot));
}

STATUS control(int slot, const std::string& what, const char* a, const char* b)
{
    if (what == "show") {
        show(slot);
        return OK;
    }
    UINT64 first = 0;
    UINT64 last = 0;
    // The word and its values are tested together, so a missing or bad value falls past the later
    // tests to the usage text and ERROR.
    if (what == "mediaerror" && number(a, UINT64(-1), &first) && number(b, UINT64(-1), &last)) {
        return sataDiskMediaErrorAdd(slot, first, last);
    }
    if (what == "mediaclear")
        return sataDiskMediaErrorsClear(slot);
    UINT32 microseconds = 0;
    if (what == "latency" && number(a, UINT32(-1), &microseconds))
        return sataDiskLatencySet(slot, microseconds);
    if (what == "stall" && a != nullptr)
        return sataDiskStallSet(slot, isOn(a) ? TRUE : FALSE);
    if (what == "link" && a != nullptr)
        return sataDiskLinkDownSet(slot, isOn(a) ? TRUE : FALSE);
    if (what == "pull")
        return sataDiskPull(slot);
    if (what == "insert")
        return sataDiskInsert(slot);
    if (what == "powercut")
        return sataDiskPowerCut(slot);
    UINT64 seed = 0;
    unsigned keepPercent = 0;
    if (what == "cutloss" && number(a, UINT64(-1), &seed) && number(b, kPercentMost, &keepPercent)) {
        return sataDiskPowerCutLossSet(slot, seed, keepPercent);
    }
    printf("%s", kUsage);
    return ERROR;
}

int sataDiskCommand(const char* line)
{
    // strtok_r writes into the text it splits, so it gets a copy. The zero fill and the size less
    // one keep the last byte 0: a line is cut after 159 characters.
    char copy[160] = {};
    strncpy(copy, line != nullptr ? line : "", sizeof(copy) - 1);
    char* save = nullptr;
    const char* slot = strtok_r(copy, " ,", &save);
    const char* what = strtok_r(nullptr, " ,", &save);
    const char* a = strtok_r(nullptr, " ,", &save);
    const char* b = strtok_r(nullptr, " ,", &save);
    // Must come before control, whose std::string cannot be built from null. The values may stay
    // null; control tests them.
    if (slot == nullptr || what == nullptr) {
        printf("%s", kUsage);
        return ERROR;
    }
    return control(atoi(slot), what, a, b);
}

const bool registered = [] {
    (void)shellCmdTopicAdd(kTopic, "The simulated board's controls"); // also added by the board command
    const SHELL_CMD command = {"sataDisk", reinterpret_cast<FUNCPTR>(sataDiskCommand),
                               ":",        "Simulated SATA disk faults",
                               kUsage,     "%s <slot> <control> [values]"};
    (void)shellCmdAdd(kTopic, &command);
    return true;
}();

} // namespace
} // namespace vx
