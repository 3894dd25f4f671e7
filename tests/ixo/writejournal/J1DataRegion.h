// The J1 data region as the kernel leaves it for the storage process, made
// by the kernel's own code (tests/support/J1HarnessKernel.h), with the
// pools laid out afresh for each test. The kernel's records are read
// through its own globals.
#pragma once

#include <gtest/gtest.h>

#include "abi/j1PartitionLayout.h"
#include "kernel/services/j1BufferPools.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/J1HarnessKernel.h"
#include "tests/support/TempStateFolder.h"

namespace j1region {

inline UINT8* shj1() { return reinterpret_cast<UINT8*>(&j1harness::j1Region()); }
inline UINT8* dataStart() { return shj1() + kJ1HeaderSize; }

inline _WriteBufferDescriptor& descriptor(const _WriteBufferPoolInfo& pool, UINT32 index)
{
    return reinterpret_cast<_WriteBufferDescriptor*>(dataStart() + pool.DescStartOffset)[index];
}

inline UINT8* buffer(const _WriteBufferPoolInfo& pool, UINT32 index)
{
    return dataStart() + pool.BufferStartOffset + index * pool.BufferSize;
}

// The buffer's index in its pool.
inline UINT32 indexOf(const _WriteBufferPoolInfo& pool, const void* at)
{
    return UINT32(static_cast<const UINT8*>(at) - buffer(pool, 0)) / pool.BufferSize;
}

// Descriptors marked released (free, or released and not yet collected).
inline UINT32 releasedCount(const _WriteBufferPoolInfo& pool)
{
    UINT32 n = 0;
    for (UINT32 i = 0; i < pool.NumBuffers; ++i) {
        n += __atomic_load_n(&descriptor(pool, i).releasedToAllocator, __ATOMIC_ACQUIRE) == 1 ? 1 : 0;
    }
    return n;
}

// The journal memory lies on the state folder's nvram.img.
class J1DataRegionTest : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(j1harness::startKernelJournal());
        testconsole::consoleOf([] { j1DualPoolInit(shj1(), j1harness::j1RegionSize()); });
        mNoticesBefore = j1harness::freedSpaceNotices();
    }

    static _WriteBufferPoolInfo& trans() { return j1harness::j1Region().TransPoolInfo; }
    static _WriteBufferPoolInfo& bulk() { return j1harness::j1Region().BulkPoolInfo; }
    static UINT32 freeTrans() { return j1harness::freeBuffers(WriteBufferType::Trans); }
    static UINT32 freeBulk() { return j1harness::freeBuffers(WriteBufferType::Bulk); }
    // How often the kernel was told of freed space since the test began
    // (or since the last restart).
    unsigned notices() const { return j1harness::freedSpaceNotices() - mNoticesBefore; }
    void restartNotices() { mNoticesBefore = j1harness::freedSpaceNotices(); }

private:
    unsigned mNoticesBefore = 0;
};

} // namespace j1region
