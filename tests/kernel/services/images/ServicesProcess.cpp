// A process image that uses the kernel's services as the storage process
// does: the custom system-call group, the shared memory regions by name and
// the register device. argv[1] names the scenario; the image prints what it
// got as "image: key=value" lines for the test to compare with the kernel.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <utility>

#include "abi/ixoBoardServiceRecords.h"
#include "abi/ixoRegisterRecords.h"
#include "abi/objectNames.h"
#include "abi/sharedMemoryIds.h"
#include "abi/syscallGroup.h"
#include "abi/systemCallArgs.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/sdLib.h"

namespace {

using namespace zelko::abi;

// Widening to long long lets one format serve all results: an int of -1 prints as -1, while a
// UINT32 of 0xDEADBEEF prints as 3735928559.
void show(const char* key, long long value) { printf("image: %s=%lld\n", key, value); }

// The slots whose drive power the device tracks.
constexpr UINT32 kTrackedSlots = 16;
// An address no process may use.
void* const kBadPointer = reinterpret_cast<void*>(0x10);

// Prints each result and carries on, so one failed call does not hide the later ones. The scenario
// itself returns 0 and leaves the verdict to the test that reads the lines.
int systemCalls()
{
    // The first field says what is asked for and the rest start at zero, so a rate other than zero
    // was filled in by the call.
    FastTickCount timebase{GET_FREE_RUNNING_TICKER, 0, 0, 0};
    show("timebase.result", ixoSyscall(kGetTimebaseScSlot, ixoSyscallArg(&timebase)));
    show("timebase.rate", timebase.fastTicksPerSecond);
    show("luns.result", ixoSyscall(kSetMaxLunsScSlot, 0x1FF));
    UINT32 boardType = 0;
    // Passed by address along with the buffer, and set beforehand to the four bytes that boardType
    // has room for.
    INT32 length = sizeof(boardType);
    show("boardType.result", ixoSyscall(kKernelInfoScSlot, kKernelInfoRead, ixoSyscallArg("/HW/BoardType"),
                                        ixoSyscallArg(&boardType), ixoSyscallArg(&length)));
    show("boardType", boardType);
    show("reason.result", ixoSyscall(kSetRebootReasonScSlot, ixoSyscallArg("image says hello")));
    // The pointer is deliberately unusable. The process should get a result back and go on to the
    // calls below.
    show("badTicks.result", ixoSyscall(kTickGetScSlot, ixoSyscallArg(kBadPointer)));
    char serial[kSerialNumSize];
    show("serial.result", ixoSyscall(kGetSerialNumScSlot, ixoSyscallArg(serial)));
    printf("image: serial=%s\n", serial);
    return 0;
}

int sharedRegions()
{
    for (int id = SM_ID_HEADER; id < SM_ID_COUNT; ++id) {
        void* address = nullptr;
        SD_ID region = vx::sdOpen(sharedRegionIdTable[id].name, 0, 0, 0, 0, vx::SD_ATTR_RW, &address);
        // A region that does not open is printed as 0, so ids without a region still have a line.
        // The # flag adds 0x only to nonzero values, so that line ends in a bare 0.
        printf("image: region.%d=%#lx\n", id, static_cast<unsigned long>(region != nullptr ? uintptr_t(address) : 0));
    }
    // A mark the kernel finds in its own view of the region.
    void* ds = nullptr;
    // Written only if the region opened, because the address is null otherwise. The store is
    // volatile so that it is not optimised away, as nothing in this process reads it back.
    if (vx::sdOpen(sharedRegionIdTable[SM_ID_DS].name, 0, 0, 0, 0, vx::SD_ATTR_RW, &ds) != nullptr) {
        *static_cast<volatile UINT32*>(ds) = 0x1A6E0DA7;
    }
    return 0;
}

// The third argument of ioctl is one machine word. Some codes take it as the address of a record,
// others as the value itself, so a caller passes a number such as 50 cast to a pointer.
int command(int fd, UINT32 code, const void* argument)
{
    return vx::ioctl(fd, static_cast<int>(code), reinterpret_cast<_Vx_ioctl_arg_t>(argument));
}

int registerDevice()
{
    int fd = vx::open(kIxoRegisterDeviceName, O_RDWR, 0);
    show("open", fd >= 0 ? 1 : 0);
    // Every later command needs the descriptor, so the image stops with status 1 and prints only
    // the open line.
    if (fd < 0) {
        return 1;
    }
    UINT32 slots = 0;
    show("slots.result", command(fd, IXO_REGISTER_GET_NUMBER_OF_DRIVE_SLOTS, &slots));
    show("slots", slots);
    FastTickCount ticks{GET_FREE_RUNNING_TICKER, 0, 0, 0};
    show("ticks.result", command(fd, IXO_REGISTER_FAST_TICKS, &ticks));
    show("ticks.rate", ticks.fastTicksPerSecond);
    // The count differs from run to run, so only whether it moved from zero is printed.
    show("ticks.counted", ticks.fastTickCount > 0 ? 1 : 0);
    show("capacity.result", command(fd, IXO_REGISTER_SET_CAPACITY_PERCENTAGE_FULL, reinterpret_cast<void*>(50)));
    // Asks for slot 0. The state is preset to 0xEE, so 238 in the output means that the device did
    // not fill it in.
    IxoDrivePowerStatusRecord power{0, 0xEE};
    show("power.result", command(fd, IXO_REGISTER_GET_DRIVE_POWER_STATUS, &power));
    show("power.state", power.state);
    // Tracked slots are 0 to 15, so 16 is the first one that must be refused.
    IxoDrivePowerStatusRecord beyond{kTrackedSlots, 0};
    show("beyond.result", command(fd, IXO_REGISTER_GET_DRIVE_POWER_STATUS, &beyond));
    show("beyond.errno", errno);
    show("bad.result", command(fd, IXO_REGISTER_GET_NUMBER_OF_DRIVE_SLOTS, kBadPointer));
    show("bad.errno", errno);
    vx::close(fd);
    return 0;
}

// The DMA and EEPROM records hold addresses as 32-bit numbers. Higher bits would be dropped, so
// the pointer has to lie below 4 GiB.
UINT32 addressOf(const void* p) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(p)); }

