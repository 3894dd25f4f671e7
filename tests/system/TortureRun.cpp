/*
 * Runs one seed's schedule of I/O, faults and power events against a booted unit and tallies the
 * outcome. run() sets the unit up, then draws steps from the schedule and hands them to stepRun
 * until the limit is reached or a step returns false. A helper that fails leaves its text in the
 * tally's failure and returns false, which its callers pass up to end the run. The pulled and
 * media-error flags decide whether a failed command is tolerated and whether a full read-back can
 * take place. A power event tears down initiator, host and unit in that order, then boots a new
 * unit on the same state folder.
 */
#include "tests/system/TortureRun.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/host/BotInitiator.h"
#include "platform/host/TortureOracle.h"
#include "platform/host/UsbHost.h"
#include "tests/support/Eventually.h"
#include "tests/system/Appliance.h"
#include "tests/system/PackImages.h"

namespace systemtest {
namespace {

using host::TortureAction;
using host::TortureIo;
using host::TortureRecord;
using host::TortureStep;

// A command's data phase may wait for the unit's disks and journal.
constexpr UINT32 kHostWaitMs = 30000;
constexpr std::chrono::seconds kWaitLimit = Appliance::kBootLimit;
constexpr const char* kUserLogFirst = "Executing command 'cacheduserlog' @ ";
// Together with kUserLogFirst this brackets one reply of the user log, so events are counted
// inside it and nowhere else on the console.
constexpr const char* kReplyLast = "] Diags-Collect: tt=";
// Longer than the event log writer's poll.
constexpr std::chrono::seconds kReaskPause{2};
constexpr UINT8 kBlockLimitsPage = 0xB0;

std::string slotText(UINT32 slot) { return std::to_string(slot); }

// The schedule and the oracle take the same seed. The fault slot is drawn once, at construction,
// so pulls, media errors and record overwrites of a run hit the same disk.
class Driver {
public:
    explicit Driver(const TortureOptions& options)
        : mOptions(options), mOracle(options.seed), mSchedule(options.seed, options.shape), mSlot(mSchedule.faultSlot())
    {
    }

    TortureTally run();

private:
    // The console goes to console.txt, not into the message.
    bool fail(const std::string& why)
    {
        // Gives for example "seed 10 step 7: ...", with step 0 during the set-up. When the marker
        // is absent find returns npos and substr keeps the whole text. The false returned lets
        // callers write "return fail(...)".
        mTally.failure = "seed " + std::to_string(mOptions.seed) + " step " + std::to_string(mStep) + ": " +
                         why.substr(0, why.find("; the console:"));
        return false;
    }

    bool boot();
    bool started(size_t from);
    bool plugIn();
    bool setUp();
    bool replied(const std::string& line, const char* reply);
    bool faultApplied(const std::string& line);
    // `ok` is written on failure alone, so the caller sets it to true first. A returned 0 is also
    // a valid count, hence the separate flag.
    UINT64 userEvents(const std::string& text, bool* ok);
    bool userEventCame(const std::string& line, const std::string& text);

    bool stepRun(const TortureStep& step);
    bool write(const TortureIo& io);
    bool writeAcknowledged(const TortureIo& io, host::BotStatus* status);
    bool read(const TortureIo& io, bool mayFail);
    bool allReadBack();
    bool powerEvent(const TortureStep& step);
    void recordOverwrite(const TortureStep& step);
    void fault(const std::string& kind, UINT64 count = 1) { mTally.faults[kind] += count; }

    // Each boot's console joins console.txt in the state folder.
    void consoleKeep()
    {
        // Appends, so it has to run before mUnit is reset or replaced, or that unit's console is
        // lost. A reboot within one Appliance needs no call of its own.
        if (mUnit != nullptr) {
            std::ofstream(mOptions.state + "/console.txt", std::ios::app) << mUnit->console();
        }
    }
    TortureStep recovery(TortureAction action) const
    {
        // Carries just the number and the action, which is all that the Insert and MediaClear
        // cases of stepRun read.
        TortureStep step;
        step.number = mStep;
        step.action = action;
        return step;
    }
    // While this holds, failed writes are accepted, reads may fail and allReadBack does nothing.
    bool faultStanding() const { return mPulled || mMediaError; }

