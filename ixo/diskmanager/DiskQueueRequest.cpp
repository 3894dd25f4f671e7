// Carrying out one queued record on the request thread: the queue time-out,
// the command's drive calls, padding of scatter-gather transfers to whole
// native sectors, the write-rate limit, and the queue's test aids (error
// injection, a simulated time-out, a long flush) with their console commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "ixo/diskmanager/DiskInterface.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskmanager/DiskManagerTrace.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskmanager/targetDrives.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

using namespace zelko::abi;

namespace {

// The slot whose next successful synchronous write fails as an access
// time-out after 10 seconds (-1: none), and the slot whose flushes wait
// before they are sent, with the wait in seconds. Shared by all queues.
volatile INT32 simulatedTimeoutSlot = -1;
volatile INT32 longFlushSlot = -1;
volatile INT32 longFlushDelaySeconds = -1;

constexpr UINT32 kQueueTimeoutSeconds = 4;
constexpr UINT32 kQueueTimeoutMaxTimeOut = 6;
constexpr UINT32 kSlowCommandUs = 1000000;
constexpr UINT32 kReadSGLEvent = 0x84;
constexpr UINT32 kWriteSGLEvent = 0x85;
constexpr UINT32 kFlushEvent = 0x86;
constexpr UINT32 kFlushTimeoutSeconds = 20;
constexpr UINT32 kPilotReadSectors = 8;
constexpr UINT32 kSimulatedTimeoutSeconds = 10;
constexpr UINT64 kRateWindowTicks = 10;
constexpr UINT64 kSectorsPerMiB = 2048;
constexpr UINT32 kNativeSectorSectors = 8;
constexpr UINT32 kAlignmentBitsOfEmptyWrite = 8;

using Sampler = ManualPerfSamplerLimitForcedGeneric<PerfAccumulator>;

UINT64 clockRate() { return static_cast<UINT64>(vx::sysClkRateGet()); }

// The low-order zero bits a write's LBA and length share.
UINT32 alignmentBits(UINT64 lba, UINT32 size)
{
    if (size == 0) {
        return kAlignmentBitsOfEmptyWrite;
    }
    const UINT32 sizeBit = static_cast<UINT32>(__builtin_ffs(static_cast<int>(size)));
    if (lba == 0) {
        return sizeBit - 1;
    }
    const UINT32 lbaBit = static_cast<UINT32>(__builtin_ffsll(static_cast<long long>(lba)));
    return std::min(lbaBit, sizeBit) - 1;
}

const char* commandName(UINT8 command)
{
    switch (command) {
    case __DiskQReqStruct::READ:
        return "READ";
    case __DiskQReqStruct::WRITE:
        return "WRITE";
    case __DiskQReqStruct::READ_SGL:
        return "READ_SGL";
    case __DiskQReqStruct::WRITE_SGL:
        return "WRITE_SGL";
    default:
        return "UNMAP";
    }
}

// The sizes trace's text of one request carried out.
struct RequestSizes {
    const __DiskQReqStruct* r;
};

std::ostream& operator<<(std::ostream& os, RequestSizes sizes)
{
    const __DiskQReqStruct* r = sizes.r;
    switch (r->command) {
    case __DiskQReqStruct::READ:
    case __DiskQReqStruct::WRITE:
    case __DiskQReqStruct::READ_SGL:
    case __DiskQReqStruct::WRITE_SGL:
    case __DiskQReqStruct::UNMAP:
        return os << "DM: " << commandName(r->command) << " - lba=" << std::hex << r->DLBA << " size=" << r->size
                  << std::dec;
    case __DiskQReqStruct::FLUSH:
        return os << "DM: FLUSH";
    case __DiskQReqStruct::RESET:
        return os << "DM: RESET";
    case __DiskQReqStruct::ABORT:
        return os << "DM: ABORT COMMAND";
    default:
        return os << "DM: BAD_CMD =" << static_cast<char>(r->command);
    }
}

} // namespace

