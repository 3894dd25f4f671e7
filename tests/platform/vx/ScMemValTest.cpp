#include <cerrno>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <vector>

#include "platform/vx/scMemVal.h"

namespace {

const char kReadOnly[4096] = "constant";

// Three pages: read-write, inaccessible, then nothing mapped.
class ScMemValidate : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 3 * mPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        mBase = static_cast<char*>(p);
        ASSERT_EQ(mprotect(mBase + mPage, mPage, PROT_NONE), 0);
        ASSERT_EQ(munmap(mBase + 2 * mPage, mPage), 0);
    }
    void TearDown() override { munmap(mBase, 2 * mPage); }

    size_t mPage = 0;
    char* mBase = nullptr;
};

TEST_F(ScMemValidate, AcceptsMemoryWithTheAccessAskedAndNothingElse)
{
    std::vector<char> heap(100);
    EXPECT_EQ(vx::scMemValidate(heap.data(), heap.size(), vx::SC_PROT_READ | vx::SC_PROT_WRITE), OK);
    EXPECT_EQ(vx::scMemValidate(mBase, mPage, vx::SC_PROT_WRITE), OK);
    EXPECT_EQ(vx::scMemValidate(kReadOnly, sizeof(kReadOnly), vx::SC_PROT_READ), OK);

    struct Case {
        const char* what;
        const void* address;
        size_t length;
        int access;
    };
    const Case refused[] = {
        {"writing read-only data", kReadOnly, 4, vx::SC_PROT_WRITE},
        {"reading an inaccessible page", mBase + mPage, 1, vx::SC_PROT_READ},
        {"running into an inaccessible page", mBase + mPage - 8, 16, vx::SC_PROT_READ},
        {"an unmapped page", mBase + 2 * mPage, 4, vx::SC_PROT_READ},
        {"the null page", nullptr, 4, vx::SC_PROT_READ},
        {"a range that wraps", mBase, ~size_t(0), vx::SC_PROT_READ},
        {"no access asked", mBase, 4, 0},
        {"an unknown access", mBase, 4, 0x4},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(vx::scMemValidate(c.address, c.length, c.access), ERROR);
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST_F(ScMemValidate, RangesAreValidOnlyWhenEveryOneIs)
{
    std::vector<char> heap(64);
    const vx::SC_MEM_RANGE good[] = {{heap.data(), heap.size(), vx::SC_PROT_WRITE},
                                     {kReadOnly, 8, vx::SC_PROT_READ},
                                     {nullptr, 0, vx::SC_PROT_WRITE}};
    EXPECT_EQ(vx::scMemValidateRanges(good, 3), OK);
    const vx::SC_MEM_RANGE oneBad[] = {{heap.data(), heap.size(), vx::SC_PROT_WRITE},
                                       {kReadOnly, 8, vx::SC_PROT_WRITE}};
    EXPECT_EQ(vx::scMemValidateRanges(oneBad, 2), ERROR);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(ScMemValidate, EmptyRangeAsksAboutNothing)
{
    EXPECT_EQ(vx::scMemValidate(nullptr, 0, vx::SC_PROT_WRITE), OK);
    EXPECT_EQ(vx::scMemValidate(mBase + 2 * mPage, 0, vx::SC_PROT_READ), OK);
}

} // namespace