    TortureOptions mOptions;
    host::TortureOracle mOracle;
    host::TortureSchedule mSchedule;
    // Initialised from mSchedule, so it must stay declared after it.
    UINT32 mSlot;
    TortureTally mTally;
    UINT64 mStep = 0;
    std::unique_ptr<Appliance> mUnit;
    std::unique_ptr<host::UsbHost> mUsb;
    // Built over *mUsb and declared after it, so it is destroyed first.
    std::unique_ptr<host::BotInitiator> mBot;
    bool mPulled = false;
    bool mMediaError = false;
    // Set by the first pull and not cleared by an insert or a boot, unlike the two flags above.
    bool mDegraded = false;
};

bool Driver::started(size_t from)
{
    // Both lines are sought from `from`, with a rewind between, as either may come first. After a
    // reboot `from` must lie past the reset line, or the previous boot's lines would match.
    std::string why;
    mUnit->searchFrom(from);
    if (!mUnit->expectInOrder({kStartupEnd}, &why, kWaitLimit)) {
        return fail("the unit did not start: " + why);
    }
    // The process enabling its interfaces re-makes the soft connection:
    // from then on a host keeps its session.
    mUnit->searchFrom(from);
    if (!mUnit->expectInOrder({"*** usb ENABLED"}, &why, kWaitLimit)) {
        return fail("the unit's USB did not come up: " + why);
    }
    return true;
}

bool Driver::boot()
{
    // make_unique builds the new Appliance before the assignment destroys an old one, so
    // powerEvent resets mUnit first to keep two units off one state folder.
    mUnit = std::make_unique<Appliance>(mOptions.state);
    ++mTally.boots;
    // A new unit starts with no fault standing. If a flag stayed set, the read-back after the boot
    // would be skipped.
    mPulled = false;
    mMediaError = false;
    return started(0) && plugIn();
}

bool Driver::plugIn()
{
    // The old session goes first, the initiator before the host it was built over.
    mBot.reset();
    mUsb.reset();
    host::UsbHostOptions options;
    options.waitMs = kHostWaitMs;
    host::UsbDeviceInfo info;
    const std::string cable = mOptions.state + "/usb.sock";
    const bool served = testwait::eventually(
        [&] {
            // Connects anew when there is no live connection. Otherwise a failed plug or enumerate
            // is tried again on the same one.
            if (mUsb == nullptr || !mUsb->connected()) {
                mUsb = host::UsbHost::connect(cable, options);
            }
            return mUsb != nullptr && mUsb->plug() == host::UsbResult::Ok &&
                   mUsb->enumerate(&info) == host::UsbResult::Ok;
        },
        kWaitLimit);
    if (!served) {
        return fail("no host could enumerate the unit: " + (mUsb ? mUsb->failure() : "no socket"));
    }
    // The endpoint addresses come from `info`, which the successful enumerate above has filled.
    mBot = std::make_unique<host::BotInitiator>(*mUsb, info.bulkOut.address, info.bulkIn.address, info.interface);
    for (UINT8 lun = 0; lun < mOptions.shape.luns; ++lun) {
        // A unit that enumerates may not answer ready yet, so each LUN is polled before the run
        // sends it data.
        if (!testwait::eventually([&] { return mBot->testUnitReady(lun).good(); }, kWaitLimit)) {
            return fail("LUN " + std::to_string(lun) + " did not become ready");
        }
    }
    UINT8 page[64] = {};
    const host::BotStatus limits = mBot->inquiryVpd(0, kBlockLimitsPage, page, sizeof(page));
    // Bytes 8 to 11 hold the limit, highest byte first: 00 00 04 00 gives 4 << 8 = 1024 blocks. A
    // limit equal to the run's largest command passes.
    const UINT32 most = UINT32(page[8]) << 24 | UINT32(page[9]) << 16 | UINT32(page[10]) << 8 | page[11];
    if (!limits.good() || most < mOptions.shape.mostBlocks) {
        return fail("the unit takes " + std::to_string(most) + " blocks a command, the run sends up to " +
                    std::to_string(mOptions.shape.mostBlocks));
    }
    return true;
}

// The second LUN, made before the run, and the reboot that publishes it.
bool Driver::setUp()
{
    if (!boot() || !replied("ixo createLun 10 GiB", "LUN creation returned StatusCode::Success") ||
        !replied("ixo dm flush", "Finished DiskManager::GetInstance().FlushAllDrives()")) {
        return false;
    }
    std::string why;
    // Taken before typing, so a reset line that comes at once is still found.
    const size_t before = mUnit->console().size();
    mUnit->type("ixo reboot confirm");
    mUnit->searchFrom(before);
    if (!mUnit->expectInOrder({"zelko: board reset"}, &why, kWaitLimit)) {
        return fail("no reboot: " + why);
    }
    // The same Appliance restarts here without going through boot(), so the count is kept by hand:
    // two boots after the set-up, three after one power event.
    ++mTally.boots;
    return started(mUnit->lastFound()) && plugIn();
}

bool Driver::replied(const std::string& line, const char* reply)
{
    std::string why;
    // The search starts at the console's present end, set before typing, so the reply to an
    // earlier identical command can't match.
    mUnit->searchFrom(mUnit->console().size());
    mUnit->type(line);
    return mUnit->expectInOrder({reply}, &why, kWaitLimit) || fail("\"" + line + "\": " + why);
}

// The console runs its lines in turn: once the disk's state shows, the
// fault typed before it is in place.
bool Driver::faultApplied(const std::string& line)
{
    // The fault command's own output isn't looked at; the reply awaited is that of the "show"
    // typed after it.
    mUnit->type(line);
    return replied("sataDisk " + slotText(mSlot) + " show", "sataDisk: slot ");
}

// How often the cached user log holds `text`.
UINT64 Driver::userEvents(const std::string& text, bool* ok)
{
    std::string why;
    mUnit->searchFrom(mUnit->console().size());
    mUnit->type("ixo cacheduserlog");
    if (!mUnit->expectInOrder({kUserLogFirst}, &why, kWaitLimit)) {
        *ok = fail("no user log: " + why);
        return 0;
    }
    const size_t begin = mUnit->lastFound();
    if (!mUnit->expectInOrder({kReplyLast}, &why, kWaitLimit)) {
        *ok = fail("no end of the user log: " + why);
        return 0;
    }
    // Counts from the reply's first line to its end marker, so the same text printed elsewhere on
    // the console doesn't count.
    return packimages::countOf(mUnit->console().substr(begin, mUnit->lastFound() - begin), text);
}

// Types `line` and waits until the user log holds `text` once more.
bool Driver::userEventCame(const std::string& line, const std::string& text)
{
    bool ok = true;
    // The log may still hold the event from an earlier step, so its presence proves nothing. If
    // one pull is already logged, the wait is for a count of 2.
    const UINT64 before = userEvents(text, &ok);
    if (!ok) {
        return false;
    }
    mUnit->type(line);
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // The limit is checked between asks, so the last ask may run past it by its own waits.
    while (std::chrono::steady_clock::now() < deadline) {
        const UINT64 now = userEvents(text, &ok);
        if (!ok) {
            return false;
        }
        if (now > before) {
            return true;
        }
        std::this_thread::sleep_for(kReaskPause);
    }
    return fail("after \"" + line + "\" the user log never held \"" + text + "\" once more");
}

bool Driver::writeAcknowledged(const TortureIo& io, host::BotStatus* status)
{
    // The oracle learns of the write before it is sent, since a write that fails may still have
    // changed blocks. The generation goes into the pattern, which lets a later read tell this
    // write's data from that of an earlier write to the same place.
    const UINT32 generation = mOracle.writeIssued(io.lun, io.lba, io.blocks);
    std::vector<UINT8> data(size_t(io.blocks) * host::kBotBlockBytes);
    host::patternFill(mOptions.seed, io.lba, io.blocks, data.data(), io.lun, generation);
    *status = mBot->write16(io.lun, io.lba, io.blocks, data.data());
    ++mTally.commands;
    // A good status with residue left is no acknowledgement, as the unit didn't take all the data.
    // The oracle then keeps the write as issued, and `status` tells the caller what came back.
    if (!status->good() || status->residue != 0) {
        return false;
    }
    mOracle.writeAcknowledged(io.lun, io.lba, io.blocks, generation);
    return true;
}

std::string statusText(const host::BotStatus& status)
{
    return "status " + std::to_string(status.status) + ", transport fault " + std::to_string(int(status.fault)) +
           ", residue " + std::to_string(status.residue);
}

bool Driver::write(const TortureIo& io)
{
    host::BotStatus status;
    // A failed write with a fault standing is no failure of the run; the oracle just isn't told of
    // an acknowledgement.
    if (writeAcknowledged(io, &status) || faultStanding()) {
        return true;
    }
    return fail("a write of LUN " + std::to_string(io.lun) + " LBA " + std::to_string(io.lba) + " failed (" +
                statusText(status) + ") with no fault standing");
}

bool Driver::read(const TortureIo& io, bool mayFail)
{
    std::vector<UINT8> data(size_t(io.blocks) * host::kBotBlockBytes);
    const host::BotStatus status = mBot->read16(io.lun, io.lba, io.blocks, data.data());
    ++mTally.commands;
    // A short read counts as failed, even with a good status.
    const bool good = status.good() && status.residue == 0;
    // The oracle judges failed reads too, and `mayFail` tells it whether a failure is acceptable.
    // Its text goes straight into the tally, because describe() is given the seed and step that
    // fail() would add.
    if (const std::optional<host::OracleFinding> finding =
            mOracle.readChecked(io.lun, io.lba, io.blocks, data.data(), good, mayFail)) {
        mTally.failure = finding->describe(mOptions.seed, mStep) + " (" + statusText(status) + ")";
        return false;
    }
    if (good) {
        mTally.blocksChecked += io.blocks;
    }
    return true;
}

// After a recovery every block of the run reads back, none failing.
bool Driver::allReadBack()
{
    // With a disk pulled and sectors unreadable at once, the first recovery stops here and the
    // second one does the read-back.
    if (faultStanding()) {
        return true; // not recovered yet
    }
    // The written blocks come in ranges no longer than the largest command, so one read covers a
    // range.
    for (const host::OracleRange& range : mOracle.written(mOptions.shape.mostBlocks)) {
        if (!read({range.lun, range.lba, range.blocks}, false)) {
            return false;
        }
    }
    return true;
}

// A record of the fault slot's disk overwritten while the unit is off: its
// CRC no longer holds, and the unit must do with the other copies.
void Driver::recordOverwrite(const TortureStep& step)
{
    // Must run after the unit is gone and before the next boot, as powerEvent does, so that the
    // unit finds the damage at its start.
    const std::filesystem::path image = packimages::imagePath(mOptions.state, mSlot);
    std::optional<UINT64> byte;
    if (step.overwritten == TortureRecord::IdentityCopy) {
        // copyPlaces takes the image's size in sectors and gives sector numbers, so the chosen
        // place is multiplied back into a byte offset.
        byte = packimages::copyPlaces(std::filesystem::file_size(image) / packimages::kSector)[step.identityCopy] *
               packimages::kSector;
    } else if (step.overwritten == TortureRecord::ZoneTableCopy) {
        byte = packimages::zoneTableCopyOn(image);
    }
    // The slot's disk need not hold a zone-table copy. That case is tallied under a name of its
    // own, so the summary doesn't claim an overwrite. A step that overwrites nothing just returns.
    if (!byte) {
        if (step.overwritten == TortureRecord::ZoneTableCopy) {
            fault("zone-table copy not on the slot's disk");
        }
        return;
    }
    std::vector<UINT8> junk(packimages::kCopyBytes);
    // The junk comes from the seed and the place, so a rerun that picks the same place writes the
    // same bytes.
    host::patternFill(mOptions.seed, *byte / packimages::kSector, UINT32(junk.size() / host::kPatternBlockBytes),
                      junk.data());
    // Opening for input as well as output keeps the image's other bytes; output alone would
    // truncate the file. The stream closes on return, so the bytes are written out before the
    // boot.
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(*byte));
    out.write(reinterpret_cast<const char*>(junk.data()), std::streamsize(junk.size()));
    fault(step.overwritten == TortureRecord::IdentityCopy ? "identity copy overwritten"
                                                          : "zone-table copy overwritten");
}

bool Driver::powerEvent(const TortureStep& step)
{
    std::thread crash;
    if (step.action == TortureAction::Cut) {
        for (UINT32 slot = 0; slot < step.keepPercent.size(); ++slot) {
            // The losses are set for all slots before the cut is typed. Slots get different seeds:
            // with a lossSeed of 100, slot 2 uses 102.
            mUnit->type("sataDisk " + slotText(slot) + " cutloss " + std::to_string(step.lossSeed + slot) + " " +
                        std::to_string(step.keepPercent[slot]));
        }
        fault("cutloss", step.keepPercent.size());
        fault("board cut");
        mUnit->type("board cut");
    } else {
        fault("crash");
        // The kill comes from a second thread so that it can land while this one is writing. It
        // uses mUnit, so it must be joined before mUnit is reset.
        crash = std::thread([this, after = step.crashAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(after));
            mUnit->kill();
        });
    }
    // Writes race the power going: those acknowledged must survive.
    for (const TortureIo& io : step.inFlight) {
        host::BotStatus status;
        // The first unacknowledged write ends the burst, and later ones are never issued to the
        // oracle.
        if (!writeAcknowledged(io, &status)) {
            break;
        }
    }
    // A joinable thread means a crash; otherwise the cut has to bring the unit down by itself.
    // Leaving a joinable thread unjoined would end the whole test process when it is destroyed.
    if (crash.joinable()) {
        crash.join();
    } else if (mUnit->powerOff() < 0) {
        return fail("the unit did not go off at the cut");
    }
    mBot.reset();
    mUsb.reset();
    // Comes after the unit has gone off, so its last lines are included, and before the reset that
    // discards them.
    consoleKeep();
    mUnit.reset();
    recordOverwrite(step);
    return boot() && allReadBack();
}

