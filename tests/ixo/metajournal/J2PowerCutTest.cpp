// Power cuts while four threads commit: each set rewrites one unit of its
// thread on three or four disks with the unit's next generation, and a
// SIGKILL at a seeded moment ends the process. The journal memory lies on
// nvram.img, mapped shared, so every store made before the kill stays; the
// disks keep only what reached their images. After each restart every unit
// must read one generation on all its disks: the last one reported
// committed, or the one whose commit the cut interrupted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "tests/support/KeptJournalMemory.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"

namespace {

using regionstack::RegionStack;
using regionstack::Stages;

constexpr UINT64 kSectors = 1ull << 24;
constexpr unsigned kSlots = 4;
constexpr unsigned kThreads = 4;
constexpr unsigned kUnitsPerThread = 8;
constexpr unsigned kUnits = kThreads * kUnitsPerThread;
constexpr size_t kUnitBytes = 4096;
constexpr UINT64 kFirstUnitLba = 4096;
constexpr int kRounds = 20;
// A cut falls after 1 to this many commits of the round.
constexpr UINT32 kMostCommitsBeforeCut = 300;
constexpr const char* kSeedVariable = "ZELKO_J2_POWER_CUT_SEED";

UINT64 unitOffset(unsigned unit) { return (kFirstUnitLba + unit * (kUnitBytes / 512)) * 512; }

// Even units lie on all four disks, odd ones on three, each leaving out
// another disk.
std::vector<unsigned> slotsOf(unsigned unit)
{
    std::vector<unsigned> slots;
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        if (unit % 2 == 0 || slot != (unit / 2) % kSlots) {
            slots.push_back(slot);
        }
    }
    return slots;
}

// Generation 0 is the blank disk; every word of a later one names the
// unit and the generation, so that a block mixing two writes shows.
UINT64 unitWord(unsigned unit, UINT32 generation)
{
    return generation == 0 ? 0 : (UINT64(unit + 1) << 32) | generation;
}

std::optional<UINT32> generationIn(const std::vector<UINT8>& block, unsigned unit)
{
    UINT64 first = 0;
    memcpy(&first, block.data(), sizeof first);
    for (size_t at = 0; at < block.size(); at += sizeof first) {
        if (memcmp(block.data() + at, &first, sizeof first) != 0) {
            return std::nullopt;
        }
    }
    const auto generation = static_cast<UINT32>(first);
    return unitWord(unit, generation) == first ? std::optional<UINT32>(generation) : std::nullopt;
}

// One seed for the whole test, chosen by the test (or given) and handed to
// its stages through the environment they inherit.
UINT64 testSeed()
{
    if (const char* given = std::getenv(kSeedVariable)) {
        return std::strtoull(given, nullptr, 0);
    }
    const UINT64 seed = (UINT64(std::random_device{}()) << 32) | std::random_device{}();
    setenv(kSeedVariable, std::to_string(seed).c_str(), 1);
    return seed;
}

UINT32 commitsBeforeCut(UINT64 seed, int round)
{
    std::mt19937_64 random(seed);
    random.discard(UINT64(round));
    return 1 + static_cast<UINT32>(random() % kMostCommitsBeforeCut);
}

// The last generation reported committed for each unit, in a file of the
// stages' folder that outlives each killed process.
class Reports {
public:
    explicit Reports(const Stages& stages)
        : mFd(open((stages.folder() + "/reported").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        EXPECT_GE(mFd, 0) << strerror(errno);
    }
    ~Reports() { close(mFd); }
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

    UINT32 last(unsigned unit) const
    {
        UINT32 generation = 0;
        return pread(mFd, &generation, sizeof generation, unit * sizeof generation) == sizeof generation ? generation
                                                                                                         : 0;
    }
    void report(unsigned unit, UINT32 generation) const
    {
        EXPECT_EQ(pwrite(mFd, &generation, sizeof generation, unit * sizeof generation), ssize_t(sizeof generation));
    }

private:
    int mFd;
};

// The one generation the unit reads on all its disks, if it does.
std::optional<UINT32> unitGeneration(RegionStack& stack, unsigned unit, const std::string& when)
{
    std::optional<UINT32> first;
    for (unsigned slot : slotsOf(unit)) {
        const std::optional<UINT32> generation =
            generationIn(stack.disks().imageBytes(slot, unitOffset(unit), kUnitBytes), unit);
        if (!generation || (first && *generation != *first)) {
            ADD_FAILURE() << when << ": unit " << unit << " on slot " << slot << " reads "
                          << (generation ? "generation " + std::to_string(*generation) : std::string("torn"))
                          << (first ? ", slot " + std::to_string(slotsOf(unit)[0]) + " " + std::to_string(*first) : "");
            return std::nullopt;
        }
        first = generation;
    }
    return first;
}

// Every unit whole, one generation on all its disks, which is the last
// reported or the next; what the disks hold, per unit.
std::vector<UINT32> expectEveryUnitWhole(RegionStack& stack, const Reports& reports, const std::string& when)
{
    std::vector<UINT32> found(kUnits, 0);
    for (unsigned unit = 0; unit < kUnits; ++unit) {
        const UINT32 reported = reports.last(unit);
        const std::optional<UINT32> generation = unitGeneration(stack, unit, when);
        EXPECT_TRUE(!generation || *generation == reported || *generation == reported + 1)
            << when << ": unit " << unit << " reads generation " << *generation << ", last reported " << reported;
        found[unit] = generation.value_or(0);
    }
    return found;
}

// Stages the unit's next generation on each of its disks and commits them
// as one set.
StatusCode commitGeneration(unsigned unit, UINT32 generation)
{
    std::vector<UINT64> words(kUnitBytes / sizeof(UINT64), unitWord(unit, generation));
    IOTracker iot(IOTracker::WRITE);
    for (unsigned slot : slotsOf(unit)) {
        IOTracker meta(iot);
        meta.mFlags |= IOTracker::kMeta;
        DataWindow window(kUnitBytes, 0, kUnitBytes);
        DataBuffer buffer{kUnitBytes, reinterpret_cast<UINT8*>(words.data())};
        (void)window.Write(buffer); // fresh memory: cannot fail
        const StatusCode staged = DiskManager::GetInstance()->WriteData(static_cast<unsigned short>(slot), window,
                                                                        unitOffset(unit) / 512, meta, 0);
        if (staged.failed()) {
            return staged;
        }
    }
    return iot.commit();
}

// The threads' commits, counted; each thread ends at its first failure.
struct Committers {
    std::atomic<UINT32> commits{0};
    std::atomic<bool> failed{false};