bool DiskQueue::InitialiseAlignment(UINT16 sectorsPerDiskSector)
{
    IXO_ASSERT_CMP("mSectorsPerDiskSector", mSectorsPerDiskSector, ==, "0", 0);
    mSectorsPerDiskSector = sectorsPerDiskSector;
    TRACE(DMalignTrace) << CallerTask{} << "DM: READ_SGL/WRITE_SGL - sectors per native disk sector on disk " << slot
                        << ": " << sectorsPerDiskSector << std::endl;
    if (sectorsPerDiskSector == kNativeSectorSectors) {
        alignedHeadBuffer = static_cast<char*>(std::aligned_alloc(kSectorSize, kNativeSectorBytes));
        IXO_ASSERT("alignedHeadBuffer", alignedHeadBuffer != nullptr);
        alignedTailBuffer = static_cast<char*>(std::aligned_alloc(kSectorSize, kNativeSectorBytes));
        IXO_ASSERT("alignedTailBuffer", alignedTailBuffer != nullptr);
        localSGL = new DiskSGL;
        return true;
    }
    return sectorsPerDiskSector == 1;
}

void DiskQueue::FreeAlignment()
{
    std::free(alignedHeadBuffer);
    std::free(alignedTailBuffer);
    delete localSGL;
    alignedHeadBuffer = alignedTailBuffer = nullptr;
    localSGL = nullptr;
}

bool DiskQueue::HandleRequest(__DiskQReqStruct* r, bool allowAsync, bool& async)
{
    r->flags = StatusCode::Success;
    async = false;
    const UINT64 now = vx::tick64Get();
    const UINT64 waited = (now > r->submitTicks ? now - r->submitTicks : 0) / clockRate();
    if (waited > kQueueTimeoutSeconds && r->maxTimeOut < kQueueTimeoutMaxTimeOut && r->retries == 0) {
        TRACE(DMTraceVrbhRead) << dqAt() << "DQ " << slot << "::Request timed out in the queue, wait time = " << waited
                               << " secs" << std::endl;
        r->flags = StatusCode::DM_QueueTimeout;
        return false;
    }
    switch (r->command) {
    case __DiskQReqStruct::READ:
    case __DiskQReqStruct::WRITE:
        return DoReadOrWrite(r);
    case __DiskQReqStruct::READ_SGL:
    case __DiskQReqStruct::WRITE_SGL:
        return DoScatterGather(r, allowAsync, async);
    case __DiskQReqStruct::FLUSH:
        return DoFlush(r, allowAsync, async);
    case __DiskQReqStruct::SPINUP:
        return DoSpinUp(r);
    case __DiskQReqStruct::RESET:
        return DoReset(r);
    case __DiskQReqStruct::UNMAP:
        return DoUnmap(r);
    case __DiskQReqStruct::ABORT:
        TraceSizes(r);
        r->flags = StatusCode::DiskNotPresent;
        return false;
    default:
        TraceSizes(r);
        r->flags = StatusCode::BadCommand;
        return false;
    }
}

void DiskQueue::TraceSizes(const __DiskQReqStruct* r) const
{
    TRACE(DMsizesTrace) << CallerTask{} << RequestSizes{r} << std::endl;
}

bool DiskQueue::BeginTransfer(__DiskQReqStruct* r)
{
    const UINT64 seek = r->DLBA > prevEndLBA ? r->DLBA - prevEndLBA : prevEndLBA - r->DLBA;
    seekDistances.Add(seek > 0xFFFFFFFFull ? 0xFFFFFFFFull : seek);
    prevEndLBA = r->DLBA + r->size;
    (r->IsRead() ? readSizes : writeSizes).Add(r->size);
    sizeOnAdd.Add(static_cast<UINT64>(length));
    if (r->command == __DiskQReqStruct::WRITE_SGL) {
        writeAlignmentBits.Add(alignmentBits(r->DLBA, r->size));
        ++writesSinceFlush;
    }
    if (CheckDriveValid(slot) >= 0) {
        return true;
    }
    static constexpr const char* kNotPresent[] = {
        nullptr,
        "::WriteDrive DiskNotPresent ",
        "::ReadDrive DiskNotPresent ",
        "::WriteSGLDrive DiskNotPresent ",
        "::ReadSGLDrive DiskNotPresent ",
    };
    Trace& trace = r->IsRead() ? DMTraceVrbhRead : DMTraceVrbhWrite;
    TRACE(trace) << dqAt() << "DQ " << slot << kNotPresent[r->command] << std::endl;
    r->flags = StatusCode::DiskNotPresent;
    return false;
}