bool Driver::stepRun(const TortureStep& step)
{
    const std::string slot = slotText(mSlot);
    switch (step.action) {
    case TortureAction::Write:
        return write(step.io);
    case TortureAction::Read:
        return read(step.io, faultStanding());
    case TortureAction::Synchronous:
        return replied("ixo synchronous on", "Force system to synchronous I/O mode");
    case TortureAction::Asynchronous:
        return replied("ixo synchronous off", "Disable force to synchronous I/O mode");
    case TortureAction::Pull:
        fault("pull");
        // Set before the command, as the disk may be gone as soon as it is typed.
        mPulled = true;
        mDegraded = true;
        return userEventCame("sataDisk " + slot + " pull", "Drive removed from bay " + slot + ".");
    case TortureAction::Insert:
        fault("insert");
        if (!userEventCame("sataDisk " + slot + " insert", "Bay " + slot + " contains serial number: ")) {
            return false;
        }
        // Cleared once the log shows the disk back, and before allReadBack, which would otherwise
        // skip its reads.
        mPulled = false;
        return allReadBack();
    case TortureAction::MediaError:
        fault("mediaerror");
        mMediaError = true;
        return faultApplied("sataDisk " + slot + " mediaerror " + std::to_string(step.firstSector) + " " +
                            std::to_string(step.lastSector));
    case TortureAction::MediaClear:
        fault("mediaclear");
        if (!faultApplied("sataDisk " + slot + " mediaclear")) {
            return false;
        }
        // Cleared after the console has confirmed the command and before the read-back, for the
        // same reason as in Insert.
        mMediaError = false;
        return allReadBack();
    case TortureAction::Cut:
    case TortureAction::Crash:
        return powerEvent(step);
    }
    return fail("an unknown step");
}

