// Rebuilding DRStripe data from stripe rows a parallel read brought back
// with columns missing: every pair a read can lose (two data columns, a
// data column and P) for DRStripe4, 5 and 6, one lost column from the row
// parity, and the requests the recovery refuses before touching a window.
#include <gtest/gtest.h>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/ScatterWindows.h"

namespace {

using namespace paritytest;
using databuffertest::onProcessThread;
using Entry = ZoneTable::ZoneTableEntry;

constexpr unsigned long kBlock = 4096;

// Two super stripe lines of a DRStripe zone as a whole-stripe read returns
// them: the data columns, P and Q as the write path computes them.
struct StripeRows {
    StripeRows(Entry::RedundancyType type, unsigned int rows) : d(Entry::GetStripeWidth(type) - 2)
    {
        entry.mZoneNumber = 5;
        entry.mRedundancyType = type;
        entry.mStripeBlockSize = kBlock;
        const unsigned int padding = type == Entry::DRStripe5 ? 1 : 0;
        columnLength = 2 * rows * kBlock;
        length = columnLength * d;
        std::vector<DataWindow*> sources;
        DataWindow zeros(columnLength, 0, columnLength);
        fill(zeros, Bytes(columnLength, 0));
        for (unsigned int c = 0; c < padding; ++c) {
            sources.push_back(&zeros);
        }
        data.resize(d);
        for (unsigned int c = 0; c < d; ++c) {
            data[c] = DataWindow(columnLength, 0, columnLength);
            fill(data[c], seededBytes(columnLength, 31 + c));
            written.push_back(contents(data[c]));
            sources.push_back(&data[c]);
        }
        p = DataWindow(columnLength, 0, columnLength);
        q = DataWindow(columnLength, 0, columnLength);
        onProcessThread([&] {
            ASSERT_EQ(p.XOR2D(q, sources.data(), static_cast<unsigned int>(sources.size()), kBlock).value,
                      StatusCode::Success);
        });
        writtenP = contents(p);
    }

    DataWindow& Window(unsigned int index) { return index < d ? data[index] : p; }
    void Lose(unsigned int index) { fill(Window(index), Bytes(columnLength, 0xA5)); }

    StatusCode Recover(unsigned long offset, unsigned long len, std::vector<unsigned int> missing)
    {
        const unsigned int count = static_cast<unsigned int>(missing.size());
        missing.resize(2, 0);
        StatusCode rc;
        UnitTestIOTracker iot(IOTracker::READ);
        onProcessThread([&] {
            rc = ZoneManager::GetInstance()->RecoverDRStripeBlockWithData(
                data.data(), p, q, entry.GetStripeWidth(), entry, offset, len, missing.data(), count, iot);
        });
        return rc;
    }

    Entry entry;
    unsigned int d;
    unsigned long columnLength = 0;
    unsigned long length = 0;
    std::vector<DataWindow> data;
    DataWindow p;
    DataWindow q;
    std::vector<Bytes> written;
    Bytes writtenP;
};

class DRStripeRecoveryWithData : public databuffertest::PoolsFixture {
protected:
    static void SetUpTestSuite()
    {
        databuffertest::PoolsFixture::SetUpTestSuite();
        onProcessThread([] { ASSERT_EQ(ZoneManager::GetInstance()->Initialize().value, StatusCode::Success); });
    }
};

TEST_F(DRStripeRecoveryWithData, EveryPairOfDataAndRowParityComesBack)
{
    struct Case {
        Entry::RedundancyType type;
        unsigned int rows;
    };
    for (const Case c : {Case{Entry::DRStripe4, 2}, Case{Entry::DRStripe5, 4}, Case{Entry::DRStripe6, 4}}) {
        const unsigned int d = Entry::GetStripeWidth(c.type) - 2;
        for (unsigned int a = 0; a < d; ++a) {
            for (unsigned int b = a + 1; b <= d; ++b) {
                StripeRows rows(c.type, c.rows);
                rows.Lose(a);
                rows.Lose(b);
                EXPECT_EQ(rows.Recover(rows.length, rows.length, {a, b}).value, StatusCode::Success);
                for (unsigned int k = 0; k < d; ++k) {
                    EXPECT_EQ(contents(rows.data[k]), rows.written[k])
                        << "type " << c.type << " column " << k << " after losing " << a << " and " << b;
                }
                EXPECT_EQ(contents(rows.p), rows.writtenP) << "type " << c.type << " P";
            }
        }
    }
}

TEST_F(DRStripeRecoveryWithData, OneLostColumnNeedsOnlyWholeStripeRows)
{
    StripeRows rows(Entry::DRStripe5, 4);
    rows.Lose(1);
    // One stripe row (3 blocks) past the start: not super stripe aligned.
    EXPECT_EQ(rows.Recover(3 * kBlock, rows.length, {1}).value, StatusCode::Success);
    EXPECT_EQ(contents(rows.data[1]), rows.written[1]);
}

TEST_F(DRStripeRecoveryWithData, RefusesBadRequestsWithoutTouchingAWindow)
{
    struct Case {
        unsigned long offset;
        std::vector<unsigned int> missing;
        StatusCode::Code expected;
    };
    const Case cases[] = {
        {kBlock, {0}, StatusCode::InternalError},        // not a whole stripe row
        {0, {3}, StatusCode::InternalError},             // first missing is P
        {0, {0, 4}, StatusCode::InternalError},          // second missing is Q
        {3 * kBlock, {0, 1}, StatusCode::InternalError}, // two lost, not a whole super stripe line
        {0, {0, 1, 2}, StatusCode::DiskNotPresent},      // three lost
    };
    for (const Case& c : cases) {
        StripeRows rows(Entry::DRStripe5, 4);
        EXPECT_EQ(rows.Recover(c.offset, rows.length, c.missing).value, c.expected) << c.offset;
        for (unsigned int k = 0; k < rows.d; ++k) {
            EXPECT_EQ(contents(rows.data[k]), rows.written[k]) << c.offset;
        }
    }
}

} // namespace