bool DiskQueue::DoReadOrWrite(__DiskQReqStruct* r)
{
    if (!BeginTransfer(r)) {
        return false;
    }
    r->sataDrvTimebase = getTimebase();
    TraceSizes(r);
    const bool isWrite = r->command == __DiskQReqStruct::WRITE;
    INT32 result;
    if (isWrite) {
        LimitWriteRate(r->size);
        result = WriteDrive(slot, r->buffer, r->DLBA, r->size, r->maxTimeOut, 0);
        result = SimulateTimeout(result, false);
    } else {
        result = ReadDrive(slot, r->buffer, r->DLBA, r->size, r->maxTimeOut);
    }
    if (result == DISK_OK) {
        return true;
    }
    printf(isWrite ? "WriteDrive1 ERROR returned: %d  tmo: %d  sataDrvTimebase: %lld \n"
                   : "ReadDrive1 ERROR returned: %d  tmo: %d  sataDrvTimebase: %lld \n",
           result, static_cast<int>(r->maxTimeOut), static_cast<long long>(r->sataDrvTimebase));
    DiskErrHandler(r, result);
    return false;
}

DiskQueue::Alignment DiskQueue::AlignmentFor(const __DiskQReqStruct* r) const
{
    Alignment a;
    a.lba = r->DLBA;
    a.count = r->size;
    if (mSectorsPerDiskSector != kNativeSectorSectors) {
        IXO_ASSERT_CMP("mSectorsPerDiskSector", mSectorsPerDiskSector, ==, "1", 1);
        return a;
    }
    a.head = static_cast<UINT32>(r->DLBA % kNativeSectorSectors);
    a.lba = r->DLBA - a.head;
    const UINT32 n = r->size + a.head;
    a.count = (n + kNativeSectorSectors - 1) / kNativeSectorSectors * kNativeSectorSectors;
    a.tail = a.count - n;
    return a;
}

DiskSglPacket* DiskQueue::PadRequest(__DiskQReqStruct* r, const Alignment& a, INT32& result)
{
    DiskSGL* own = static_cast<DiskSGL*>(r->buffer);
    const bool isWrite = r->command == __DiskQReqStruct::WRITE_SGL;
    const char* name = isWrite ? "DM: WRITE_SGL - " : "DM: READ_SGL - ";
    DiskSGL* list = own;
    result = DISK_OK;
    if (a.head != 0) {
        IXO_ASSERT_CMP("diskSGL->sataPkt.sgl.num_elems", own->ElementCount(), <, "512", kDiskRawSglMax);
        if (isWrite) {
            result = ReadDrive(slot, alignedHeadBuffer, a.lba, kNativeSectorSectors, r->maxTimeOut);
        }
        localSGL->Reset();
        (void)localSGL->AddElement(a.head, alignedHeadBuffer); // a reset list has room
        for (UINT32 i = 0; i < own->ElementCount(); ++i) {
            // The count asserted above leaves room for the head.
            (void)localSGL->AddElement(own->Element(i).count, own->Element(i).buffer);
        }
        list = localSGL;
        TRACE(DMalignTrace) << CallerTask{} << name << "prepending alignment SGL element of " << a.head
                            << " sectors; total sectors " << r->size << "; aligned sectors " << a.count
                            << "; elements now " << list->ElementCount() << std::endl;
    }
    if (a.tail != 0) {
        IXO_ASSERT_CMP("localSGL->sataPkt.sgl.num_elems", list->ElementCount(), <, "512", kDiskRawSglMax);
        char* tailBuffer = alignedTailBuffer;
        if (isWrite && a.count == kNativeSectorSectors && a.head != 0) {
            // The single native sector is in the head buffer already.
            tailBuffer = alignedHeadBuffer;
        } else if (isWrite && result == DISK_OK) {
            result = ReadDrive(slot, alignedTailBuffer, a.lba + a.count - kNativeSectorSectors, kNativeSectorSectors,
                               r->maxTimeOut);
        }
        // The count asserted above leaves room for the tail.
        (void)list->AddElement(a.tail, tailBuffer + (kNativeSectorSectors - a.tail) * kSectorSize);
        TRACE(DMalignTrace) << CallerTask{} << name << "appending alignment SGL element of " << a.tail
                            << " sectors; total sectors " << r->size << "; aligned sectors " << a.count
                            << "; elements now " << list->ElementCount() << std::endl;
    }
    ++(isWrite ? misalignedWrites : misalignedReads);
    // A write whose padding could not be read would overwrite the
    // neighbouring sectors with whatever the buffers hold: send nothing.
    return result == DISK_OK ? list->Packet() : nullptr;
}

