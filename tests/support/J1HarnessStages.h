// What the journal harness's stages carry from one process to the next
// besides the disks: the journal memory (the stack's nvram.img, kept as
// a hard link in the stages' folder, so that a SIGKILLed process leaves
// it as its battery would) and small counts a stage learns for a later
// one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ixo/writejournal/WriteJournal.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/support/J1Harness.h"
#include "tests/support/J1HarnessKernel.h"
#include "tests/support/RegionStack.h"
#include "tests/support/SystemPack.h"

namespace j1harness {

inline std::string keptJournalMemory(const regionstack::Stages& stages) { return stages.folder() + "/nvram.img"; }

inline std::string stackJournalMemory(systempack::SystemPack& pack)
{
    return pack.stack().disks().stateFolder() + "/nvram.img";
}

// `to` becomes the same file as `from`.
inline void linkJournalMemory(const std::string& from, const std::string& to)
{
    std::error_code error;
    std::filesystem::remove(to, error);
    std::filesystem::create_hard_link(from, to, error);
    ASSERT_FALSE(error) << from << " -> " << to << ": " << error.message();
}

// In the stage that first starts the pack: its journal memory kept for the
// stages after it.
inline void keepJournalMemory(const regionstack::Stages& stages, systempack::SystemPack& pack)
{
    linkJournalMemory(stackJournalMemory(pack), keptJournalMemory(stages));
}

// In a later stage, before anything maps the journal memory: the kept one.
inline void takeJournalMemory(const regionstack::Stages& stages, systempack::SystemPack& pack)
{
    linkJournalMemory(keptJournalMemory(stages), stackJournalMemory(pack));
}

// The harness's LUNs after LUN 0: 1 GiB each, so that a load makes few
// CAT zones.
constexpr UINT64 kLunMaxLba = (1ull << 21) - 1;

// The pack's first start, its LUNs made (LUN 0 as the load made it, of the
// pack's default size) and the pack and its journal memory kept for the
// stages after it.
inline void startNewPack(const regionstack::Stages& stages, systempack::SystemPack& pack,
                         const std::vector<UINT32>& luns)
{
    ASSERT_TRUE(startKernelJournal());
    ASSERT_TRUE(pack.startUp(true, [] { SystemManager::GetInstance()->setClearDiskRequested(true); }));
    for (const UINT32 lun : luns) {
        ASSERT_EQ(lun == 0 ? cltload::defaultLun() : cltload::createLun(kLunMaxLba), lun);
    }
    pack.keep(stages);
    ASSERT_NO_FATAL_FAILURE(keepJournalMemory(stages, pack));
}

// A later start on the kept pack and journal memory; false when the pack
// did not load.
[[nodiscard]] inline bool startKeptPack(const regionstack::Stages& stages, systempack::SystemPack& pack)
{
    takeJournalMemory(stages, pack);
    return !::testing::Test::HasFatalFailure() && startKernelJournal() && pack.startUp();
}

inline void saveCount(const std::string& path, UINT32 count) { std::ofstream(path) << count; }

inline UINT32 loadCount(const std::string& path)
{
    UINT32 count = 0;
    std::ifstream(path) >> count;
    return count;
}

// A new pack laid in stage 1, then started with `luns` in stage 2, which
// runs `body` and is killed after it; false (the test failed) when a stage
// did.
inline bool cutOnNewPack(regionstack::Stages& stages, const std::vector<UINT32>& luns,
                         const std::function<void(systempack::SystemPack&)>& body)
{
    stages.run(1, [&] { systempack::layNewPack(stages); });
    if (::testing::Test::HasFailure()) {
        return false;
    }
    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_NO_FATAL_FAILURE(startNewPack(stages, pack, luns));
        body(pack);
    });
    return !::testing::Test::HasFailure();
}

// The two stages every power-cut test plays first: a new pack laid out;
// then a process that starts it, makes the LUNs, takes the writes as a
// transport until one would wait for buffers, and is SIGKILLed. What the
// cut leaves is the later stages' to check.
class PowerCut {
public:
    explicit PowerCut(std::vector<UINT32> luns) : mLuns(std::move(luns)) {}

    // In the test; false (the test failed) when a stage did.
    bool cut(const std::vector<HostWrite>& writes)
    {
        return cutOnNewPack(mStages, mLuns, [&](systempack::SystemPack&) {
            Transport transport(*WriteJournal::GetInstance()->pJ1MemoryPool, mLog);
            const size_t taken = transport.takeUntilWait(writes);
            saveCount(file("taken"), static_cast<UINT32>(taken));
            saveCount(file("stopped-for-buffers"), taken < writes.size() && Transport::wouldWait(writes[taken]));
            saveCount(file("tags-to-replay"), tagsToReplay());
        });
    }

    regionstack::Stages& stages() { return mStages; }
    const std::vector<UINT32>& luns() const { return mLuns; }
    std::vector<AckedWrite> acknowledged() const { return mLog.read(); }
    // What the cut's process found: the writes it took, whether it stopped
    // at one that would wait for buffers, and the replay tags it left.
    size_t taken() const { return loadCount(file("taken")); }
    bool stoppedForBuffers() const { return loadCount(file("stopped-for-buffers")) != 0; }
    UINT32 tagsLeft() const { return loadCount(file("tags-to-replay")); }

private:
    std::string file(const std::string& name) const { return mStages.folder() + "/" + name; }

    std::vector<UINT32> mLuns;
    regionstack::Stages mStages;
    const WriteLog mLog{mStages.folder() + "/acknowledged"};
};

} // namespace j1harness
