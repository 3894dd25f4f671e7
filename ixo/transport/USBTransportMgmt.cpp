// The management queue's intake (thread USBtxShim): management commands
// with their CDB and payload for the management thread, the kernel's
// notifications (disk flushes, cache synchronise, LUN logins and logouts,
// interface stack states) and data commands in the ring's form.
//
// Only the command block itself is the kernel's own: its length and kind
// are checked as fatal. The LUN, the CDB length and the payload length come
// from the host, so every follow-up message is read whole into a buffer of
// the queue's largest message and a mismatch is answered as an error.
#include <cerrno>
#include <cstring>

#include "abi/kernelRtpObjects.h"
#include "abi/kernelRtpRecords.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/PerfSampling.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/hostrequest/HRMStatistics.h"
#include "ixo/hostrequest/HRMTraces.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/reclaim/AbubContainer.h"
#include "ixo/transport/MgmtNeighbours.h"
#include "ixo/transport/USBHostRequest.h"
#include "ixo/transport/USBTransport.h"
#include "ixo/transport/USBTransportLock.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kBlockBytes = 512;
// The longest CDB the kernel passes on.
constexpr UINT32 kCdbLimit = 44;
constexpr UINT32 kStackStateBits = QV_STACK_UP | QV_STACK_DOWN | QV_STACK_DOWN_NO_CHANGE | QV_STACK_UP_NO_CHANGE;
// A host FUA write names the same bit as a cache synchronise: only a block
// of no command kind is one.
constexpr UINT32 kCommandKinds = QV_CMD_WRITE | QV_CMD_READ | QV_CMD_MGMT | QV_CMD_WRITESAME0 | QV_CMD_UNMAP;
constexpr UINT32 kFlushLimitUs = 3000000;

// Transport states passed on to the request manager.
constexpr int kStackConnected = 0;
constexpr int kStackDisconnected = 1;
constexpr int kStackUpNoChange = 2;
constexpr int kStackDownNoChange = 3;

constexpr UINT32 kInterfaces = USBTransport::NUM_INTERFACE_TYPES;
const char* const kInterfaceNames[kInterfaces] = {"USB", "FireWire", "SATA/eSATA", "Thunderbolt", "iSCSI"};

const char* interfaceName(UINT32 interfaceNum)
{
    return interfaceNum < kInterfaces ? kInterfaceNames[interfaceNum] : "Unknown";
}

const char* selfName() { return vx::taskName(vx::taskIdSelf()); }