void DiskQueue::UnpadRequest(__DiskQReqStruct* r, const Alignment& a, INT32 result)
{
    IXO_ASSERT_CMP("retStatus", result, !=, "DISK_IO_PENDING", static_cast<INT32>(DISK_IO_PENDING));
    DiskSGL* own = static_cast<DiskSGL*>(r->buffer);
    DiskRawPacket& packet = own->sataPkt.packet;
    if (a.head == 0) {
        packet.nSecs = r->size;
        own->SetElementCount(own->ElementCount() - 1);
        return;
    }
    const DiskRawPacket& sent = localSGL->sataPkt.packet;
    packet.command = r->command == __DiskQReqStruct::WRITE_SGL ? DISK_SG_WRITE_CMD : DISK_SG_READ_CMD;
    packet.lba = r->DLBA;
    packet.nSecs = r->size;
    packet.drivemap = sent.drivemap;
    packet.number_of_drives = sent.number_of_drives;
    packet.status = result;
    packet.timeout = r->maxTimeOut;
}

bool DiskQueue::InjectError(UINT32 frequency) const
{
    return frequency != 0 && static_cast<UINT32>(std::rand()) % frequency == 0;
}

bool DiskQueue::DoScatterGather(__DiskQReqStruct* r, bool allowAsync, bool& async)
{
    if (!BeginTransfer(r)) {
        return false;
    }
    const bool isWrite = r->command == __DiskQReqStruct::WRITE_SGL;
    Sampler sample(isWrite ? &syncWriteSGTimings : &syncReadSGTimings,
                   isWrite ? "Long DiskQueue WriteSGL command" : "Long DiskQueue ReadSGL command", kSlowCommandUs,
                   isWrite ? kWriteSGLEvent : kReadSGLEvent);
    sample.start();
    r->sataDrvTimebase = getTimebase();
    TraceSizes(r);

    const Alignment a = AlignmentFor(r);
    INT32 result = DISK_OK;
    DiskSglPacket* packet = a.padded() ? PadRequest(r, a, result) : static_cast<DiskSGL*>(r->buffer)->Packet();
    if (packet != nullptr) {
        if (InjectError(isWrite ? writeSGLErrorFrequency : readSGLErrorFrequency)) {
            result = DISK_ERROR_CHANNEL_MEDIA;
        } else {
            if (!a.padded() && allowAsync) {
                r->seqno = GetNewIOSeqno(r);
                async = r->seqno != 0;
            }
            // Once the kernel has accepted an asynchronous request the
            // completion thread may finish and release the record at any
            // moment: only the values read here are used afterwards.
            const DiskQueueId queueId = r->queueId;
            const DiskIOSeqno seqno = r->seqno;
            if (isWrite) {
                LimitWriteRate(r->size);
                result = WriteSGLDrive(queueId, seqno, slot, packet, a.lba, a.count, r->maxTimeOut);
            } else {
                result = ReadSGLDrive(queueId, seqno, slot, packet, a.lba, a.count, r->maxTimeOut);
            }
        }
    }
    if (isWrite) {
        result = SimulateTimeout(result, true);
    }
    if (result == DISK_IO_PENDING) {
        IXO_ASSERT("async_completion", async);
        return true;
    }
    if (a.padded()) {
        UnpadRequest(r, a, result);
    }
    if (result == DISK_OK) {
        IXO_ASSERT("!async_completion", !async);
        (void)sample.stop(); // a slow command has been reported by the sampler
        return true;
    }
    printf(isWrite ? "WriteDrive2 ERROR returned: %d  tmo: %d  sataDrvTimebase: %lld \n"
                   : "ReadDrive2 ERROR returned: %d  tmo: %d  sataDrvTimebase: %lld \n",
           result, static_cast<int>(r->maxTimeOut), static_cast<long long>(r->sataDrvTimebase));
    if (async) {
        AsyncIOMessage(r->queueId, r->seqno, static_cast<DiskInterfaceReturnCode>(result));
        return true;
    }
    DiskErrHandler(r, result);
    (void)sample.stop(); // a slow command has been reported by the sampler
    return false;
}

