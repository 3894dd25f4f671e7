// zelko-host's command line: the unit (its state folder), how to reach it
// (the port's speed, how long to wait for a unit still booting) and one
// command with its operands.
#pragma once

#include <string>

#include "platform/host/UsbTransferPort.h"

namespace zelko::hosttool {

constexpr const char* kDefaultState = "./zelko-state";

enum class HostVerb { List, Inquiry, Capacity, Write, Read, Verify };

struct HostArguments {
    std::string state = kDefaultState;
    host::UsbSpeed speed = host::UsbSpeed::Super;
    UINT32 waitSeconds = 0;
    HostVerb verb = HostVerb::List;
    UINT8 lun = 0;
    UINT64 start = 0;
    UINT64 blocks = 0;
    UINT32 seed = 0;
    std::string out; // read: the file the blocks go to, if any
};

// Options may come before or after the command; numbers are decimal or
// 0x-prefixed hexadecimal. False with `error` saying what is wrong.
bool parseHostArguments(int argc, const char* const* argv, HostArguments* arguments, std::string* error);

// The usage text, with the program's name.
std::string hostUsage(const char* program);

} // namespace zelko::hosttool