UINT32 roundUpToBlock(UINT32 bytes) { return (bytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes; }

// The intake thread's one receive buffer: only USBtxShim reads the queue.
char gReceived[zelko::abi::kMgmtQueueMessageSize];

// One whole message; its length, or -1 when the queue failed.
ssize_t receiveWhole(MSG_Q_ID queue) { return vx::msgQReceive(queue, gReceived, sizeof gReceived, WAIT_FOREVER); }

bool isStackState(UINT32 flags) { return (flags & QV_CMD_CONTROL) != 0 && (flags & kStackStateBits) != 0; }

void stackState(USBHostRequest& request, const qvCmdBlock& cmd)
{
    USBTransport& transport = *USBTransport::GetInstance();
    const UINT32 interfaceNum = cmd.lun;
    if (interfaceNum >= kInterfaces) {
        HRMTraceAllInfo << "[" << selfName() << "] "
                        << "rxCmd"
                        << ": ignoring interface stack state command: flags " << std::hex << cmd.flags << std::dec
                        << " because interface number " << interfaceNum
                        << " is invalid (NUM_INTERFACE_TYPES=" << USBTransport::NUM_INTERFACE_TYPES << ")" << std::endl;
        return;
    }
    HRMTraceAllInfo << "[" << selfName() << "] "
                    << "rxCmd"
                    << ": interface stack state command: flags " << std::hex << cmd.flags << std::dec
                    << "; interface number " << interfaceNum << "; old state "
                    << transport.interfaceState(static_cast<int>(interfaceNum)) << std::endl;
    if ((cmd.flags & QV_STACK_UP) != 0) {
        HRMTraceAllInfo << "USBHostRequest::rxCmd: " << interfaceName(interfaceNum) << " Stack Connected" << std::endl;
        request.transportUpdate(interfaceNum, kStackConnected);
        return;
    }
    if ((cmd.flags & QV_STACK_DOWN) != 0) {
        HRMTraceAllInfo << "USBHostRequest::rxCmd: " << interfaceName(interfaceNum) << " Stack Disconnected"
                        << std::endl;
        USBTransportLock mutex;
        const USBHostRequest* last = transport.lastRead();
        const bool leftToFinisher = last != nullptr && !((last->flags & ClientRequest::ACKED) != 0 && !last->isHold());
        USBHostRequest::abortLastRead();
        mutex.give();
        if (leftToFinisher) {
            // Lets whoever holds the aborted read see the mark before the
            // stack goes down. The record was cleared with the mark: a read
            // the ring records meanwhile is a new one and stays.
            vx::taskDelay(1);
        }
        request.transportUpdate(interfaceNum, kStackDisconnected);
        return;
    }
    request.transportUpdate(interfaceNum,
                            (cmd.flags & QV_STACK_DOWN_NO_CHANGE) != 0 ? kStackDownNoChange : kStackUpNoChange);
}

void flushDisks()
{
    ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> sampler(&intercoreFlushDisksAccumulator,
                                                                 "Long intercore (J1) FLUSH_DISKS", kFlushLimitUs, 0);
    sampler.start();
    const UINT64 start = getTimebase();
    INT32 before = 0;
    {
        USBTransportLock mutex;
        J1Replay& replay = *J1Replay::GetInstance();
        before = replay.executedSpace;
        HRMTraceVRBHFlow << "USBHostRequest::rxCmd: FlushDisks - "
                         << "flushing disks executedSpace before=" << before << std::endl;
        (void)J1Tag::GetInstance()->FlushDisks(LxRequest);
        HRMTraceVRBHFlow << "USBHostRequest::rxCmd: FlushDisks - "
                         << "flushed disks executedSpace after  =" << replay.executedSpace << std::endl;
    }
    HRManager::GetInstance()->statistics().hrmJ1Flush.record(static_cast<UINT64>(before),
                                                             perfTicksToUs(getTimebase() - start));
    (void)sampler.stop(); // a long flush is reported by the stop itself
}

// Answered at once: acknowledged writes already sit in the journal's
// protected memory, which a power cut keeps and the next boot replays.
void syncCache(const qvCmdBlock& cmd)
{
    USBTransport& transport = *USBTransport::GetInstance();
    _qvCmdResp response{};
    response.reqID = cmd.reqID;
    USBTransportLock mutex;
    transport.sendResponse(&response);
}

HostLbaTracker* hostLbaTracker(UINT32 lun)
{
    return lun < HostLbaTracker::kLuns ? hostLbaNeighbours().Tracker() : nullptr;
}

// Every host login counts once in each cache; a LUN without a slot is
// left out of each (the host names it).
void login(UINT32 lun)
{
    {
        USBTransportLock mutex;
        AbubContainer::GetInstance()->LunInUse(lun);
    }
    if (HostLbaTracker* tracker = hostLbaTracker(lun); tracker != nullptr) {
        tracker->login(lun);
    }
    mgmtNeighbours().HostLogin(lun);
}

void logout(UINT32 lun)
{
    {
        USBTransportLock mutex;
        AbubContainer::GetInstance()->LunNotInUse(lun);
    }
    mgmtNeighbours().HostLogout(lun);
    if (HostLbaTracker* tracker = hostLbaTracker(lun); tracker != nullptr) {
        tracker->logout(lun);
    }
}

void resetLunUse(UINT32 lun)
{
    USBTransportLock mutex;
    AbubContainer::GetInstance()->LunUseReset(lun);
}

// Handles a notification: true, the request then deleted; false for a command.
bool notification(USBHostRequest& request, const qvCmdBlock& cmd)
{
    if ((cmd.flags & QV_CMD_FLUSH_DISKS) != 0) {
        flushDisks();
    } else if ((cmd.flags & QV_CMD_FUA) != 0 && (cmd.flags & kCommandKinds) == 0) {
        syncCache(cmd);
    } else if ((cmd.flags & QV_CMD_RESET_RECV) != 0) {
        login(cmd.lun);
    } else if ((cmd.flags & QV_STACK_DOWN_NO_CHANGE) != 0) {
        logout(cmd.lun);
    } else if ((cmd.flags & QV_STACK_UP_NO_CHANGE) != 0) {
        resetLunUse(cmd.lun);
    } else {
        return false;
    }
    request.destroy();
    return true;
}

// Receives one follow-up message into `block` of `room` bytes (null when
// the host's length does not fit, the message then only consumed); whether
// it was `expected` bytes long.
bool receiveFollowUp(UINT8* block, UINT32 room, UINT32 expected, const char* what)
{
    const ssize_t got = receiveWhole(USBTransport::GetInstance()->toRtpQueue());
    HRMTraceVRBLMgmt << "HrmMgmt: msgQReceive(" << what << ") req=" << expected << " got=" << got << std::endl;
    if (got < 0 || static_cast<UINT64>(got) != expected) {
        return false;
    }
    if (expected == 0) {
        return true;
    }
    if (block == nullptr || expected > room) {
        return false;
    }
    std::memcpy(block, gReceived, expected);
    return true;
}

UINT8* blockStart(DataStore& store, unsigned long offset)
{
    UINT8* data = nullptr;
    unsigned long bytes = 0;
    (void)store.begin(offset, data, bytes);
    return data;
}

// The CDB's block, then the payload's unless the command has none: both
// messages are read whatever the lengths, so the queue stays in step.
// False when a message is not as long as the host's fields say.
bool receiveMgmtFollowUps(USBHostRequest& request, const qvCmdBlock& cmd)
{
    const bool cdbFits = cmd.numBlks != 0 && cmd.numBlks <= kCdbLimit;
    const UINT32 cdbRoom = cdbFits ? roundUpToBlock(cmd.numBlks) : 0;
    if (cdbFits) {
        request.writeStore = new DataStore(1, cdbRoom);
    }
    UINT8* cdb = cdbFits ? blockStart(*request.writeStore, 0) : nullptr;
    const bool matches = receiveFollowUp(cdb, cdbRoom, cmd.numBlks, "cmd.numBlks") && cdbFits;
    if (!matches) {
        HRMTraceErrorFlow << "USBHostRequest::rxCmd: Failed to receive "
                          << "management CDB of " << cmd.numBlks << " bytes on qvToRtpQ queue, errno=" << errno
                          << std::endl;
        if (cdb != nullptr) {
            byteDump(cdb, cdbRoom, HRMTraceErrorFlow);
        }
    }
    if ((cmd.flags & QV_CMD_NO_PAY) != 0) {
        return matches;
    }
    const bool payloadFits = cmd.dataLen <= zelko::abi::kMgmtQueueMessageSize && request.writeStore != nullptr;
    UINT8* payload = nullptr;
    const UINT32 payloadRoom = payloadFits ? roundUpToBlock(cmd.dataLen) : 0;
    if (payloadFits && payloadRoom != 0) {
        request.writeStore->add(1, payloadRoom);
        payload = blockStart(*request.writeStore, cdbRoom);
    }
    const bool payloadMatches = receiveFollowUp(payload, payloadRoom, cmd.dataLen, "cmd.dataLen");
    if (!payloadMatches) {
        HRMTraceErrorFlow << "USBHostRequest::rxCmd: Failed to receive management payload of " << cmd.dataLen
                          << " bytes on qvToRtpQ queue, errno=" << errno << std::endl;
    }
    return matches && payloadMatches;
}

void dropWriteStore(USBHostRequest& request)
{
    if (request.writeStore != nullptr) {
        request.writeStore->DecRef();
        request.writeStore = nullptr;
    }
}

void mgmtCommand(USBHostRequest& request, const qvCmdBlock& cmd)
{
    request.mgmtSampler.start();
    request.flags |= ClientRequest::MGMT;
    if (!receiveMgmtFollowUps(request, cmd)) {
        // The host's lengths are not what reached the queue: refused, never a halt.
        dropWriteStore(request);
        request.status = StatusCode::BadIOLength;
        request.protoResponse();
        return;
    }
    request.flags |= ClientRequest::VALID;
    HRMTraceVRBMFlow << "USBHostRequest::rxCmd: Staging MANAGEMENT I/O with len = 0x" << std::hex << request.length
                     << std::dec << std::endl;
    {
        USBTransportLock mutex;
        request.becomeLastRead();
    }
    if (!request.putMgmtRequest()) {
        HRMTraceErrorFlow << "USBHostRequest::rxCmd: Management I/O rejected by scheduler " << std::endl;
        dropWriteStore(request);
        request.status = StatusCode::InternalError;
        request.protoResponse();
    }
}

// The read becomes the last read before admission: a refused one is
// answered and forgotten by the answer.
void readCommand(USBHostRequest& request)
{
    request.readSampler.start();
    request.readHRHPickupSampler.start();
    request.flags |= ClientRequest::READER;
    USBTransportLock mutex;
    request.becomeLastRead();
}

void dataCommand(USBHostRequest& request, const qvCmdBlock& cmd)
{
    if ((cmd.flags & (QV_CMD_UNMAP | QV_CMD_WRITESAME0 | QV_CMD_WRITE)) != 0) {
        if (!request.setUpWriter(cmd)) {
            return;
        }
    } else {
        readCommand(request);
        if (!request.admitRange(cmd)) {
            return;
        }
    }
    request.flags |= ClientRequest::VALID;
    HRMTraceVRBMFlow << "USBHostRequest::rxCmd: Staging " << displayQVCmdFlags(cmd.flags) << " I/O with LBA = 0x"
                     << std::hex << request.lba << ", len = 0x" << request.length << ", transId = 0x"
                     << request.iot.getID() << std::dec << ", lun = " << request.lun << std::endl;
    if (!request.putRequest()) {
        HRMTraceErrorFlow << "USBHostRequest::rxCmd: I/O rejected by scheduler " << request.status << std::endl;
        request.answerRefused();
    }
}

void command(USBHostRequest& request, const qvCmdBlock& cmd)
{
    constexpr UINT32 kDataKinds = QV_CMD_UNMAP | QV_CMD_WRITESAME0 | QV_CMD_WRITE | QV_CMD_READ;
    const bool mgmt = (cmd.flags & QV_CMD_MGMT) != 0;
    if (!mgmt && (cmd.flags & kDataKinds) == 0) {
        HRMTraceErrorFlow << "USBHostRequest::rxCmd: Unknown command type, cmd.flags=0x" << std::hex << cmd.flags
                          << std::dec << std::endl;
        IXO_ASSERT("known command type", false);
    }
    {
        USBTransportLock mutex;
        USBHostRequest::dropLastRead("USBHostRequest::rxCmd");
    }
    request.copyCommand(cmd, "USBHostRequest: ");
    if (mgmt) {
        mgmtCommand(request, cmd);
    } else {
        dataCommand(request, cmd);
    }
}

} // namespace