bool DiskQueue::DoFlush(__DiskQReqStruct* r, bool allowAsync, bool& async)
{
    writesBetweenFlushes.Add(writesSinceFlush);
    writesSinceFlush = 0;
    r->sataDrvTimebase = getTimebase();
    Sampler sample(&syncFlushTimings, "Long DiskQueue Flush command", kSlowCommandUs, kFlushEvent);
    sample.start();
    TraceSizes(r);
    INT32 result;
    if (InjectError(flushErrorFrequency)) {
        result = DISK_ERROR_CHANNEL_MEDIA;
    } else {
        if (allowAsync) {
            r->seqno = GetNewIOSeqno(r);
            async = r->seqno != 0;
        }
        if (longFlushSlot == static_cast<INT32>(slot)) {
            vx::taskDelay(static_cast<int>(longFlushDelaySeconds * static_cast<INT32>(clockRate())));
        }
        const DiskQueueId queueId = r->queueId;
        const DiskIOSeqno seqno = r->seqno;
        result = FlushDriveWriteCacheAsync(queueId, seqno, slot, kFlushTimeoutSeconds);
        if (result == DISK_IO_PENDING) {
            return true;
        }
    }
    if (result == DISK_OK) {
        (void)sample.stop(); // a slow command has been reported by the sampler
        return true;
    }
    TRACE(DMTraceErrorFlow) << dqAt() << "DQ " << slot << "DQ::FlushWriteCache Failed  " << std::endl;
    if (async) {
        AsyncIOMessage(r->queueId, r->seqno, static_cast<DiskInterfaceReturnCode>(result));
        return true;
    }
    DiskErrHandler(r, result);
    (void)sample.stop(); // a slow command has been reported by the sampler
    return false;
}

bool DiskQueue::DoSpinUp(__DiskQReqStruct* r)
{
    r->sataDrvTimebase = getTimebase();
    const int power = SetDrivePowerMode(slot, DISK_SET_DRIVE_IDLE_CMD);
    if (power == DISK_OK) {
        if (ReadDrive(slot, r->buffer, 0, kPilotReadSectors, MAX_DM_IO_TIMEOUT) == DISK_OK) {
            return true;
        }
        TRACE(DMTraceErrorFlow) << dqAt() << "_doSpinUP: Pilot Read Failed  " << std::endl;
        r->flags = StatusCode::DiskError;
        return false;
    }
    if (power != DISK_ERROR_DISK_NOT_PRESENT) {
        diskErrors().blockError(DiskErrorReporter::DISK_START_FAILURE, StatusCode::DiskError, slot, 0, 1, 0, false);
    }
    TRACE(DMTraceErrorFlow) << dqAt() << "DQ " << slot << "DQ::SpinupDrive Failed  " << std::endl;
    r->flags = StatusCode::DiskError;
    return false;
}

