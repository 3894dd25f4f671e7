// A journal of its own in a child process (the journal starts once per
// process): the NVRAM regions on the test's state folder, a freshly built
// partition with every slot bound to its disk and a loaded pack. No disk
// stands behind it; what a commit lays into the partition is read there.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "ixo/metajournal/J2Manager.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/ThreadRunner.h"

namespace j2child {

inline J2Manager& j2() { return *J2Manager::GetInstance(); }

// The partition's mirror, for a test to read and to shape the room left.
inline J2SoftJournal& journal() { return const_cast<J2SoftJournal&>(j2().softJournal()); }

class JournalChildTest : public teststate::TempStateFolderTest {};

// Plays `body` on a thread of the child's process over the journal.
inline void inJournal(const std::function<void()>& body)
{
    childtest::passesInChild([&] {
        SystemManager::GetInstance();
        EXPECT_EQ(nvramregions::start().value, StatusCode::Success);
        EXPECT_EQ(j2().Initialize().value, StatusCode::Success);
        EXPECT_EQ(j2().LoadDiskPack().value, StatusCode::Success);
        for (unsigned d = 0; d < maxDisks; ++d) {
            journal().header(d).valid = 1;
        }
        if (!::testing::Test::HasFailure()) {
            threadtest::runOnThread("tJ2Test", 100, body);
        }
    });
}

} // namespace j2child