TortureTally Driver::run()
{
    std::ofstream log(mOptions.state + "/torture.log");
    bool going = setUp();
    // The clock starts after the set-up, whose boots therefore don't use up the run's duration.
    const auto end = std::chrono::steady_clock::now() + mOptions.duration;
    // A step count other than 0 decides alone and the duration is ignored.
    while (going && (mOptions.steps != 0 ? mTally.steps < mOptions.steps : std::chrono::steady_clock::now() < end)) {
        const TortureStep step = mSchedule.next();
        mStep = step.number;
        mTally.schedule.push_back(mSchedule.line(step));
        // endl flushes, so the step is in the log before it runs, even if the run then hangs or
        // dies.
        log << mTally.schedule.back() << std::endl;
        ++mTally.steps;
        // Counted before the step runs, so the first pull itself isn't a degraded step.
        mTally.degradedSteps += mDegraded ? 1 : 0;
        going = stepRun(step);
    }
    // The run ends recovered, every block read back once more.
    if (going && mPulled) {
        // If sectors are unreadable too, this insert skips its read-back and the media clear below
        // makes up for it. Neither recovery adds to the step count.
        going = stepRun(recovery(TortureAction::Insert));
    }
    if (going && mMediaError) {
        going = stepRun(recovery(TortureAction::MediaClear));
    }
    // The power goes off here only after a clean read-back. fail()'s result isn't needed, as the
    // tally already holds the text.
    if (going && allReadBack() && mUnit->powerOff() < 0) {
        fail("the unit did not power off");
    }
    if (!mTally.failure.empty()) {
        log << mTally.failure << std::endl;
    }
    // Reached by passed and failed runs alike, so the last unit's console is kept in both cases.
    consoleKeep();
    return mTally;
}

} // namespace

std::string TortureTally::summary(UINT32 seed) const
{
    std::ostringstream out;
    out << "seed " << seed << (failure.empty() ? " passed" : " FAILED") << ": " << steps << " steps (" << degradedSteps
        << " degraded), " << commands << " commands, " << blocksChecked << " blocks checked, " << boots
        << " boots; faults:";
    // The map is sorted, so the kinds print in alphabetical order whatever order the faults came
    // in.
    for (const auto& [kind, count] : faults) {
        out << " " << kind << " " << count << ",";
    }
    if (faults.empty()) {
        out << " none";
    }
    return out.str();
}

// The temporary Driver, with the unit and host it owns, is destroyed before the caller gets the
// tally and may delete the state folder.
TortureTally tortureRun(const TortureOptions& options) { return Driver(options).run(); }

} // namespace systemtest
