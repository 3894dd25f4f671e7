#include "ixo/diskmanager/DiskRequestRecords.h"

#include <gtest/gtest.h>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace {

using namespace zelko::abi;

TEST(DiskSGL, APacketStartsSynchronousAndEmptyAndHoldsTheKernelsListLength)
{
    DiskSGL sgl;
    EXPECT_EQ(sgl.sataPkt.packet.DiskRaw_queueId, DISK_QUEUE_ID_UNSPECIFIED);
    EXPECT_EQ(sgl.sataPkt.packet.DiskRaw_seqno, 0u);
    EXPECT_EQ(sgl.ElementCount(), 0u);
    static UINT8 data[512];
    for (UINT32 i = 0; i < kDiskRawSglMax; ++i) {
        ASSERT_TRUE(sgl.AddElement(i + 1, data)) << i;
    }
    EXPECT_FALSE(sgl.AddElement(1, data)) << "no room past the kernel's limit";
    EXPECT_EQ(sgl.ElementCount(), kDiskRawSglMax);
    EXPECT_EQ(sgl.sataPkt.packet.pBuf, reinterpret_cast<void*>(uintptr_t(kDiskRawSglMax)))
        << "the count travels in the buffer word";
    EXPECT_EQ(sgl.Element(kDiskRawSglMax - 1).count, kDiskRawSglMax);
    EXPECT_EQ(static_cast<void*>(&sgl.Packet()->list[1]), static_cast<void*>(&sgl.sataPkt.list[1]));
    sgl.Reset();
    EXPECT_EQ(sgl.ElementCount(), 0u);
}

// The pool is set up once a process: in a child of its own.
TEST(DiskSGL, ATakeFromAnEmptyPoolComesFromTheHeapAndGoesBackThere)
{
    childtest::passesInChild([] {
        EXPECT_TRUE(DiskSGL::SetPoolSize(2, nullptr));
        std::vector<DiskSGL*> taken;
        for (int i = 0; i < 3; ++i) {
            taken.push_back(new DiskSGL);
        }
        EXPECT_EQ(DiskSGL::AllocFromHeap(), 1u);
        const UINT64 overflowBytes = qvAtomicGet64(&HeapMemInObjectPoolOverflows);
        EXPECT_GE(overflowBytes, sizeof(DiskSGL));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(taken[2]) % 32, 0u);
        delete taken[2];
        EXPECT_EQ(qvAtomicGet64(&HeapMemInObjectPoolOverflows), overflowBytes - sizeof(DiskSGL));
        delete taken[1];
        delete taken[0];
        EXPECT_EQ(DiskSGL::Allocated(), 0u);
        DiskSGL* again = new DiskSGL;
        EXPECT_TRUE(again == DiskSGL::PoolEntry(0) || again == DiskSGL::PoolEntry(1)) << "from the pool again";
        delete again;
    });
}

} // namespace