int USBTransport::usbTxThreadEntry()
{
    USBHostRequest::bindIntakeThread();
    for (;;) {
        auto* request = new USBHostRequest;
        request->rxCmd();
    }
}

void USBHostRequest::rxCmd()
{
    flags |= DOLOCKS;
    qvCmdBlock cmd{};
    const ssize_t got = receiveWhole(USBTransport::GetInstance()->toRtpQueue());
    if (got == static_cast<ssize_t>(sizeof cmd)) {
        std::memcpy(&cmd, gReceived, sizeof cmd);
    }
    HRMTraceVRBLMgmt << "HrmMgmt: msgQReceive(QV_COMMAND_BLOCK) req=" << sizeof cmd << " got=" << got << " flags=0x"
                     << std::hex << cmd.flags << std::dec << " numBlks=" << cmd.numBlks << std::endl;
    if (got != static_cast<ssize_t>(sizeof cmd)) {
        HRMTraceErrorFlow << "USBHostRequest::rxCmd: Failed to receive on qvToRtpQ queue, errno=" << errno
                          << " expected " << sizeof cmd << " received " << got << std::endl;
        byteDump(gReceived, got > 0 ? static_cast<unsigned long>(got) : 0, HRMTraceErrorFlow);
        IXO_ASSERT_CMP("got", got, ==, "sizeof (qvCmdBlock)", static_cast<ssize_t>(sizeof cmd));
    }
    if (isStackState(cmd.flags)) {
        stackState(*this, cmd);
        destroy();
        return;
    }
    if (notification(*this, cmd)) {
        return;
    }
    command(*this, cmd);
}

void USBHostRequest::transportUpdate(UINT32 interfaceNum, int state)
{
    IXO_ASSERT_CMP("interfaceNum", interfaceNum, <, "NUM_INTERFACE_TYPES", kInterfaces);
    USBTransport& transport = *USBTransport::GetInstance();
    const int old = transport.interfaceState(static_cast<int>(interfaceNum));
    if (old == state) {
        HRMTraceAllInfo << "[" << selfName() << "] "
                        << "transportUpdate"
                        << ": ignoring stack state update for interface " << interfaceName(interfaceNum)
                        << " because state is already " << state << std::endl;
        return;
    }
    HRMTraceAllInfo << "[" << selfName() << "] "
                    << "transportUpdate"
                    << ": updating stack state for interface " << interfaceName(interfaceNum) << " from " << old
                    << " to " << state << std::endl;
    transport.setInterfaceState(static_cast<int>(interfaceNum), state);
    HRManager::GetInstance()->transportChange(state, static_cast<int>(interfaceNum));
}
