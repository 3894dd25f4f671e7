// The journal's start-up: the NVRAM partition attached, validated or
// built afresh, fresh memory tested and the sets a power loss cut between
// slots repaired; then the replay of what was committed and not yet on the
// disks, before any manager reads metadata.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/Trace.h"
#include "ixo/metajournal/J2IdentBlock.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Neighbours.h"
#include "ixo/metajournal/J2Repair.h"
#include "ixo/metajournal/J2Traces.h"
#include "ixo/metajournal/NvramPartitions.h"

namespace {

// Traces the failure under the caller's name and still returns null, so both users, Initialize and
// wipeJ2, have to test the result before they attach to it.
void* j2Partition(const char* caller)
{
    void* base = Registered<NvramPartitions>::Get().GetBuffer(NvramPartitions::J2PARTITIONID);
    if (base == nullptr) {
        j2TraceAllError << caller << "no nvram partition ... can't continue" << std::endl;
    }
    return base;
}

// Accepts the normal and the upgrade mark alike, for the partition as a whole and for a single
// disk header. Initialize tells the two apart itself where it matters, when it decides about
// repairing torn sets.
bool journalSignature(UINT32 magic) { return magic == J2signature || magic == J2upgradeSignature; }

// Compares only the bits under the mask, so a value can pass here and still be no signature.
// Initialize asks this after journalSignature has said no, to keep such a partition from being
// rebuilt.
bool versionOfThisFormat(UINT32 magic) { return (magic & J2versionMask) == J2versionBits; }

// Gives bare digits, 255 becoming "ff", and leaves any "0x" to the caller. The local stream keeps
// std::hex from sticking to a shared trace stream.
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
    // Zero, the wiped mark and a matching version are expected ways to lack a signature and get a
    // trace only. Any other value is posted as an event and dumped, because the rebuild that
    // follows would destroy the evidence.
    if (magic == 0 || magic == J2wipedSignature || versionOfThisFormat(magic)) {
        TRACE(j2TraceVrblFlow) << missing << std::endl;
    } else {
        missing += " *** UNKNOWN SIGNATURE ***. j2soft at 0x" + hexText(uintptr_t(base));
        J2Manager::postEvent(missing);
        coutTrace << "Unexpected J2 signature - dumping first 512 bytes of "
                  << "J2 NVRAM:" << std::endl;
        hexDump(base, 512, coutTrace);
    }
}

