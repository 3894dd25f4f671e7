// The host computer's words on the test image's kernel console, under the
// topic "standin": the host's bulk-only initiator over the image's USB
// controller. Enumeration, seeded runs and their checks, one CDB of any
// shape (with the sense of a failure), bus resets and the reset-storm
// reboot's request. `sixteen` 1 uses READ/WRITE(16), else (10).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/shellRoutine.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "platform/host/BotSeededRuns.h"
#include "platform/host/UsbEnumeration.h"
#include "tests/support/transportstandin/ScriptedUsb.h"
#include "tests/support/transportstandin/UsbShell.h"

namespace standin {
namespace {

using host::BotCommand;
using host::BotDirection;
using host::BotInitiator;
using host::BotStatus;

// Any address but 0 would do, as USB keeps 0 for a device not yet addressed.
constexpr UINT8 kAddress = 7;
constexpr UINT32 kSenseBytes = 18;
// The room a bulk-only command wrapper has for the CDB.
constexpr size_t kMostCdbBytes = 16;

// Null until usbEnum first succeeds. Each later success replaces the object and destroys the
// former one, while a failed enumeration leaves it as it was.
std::unique_ptr<BotInitiator> initiator;

// Bounds the seeded commands so that the data of each fits in one J1 buffer.
UINT32 mostBlocks() { return j1GetMaxBufferSize() / host::kBotBlockBytes; }

int usbEnum(int speed)
{
    usb3test::ScriptedTcd* port = scriptedUsb();
    if (port == nullptr) {
        printf("usbhost: no controller\n");
        return -1;
    }
    host::UsbDeviceInfo info;
    std::string failure;
    const host::UsbResult result = host::usbResetAndEnumerate(*port, host::UsbSpeed(speed), kAddress, &info, &failure);
    if (result != host::UsbResult::Ok) {
        printf("usbhost: enumeration failed at %s (result %d)\n", failure.c_str(), int(result));
        return -1;
    }
    // Built only after the enumeration succeeded, since the endpoint addresses and the interface
    // number come from what it found.
    initiator = std::make_unique<BotInitiator>(*port, info.bulkOut.address, info.bulkIn.address, info.interface);
    printf("usbhost: enumerated bcdUSB 0x%04x, configuration %zu bytes, bulk 0x%02x and 0x%02x, max LUN %d\n",
           info.bcdUsb, info.configuration.size(), info.bulkOut.address, info.bulkIn.address, initiator->getMaxLun());
    return 0;
}

// Text of an INQUIRY field, spaces at its end dropped.
void inquiryField(const UINT8* from, size_t length, char* to)
{
    // INQUIRY text is padded and has no terminator, so `to` needs length + 1 bytes. "Disk    "
    // becomes "Disk", spaces inside the text stay, and a field of nothing but spaces becomes
    // empty.
    memcpy(to, from, length);
    while (length > 0 && to[length - 1] == ' ') {
        --length;
    }
    to[length] = '\0';
}

int usbIdentify(int lun)
{
    BotInitiator* b = usbInitiator();
    if (b == nullptr) {
        return -1;
    }
    // Zeroed so that a failed INQUIRY prints empty names. In the standard data the vendor takes
    // bytes 8 to 15 and the product bytes 16 to 31, hence the offsets below.
    UINT8 inquiry[36] = {};
    const BotStatus asked = b->inquiry(UINT8(lun), inquiry);
    UINT64 lastLba = 0;
    UINT32 blockBytes = 0;
    // Asked even when the INQUIRY failed, so the line shows the outcome of both.
    const BotStatus capacity = b->readCapacity16(UINT8(lun), &lastLba, &blockBytes);
    char vendor[9];
    char product[17];
    inquiryField(inquiry + 8, 8, vendor);
    inquiryField(inquiry + 16, 16, product);
    // The printed status is only 0 for good and 1 for anything else, a transport fault included;
    // it is not the SCSI status byte.
    printf("usbhost: LUN %d vendor '%s' product '%s' status %u, last block %llu of %u bytes status %u\n", lun, vendor,
           product, asked.good() ? 0u : 1u, (unsigned long long)lastLba, blockBytes, capacity.good() ? 0u : 1u);
    return asked.good() && capacity.good() ? 0 : -1;
}

host::SeededRun seededRun(int lun, int lba, int commands, int seed, int sixteen)
{
    // lba passes through UINT32 first: block 0x80000000 arrives as a negative int, and widening
    // that directly to 64 bits would extend the sign and give a far larger address.
    return {UINT32(seed), UINT8(lun), UINT64(UINT32(lba)), UINT32(commands), mostBlocks(), sixteen != 0};
}

// The seed, start, count and size bound fix the run, so usbVerify must be given the same values to
// expect the same data. The result is the number of failed commands, or -1 when nothing is
// enumerated.
int usbWrite(int lun, int lba, int commands, int seed, int sixteen)
{
    BotInitiator* b = usbInitiator();
    if (b == nullptr) {
        return -1;
    }
    const host::SeededRunOutcome outcome = host::botSeededWrite(*b, seededRun(lun, lba, commands, seed, sixteen));
    printf("usbhost: wrote %d commands, %u failed\n", commands, outcome.failed);
    return int(outcome.failed);
}

// Writes by WRITE(10), each acknowledged one printed as its CSW came.
int usbBurst(int lun, int lba, int commands, int seed)
{
    BotInitiator* b = usbInitiator();
    if (b == nullptr) {
        return -1;
    }
    // The callback prints during the run and not after it, so the console shows which writes were
    // acknowledged even if the run is cut short. The final 0 for `sixteen` selects WRITE(10).
    const host::SeededRunOutcome outcome =
        host::botSeededWrite(*b, seededRun(lun, lba, commands, seed, 0), [](UINT32 tag, const host::Piece& piece) {
            printf("usbhost: tag %u acknowledged, %u blocks at %llu\n", tag, piece.numBlks,
                   (unsigned long long)piece.startBlk);
        });
    printf("usbhost: burst of %d commands, %u failed\n", commands, outcome.failed);
    return int(outcome.failed);
}

int usbVerify(int lun, int lba, int commands, int seed, int sixteen)
{
    BotInitiator* b = usbInitiator();
    if (b == nullptr) {
        return -1;
    }
    const host::SeededRunOutcome outcome = host::botSeededVerify(*b, seededRun(lun, lba, commands, seed, sixteen));
    printf("usbhost: verified %d commands, %u failed, %u differ\n", commands, outcome.failed, outcome.differing);
    // Zero only when every command succeeded and no data differed.
    return int(outcome.failed + outcome.differing);
}

// The CDB's bytes from their hex digits; false for anything else.
bool cdbFromHex(const char* hex, BotCommand* command)
{
    const size_t digits = hex == nullptr ? 0 : strlen(hex);
    // The digits must come in pairs, and the cap of 32 digits keeps the loop inside the CDB array.
    // "120000002400", for example, gives six bytes, the first 0x12, and a cdbLength of 6.
    if (digits == 0 || digits % 2 != 0 || digits / 2 > kMostCdbBytes) {
        return false;
    }
    for (size_t i = 0; i < digits / 2; ++i) {
        unsigned byte = 0;
        if (sscanf(hex + 2 * i, "%2x", &byte) != 1) {
            return false;
        }
        command->cdb[i] = UINT8(byte);
    }
    command->cdbLength = UINT8(digits / 2);
    return true;
}

// One command of any shape: `direction` 0 none, 1 in, 2 out (zeros);
// after a failure, the sense REQUEST SENSE reads.
int usbCdb(int lun, int direction, int length, const char* hex)
{
    // When nothing is enumerated, usbInitiator prints its own line before the one below.
    BotInitiator* b = usbInitiator();
    BotCommand command;
    if (b == nullptr || direction < 0 || direction > 2 || length < 0 || !cdbFromHex(hex, &command)) {
        printf("usbhost: no such command\n");
        return -1;
    }
    // Filled with zeros, which is what an outgoing transfer sends; an incoming one overwrites
    // them.
    std::vector<UINT8> data(static_cast<size_t>(length));
    command.lun = UINT8(lun);
    command.direction = BotDirection(direction);
    command.length = UINT32(length);
    command.data = data.data();
    const BotStatus status = b->command(command);
    // The sense is asked for before anything is printed: the line goes out
    // whole, never cut by what the unit prints while REQUEST SENSE runs.
    char senseText[32] = "";
    // Status 1 is the command status wrapper's "command failed", the case in which the unit has
    // sense to give. After a transport fault or a phase error none is asked for.
    if (status.fault == host::BotFault::None && status.status == 1) {
        UINT8 sense[kSenseBytes] = {};
        (void)b->requestSense(UINT8(lun), sense);
        // Fixed-format sense: the key is the low half of byte 2, the additional code and its
        // qualifier are bytes 12 and 13. An invalid field in the CDB shows as "05/24/00". If
        // REQUEST SENSE itself brings nothing, the zeroed array prints as "00/00/00".
        snprintf(senseText, sizeof(senseText), ", sense %02X/%02X/%02X", sense[2] & 0x0F, sense[12], sense[13]);
    }
    printf("usbhost: CDB fault %d status %u residue %u moved %u%s\n", int(status.fault), status.status, status.residue,
           status.actual, senseText);
    return status.good() ? 0 : -1;
}

// Resets the bus and nothing more: address and configuration are set up by usbEnum. Without a
// controller the same line is printed, with the NotConnected result.
int usbBusReset(int speed)
{
    usb3test::ScriptedTcd* port = scriptedUsb();
    const host::UsbResult result =
        port == nullptr ? host::UsbResult::NotConnected : port->busReset(host::UsbSpeed(speed));
    printf("usbhost: bus reset result %d\n", int(result));
    return result == host::UsbResult::Ok ? 0 : -1;
}

int usbResetStorm()
{
    // Only files the request; a usbBusReset or usbEnum afterwards supplies the bus reset.
    usbMscRequestResetSpamReboot();
    printf("usbhost: reset-storm reboot requested\n");
    return 0;
}

// Initialised before main, which is how the words get registered without a call from elsewhere.
// Each argument string must match its function's parameters, "i" for an int and "s" for a string,
// with nullptr for none.
const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"usbEnum", shellRoutine(usbEnum), "i", "Enumerate the USB device",
         "Bus reset at `speed` (2 high, 3 SuperSpeed), address, configuration; the mass-storage interface for the "
         "other words.",
         "%s speed"},
        {"usbIdentify", shellRoutine(usbIdentify), "i", "INQUIRY and READ CAPACITY(16)",
         "Show a LUN's vendor, product and last block.", "%s lun"},
        {"usbWrite", shellRoutine(usbWrite), "iiiii", "Write seeded commands over USB",
         "Write `commands` neighbouring commands of 1 to 1024 blocks from `lba`, their data and sizes from `seed`.",
         "%s lun lba commands seed sixteen"},
        {"usbBurst", shellRoutine(usbBurst), "iiii", "A seeded burst over USB",
         "usbWrite by WRITE(10), each acknowledged tag printed.", "%s lun lba commands seed"},
        {"usbVerify", shellRoutine(usbVerify), "iiiii", "Check seeded commands over USB",
         "Read back what usbWrite wrote with the same arguments and compare (seed 0: zeros).",
         "%s lun lba commands seed sixteen"},
        {"usbCdb", shellRoutine(usbCdb), "iiis", "One CDB over USB",
         "Send the CDB's hex bytes; `direction` 0 none, 1 in, 2 out (zeros) of `length` bytes.",
         "%s lun direction length hex"},
        {"usbBusReset", shellRoutine(usbBusReset), "i", "A USB bus reset", "Reset the bus at `speed`.", "%s speed"},
        {"usbResetStorm", shellRoutine(usbResetStorm), nullptr, "Request the reset-storm reboot",
         "The next bus reset reboots the unit.", "%s"},
    };
    // StandInShell.cpp and UsbBench.cpp add words to the same topic in the same way, and the order
    // among files is not fixed, so none may rely on another's having run.
    shellCommandsAdd("standin", "The host transport stand-in.", commands);
    return true;
}();

} // namespace

// The caller does not own the pointer and should fetch it anew for each word, as the next
// successful usbEnum destroys the object. Null, with a line on the console, before the first one.
BotInitiator* usbInitiator()
{
    if (initiator == nullptr) {
        printf("usbhost: not enumerated\n");
    }
    return initiator.get();
}

} // namespace standin