bool DiskQueue::DoReset(__DiskQReqStruct* r)
{
    r->sataDrvTimebase = getTimebase();
    TraceSizes(r);
    const int answer = ResetDrive(slot);
    if (answer != 0 && answer != DISK_ERROR_DISK_NOT_PRESENT) {
        TRACE(DMTraceErrorFlow) << dqAt() << "DQ " << slot << "DQ::ResetDrive Failed  " << std::endl;
    }
    r->flags = answer == 0 ? StatusCode::Success : StatusCode::DiskError;
    return answer == 0;
}

bool DiskQueue::DoUnmap(__DiskQReqStruct* r)
{
    r->sataDrvTimebase = getTimebase();
    TraceSizes(r);
    const UINT32 answer = DiskInterface::GetInstance().freeBlocks(slot, r->DLBA, r->size, 0);
    if (answer != 0) {
        TRACE(DMTraceErrorFlow) << dqAt() << "DQ " << slot << "DQ::UNMAP_BLOCKS_COMMAND failed, rv = " << answer
                                << ", LBA = " << r->DLBA << ", length = " << r->size << std::endl;
    }
    return true;
}

// The sectors sent in a window of 10 ticks are held to what the rate allows
// for the time since the window began. The allowance is worked out from the
// rate itself rather than as whole sectors per tick, so a fast clock or a
// low limit never rounds it down to nothing.
void DiskQueue::LimitWriteRate(UINT32 sectors)
{
    const UINT64 limit = writeRateLimit;
    if (limit == 0) {
        return;
    }
    const UINT64 now = vx::tick64Get();
    rateWindowSectors += sectors;
    if (rateWindowEnd == 0) {
        rateWindowEnd = now + kRateWindowTicks;
        return;
    }
    if (now < rateWindowEnd) {
        return;
    }
    const UINT64 sectorsPerSecond = limit * kSectorsPerMiB;
    const UINT64 allowed = (now - rateWindowEnd + kRateWindowTicks) * sectorsPerSecond / clockRate();
    if (rateWindowSectors > allowed) {
        vx::taskDelay(static_cast<int>((rateWindowSectors - allowed) * clockRate() / sectorsPerSecond));
    }
    rateWindowEnd = now + kRateWindowTicks;
    rateWindowSectors = 0;
}

INT32 DiskQueue::SimulateTimeout(INT32 result, bool sgl)
{
    if (simulatedTimeoutSlot == -1) {
        return result;
    }
    printf(sgl ? "**** During DiskSimTMO: SGL-Drive #%d has returned Status (%d)==0x%04x **** \n"
               : "**** During DiskSimTMO: Drive #%d has returned Status (%d)==0x%04x **** \n",
           slot, result, result);
    if (result != DISK_OK || simulatedTimeoutSlot != static_cast<INT32>(slot)) {
        return result;
    }
    printf(sgl ? "**** SGL-Drive #%d is Simulating TMO (10 sec)  **** \n"
               : "**** Drive #%d is Simulating TMO (10 sec)  **** \n",
           slot);
    vx::taskDelay(static_cast<int>(kSimulatedTimeoutSeconds * clockRate()));
    printf(sgl ? "**** SGL-Drive #%d is returning Simulated TMO (10 sec)  **** \n"
               : "**** Drive #%d is returning Simulated TMO (10 sec)  **** \n",
           slot);
    simulatedTimeoutSlot = -1;
    return DISK_ERROR_ACCESS_TIMEOUT;
}

