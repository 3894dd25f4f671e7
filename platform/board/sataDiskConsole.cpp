// The kernel shell's "sataDisk" command: the simulated disks' faults for a
// developer at the console ("sataDisk 2 mediaerror 1000 1999").
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/board/sataDisk.h"
#include "platform/vx/shellLib.h"

namespace vx {
namespace {

constexpr const char* kTopic = "board";
constexpr const char* kUsage =
    "sataDisk <slot> show | mediaerror <first> <last> | mediaclear | latency <us> | stall on|off | "
    "link up|down | pull | insert | powercut | cutloss <seed> <keepPercent>\n";

bool isOn(const char* word) { return word != nullptr && (strcmp(word, "on") == 0 || strcmp(word, "down") == 0); }

UINT64 number(const char* word) { return word != nullptr ? strtoull(word, nullptr, 0) : 0; }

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
    if (what == "mediaerror" && a != nullptr && b != nullptr) return sataDiskMediaErrorAdd(slot, number(a), number(b));
    if (what == "mediaclear") return sataDiskMediaErrorsClear(slot);
    if (what == "latency" && a != nullptr) return sataDiskLatencySet(slot, UINT32(number(a)));
    if (what == "stall" && a != nullptr) return sataDiskStallSet(slot, isOn(a) ? TRUE : FALSE);
    if (what == "link" && a != nullptr) return sataDiskLinkDownSet(slot, isOn(a) ? TRUE : FALSE);
    if (what == "pull") return sataDiskPull(slot);
    if (what == "insert") return sataDiskInsert(slot);
    if (what == "powercut") return sataDiskPowerCut(slot);
    if (what == "cutloss" && a != nullptr && b != nullptr) {
        return sataDiskPowerCutLossSet(slot, number(a), unsigned(number(b)));
    }
    printf("%s", kUsage);
    return ERROR;
}

int sataDiskCommand(const char* line)
{
    char copy[160] = {};
    strncpy(copy, line != nullptr ? line : "", sizeof(copy) - 1);
    char* save = nullptr;
    const char* slot = strtok_r(copy, " ,", &save);
    const char* what = strtok_r(nullptr, " ,", &save);
    const char* a = strtok_r(nullptr, " ,", &save);
    const char* b = strtok_r(nullptr, " ,", &save);
    if (slot == nullptr || what == nullptr) {
        printf("%s", kUsage);
        return ERROR;
    }
    return control(atoi(slot), what, a, b);
}

const bool registered = [] {
    (void)shellCmdTopicAdd(kTopic, "The simulated board's controls");   // also added by the board command
    const SHELL_CMD command = {"sataDisk", reinterpret_cast<FUNCPTR>(sataDiskCommand), ":",
                               "Simulated SATA disk faults", kUsage, "%s <slot> <control> [values]"};
    (void)shellCmdAdd(kTopic, &command);
    return true;
}();

} // namespace
} // namespace vx
