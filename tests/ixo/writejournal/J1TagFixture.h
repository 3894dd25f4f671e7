// The tag streams over the journal memory of a state folder: the NVRAM
// service started on its regions and the tag-stream partition mapped and
// reset, as a pack load leaves them, over the process's pools. The tag core is one per process, so
// each test starts it afresh.
#pragma once

#include <gtest/gtest.h>

#include "ixo/foundation/ThreadPriority.h"
#include "ixo/writejournal/J1Tag.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/TempStateFolder.h"

constexpr int kTestThreadPriority = 100;

class J1TagTest : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        databufferpools::makeProcessPools(); // the LUN map's nodes come from a slab pool
        // The test's own thread contends for the tag locks with the process's
        // threads, which lend it their priority.
        ThreadPriority::GetInstance()->SetThreadPriority(0, kTestThreadPriority);
        ASSERT_EQ(nvramregions::start().value, StatusCode::Success);
        ASSERT_EQ(tags->Initialize(false).value, StatusCode::Success);
        ASSERT_EQ(tags->LoadDiskPack().value, StatusCode::Success);
        tags->resetTagCache(header(), J1TagPoolSize);
    }

    _wjtagheader* header() const { return tags->allTagHeader(); }
    WJTAG* record(UINT32 index) const { return reinterpret_cast<WJTAG*>(header() + 1) + index; }
    UINT32 indexOf(const WJTAG* tag) const { return static_cast<UINT32>(tag - record(0)); }
    // Allocates ordinary records until `count` are allocated.
    void allocateUpTo(UINT32 count)
    {
        while (tags->numTagsAllocated() < count) {
            ASSERT_NE(tags->AllocateTagMaybeUseReserved(false), nullptr);
        }
    }

    J1Tag* const tags = J1Tag::GetInstance();
};
