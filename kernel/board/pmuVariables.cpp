#include "kernel/board/pmuVariables.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "kernel/board/pmuLink.h"
#include "kernel/board/pmuNumbers.h"
#include "platform/vx/taskLib.h"

volatile int GenWordRMWInProgress = 0;

namespace {

constexpr size_t kCommandSize = 24;
constexpr int kFanFailureDefault = 31;
constexpr int kPortAddresses[] = {0x20, 0x28, 0x18, 0x1C};

char opOf(int alternate, int hex) { return "=@~x"[(hex != 0 ? 1 : 0) + (alternate != 0 ? 2 : 0)]; }

// Byte-sized values: the alternate form, decimal.
int byteGet(const char* name) { return pmuGet(name, 1, 0); }
int byteGive(const char* name, int value) { return pmuSet(name, value, 1, 0); }

} // namespace

int pmuVarAddr(int address, int alternate)
{
    char command[kCommandSize] = {'X', alternate != 0 ? '~' : '='};
    command[2 + commNum2Ascii(command + 2, 0, kPmuNumHex, address)] = '\0';
    return pmuCmd(command) > 0 ? 0 : -1;
}

int pmuVarDo(const char* name, int value, int write, int alternate, int hex, int step)
{
    if (name != nullptr) {
        char select[kCommandSize];
        snprintf(select, sizeof(select), "X%s", name);
        if (pmuCmd(select) < 1) {
            return -1;
        }
    }
    char command[kCommandSize] = {opOf(alternate, hex)};
    int hexFlag = hex != 0 ? kPmuDebugHex : 0;
    if (write != 0) {
        return pmuDebug(command, 1 | hexFlag, &value) == 0 ? value : -1;
    }
    command[1] = '.';
    command[2] = step > 0 ? '+' : step < 0 ? '-' : '\0';
    int read = -1;
    return pmuDebug(command, hexFlag, &read) == 0 ? read : -1; // the number follows the "."'s place
}

int pmuGet(const char* name, int alternate, int hex) { return pmuVarDo(name, 0, 0, alternate, hex, 0); }
int pmuGetInc(const char* name, int alternate, int hex) { return pmuVarDo(name, 0, 0, alternate, hex, 1); }
int pmuGetDec(const char* name, int alternate, int hex) { return pmuVarDo(name, 0, 0, alternate, hex, -1); }
int pmuSet(const char* name, int value, int alternate, int hex) { return pmuVarDo(name, value, 1, alternate, hex, 0); }
int pmuAddrSet(int address, int alternate) { return pmuVarAddr(address, alternate); }

int pmuLocationGet(int address, int alternate, int hex)
{
    return pmuVarAddr(address, alternate) == 0 ? pmuVarDo(nullptr, 0, 0, alternate, hex, 0) : -1;
}

int pmuLocationSet(int address, int value, int alternate, int hex)
{
    return pmuVarAddr(address, alternate) == 0 ? pmuVarDo(nullptr, value, 1, alternate, hex, 0) : -1;
}

int pmuGenWordGet() { return pmuGet("w", 0, 1); }
int pmuGenWordSet(int value) { return pmuSet("w", value, 0, 1); }
int pmuGenWordMaskSet(int bits) { return pmuGenWordRMW(bits, bits); }
int pmuGenWordMaskClr(int bits) { return pmuGenWordRMW(bits, 0); }

int pmuGenWordRMW(int mask, int value)
{
    while (__atomic_exchange_n(&GenWordRMWInProgress, 1, __ATOMIC_ACQUIRE) != 0) {
        vx::taskDelay(1);
    }
    int word = pmuGenWordGet();
    if (word >= 0 && (word & mask) != (value & mask)) {
        (void)pmuGenWordSet((word & ~mask) | (value & mask)); // the read back tells
        word = pmuGenWordGet();
    }
    __atomic_store_n(&GenWordRMWInProgress, 0, __ATOMIC_RELEASE);
    return word;
}

int pmuSysFlagGet() { return pmuGet("X", 0, 1); }

int pmuGPIOPortAddress(int port)
{
    return port >= 1 && port <= static_cast<int>(std::size(kPortAddresses)) ? kPortAddresses[port - 1] : -1;
}

int pmuGPIOPortGet(int port)
{
    int address = pmuGPIOPortAddress(port);
    return address >= 0 ? pmuLocationGet(address, 1, 1) : -1;
}

int pmuRndGet() { return pmuLocationGet(kPmuRandomAddress, 0, 0); }

int pmuPWMCmd(const char* letters, int flags, int value)
{
    char command[kCommandSize];
    snprintf(command, sizeof(command), "%.2s", letters);
    return pmuDebug(command, 2 | (flags & kPmuDebugHex), &value);
}

int pmuPWMCmdGet(const char* command)
{
    int value = -1;
    return pmuDebug(command, 0, &value) == 0 ? value : -1;
}

int pmuLEDDefault(int value) { return pmuPWMCmd("LD", 0, value); }
int pmuLEDTarget(int value) { return pmuPWMCmd("LT", 0, value); }
int pmuLEDActual(int value) { return pmuPWMCmd("LA", 0, value); }
int pmuFanDefault(int value) { return pmuPWMCmd("FD", 0, value); }
int pmuFanTarget(int value) { return pmuPWMCmd("FT", 0, value); }
int pmuFanActual(int value) { return pmuPWMCmd("FA", 0, value); }
int pmuLEDDefaultGet() { return pmuPWMCmdGet("LD."); }
int pmuLEDTargetGet() { return pmuPWMCmdGet("LT."); }
int pmuLEDActualGet() { return pmuPWMCmdGet("LA."); }
int pmuFanDefaultGet() { return pmuPWMCmdGet("FD."); }
int pmuFanTargetGet() { return pmuPWMCmdGet("FT."); }
int pmuFanActualGet() { return pmuPWMCmdGet("FA."); }
int sendPmuFailureCmd(int) { return pmuFanDefault(kFanFailureDefault); }

int pmuTempDisk() { return byteGet("Cd"); }
int pmuTempCPU() { return byteGet("Cc"); }
int pmuTempPMU() { return pmuGet("Cp", 0, 0); }
int pmuSetPointDisk() { return byteGet("Sd"); }
int pmuSetPointCPU() { return byteGet("Sc"); }
int pmuSetPointPMU() { return byteGet("Sp"); }
int pmuWarnThreshDisk() { return byteGet("Td"); }
int pmuWarnThreshCPU() { return byteGet("Tc"); }
int pmuWarnThreshPMU() { return byteGet("Tp"); }
int pmuTempDiskGive(int value) { return byteGive("Cd", value); }
int pmuTempCPUGive(int value) { return byteGive("Cc", value); }
int pmuTempPMUGive(int value) { return pmuSet("Cp", value, 0, 0); }
int pmuSetPointDiskGive(int value) { return byteGive("Sd", value); }
int pmuSetPointCPUGive(int value) { return byteGive("Sc", value); }
int pmuSetPointPMUGive(int value) { return byteGive("Sp", value); }
int pmuWarnThreshDiskGive(int value) { return byteGive("Td", value); }
int pmuWarnThreshCPUGive(int value) { return byteGive("Tc", value); }
int pmuWarnThreshPMUGive(int value) { return byteGive("Tp", value); }

int pmuTempSensorGet(int first) { return pmuVarDo(first != 0 ? "R" : nullptr, 0, 0, 1, 0, 1); }
