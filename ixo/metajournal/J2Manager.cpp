#include "ixo/metajournal/J2Manager.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/Trace.h"
#include "ixo/metajournal/J2IdentBlock.h"
#include "ixo/metajournal/J2Traces.h"
#include "ixo/metajournal/J2set.h"
#include "ixo/metajournal/J2subTran.h"
#include "ixo/metajournal/NvramPartitions.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

J2Manager* J2Manager::GetInstance()
{
    // Never destroyed: transactions may still end while the process exits.
    static J2Manager* instance = new J2Manager;
    return instance;
}

J2Manager::J2Manager() : mFlusherWakeSem(vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY)) {}

void J2Manager::InjectSpillError(UINT16 disk)
{
    mSpillErrorDisk = disk;
    mSpillErrorArmed = true;
}

bool J2Manager::TakeSpillError(UINT16 disk)
{
    return mSpillErrorDisk.load() == disk && mSpillErrorArmed.exchange(false);
}

void J2Manager::allocateSet(IOTracker& iot) const { iot.set = new J2set(iot.getID()); }

void J2Manager::deallocateSet(IOTracker& iot) const
{
    if (iot.set == nullptr) {
        return;
    }
    // A family that goes without its commit, or after a skipped one, still
    // ends its open set; its writes' ranges are clean again.
    const bool open = iot.set->isOpen();
    dropStaged(*iot.set);
    if (open) {
        if (mOpenSets.close(*iot.set)) {
            syncDone();
        }
    }
    delete iot.set;
    iot.set = nullptr;
}

StatusCode J2Manager::LoadDiskPack()
{
    mCriticalSlots.store(0);
    mLoaded.store(true);
    return StatusCode::Success;
}

StatusCode J2Manager::UnloadDiskPack()
{
    mCriticalSlots.store(0);
    mLoaded.store(false);
    return StatusCode::Success;
}

void J2Manager::hotPlug(unsigned short, int) {}

StatusCode J2Manager::flush(IOTracker& iot)
{
    TRACE(j2TraceVrbmFlow) << ">>>> J2Manager::flush " << std::endl;
    if (iot.set == nullptr) {
        TRACE(j2TraceVrbmFlow) << "<<<< J2Manager::flush " << std::endl;
        return StatusCode::UnknownTransaction;
    }
    iot.set->flags |= J2set::kFlushFlag;
    return StatusCode::Success;
}

StatusCode J2Manager::getMaxPayloadNeeded(const IOTracker& iot, unsigned long& payload) const
{
    payload = 0;
    if (iot.set == nullptr) {
        TRACE(j2TraceVrbmFlow) << "J2::getMaxPayloadNeeded: transaction " << std::hex << iot.getID() << std::dec
                               << " not found" << std::endl;
        return StatusCode::NotFound;
    }
    payload = iot.set->maxPayload();
    return StatusCode::Success;
}

// The journal's partition and ident blocks.

namespace {

// A journal of another version of this format: left as found, and the
// pack load refuses it.
// TODO(metajournal): LoadDiskPack stops the pack load with an assertion.
bool failLoadInvalidJ2 = false;

void postJ2Event(const std::string& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text.c_str());
    }
}

void* j2Partition(const char* caller)
{
    void* base = Registered<NvramPartitions>::Get().GetBuffer(NvramPartitions::J2PARTITIONID);
    if (base == nullptr) {
        j2TraceAllError << caller << "no nvram partition ... can't continue" << std::endl;
    }
    return base;
}

bool journalSignature(UINT32 magic) { return magic == J2signature || magic == J2upgradeSignature; }

bool versionOfThisFormat(UINT32 magic) { return (magic & J2versionMask) == J2versionBits; }