// The register device's DMA service on memory of the RAM map, which the
// engine reaches.
void dmaRequests(int fd)
{
    constexpr UINT32 kBytes = 0x1000;
    void* memory = nullptr;
    // One region holds both halves, with the source in the first 0x1000 bytes and the destination
    // right behind it. If it cannot be created, dma.memory=0 is printed in place of all the other
    // DMA lines.
    if (vx::sdCreate("/servicesProcessDma", 0, 2 * kBytes, 0, vx::SD_ATTR_RW, &memory) == nullptr) {
        show("dma.memory", 0);
        return;
    }
    auto* bytes = static_cast<UINT8*>(memory);
    for (UINT32 i = 0; i < kBytes; ++i) {
        // Neighbouring bytes differ and the values wrap at 256: byte 0 is 3, byte 1 is 10, and
        // byte 37 is 262 - 256 = 6.
        bytes[i] = static_cast<UINT8>(i * 7 + 3);
    }
    IxoDMATransferRecord grab{DMA_TRANSFER_GRAB_ANY_CHANNEL, 0, 0, 0, 0, 0, 0};
    show("dmaGrab.result", command(fd, IXO_REGISTER_DMA_TRANSFER, &grab));
    // The device answers twice: the ioctl result says whether the command was handled, and
    // returnValue in the record says how the transfer request itself went.
    show("dmaGrab.value", grab.returnValue);
    show("dmaGrab.channel", grab.channel);
    IxoDMATransferRecord copy{DMA_TRANSFER_BLOCK_COPY, 0, addressOf(bytes), addressOf(bytes + kBytes), kBytes, 0, 0};
    show("dmaCopy.result", command(fd, IXO_REGISTER_DMA_TRANSFER, &copy));
    show("dmaCopy.value", copy.returnValue);
    show("dmaCopy.same", memcmp(bytes, bytes + kBytes, kBytes) == 0 ? 1 : 0);
    IxoDMATransferRecord bad{DMA_TRANSFER_BLOCK_COPY, 0, addressOf(kBadPointer), addressOf(bytes), kBytes, 0, 0};
    // returnValue means something only if the ioctl succeeded. 99 is printed when it did not, to
    // keep the two kinds of failure apart.
    show("dmaBad.value", command(fd, IXO_REGISTER_DMA_TRANSFER, &bad) == 0 ? bad.returnValue : 99);
    // Byte 0 of the pattern is 3, so any other value means that the refused copy wrote to its
    // destination.
    show("dmaBad.untouched", bytes[0] == 3 ? 1 : 0);
    // Gives back the channel that the grab reported, so it does not stay taken when the scenario
    // ends.
    IxoDMATransferRecord give{DMA_TRANSFER_GIVE_CHANNEL, grab.channel, 0, 0, 0, 0, 0};
    show("dmaGive.value", command(fd, IXO_REGISTER_DMA_TRANSFER, &give) == 0 ? give.returnValue : 99);
}

