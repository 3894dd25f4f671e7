/*
 * Sets up and tears down a host request, decides whether a command must be refused while the
 * system is read-only, and prints a request for diagnosis. A request starts with its transaction
 * type and the current tick, and must have given up its resources before it is destroyed. The
 * refusal test looks at the command block alone, so it needs no request object. Printing goes
 * field by field and then walks a table of flag names, whose order fixes the order of the output.
 */
#include "ixo/rangecache/ClientRequest.h"

#include <cstdint>
#include <iomanip>
#include <ostream>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/foundation/FormatSaver.h"
#include "platform/vx/tickLib.h"

namespace {

struct FlagName {
    UINT32 bit;
    // Holds its own separating blanks, because the printer adds none.
    const char* name;
    // Printed with a tilde when clear.
    bool tildeWhenClear;
};

// In the printer's order.
constexpr FlagName kFlagNames[] = {
    {ClientRequest::VALID, "VALID ", true},
    {ClientRequest::READER, "READER ", false},
    {ClientRequest::WRITER, "WRITER ", false},
    {ClientRequest::LAST, "LAST ", true},
    {ClientRequest::FUA, "FUA ", false},
    {ClientRequest::DPO, "DPO ", false},
    {ClientRequest::MGMT, "MGMT ", false},
    {ClientRequest::CACHE, "CACHE ", false},
    {ClientRequest::HOLD, "HOLD ", true},
    {ClientRequest::ACKED, "ACKED ", true},
    {ClientRequest::DOLOCKS, "DOLOCKS ", false},
    {ClientRequest::FASTPATH, "FASTPATH ", false},
    {ClientRequest::RESP, "RESP ", true},
    {ClientRequest::HRM_IO, "HRM_IO ", true},
    {ClientRequest::KERNDONE, "KERNDONE ", true},
    {ClientRequest::DEAD, "DEAD ", false},
    {ClientRequest::ABORT, "ABORT ", false},
    {ClientRequest::UNMAP, " UNMAP ", false},
    {ClientRequest::WRITESAME, " WRITESAME ", false},
    {ClientRequest::ATS, " ATS ", false},
    {ClientRequest::XCOPY, " XCOPY ", false},
    {ClientRequest::UNCACHE, "UNCACHE ", false},
    {ClientRequest::PERFTEST, "PERFTEST ", false},
    {ClientRequest::RESREL, "RESREL ", false},
    {ClientRequest::FASTRESPD, "FASTRESPD ", false},
};

// A label, its tabs and "= " (or "= 0x").
std::ostream& label(std::ostream& os, const char* name, int tabs, bool hex = false)
{
    // A pending setw applies to the next insertion only, so callers set the width after the label,
    // directly before the value.
    os << name << std::string(static_cast<size_t>(tabs), '\t') << (hex ? "= 0x" : "= ");
    return os;
}

// Printed after "0x": the address's digits alone.
uintptr_t address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

} // namespace

// Only the low 32 bits of the tick count are kept, so the stored value wraps.
ClientRequest::ClientRequest(IOTracker::iotType type) : iot(type), startTick(static_cast<UINT32>(vx::tickGet())) {}

ClientRequest::~ClientRequest()
{
    // RESREL must be clear by now, because nothing is released here: writeStore and pCto are only
    // set to null, not freed.
    QV_ASSERT(!isResRel());
    flags = 0;
    writeStore = nullptr;
    pCto = nullptr;
    lun = 0;
    length = 0;
    lba = 0;
}

bool ClientRequest::hostChangesRefused() { return systemReadOnlyMode() || systemHostReadOnlyMode(); }

bool ClientRequest::returnReadOnlyMode(const qvCmdBlock& command)
{
    // The flags are tested first, so a command without a data-changing bit, such as a plain read,
    // returns false without asking for the system's mode.
    return (command.flags & kDataChangingCommands) != 0 && hostChangesRefused();
}

std::ostream& operator<<(std::ostream& os, const ClientRequest& request)
{
    // Hex, fill and width changes below are undone when this object leaves scope.
    FormatSaver saved(os);
    os << "Client Request * 0x" << std::hex << address(&request) << std::endl;
    label(os, "HLBA", 2) << "0x" << std::hex << std::setfill('0') << std::setw(16) << request.lba << std::endl;
    label(os, "LUN", 2) << std::dec << request.lun << std::endl;
    label(os, "view", 2) << request.view << std::endl;
    // The '0' fill set for the HLBA line is still in force, so a length of 0x10 prints as
    // 0x00000010.
    label(os, "length", 2) << "0x" << std::hex << std::setw(8) << request.length << std::endl;
    label(os, "resid", 2) << std::dec << request.resid << std::endl;
    label(os, "read window", 1, true) << std::hex << address(&request.readWindow) << std::endl;
    // This line and the pCto line rely on the hex mode set for the read window.
    label(os, "write store", 1, true) << address(request.writeStore) << std::endl;
    label(os, "pCto", 2, true) << address(request.pCto) << std::endl;
    label(os, "trans ID", 1, true) << std::hex << request.iot.getID() << std::endl;
    label(os, "StatusCode", 1) << request.status << std::endl;
    label(os, "flags", 2, true) << std::hex << request.flags << std::endl;
    label(os, "J1 ref cnt", 1) << std::dec << request.getJ1RefCount() << std::endl;
    os << "FLAGS: ";
    // Example: flags 0x9 is VALID and LAST, and prints "VALID LAST ~HOLD ~ACKED ~RESP ~HRM_IO
    // ~KERNDONE ". The other clear flags leave no trace.
    for (const FlagName& flag : kFlagNames) {
        if ((request.flags & flag.bit) != 0) {
            os << flag.name;
        } else if (flag.tildeWhenClear) {
            os << '~' << flag.name;
        }
    }
    // No newline follows the flags; the caller ends the line.
    return os;
}