std::string hexText(UINT64 value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

// The console notes and events of a partition without a journal's
// signature, which is then built afresh.
void reportMissingSignature(UINT32 magic, const void* base)
{
    if (magic == 0) {
        coutTrace << "J2 Signature == 0, array probably started with "
                  << "ClearDisk option" << std::endl;
    }
    std::string missing = "J2::initialize: J2 signature missing initialising NVRAM for " +
                          std::to_string(MAX_NUMBER_OF_DRIVES) + " disks.";
    if (magic == 0 || magic == J2wipedSignature || versionOfThisFormat(magic)) {
        TRACE(j2TraceVrblFlow) << missing << std::endl;
    } else {
        missing += " *** UNKNOWN SIGNATURE ***. j2soft at 0x" + hexText(uintptr_t(base));
        postJ2Event(missing);
        coutTrace << "Unexpected J2 signature - dumping first 512 bytes of "
                  << "J2 NVRAM:" << std::endl;
        hexDump(base, 512, coutTrace);
    }
}

// The memory did not keep what was just written under the journal.
[[noreturn]] void numDisksDidNotHold(j2soft* soft, const J2Manager& j2)
{
    j2TraceAllError << "j2soft->numDisks != MAX_NUMBER_OF_DRIVES!" << std::endl;
    j2TraceAllError << "maxDisks = " << maxDisks << ", MAX_NUMBER_OF_DRIVES = " << MAX_NUMBER_OF_DRIVES
                    << ", j2soft->numDisks = " << soft->numDisks << std::endl;
    constexpr UINT32 kProbe = 0xDEADF00D;
    __atomic_store_n(&soft->magic, kProbe, __ATOMIC_SEQ_CST);
    const UINT32 back = __atomic_load_n(&soft->magic, __ATOMIC_SEQ_CST);
    if (back != kProbe) {
        j2TraceAllError << "DEADFOOD test failed, read back 0x" << hexText(back) << std::endl;
    }
    j2TraceAllError << "64 bytes of NVRAM from j2soft:" << std::endl;
    hexDump(soft, 64, j2TraceAllError);
    j2.nvramCorruptMessage();
    j2TraceAllError << "J2Manager::initialize: "
                    << "PLEASE TAKE THIS UNIT TO THE HARDWARE GROUP AND SEND THE ABOVE "
                    << "OUTPUT TO SUPPORT ASAP" << std::endl;
    IXO_ASSERT("j2soft->numDisks == MAX_NUMBER_OF_DRIVES", false);
    abort(); // an assertion that lets the caller go on still stops here
}

} // namespace

void* J2Manager::allocateIdentBuffer()
{
    void* buffer = aligned_alloc(32, sizeof(J2IdentBlock));
    IXO_ASSERT("identBuffer", buffer != nullptr);
    return buffer;
}

StatusCode J2Manager::corrupt(const std::string& text) const
{
    postJ2Event("J2Manager::initialize: " + text);
    nvramCorruptMessage();
    return StatusCode::J2Corrupt;
}

StatusCode J2Manager::validatePartition() const
{
    const j2soft* soft = mSoftJournal.soft();
    const std::string six = std::to_string(MAX_NUMBER_OF_DRIVES);
    if (soft->numDisks != MAX_NUMBER_OF_DRIVES) {
        return corrupt("j2soft->numDisks != MAX_NUMBER_OF_DRIVES! maxDisks = " + six + ", MAX_DRIVES = " + six +
                       ", j2soft->numDisks = " + std::to_string(soft->numDisks));
    }
    const unsigned long bufferInUse = qvAtomicGet32(const_cast<QV_ATOMIC32*>(&soft->bufferInUse));
    if (bufferInUse >= maxBufs) {
        return corrupt("j2soft->bufferInUse > maxBufs! maxBufs = " + std::to_string(maxBufs) +
                       ", bufferInUse = " + std::to_string(bufferInUse));
    }
    if (!journalSignature(soft->magic)) {
        return corrupt("j2soft->magic = 0x" + hexText(soft->magic) + " is unexpected " +
                       " after journal setup/validation");
    }
    for (unsigned k = 0; k < maxDisks; ++k) {
        const J2diskHeader& dh = mSoftJournal.header(k);
        if (dh.diskNum >= maxDisks || dh.active >= maxBufs) {
            return corrupt("j2soft->diskHeader [" + std::to_string(k) + "].diskNum = " + std::to_string(dh.diskNum) +
                           " should be < " + six);
        }
    }
    // Stored offsets become addresses: only a built partition's are followed.
    if (!mSoftJournal.locationsSound()) {
        return corrupt("journalette locations outside the journal's layout");
    }
    return StatusCode::Success;
}

void J2Manager::buildPartition()
{
    mSoftJournal.buildFresh([&](unsigned d) {
        // TODO(metajournal): nvramQuickTest over journalette 0's payload
        // and control capacity, "J2::Init: NVRAM quick test PASSED on
        // journal " or psramSuspect with its event.
        TRACE(j2TraceVrblFlow) << "J2Manager::initialize: initialised disk " << d << " with journalette at "
                               << hex(mSoftJournal.buffers[0][d].journalette) << ", next at "
                               << hex(mSoftJournal.buffers[0][d].journalette + j2PerDiskSize) << std::endl;
    });
}

