// The single-issue host request: what both intake paths do to a command
// before it is handed on, and the transport's record of the last read.
#include "ixo/transport/USBHostRequest.h"

#include <iomanip>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/hostrequest/HRMTraces.h"
#include "ixo/transport/USBTransport.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr int kIntakeCpu = 0;

USBTransport& transport() { return *USBTransport::GetInstance(); }

// Trims are told apart from ordinary writes because they take a store built from the block count
// alone, and giveBufferBack has no buffer to return for them.
bool isTrim(const qvCmdBlock& cmd) { return (cmd.flags & (QV_CMD_WRITESAME0 | QV_CMD_UNMAP)) != 0; }

// The kernel gives a write's buffer to the process with the command: a
// write not carried out hands it back.
void giveBufferBack(const qvCmdBlock& cmd)
{
    if ((cmd.flags & QV_CMD_WRITE) != 0 && !isTrim(cmd)) {
        HostRequest::giveBackHostWriteBuffer(static_cast<unsigned char*>(cmd.buf), cmd.dataLen);
    }
}

} // namespace

USBHostRequest::USBHostRequest() : HostRequest(true) {}

USBHostRequest::~USBHostRequest() = default;

void USBHostRequest::bindIntakeThread()
{
    const char* name = vx::taskName(vx::taskIdSelf());
    // A failed binding is only reported; the thread goes on running unbound.
    const bool bound = vxworks_bind_thread(static_cast<int>(vx::taskIdSelf()), kIntakeCpu) == OK;
    // The name is tested because streaming a null character pointer is undefined.
    coutTrace << (name != nullptr ? name : "") << (bound ? " bound to CPU " : " UNABLE to bind to CPU ") << kIntakeCpu
              << std::endl;
}

void USBHostRequest::copyCommand(const qvCmdBlock& cmd, const char* caller)
{
    lba = cmd.startBlk;
    lun = cmd.lun;
    length = totalLength = cmd.numBlks;
    reqID = cmd.reqID;
    resid = 0;
    view = 0;
    // FUA and DPO are only added to flags, never cleared, so bits the request already carries
    // survive the copy.
    if ((cmd.flags & QV_CMD_FUA) != 0) {
        flags |= FUA;
    }
    if ((cmd.flags & QV_CMD_DPO) != 0) {
        flags |= DPO;
    }
    setSamplerLun(lun);
    // Management commands are kept out of the size trace.
    if ((cmd.flags & QV_CMD_MGMT) == 0 && HRMTraceVRBLSizes.IsOn()) {
        HRMTraceVRBLSizes << caller << "LUN=" << lun << ", lba=" << std::hex << lba << std::dec
                          << ", length=" << std::setw(4) << length << ", transID=" << iot.getID() << ", "
                          << displayQVCmdFlags(cmd.flags) << "(0x" << std::hex << cmd.flags << std::dec << ")"
                          << std::endl;
    }
}

// False means the request has already been answered with its refusal and a write's buffer given
// back, so the caller must neither answer again nor carry on with the command.
bool USBHostRequest::admitRange(const qvCmdBlock& cmd)
{
    status = admissionStatus();
    if (status.ok()) {
        return true;
    }
    giveBufferBack(cmd);
    protoResponse();
    return false;
}

// False means the command is finished and answered, either refused or empty; true means writeStore
// is set and the write can be handed on. The samplers start before admission, so refused writes
// are started on them as well.
bool USBHostRequest::setUpWriter(const qvCmdBlock& cmd)
{
    flags |= WRITER;
    if (isTrim(cmd)) {
        unmapSampler1.start();
        unmapSampler2.start();
        // A command with both trim bits set counts as WRITESAME. The store made below reads this
        // flag, so it has to be set first.
        flags |= (cmd.flags & QV_CMD_WRITESAME0) != 0 ? WRITESAME : UNMAP;
    } else {
        writeSampler1.start();
        writeSampler2.start();
    }
    if (!admitRange(cmd)) {
        return false;
    }
    // Tested after admission, so an empty write that is not admitted gets its refusal and not a
    // success.
    if (cmd.numBlks == 0) {
        // Nothing to change, and no store can stand for nothing.
        status = StatusCode::Success;
        giveBufferBack(cmd);
        protoResponse();
        return false;
    }
    writeStore = isTrim(cmd) ? createHostTrimStore(cmd.numBlks, (flags & WRITESAME) != 0)
                             : createHostWriteStore(static_cast<unsigned char*>(cmd.buf), cmd.dataLen, cmd.numBlks);
    return true;
}

// A refused write drops its writer before the response goes out; a read has nothing to drop and is
// only answered.
void USBHostRequest::answerRefused()
{
    if (isWrite()) {
        (void)dropRefusedWriter();
    }
    // One acknowledged early is only released there.
    protoResponse();
}

// Ends the transport's hold on its last read in one of three ways: answered and not held, it is
// destroyed here; answered but held, it is left to its holder; not answered, it is marked ABORT
// and left to the response path. With no last read, nothing happens.
void USBHostRequest::forgetLastRead(const char* warnCaller)
{
    USBTransport& t = transport();
    USBHostRequest* last = t.lastRead();
    if (last == nullptr) {
        return;
    }
    // The transport's pointer is cleared before the request can be destroyed, so it is not left
    // pointing at freed memory.
    t.setLastRead(nullptr);
    last->transportOwned = 0;
    // Acknowledgement and hold are separate conditions: destroying on ACKED alone would take the
    // request from under a holder still using it.
    const bool answered = (last->flags & ACKED) != 0;
    if (answered && !last->isHold()) {
        last->destroy();
        return;
    }
    if (answered) {
        // Its holder deletes it.
        return;
    }
    // Not answered yet: its answer is suppressed, and whichever of the
    // response path and the holder comes last deletes it.
    if (warnCaller != nullptr) {
        HRMTraceAllWarn << warnCaller << ": WARNING! implicit abort on req = " << static_cast<void*>(last) << std::endl;
    }
    last->flags |= ABORT;
}

// Passing the caller's name is what turns on the implicit abort warning; abortLastRead passes null
// and stays silent.
void USBHostRequest::dropLastRead(const char* caller) { forgetLastRead(caller); }

void USBHostRequest::abortLastRead() { forgetLastRead(nullptr); }

void USBHostRequest::becomeLastRead() { transport().setLastRead(this); }

// The request must have been made with new, and nothing may touch it after this call. The window
// is replaced by an empty one while the object is still whole.
void USBHostRequest::destroy()
{
    readWindow = DataWindow();
    delete this;
}

// Names one bit only, the first match in table order: READ with ATS prints READ. FUA and DPO are
// not in the table, so a command with just those gives the unknown text. The result is a string
// literal, never null, and is not to be freed.
const char* displayQVCmdFlags(UINT32 flags)
{
    static constexpr struct {
        UINT32 bit;
        const char* name;
    } kNames[] = {
        {QV_CMD_READ, "READ"},   {QV_CMD_WRITE, "WRITE"}, {QV_CMD_WRITESAME0, "WRITESAME0"},
        {QV_CMD_UNMAP, "UNMAP"}, {QV_CMD_ATS, "ATS"},     {QV_CMD_XCOPY, "XCOPY"},
        {QV_CMD_MGMT, "MGMT"},
    };
    for (const auto& name : kNames) {
        if ((flags & name.bit) != 0) {
            return name.name;
        }
    }
    return "UNKNOWN QV_COMMAND_BLOCK flag";
}