// The register device's EEPROM service: page 1 of the boot EEPROM.
void seepromRequests(int fd)
{
    char text[] = "written by the process";
    // sizeof counts the terminating zero, so 23 bytes are written and the text read back ends
    // properly. The status is preset to 0xEE to show whether the device set it.
    IxoSEEPROMRecord write{SEEPROM_7BIT_WRITE_BUFFER, 0xA, 1, 0x20, addressOf(text), sizeof(text), 0xEE};
    show("eepromWrite.result", command(fd, IXO_REGISTER_SEEPROM, &write));
    show("eepromWrite.status", write.status);
    // Starts as zeros, so a read that delivers nothing prints an empty text.
    char back[sizeof(text)] = {};
    IxoSEEPROMRecord read{SEEPROM_7BIT_READ_BUFFER, 0xA, 1, 0x20, addressOf(back), sizeof(back), 0xEE};
    show("eepromRead.status", command(fd, IXO_REGISTER_SEEPROM, &read) == 0 ? read.status : 99);
    printf("image: eepromRead.text=%s\n", back);
    // The same place as the good read, but with a target that cannot be written; only the buffer
    // address is wrong.
    IxoSEEPROMRecord bad{SEEPROM_7BIT_READ_BUFFER, 0xA, 1, 0x20, addressOf(kBadPointer), 16, 0xEE};
    show("eepromBad.status", command(fd, IXO_REGISTER_SEEPROM, &bad) == 0 ? bad.status : 99);
}

// Opens the device once and lends the descriptor to both groups of requests, closing it after the
// second. Neither group depends on the other's outcome.
int boardServices()
{
    int fd = vx::open(kIxoRegisterDeviceName, O_RDWR, 0);
    show("open", fd >= 0 ? 1 : 0);
    if (fd < 0) {
        return 1;
    }
    dmaRequests(fd);
    seepromRequests(fd);
    vx::close(fd);
    return 0;
}

// The board commands: the capacity meter, the slot LEDs, the journal
// memory's battery, the power LED group's default and pattern, and the
// inputs the test set on the models.
int boardCommands()
{
    int fd = vx::open(kIxoRegisterDeviceName, O_RDWR, 0);
    show("open", fd >= 0 ? 1 : 0);
    if (fd < 0) {
        return 1;
    }
    constexpr UINT32 kPowerLedGroup = 0x1;
    show("capacity.result", command(fd, IXO_REGISTER_SET_CAPACITY_PERCENTAGE_FULL, reinterpret_cast<void*>(70)));
    // Two bits per slot, starting with slot 0 in the lowest: green for slot 0, red for slot 1,
    // amber for slot 2. The command takes the word inverted, so the slots left at zero are sent as
    // ones.
    UINT32 complemented = ~(IXO_LED_GREEN | (IXO_LED_RED << 2) | (IXO_LED_AMBER << 4));
    show("slotLeds.result", command(fd, IXO_REGISTER_SET_SLOT_LEDS_COLOUR, &complemented));
    show("battery.result", command(fd, IXO_REGISTER_SET_BATTERY_POWER, reinterpret_cast<void*>(1)));
    IxoLedDefaultRecord ledDefault{kPowerLedGroup, 2};
    show("ledDefault.result", command(fd, IXO_REGISTER_LED_DEFAULT, &ledDefault));
    IxoLedSequenceRecord sequence{kPowerLedGroup, {3, 2, 0, 0, {{1, 30}, {2, 40}, {0, 0}, {0, 0}}}};
    show("ledSequence.result", command(fd, IXO_REGISTER_LED_SEQUENCE, &sequence));
    // These four commands all write one word through the pointer, so a table of key and code is
    // enough to run them.
    for (auto [key, code] :
         {std::pair{"overTemp", IXO_REGISTER_GET_OVERTEMP_STATUS}, std::pair{"button", IXO_REGISTER_GET_BUTTON_STATUS},
          std::pair{"clearButton", IXO_REGISTER_GET_DISK_PACK_CLEAR_BUTTON_STATUS},
          std::pair{"gpioPins", IXO_REGISTER_CHECK_GPIO_PINS_STATE}}) {
        // A preset that shows up as 3735928559 if the command leaves the word alone.
        UINT32 word = 0xDEADBEEF;
        // The joined string is a temporary that lives until the end of this statement, long enough
        // for show to print it.
        show((std::string(key) + ".result").c_str(), command(fd, code, &word));
        show(key, word);
    }
    vx::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* scenario = argc > 1 ? argv[1] : "";
    // The exit status is 0 when a scenario ran to its end, 1 when the register device did not
    // open, and 2 for a missing or unknown scenario name.
    int status = strcmp(scenario, "syscalls") == 0   ? systemCalls()
                 : strcmp(scenario, "regions") == 0  ? sharedRegions()
                 : strcmp(scenario, "register") == 0 ? registerDevice()
                 : strcmp(scenario, "services") == 0 ? boardServices()
                 : strcmp(scenario, "board") == 0    ? boardCommands()
                                                     : 2;
    fflush(stdout);
    return status;
}