StatusCode J2Manager::Initialize()
{
    Registered<DiskJournal>::Set(this);
    TRACE(j2TraceVrblFlow) << ">>>> J2Manager::initialize: " << std::endl;
    if (mInitialized) {
        j2TraceAllError << "J2Manager::initialize: ERROR, called > 1 times!" << std::endl;
        return StatusCode::InitFailed;
    }
    TRACE(j2TraceVrbhFlow) << "J2Manager::initialize: ctrl size = 0x" << hexText(j2CtrlSize) << ", payload size = 0x"
                           << hexText(j2PayloadSize) << ", J2PARTITIONSZ = 0x" << hexText(J2PARTITIONSZ) << std::endl;
    TRACE(j2TraceVrblFlow) << "J2 is in ASYNCHRONOUS I/O MODE" << std::endl;
    void* base = j2Partition("J2Manager::initialize: ");
    if (base == nullptr) {
        return StatusCode::InitFailed;
    }
    mSoftJournal.attach(base);
    j2soft* soft = mSoftJournal.soft();
    soft->numDisks = MAX_NUMBER_OF_DRIVES;
    const UINT32 magic = __atomic_load_n(&soft->magic, __ATOMIC_ACQUIRE);
    if (journalSignature(magic)) {
        TRACE(j2TraceVrblFlow) << "J2Manager::initialize: J2 soft journal signature GOOD! 0x" << hexText(magic)
                               << ", number of disks = " << soft->numDisks << std::endl;
        TRACE(j2TraceVrblFlow) << (magic == J2upgradeSignature
                                       ? "******* J2 IS UPGRADING, CAUSES A REBOOT *******"
                                       : "J2Manager::initialize: CURRENT journal location pointers in use")
                               << std::endl;
        for (unsigned d = 0; d < maxDisks; ++d) {
            if (!journalSignature(mSoftJournal.header(d).magic)) {
                j2TraceAllError << "Invalid dh->magic: " << HexPrint{mSoftJournal.header(d).magic, 2} << std::endl;
            }
        }
    } else {
        reportMissingSignature(magic, base);
        std::string read = "J2::initialize: signature Read from NVRAM: 0x" + hexText(magic) +
                           " signature expected: 0x" + hexText(J2signature);
        if (magic == J2wipedSignature) {
            read += " [CONTROLLED PSRAM WIPE]";
        }
        if (versionOfThisFormat(magic)) {
            postJ2Event("J2::initialize: Invalid J2signature, top bytes match, failing pack load 0x" + hexText(magic));
            failLoadInvalidJ2 = true;
            return StatusCode::Success;
        }
        postJ2Event(read);
        TRACE(j2TraceVrbhFlow) << "J2Manager::initialize: Building NVRAM with ctrl size = 0x" << hexText(j2CtrlSize)
                               << " and payload size = 0x" << hexText(j2PayloadSize) << " and J2PARTITIONSZ size = 0x"
                               << hexText(J2PARTITIONSZ) << std::endl;
        if (soft->numDisks != MAX_NUMBER_OF_DRIVES) {
            mPsramSuspect = true;
            numDisksDidNotHold(soft, *this);
        }
        buildPartition();
    }
    TRACE(j2TraceVrblFlow) << "J2Manager::initialize: j2soft = 0x" << hexText(uintptr_t(base))
                           << " first journalette = 0x" << hexText(mSoftJournal.header(0).location[0].journalette)
                           << std::endl;
    const StatusCode valid = validatePartition();
    if (valid.failed()) {
        return valid;
    }
    mSoftJournal.deriveAddresses();
    // TODO(metajournal): repair the atomic sets a power loss cut between
    // slots, then start the spill monitor, the flusher and the spill threads.
    mInitialized = true;
    TRACE(j2TraceVrblFlow) << "<<<< J2Manager::initialize: " << StatusCode(StatusCode::Success) << std::endl;
    return StatusCode::Success;
}

void J2Manager::wipeJ2()
{
    void* base = j2Partition("J2Manager::wipeJ2: ");
    if (base == nullptr) {
        return;
    }
    mSoftJournal.attach(base);
    mSoftJournal.soft()->numDisks = MAX_NUMBER_OF_DRIVES;
    __atomic_store_n(&mSoftJournal.soft()->magic, J2wipedSignature, __ATOMIC_RELEASE);
}

void J2Manager::nvramCorruptMessage() const
{
    static const char* const kBanner[] = {
        "",
        " _   ___      _______            __  __",
        "| \\ | \\ \\    / /  __ \\     /\\   |  \\/  |",
        "|  \\| |\\ \\  / /| |__) |   /  \\  | \\  / |",
        "| . ` | \\ \\/ / |  _  /   / /\\ \\ | |\\/| |",
        "| |\\  |  \\  /  | | \\ \\  / ____ \\| |  | |",
        "|_| \\_|   \\/   |_|  \\_\\/_/    \\_\\_|  |_|",
        "",
        "",
        "  _____ ____  _____  _____  _    _ _____ _______",
        " / ____/ __ \\|  __ \\|  __ \\| |  | |  __ \\__   __|",
        "| |   | |  | | |__) | |__) | |  | | |__) | | |",
        "| |   | |  | |  _  /|  _  /| |  | |  ___/  | |",
        "| |___| |__| | | \\ \\| | \\ \\| |__| | |      | |",
        " \\_____\\____/|_|  \\_\\_|  \\_\\\\____/|_|      |_|",
        "",
    };
    for (const char* line : kBanner) {
        std::cout << line << '\n';
    }
    std::cout << std::flush;
}