// The memory did not keep what was just written under the journal.
[[noreturn]] void numDisksDidNotHold(j2soft* soft, const J2Manager& j2)
{
    // Reached when the numDisks that Initialize stored does not read back. Gathers what can be
    // learnt from the memory and never returns, so the caller has to set its own state before the
    // call.
    j2TraceAllError << "j2soft->numDisks != MAX_NUMBER_OF_DRIVES!" << std::endl;
    j2TraceAllError << "maxDisks = " << maxDisks << ", MAX_NUMBER_OF_DRIVES = " << MAX_NUMBER_OF_DRIVES
                    << ", j2soft->numDisks = " << soft->numDisks << std::endl;
    constexpr UINT32 kProbe = 0xDEADF00D;
    // A second word is tried, to show whether the memory loses other writes too. This overwrites
    // the magic for good, which costs no journal: the caller has already found that the magic is
    // no journal signature.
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

// Returns raw memory aligned to 32 bytes, with no constructor run and its contents undefined. The
// caller owns it and must release it with free(), not delete.
void* J2Manager::allocateIdentBuffer()
{
    void* buffer = aligned_alloc(32, sizeof(J2IdentBlock));
    IXO_ASSERT("identBuffer", buffer != nullptr);
    return buffer;
}

// Reports and hands back the status in one step, so that each check in validatePartition can be a
// single return. It leaves the partition as it was found.
StatusCode J2Manager::corrupt(const std::string& text) const
{
    J2Manager::postEvent("J2Manager::initialize: " + text);
    nvramCorruptMessage();
    return StatusCode::J2Corrupt;
}

// Runs on an accepted partition and on a freshly built one alike, and must pass before
// deriveAddresses follows the stored locations. The first failed check decides the result; nothing
// in the partition is changed.
StatusCode J2Manager::validatePartition() const
{
    const j2soft* soft = mSoftJournal.soft();
    const std::string six = std::to_string(MAX_NUMBER_OF_DRIVES);
    // Initialize stored this very value shortly before. On the path with a good signature this is
    // the first time it is read back and compared.
    if (soft->numDisks != MAX_NUMBER_OF_DRIVES) {
        return corrupt("j2soft->numDisks != MAX_NUMBER_OF_DRIVES! maxDisks = " + six + ", MAX_DRIVES = " + six +
                       ", j2soft->numDisks = " + std::to_string(soft->numDisks));
    }
    // The cast is there because the atomic getter takes a non-const pointer; the value is only
    // read.
    const unsigned long bufferInUse = qvAtomicGet32(const_cast<QV_ATOMIC32*>(&soft->bufferInUse));
    if (bufferInUse >= maxBufs) {
        return corrupt("j2soft->bufferInUse > maxBufs! maxBufs = " + std::to_string(maxBufs) +
                       ", bufferInUse = " + std::to_string(bufferInUse));
    }
    // After a fresh build this holds only if buildFresh has left a journal signature behind, so a
    // change there must keep writing one.
    if (!journalSignature(soft->magic)) {
        return corrupt("j2soft->magic = 0x" + hexText(soft->magic) + " is unexpected " +
                       " after journal setup/validation");
    }
    for (unsigned k = 0; k < maxDisks; ++k) {
        const J2diskHeader& dh = mSoftJournal.header(k);
        // Both numbers select something later, a disk and one of the buffers, so they must lie in
        // 0 to maxDisks - 1 and 0 to maxBufs - 1. Headers are checked whether or not they are
        // marked valid.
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
    // The callback runs once buffers[0][d] has its address, which it uses for the memory test and
    // the trace. The test overwrites what it covers, so contents that are to stay there must be
    // written after the callback. A failed test does not stop the build; it marks the memory as
    // suspect.
    mSoftJournal.buildFresh([&](unsigned d) {
        quickTestJournal(d);
        TRACE(j2TraceVrblFlow) << "J2Manager::initialize: initialised disk " << d << " with journalette at "
                               << hex(mSoftJournal.buffers[0][d].journalette) << ", next at "
                               << hex(mSoftJournal.buffers[0][d].journalette + j2PerDiskSize) << std::endl;
    });
}

// Attaches the partition, then lets the magic choose: keep the journal, refuse it, or build anew.
// Validation, address derivation, repair and the threads follow in that order, each relying on the
// one before. Success does not prove that the journal is usable, since a refused partition also
// returns it, with mInitialized still false.
StatusCode J2Manager::Initialize()
{
    Registered<DiskJournal>::Set(this);
    TRACE(j2TraceVrblFlow) << ">>>> J2Manager::initialize: " << std::endl;
    // A second call must not attach or rebuild under running threads, so it fails before it
    // touches the partition. After a failed thread start the flag is false again and a new call
    // gets past this point.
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
    // Stored before the magic is looked at, for kept and new partitions alike. The later
    // comparisons use it as a check that the memory holds what is written to it.
    soft->numDisks = MAX_NUMBER_OF_DRIVES;
    // The acquire pairs with the release in wipeJ2. The copy matters as well: a rebuild replaces
    // the magic in memory, while the tests below must go by the value found at the start.
    const UINT32 magic = __atomic_load_n(&soft->magic, __ATOMIC_ACQUIRE);
    if (journalSignature(magic)) {
        TRACE(j2TraceVrblFlow) << "J2Manager::initialize: J2 soft journal signature GOOD! 0x" << hexText(magic)
                               << ", number of disks = " << soft->numDisks << std::endl;
        TRACE(j2TraceVrblFlow) << (magic == J2upgradeSignature
                                       ? "******* J2 IS UPGRADING, CAUSES A REBOOT *******"
                                       : "J2Manager::initialize: CURRENT journal location pointers in use")
                               << std::endl;
        // A bad header does not fail the start. It is traced here, and replayToDisk later passes
        // over it.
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
        // The contents are left untouched instead of being rebuilt. The flag records that the pack
        // load is to fail, and because mInitialized stays false, startSoft replays nothing from
        // this partition.
        if (versionOfThisFormat(magic)) {
            J2Manager::postEvent("J2::initialize: Invalid J2signature, top bytes match, failing pack load 0x" +
                                 hexText(magic));
            mFailLoadInvalidJ2 = true;
            return StatusCode::Success;
        }
        J2Manager::postEvent(read);
        TRACE(j2TraceVrbhFlow) << "J2Manager::initialize: Building NVRAM with ctrl size = 0x" << hexText(j2CtrlSize)
                               << " and payload size = 0x" << hexText(j2PayloadSize) << " and J2PARTITIONSZ size = 0x"
                               << hexText(J2PARTITIONSZ) << std::endl;
        // Reads back the count stored above before anything is built on this memory. The suspect
        // flag has to be set first, since the call after it does not return.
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
    // Comes after validation because it works from locations stored in the partition, and
    // locationsSound has by now accepted them.
    mSoftJournal.deriveAddresses();
    // Tests the magic found at the start, not the one now in memory. A partition marked for an
    // upgrade keeps its sets as they are.
    if (magic != J2upgradeSignature) {
        (void)repairTornSets(); // the event says what was done
    }
    mInitialized = true;
    // The spill threads are not started if the flusher fails. Either failure takes mInitialized
    // back, which also keeps startSoft from replaying.
    if (!startFlusher() || startSpillThreads().failed()) {
        mInitialized = false;
        return StatusCode::InitFailed;
    }
    TRACE(j2TraceVrblFlow) << "<<<< J2Manager::initialize: " << StatusCode(StatusCode::Success) << std::endl;
    return StatusCode::Success;
}

// Writes only the disk count and the magic; the journal's records stay in memory. The mark takes
// effect at the next Initialize, which no longer finds a journal signature.
void J2Manager::wipeJ2()
{
    void* base = j2Partition("J2Manager::wipeJ2: ");
    if (base == nullptr) {
        return;
    }
    mSoftJournal.attach(base);
    mSoftJournal.soft()->numDisks = MAX_NUMBER_OF_DRIVES;
    // The release order makes the disk count visible to whoever reads this mark with an acquire
    // load, as Initialize does.
    __atomic_store_n(&mSoftJournal.soft()->magic, J2wipedSignature, __ATOMIC_RELEASE);
}

// Prints straight to standard output, not through the traces, and flushes once at the end.
// Backslashes are doubled in the strings, so the columns line up in the output and not in the
// source.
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

void J2Manager::postEvent(const std::string& text)
{
    // Without an event log the text is dropped silently. Callers may therefore post at any point
    // of the start-up, but must not count on the event being kept.
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text.c_str());
    }
}

namespace {

// How one pass of the quick test words its failure message.
struct QuickPass {
    const char* unit;
    // Dwords print without "0x" before their values.
    const char* valuePrefix;
};

// Chosen by width at compile time; a width other than 1 or 2 bytes falls through to the dword
// wording.
template <typename Word>
constexpr QuickPass kQuickPass = sizeof(Word) == 1   ? QuickPass{"byte", "0x"}
                                 : sizeof(Word) == 2 ? QuickPass{"word", "0x"}
                                                     : QuickPass{"dword", ""};

// 256 bytes around the failing address, inside the tested range.
void dumpAround(const UINT8* start, unsigned long len, const UINT8* at, bool bytes)
{
    // Starts 128 bytes before the failure, or at the range's start if that is nearer. In a range
    // of 1024 bytes, a failure at offset 1000 dumps from 872, and the length is cut from 256 to
    // the 152 bytes left; a failure at offset 100 dumps from 0.
    const UINT8* from = at - start > 128 ? at - 128 : start;
    const unsigned long length = std::min<unsigned long>(256, len - static_cast<unsigned long>(from - start));
    if (bytes) {
        byteDump(from, length, coutTrace);
    } else {
        hexDump(from, length, coutTrace);
    }
}

// Writes word i = i (modulo its width) over the range, then compares.
template <typename Word>
bool patternPass(UINT8* start, unsigned long len, unsigned long loop)
{
    // Volatile forces each store and load to be carried out. Otherwise the compiler could compare
    // against the values it knows it wrote and never read the memory.
    auto* words = reinterpret_cast<volatile Word*>(start);
    // Rounds down, so a tail shorter than a word is left out of this pass. With 10 bytes the dword
    // pass covers 8, and the last two are tested by the byte and word passes alone. The start must
    // be aligned for the widest word.
    const unsigned long count = len / sizeof(Word);
    for (unsigned long i = 0; i < count; ++i) {
        // The cast wraps, so the byte pattern starts again at 0 when i reaches 256, and the 16-bit
        // one at 65536.
        words[i] = static_cast<Word>(i);
    }
    // Comparing starts only after the whole range is written, so a write that disturbs an earlier
    // word can still be caught.
    for (unsigned long i = 0; i < count; ++i) {
        const Word read = words[i];
        if (read == static_cast<Word>(i)) {
            continue;
        }
        const QuickPass pass = kQuickPass<Word>;
        auto* at = start + i * sizeof(Word);
        // The printed offset is the word's index, not a byte count: 0x10 in the dword pass lies
        // 0x40 bytes in. std::dec at the end puts the shared stream back to decimal.
        coutTrace << "nvramQuickTest fails during loop " << loop << " at " << pass.unit << " 0x" << std::hex
                  << uintptr_t(at) << " (offset 0x" << i << ") read " << pass.valuePrefix << UINT64(read)
                  << " expected " << pass.valuePrefix << UINT64(static_cast<Word>(i)) << std::dec << std::endl;
        dumpAround(start, len, at, sizeof(Word) == 1);
        return false;
    }
    return true;
}

} // namespace

// Destroys the contents of the range: after a pass it holds the counting pattern, so it may be
// used only on memory with nothing to keep. The first mismatch ends the test. With loops at 0
// nothing is touched and the result is true.
bool J2Manager::nvramQuickTest(void* start, unsigned long len, unsigned long loops) const
{
    TRACE(j2TraceVrblFlow) << "J2::nvramQuickTest: start " << hex(start) << ", len = " << len << ", loop = " << loops
                           << std::endl;
    auto* bytes = static_cast<UINT8*>(start);
    for (unsigned long loop = 0; loop < loops; ++loop) {
        if (!patternPass<UINT8>(bytes, len, loop) || !patternPass<UINT16>(bytes, len, loop) ||
            !patternPass<UINT32>(bytes, len, loop)) {
            return false;
        }
    }
    return true;
}

void J2Manager::quickTestJournal(unsigned disk)
{
    UINT8* journalette = mSoftJournal.buffers[0][disk].journalette;
    // The payload behind the control area is tested first, and the control part is skipped if that
    // fails. One loop means three passes, by byte, word and dword, over each part.
    if (nvramQuickTest(journalette + j2CtrlAreaSize, j2PayloadSize, 1) && nvramQuickTest(journalette, j2CtrlSize, 1)) {
        coutTrace << "J2::Init: NVRAM quick test PASSED on journal " << disk << std::endl;
        return;
    }
    // Not fatal here: buildPartition carries on with the next disk, and the flag and the event are
    // what remains of the failure.
    mPsramSuspect = true;
    postEvent("**** PSRAM FAILS J2 QUICK TEST on journal " + std::to_string(disk) + " ****");
}

// The replay.

namespace {

// The identity whose journal the slot's disk carries.
struct Claim {
    DiskIdentifier id;
    bool cloned = false;
};

bool presentIn(const DiskIdentifier& id, const J2Manager::WwnMap& disks)
{
    // Slots without an identity are passed over; identities are compared by value, not by pointer.
    for (const auto& [slot, identity] : disks) {
        if (identity != nullptr && *identity == id) {
            return true;
        }
    }
    return false;
}

} // namespace

// Answers in one of three ways: the named disk is present, a header holds its unwritten journal,
// or neither. Callers read a negative header as no journal to take over.
J2Manager::CloneSource J2Manager::cloneSource(const DiskIdentifier& named, const WwnMap& present) const
{
    // Asked first because a source that is present claims its own journal. Were a copy allowed to
    // claim it too, replayToDisk would match the same header for two disks.
    if (presentIn(named, present)) {
        return {-1, true};
    }
    for (unsigned k = 0; k < maxDisks; ++k) {
        const J2diskHeader& dh = mSoftJournal.header(k);
        // A clean journal has nothing to hand over, so it does not count as a source. The first
        // header that fits is taken.
        if (journalSignature(dh.magic) && dh.diskId == named && !isClean(dh)) {
            return {int(k), false};
        }
    }
    return {};
}

// A disk copied sector by sector from another names its source in its ident
// block, and takes over the source's journal as cloneSource allows.
bool J2Manager::claimOf(unsigned short slot, const DiskIdentifier& own, const WwnMap& disks, DiskIdentifier& claim)
{
    // Set before anything can fail, so that each return of false leaves the disk claiming its own
    // identity.
    claim = own;
    DiskIdentifier named;
    // An unreadable block and one that names the disk itself both mean an ordinary disk. The name
    // is looked at only after a successful read.
    if (readIdentBlock(slot, named).failed() || named == own) {
        return false;
    }
    const CloneSource source = cloneSource(named, disks);
    if (source.namedPresent) {
        std::ostringstream text;
        text << "J2::startSoft: disk in slot " << slot << " names present disk [" << named
             << "] in its ident block, treated as unknown";
        postEvent(text.str());
    }
    // Also catches the case just reported, because a present source comes back with header -1.
    if (source.header < 0) {
        return false;
    }
    // TODO(diskpack): also require the disk to be a member of the pack
    // being loaded; the pack is chosen from the disks' records, which are
    // read only after this replay, and must be: they are journalled, and
    // this replay may be what brings them up to date.
    TRACE(j2TraceAllInfo) << "J2::startSoft: "
                          << "disk in slot " << slot << " was CLONED "
                          << "from [" << named << "] to [" << own << "]" << std::endl;
    // If disk B names A, A is absent and A's journal is dirty, B claims A here, and replayToDisk
    // then writes A's journal to B's slot.
    claim = named;
    return true;
}

// After a restart the partition may hold anything: a journal with a record
// out of its bounds is not one to write to a disk, not even in part.
bool J2Manager::journalSound(unsigned short slot, unsigned k)
{
    bool sound = true;
    // Goes through all buffers even after a bad one, so each gets its own event. Clean buffers are
    // not walked, since nothing is replayed from them. One bad buffer is enough to hold back the
    // whole journal.
    for (unsigned long b = 0; b < maxBufs; ++b) {
        if (!isClean(mSoftJournal.header(k), b) && !walkJournalette(mSoftJournal.buffers[b][k].journalette).sound) {
            mPsramSuspect = true;
            postEvent("J2::startSoft: journalette " + std::to_string(k) + "/" + std::to_string(b) +
                      " holds records outside its bounds, NOT replaying to disk " + std::to_string(slot));
            sound = false;
        }
    }
    return sound;
}

void J2Manager::replayJournalette(unsigned k, unsigned long b, bool cloned)
{
    J2diskHeader& dh = mSoftJournal.header(k);
    const char* const mark = cloned ? " [CLONED]" : "";
    if (isClean(dh, b)) {
        TRACE(j2TraceVrblFlow) << "J2::startSoft: "
                               << "journalette " << k << "/" << b << " CLEAN" << mark << std::endl;
        return;
    }
    postEvent("J2::startSoft: journalette [" + std::to_string(k) + "] DIRTY, replaying to disk " +
              std::to_string(dh.diskNum) + " from journalette " + std::to_string(k) + "/" + std::to_string(b) + mark);
    // Soft lock first, flush lock second. Code that takes both must keep this order, or two
    // threads can each wait for the lock the other holds. needSpill is asked with both held, so
    // its answer still stands when doSpill acts on it.
    LockObject::ExclusiveLockInstance soft(&lJ2Soft);
    LockObject::ExclusiveLockInstance flush(&rJ2Flush);
    if (needSpill(k, int(b))) {
        doSpill(k, true, int(b));
    }
}

void J2Manager::replayToDisk(unsigned short slot, const DiskIdentifier& own, const WwnMap& disks)
{
    TRACE(j2TraceVrblFlow) << "J2Manager::startSoft: "
                           << "disk " << slot << " [" << own << "]" << std::endl;
    DiskIdentifier claim;
    // For a copied disk the claim is the source's identity, and from here on headers are matched
    // against that instead of the disk's own.
    const bool cloned = claimOf(slot, own, disks, claim);
    // The search does not stop at a match: each header carrying the claimed identity is handled.
    for (unsigned k = 0; k < maxDisks; ++k) {
        J2diskHeader& dh = mSoftJournal.header(k);
        // Without a signature the header's stored identity means nothing, so it must not be
        // compared.
        if (!journalSignature(dh.magic)) {
            postEvent("J2::startSoft: bad signature [" + hexText(dh.magic) + "] on disk " + std::to_string(k) +
                      " NOT checking WWN");
            continue;
        }
        if (dh.diskId != claim) {
            continue;
        }
        TRACE(j2TraceVrblFlow) << "J2Manager::startSoft: "
                               << "disk " << slot << " [" << own << "] matches journalette " << k << std::endl;
        // The disk may have moved since the journal was written. If it was in slot 2 and is now in
        // slot 4, header k keeps its place and its diskNum becomes 4. This must precede the
        // replay, whose messages name the target by this field.
        dh.diskNum = slot;
        if (!journalSound(slot, k)) {
            dh.valid = 0; // nothing writes this journal now; the pack load drops it
            continue;
        }
        dh.valid = 1;
        // The mask keeps the number at 0 or 1, so that 1 - active below is the other buffer.
        const unsigned long active = qvAtomicGet32(&dh.active) & 1;
        // The buffer left by the last swap holds the older records, so it goes first. With active
        // at 1 the order is 0, then 1; reversed, old data would end up over newer data wherever
        // both buffers hold the same block.
        replayJournalette(k, 1 - active, cloned);
        replayJournalette(k, active, cloned);
        j2Neighbours().ClearDiskLbaSet(slot);
    }
}

// Must follow a successful Initialize, which supplies the addresses and the repaired sets, and
// must come before metadata is read from the disks.
void J2Manager::startSoft()
{
    // A refused or unattached partition has no addresses to replay from.
    if (!mInitialized) {
        TRACE(j2TraceAllError) << "J2Manager::startSoft: journal not initialised, nothing replayed" << std::endl;
        return;
    }
    // Its writes would be discarded and the journalettes then marked clean:
    // the metadata they hold would be lost to the next read-write start.
    if (systemReadOnlyMode()) {
        postEvent("J2::startSoft: READ-ONLY mode; journal kept, nothing replayed");
        return;
    }
    // The same map serves the whole loop, so each slot's question whether a clone's source is
    // present is answered from one list.
    const WwnMap disks = DiskManager::GetInstance()->GetDiskWWNMap();
    for (const auto& [slot, identity] : disks) {
        if (identity != nullptr) {
            replayToDisk(slot, *identity, disks);
        }
    }
}