    void start(const Reports& reports, const std::vector<UINT32>& onDisk)
    {
        for (unsigned thread = 0; thread < kThreads; ++thread) {
            // Never joined: the cut ends them.
            (void)new threadtest::Runner("tPowerCut", 100, [this, thread, &reports, onDisk] {
                std::vector<UINT32> generation = onDisk;
                for (unsigned turn = 0;; ++turn) {
                    const unsigned unit = thread * kUnitsPerThread + turn % kUnitsPerThread;
                    const StatusCode committed = commitGeneration(unit, generation[unit] + 1);
                    if (committed.failed()) {
                        ADD_FAILURE() << "unit " << unit << ": commit " << committed.value;
                        failed = true;
                        commits.notify_all();
                        return;
                    }
                    reports.report(unit, ++generation[unit]);
                    commits.fetch_add(1);
                    commits.notify_all();
                }
            });
        }
    }
    void awaitCommits(UINT32 count)
    {
        for (UINT32 now = commits.load(); now < count && !failed; now = commits.load()) {
            commits.wait(now);
        }
    }
};

TEST(J2PowerCut, EveryUnitReadsOneGenerationOnAllItsDisksAfterEachCut)
{
    const UINT64 seed = testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (" + kSeedVariable + ")");
    Stages stages;
    std::vector<regionstack::Disk> disks;
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        disks.push_back({slot, kSectors});
    }
    stages.run(1, [&] {
        RegionStack stack(disks);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        ASSERT_NO_FATAL_FAILURE(regionstack::keepJournalMemory(stack, stages));
        ASSERT_NO_FATAL_FAILURE(stack.keep(stages));
        const Reports reports(stages);
        expectEveryUnitWhole(stack, reports, "the new pack");
    });
    for (int round = 1; round <= kRounds; ++round) {
        stages.runKilled(round + 1, [&] {
            RegionStack stack(stages);
            ASSERT_NO_FATAL_FAILURE(regionstack::takeKeptJournalMemory(stages, stack));
            ASSERT_NO_FATAL_FAILURE(stack.start());
            // Static: the committers use it until the cut.
            static const Reports reports(stages);
            const std::vector<UINT32> onDisk =
                expectEveryUnitWhole(stack, reports, "before round " + std::to_string(round));
            ASSERT_FALSE(::testing::Test::HasFailure());
            for (unsigned unit = 0; unit < kUnits; ++unit) {
                reports.report(unit, onDisk[unit]);
            }
            static Committers committers;
            committers.start(reports, onDisk);
            committers.awaitCommits(commitsBeforeCut(seed, round));
        });
        ASSERT_FALSE(HasFailure()) << "round " << round;
    }
    stages.run(kRounds + 2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(regionstack::takeKeptJournalMemory(stages, stack));
        ASSERT_NO_FATAL_FAILURE(stack.start());
        const Reports reports(stages);
        const std::vector<UINT32> onDisk = expectEveryUnitWhole(stack, reports, "after the last round");
        UINT64 generations = 0;
        for (UINT32 generation : onDisk) {
            generations += generation;
        }
        EXPECT_GE(generations, UINT64(kRounds)) << "every round committed";
    });
}

} // namespace
