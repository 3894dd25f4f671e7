// The zone metadata snapshot across a restart: taken from the console on
// one process, restored by the next one's second load stage over the same
// images (tests/support/SystemPack.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/Eventually.h"
#include "tests/support/SystemPack.h"

namespace {

using cachedlog::eventInLog;

SystemManager& manager() { return *SystemManager::GetInstance(); }
ZoneMetaDataTracker& cache() { return *manager().pMetaDataTracker; }

// What `ixo snapZmdt ...` prints after the registry's "Executing command" line.
std::string snapZmdt(std::vector<std::string> words)
{
    words.insert(words.begin(), "snapZmdt");
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    std::ostringstream out;
    (void)ConsoleCommand::ExecuteCommand(static_cast<int>(argv.size()), argv.data(), out); // the text tells
    const std::string text = out.str();
    return text.substr(text.find('\n') + 1);
}

// A metadata read with the retain flag: onto the prefer-retain list.
void readRetained(UINT32 zone, UINT64 sector)
{
    IOTracker iot(IOTracker::READ);
    iot.mFlags |= IOTracker::kShortReadNoReadahead;
    CacheTrackerObject* cto = nullptr;
    ASSERT_EQ(cache().LockAndLookupRange(zone, sector, 8, cto, iot, 0, true, true, false, 0).value,
              StatusCode::Success);
    cache().UnlockRange(cto, false);
    (void)iot.commit();
}

TEST(SystemZmdtSnapshotLoad, TheNextLoadRestoresTheSnapshotInItsOrder)
{
    regionstack::Stages stages;
    stages.run(1, [&] { systempack::layNewPack(stages); });
    stages.run(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp());
        EXPECT_FALSE(cache().IsZmdtSnapAvailable());
        for (auto [zone, sector] : {std::pair{3u, 96u}, {4u, 8u}, {3u, 16u}}) {
            ASSERT_NO_FATAL_FAILURE(readRetained(zone, sector));
        }
        // The console's create runs as the snapshot thread's process.
        ASSERT_TRUE(testwait::eventually([] { return cache().mSnapBgProcess.load() != nullptr; }));
        EXPECT_NE(snapZmdt({"createx"}).find("Created "), std::string::npos);
        pack.keep(stages);
    });
    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp());
        const std::string listed = snapZmdt({"show", "2"});
        EXPECT_NE(listed.find("3:96:8\n4:8:8\n3:16:8\n"), std::string::npos) << listed;
        const size_t entries = std::count(listed.begin(), listed.end(), '\n');
        const std::string posted =
            "ZMDT Snapshot Restored " + std::to_string(entries) + " CROs with StatusCode::Success";
        EXPECT_TRUE(testwait::eventually([&] { return eventInLog(posted); })) << posted;
        // Warmed: the ranges are on the prefer-retain list again, in order,
        // so the next snapshot lists them as the last did.
        EXPECT_EQ(snapZmdt({"create"}).find("Wrote "), 0u);
        EXPECT_EQ(snapZmdt({"show", "2"}), listed);
    });
}

} // namespace
