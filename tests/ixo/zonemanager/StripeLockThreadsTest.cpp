// Stripe locks under load: four threads of the process write disjoint
// 4 KiB pieces into the same HStripe4 lines and DRStripe5 super stripes at
// once. Each piece is a partial-line write whose fill-in reads the rest of
// the line, so without the lock one thread's parity would drop another's
// data: every piece reads back and every line's parity on the images
// matches its data.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"

namespace {

using namespace zonedatatest;
using regionstack::RegionStack;
using regionstack::Stages;

constexpr unsigned kThreads = 4;
constexpr unsigned long kPiece = 4096;

// Thread t writes pieces t, t + 4, t + 8, ... of [0, length) of the zone.
void writeInterleaved(unsigned long zone, const Bytes& expected)
{
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            threadtest::runOnThread("tStripeWriter", 100, [&] {
                for (unsigned long at = t * kPiece; at < expected.size(); at += kThreads * kPiece) {
                    const Bytes piece(expected.begin() + static_cast<long>(at),
                                      expected.begin() + static_cast<long>(at + kPiece));
                    EXPECT_EQ(writeZone(zone, at, piece), StatusCode::Success) << at;
                }
            });
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void concurrentPieces()
{
    RegionStack stack(regionstack::disksInSlots(5));
    ParityZones zones;
    ASSERT_NO_FATAL_FAILURE(loadParityZones(stack, zones));
    const auto& [hstripe, drstripe, h, d] = zones;
    const unsigned long hLines = 4;
    const unsigned long dLines = 2;
    const Bytes hExpected = pattern(hLines * 3 * h.mStripeBlockSize, 21);
    const Bytes dExpected = pattern(dLines * d.GetSuperStripeLineSize(), 22);
    writeInterleaved(hstripe, hExpected);
    writeInterleaved(drstripe, dExpected);
    EXPECT_TRUE(readZone(hstripe, 0, hExpected.size()) == hExpected);
    EXPECT_TRUE(readZone(drstripe, 0, dExpected.size()) == dExpected);
    stack.flush();
    for (unsigned long line = 0; line < hLines; ++line) {
        SCOPED_TRACE(line);
        expectParityOnImages(stack, h, line);
    }
    for (unsigned long line = 0; line < dLines; ++line) {
        SCOPED_TRACE(line);
        expectParityOnImages(stack, d, line);
    }
}

TEST(StripeLockThreads, DisjointPiecesOfTheSameLinesAllLandWithTheirParity)
{
    Stages stages;
    stages.run(1, [&] { concurrentPieces(); });
}

} // namespace