namespace {

// A slot word of a console command, or null after printing why not.
DiskQueue* queueOfSlotWord(const char* word, std::ostream& out)
{
    const unsigned long slot = std::strtoul(word, nullptr, 0);
    DiskQueue* queue = DiskQueue::ForSlot(slot);
    if (queue == nullptr) {
        out << "Invalid drive number (must be less than " << DiskQueue::kSlotCount << ")." << std::endl;
    }
    return queue;
}

int limitWriteRateCommand(int argc, char** argv, std::ostream& out)
{
    if (argc != 2 && argc != 3) {
        out << "Unknown parameters: Usage = limitWriteRate <slot> [<rate MiB/s>]" << std::endl;
        return -1;
    }
    DiskQueue* queue = queueOfSlotWord(argv[1], out);
    if (queue == nullptr) {
        return -1;
    }
    if (argc == 2) {
        out << "Write rate limit for slot " << queue->GetSlot() << " is currently " << queue->writeRateLimit << "MiB/s"
            << std::endl;
        return 0;
    }
    queue->writeRateLimit = static_cast<UINT32>(std::strtoul(argv[2], nullptr, 0));
    out << "Write rate limit for slot " << queue->GetSlot() << " is now " << queue->writeRateLimit << "MiB/s"
        << std::endl;
    return 0;
}

UINT32* injectionFrequencyOf(DiskQueue* queue, const char* word)
{
    if (std::strncmp(word, "readsgl", 7) == 0) {
        return &queue->readSGLErrorFrequency;
    }
    if (std::strncmp(word, "writesgl", 8) == 0) {
        return &queue->writeSGLErrorFrequency;
    }
    if (std::strncmp(word, "flush", 5) == 0) {
        return &queue->flushErrorFrequency;
    }
    return nullptr;
}

int dqerrCommand(int argc, char** argv, std::ostream& out)
{
    if (argc != 3 && argc != 4) {
        return -1;
    }
    DiskQueue* queue = queueOfSlotWord(argv[1], out);
    if (queue == nullptr) {
        return 0;
    }
    UINT32* frequency = injectionFrequencyOf(queue, argv[2]);
    if (frequency == nullptr) {
        out << "Unknown command type '" << argv[2] << "'." << std::endl;
        return -1;
    }
    out << "DiskQueue #" << queue->GetSlot() << " command " << argv[2] << " error injection frequency ";
    if (argc == 3) {
        out << "is " << *frequency << "." << std::endl;
        return 0;
    }
    *frequency = static_cast<UINT32>(std::strtoul(argv[3], nullptr, 0));
    out << "set to " << *frequency << "." << std::endl;
    return 0;
}

void printFormatted(std::ostream& out, const char* format, int a, int b)
{
    char line[128];
    std::snprintf(line, sizeof(line), format, a, b);
    out << line << std::endl;
}

int diskSimTmoCommand(int argc, char** argv, std::ostream& out)
{
    simulatedTimeoutSlot = argc > 1 ? std::atoi(argv[1]) : -1;
    printFormatted(out, "**** TMO Drive set to %d **** ", simulatedTimeoutSlot, 0);
    return 0;
}

int diskSimLongFlushCommand(int argc, char** argv, std::ostream& out)
{
    if (argc > 2) {
        longFlushSlot = std::atoi(argv[1]);
        longFlushDelaySeconds = std::atoi(argv[2]);
    } else {
        longFlushSlot = -1;
    }
    printFormatted(out, "**** Long Flush on Drive %d set to %d **** ", longFlushSlot, longFlushDelaySeconds);
    return 0;
}

ConsoleCommand limitWriteRateCmd("limitWriteRate", "<slot> [<rate MiB/s>]", limitWriteRateCommand, "", false);
ConsoleCommand dqerrCmd("dqerr", "Control DiskQueue error injection", dqerrCommand,
                        "Inject errors at the DiskQueue level. Usage is ixo dqerr <dn> <cmd> <freq>, where 'dn' is "
                        "the physical disk number and 'cmd' is one of:   readsgl   writesgl   flush and 'freq' is the "
                        "reciprocal of the fraction of the number of such commands into which errors should be "
                        "injected.  Setting 'freq' to 0 disables error injection for that drive and command, and "
                        "omitting the 'freq' parameter altogether displays the current value without changing it.",
                        true);
ConsoleCommand diskSimTmoCmd("DiskSimTMO", "Simulate a Drive TimeOut", diskSimTmoCommand, "", false);
ConsoleCommand diskSimLongFlushCmd("DiskSimLongFlush", "Simulate a long flush on a drive", diskSimLongFlushCommand, "",
                                   false);

} // namespace
