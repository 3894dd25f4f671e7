// Texts of the pack's start messages and user events: a disk's size, its
// serial number and identity as the events show them.
#pragma once

#include <sstream>
#include <string>

#include "ixo/diskmanager/DiskIdentifier.h"
#include "ixo/eventlog/UserEventString.h"
#include "ixo/foundation/TimeDumper.h"
#include "platform/vx/vxTypes.h"

namespace packtext {

constexpr UINT32 kSectorBytes = 512;

// The capacity in the largest unit of 1024 that leaves at least 1, two
// truncated decimals ("3.63TiB").
inline std::string sizeText(UINT64 sectors)
{
    std::ostringstream text;
    SizeDumper(sectors * kSectorBytes).dump(text, 2);
    return text.str();
}

// The serial number without the white space the disk pads it with.
inline std::string trimmedSerial(const DiskIdentifier* disk)
{
    if (disk == nullptr) {
        return "";
    }
    const std::string serial = disk->GetSerialNumString();
    const char* const space = " \t\n\v\f\r";
    const size_t first = serial.find_first_not_of(space);
    return first == std::string::npos ? "" : serial.substr(first, serial.find_last_not_of(space) - first + 1);
}

inline std::string wwnText(const DiskIdentifier* disk)
{
    std::ostringstream text;
    if (disk != nullptr) {
        text << *disk;
    }
    return text.str();
}

inline uel::EventArgs slotArgs(UINT16 slot, const DiskIdentifier* disk)
{
    return {{"SLOT_NUMBER", std::to_string(slot)}, {"SERIAL_NUMBER", trimmedSerial(disk)}};
}

// A bay's disk as user event 222 shows it.
inline uel::EventArgs capacityArgs(UINT16 slot, const DiskIdentifier* disk, UINT64 sectors)
{
    uel::EventArgs args = slotArgs(slot, disk);
    args["CAPACITY"] = sizeText(sectors);
    return args;
}

} // namespace packtext
