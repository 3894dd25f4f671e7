// The journal's atomicity test and its verifier through the console, over a
// formed pack of four disks (the region stack): the regions allocated, the
// units rewritten whole, a torn unit found block by block, the regions
// freed only by a verifier that found them allocated.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2TestRegions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"

namespace {

using childtest::passesInChild;
using consoletest::run;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;

// Runs the two atomicity commands as console words, then looks behind their output at the
// allocation state and the bytes of the regions. The region numbers are parsed from what the test
// command prints and fed back to the verify command, so the wording of those lines matters. Word
// counts are checked without a region stack; the other two tests start one before their first
// command. In the last test the order is fixed: allocate, rewrite, inspect, tear, verify, and the
// verifier's freeing ends the use of a region.
constexpr UINT32 kBlock = 4096;
constexpr UINT32 kUnits = 32;
// Distance between two blocks of one unit in a region: 32 units of 4096 bytes fill one partition,
// so partition 1 starts at 131072. Block 1 of unit 5 lies at 5 * 4096 + 131072 = 151552.
constexpr UINT32 kStride = 131072;
// Regions of logical disk 0 that no test allocates.
constexpr UINT32 kFreeRegion = 1000;

size_t countOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    // Moves on by one character after a hit, so overlapping matches count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// The regions the command reports, by logical disk in order.
std::vector<std::string> allocatedRegions(const std::string& output)
{
    static const std::regex line(R"(Allocated region (\d+) of logical disk (\d+) for atomicity testing\.)");
    std::vector<std::string> regions;
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
        // Keeps the region and drops the disk number; callers use the index as the disk, which
        // fits runs that name disks from 0 upward.
        regions.push_back((*it)[1]);
    }
    return regions;
}

// A failed lookup fails the test and also answers false, the value the answer starts with.
bool allocated(UINT16 ld, UINT32 region)
{
    IOTracker iot(IOTracker::READ);
    bool answer = false;
    EXPECT_EQ(j2TestRegions().IsAllocated(ld, region, answer, iot).value, StatusCode::Success);
    return answer;
}

// The first word of every 32-bit word of the block, when they all agree.
std::vector<UINT32> blockWords(UINT16 ld, UINT32 region, UINT32 offset)
{
    DataWindow window(kBlock, 0, kBlock);
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(j2TestRegions().ReadThroughCache(ld, region, offset, window, iot).value, StatusCode::Success);
    // All 1024 words are returned and nothing is compared here; the caller decides whether they
    // must agree.
    std::vector<UINT32> words(kBlock / 4);
    // The buffer points into the vector, so the read fills the words in place.
    DataBuffer buffer{kBlock, reinterpret_cast<UINT8*>(words.data())};
    EXPECT_EQ(window.Read(buffer).value, StatusCode::Success);
    return words;
}

// Overwrites one block behind the commands' back. It commits the write but does not flush the
// stack; a caller that wants the verifier to meet the bytes on the disks must flush afterwards.
void writeBlock(UINT16 ld, UINT32 region, UINT32 offset, UINT32 fill)
{
    DataWindow window(kBlock, 0, kBlock);
    (void)window.PatternFill(fill);
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(j2TestRegions().WriteThroughCache(ld, region, offset, window, iot).value, StatusCode::Success);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
}

// No region stack is started here, so the refusal has to come from counting the words, before a
// region is needed.
TEST(J2AtomicityTest, WrongWordCountsAreRefusedWithTheCommandsHelp)
{
    struct Case {
        std::vector<std::string> words;
        const char* usage;
    };
    const std::vector<std::string> nineDisks = {"testJ2Atomicity", "5", "0", "1", "2", "3", "4", "5", "6", "7", "8"};
    std::vector<std::string> nineVerifyPairs = {"verifyJ2Atomicity"};
    // 18 words are nine complete pairs, so this case is refused for exceeding eight pairs and not
    // for a pair cut in half, as "0 1 2" is.
    nineVerifyPairs.insert(nineVerifyPairs.end(), 18, "0");
    const Case cases[] = {
        {{"testJ2Atomicity"}, "Usage is 'testJ2Atomicity <seconds-to-run>"},
        {{"testJ2Atomicity", "5"}, "Usage is 'testJ2Atomicity <seconds-to-run>"},
        {nineDisks, "Usage is 'testJ2Atomicity <seconds-to-run>"},
        {{"verifyJ2Atomicity", "0"}, "Usage is 'verifyJ2Atomicity <logical-disk-number> <region-number>"},
        {{"verifyJ2Atomicity", "0", "1", "2"}, "The same logical disk may be specified more than once."},
        {nineVerifyPairs, "Usage is 'verifyJ2Atomicity <logical-disk-number> <region-number>"},
    };
    passesInChild([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.words.size());
            const consoletest::Run reply = run(c.words);
            EXPECT_NE(reply.result, 0);
            EXPECT_NE(reply.output.find("Incorrect number of arguments.\n"), std::string::npos) << reply.output;
            EXPECT_NE(reply.output.find(c.usage), std::string::npos) << reply.output;
            // A refused command must not leave a region allocated.
            EXPECT_EQ(reply.output.find("Allocated region"), std::string::npos) << reply.output;
        }
    });
}

// Fewer pairs spread a unit over more blocks; 8 pairs (17 words) are the
// most. A region not allocated stops the verifier before it frees anything.
TEST(J2AtomicityTest, TheVerifierSpreadsUnitsByPairCountAndStopsAtARegionNotAllocated)
{
    struct Case {
        int pairs;
        const char* using_;
    };
    // The expected counts agree with 8 divided by the number of pairs, rounded down: 3 pairs give
    // 2 and 5 pairs give 1.
    const Case cases[] = {
        {1, "Using 8 partitions per LD/RN.\n"}, {2, "Using 4 partitions per LD/RN.\n"},
        {3, "Using 2 partitions per LD/RN.\n"}, {5, "Using 1 partitions per LD/RN.\n"},
        {8, "Using 1 partitions per LD/RN.\n"},
    };
    RegionStack stack;
    passesInChild([&] {
        startOnProcessThread(stack);
        regionstack::onProcessThread([&] {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.pairs);
                std::vector<std::string> words = {"verifyJ2Atomicity"};
                for (int pair = 0; pair < c.pairs; ++pair) {
                    words.push_back("0"); // the same disk more than once
                    // Eight pairs name regions 1000 to 1007, and the stop is expected at the first
                    // of them.
                    words.push_back(std::to_string(kFreeRegion + pair));
                }
                const consoletest::Run reply = run(words);
                // The command returns 0 even though it verified nothing, so the printed text is
                // what tells the outcome.
                EXPECT_EQ(reply.result, 0) << reply.output;
                testconsole::expectInOrder(reply.output, {c.using_, "Region " + std::to_string(kFreeRegion) +
                                                                        " of logical disk 0 not allocated.\n"});
                EXPECT_EQ(reply.output.find("Verifying"), std::string::npos) << reply.output;
            }
        });
    });
}

// Two runs on one pack: a refused disk leaves the regions allocated before
// it; a full run rewrites whole units, which the verifier finds intact on
// all four disks, then one block torn by hand, then frees the regions.
TEST(J2AtomicityTest, ARunLeavesEveryUnitWholeAndTheVerifierFindsATornBlock)
{
    RegionStack stack;
    passesInChild([&] {
        startOnProcessThread(stack);
        regionstack::onProcessThread([&] {
            // Disk 0 succeeds before disk 9 is refused. Its region stays allocated and is needed
            // again at the end of this test.
            const consoletest::Run refused = run({"testJ2Atomicity", "1", "0", "9"});
            EXPECT_EQ(refused.result, 0);
            const std::vector<std::string> kept = allocatedRegions(refused.output);
            // Guards the kept[0] lookups below, which would read past an empty vector.
            ASSERT_EQ(kept.size(), 1u) << refused.output;
            EXPECT_NE(refused.output.find("Failed to allocate region on LD 9: "), std::string::npos) << refused.output;
            // Without this line the run never got as far as zeroing or rewriting.
            EXPECT_EQ(refused.output.find("Done allocating regions"), std::string::npos) << refused.output;
            EXPECT_TRUE(allocated(0, std::stoul(kept[0])));

            // The thread traces on the console.
            consoletest::Run started;
            std::string traced;
            {
                // Opened before the command starts, so no trace of the thread is missed, and kept
                // open through the wait, because the command can return before the rewriting is
                // over.
                testconsole::StdoutCapture console;
                // The seconds are given in hexadecimal; the traces below must show them as 1.
                started = run({"testJ2Atomicity", "0x1", "0", "1", "2", "3"});
                EXPECT_TRUE(testwait::eventually(
                    [&] { return console.text().find("Atomicity test complete; wrote ") != std::string::npos; },
                    testwait::kFinishLimit));
                // Copied out while the capture still exists.
                traced = console.text();
            }
            EXPECT_EQ(started.result, 0);
            const std::vector<std::string> regions = allocatedRegions(started.output);
            ASSERT_EQ(regions.size(), 4u) << started.output;
            std::string pairs;
            for (size_t ld = 0; ld < regions.size(); ++ld) {
                // Gives "0 r0 1 r1 2 r2 3 r3 " with a space at the end; the expected texts rely on
                // that space before the closing quote or the dots.
                pairs += std::to_string(ld) + " " + regions[ld] + " ";
            }
            EXPECT_NE(started.output.find("Done allocating regions; about to zero them 1 ('ixo verifyJ2Atomicity " +
                                          pairs + "' after interruption"),
                      std::string::npos)
                << started.output;
            testconsole::expectInOrder(traced, {"] Using 2 partitions per LD/RN.", "Zeroing out test area...",
                                                "...done zeroing out test area; running test for 1 seconds ('ixo "
                                                "verifyJ2Atomicity " +
                                                    pairs + "'",
                                                "Atomicity test complete; wrote ",
                                                " units in 1 seconds ('ixo verifyJ2Atomicity " + pairs + "' to check"});
            stack.flush(); // what the verifier reads comes from the disks

            // Every block of a unit holds its own number, or the zeros of a
            // unit never rewritten.
            UINT32 rewritten = 0;
            for (UINT32 unit = 0; unit < kUnits; ++unit) {
                // Reads the second block of each unit on the last disk, the far end of what a
                // rewrite has to reach.
                const std::vector<UINT32> words = blockWords(3, std::stoul(regions[3]), unit * kBlock + kStride);
                // The top byte of a rewritten word is the unit number, so a word of unit 5 starts
                // with 05. Zero is accepted because one second may not reach all 32 units.
                EXPECT_TRUE(words[0] == 0 || words[0] >> 24 == unit) << unit << ": " << std::hex << words[0];
                // Compares the block with 1024 copies of its first word; a block written in part
                // would differ somewhere.
                EXPECT_EQ(std::vector<UINT32>(words.size(), words[0]), words) << unit;
                rewritten += words[0] != 0 ? 1 : 0;
            }
            EXPECT_GT(rewritten, 0u) << "a second of rewrites reaches some unit";

            const std::vector<std::string> verify = {"verifyJ2Atomicity", "0", regions[0], "1", regions[1], "2",
                                                     regions[2],          "3", regions[3]};
            const UINT32 region2 = std::stoul(regions[2]);
            // Saved before the tear: the blocks of an intact unit are alike, so this word also
            // gives the checksum expected for the untouched partition 0.
            const std::vector<UINT32> before = blockWords(2, region2, 5 * kBlock + kStride);
            // Tears unit 5 by changing its block in partition 1 on disk 2 and leaving its other
            // blocks alone.
            writeBlock(2, region2, 5 * kBlock + kStride, 0xA5A5A5A5);
            stack.flush();
            const consoletest::Run torn = run(verify);
            EXPECT_EQ(torn.result, 0);
            // The checksum is the sum of 1024 equal words and wraps at 32 bits. For the torn
            // block, 0xA5A5A5A5 * 1024 leaves 0x96969400. If unit 5 was never rewritten, the
            // intact sum is 0 and still differs.
            const UINT32 checksum = before[0] * (kBlock / 4);
            const std::string failure = "Atomicity verification failure: unit 5 has checksum " +
                                        std::to_string(checksum) + " in partition 0 and checksum " +
                                        std::to_string(0xA5A5A5A5u * (kBlock / 4)) +
                                        " in partition 1 in region number " + regions[2] + " of logical disk 2\n";
            // One bad block is reported once, not again for the unit's intact blocks on the other
            // disks.
            EXPECT_EQ(countOf(torn.output, "Atomicity verification failure: "), 1u) << torn.output;
            testconsole::expectInOrder(
                torn.output,
                {"Using 2 partitions per LD/RN.\n",
                 "Verifying atomicity test area for the following LD/RN pairs: " + pairs + "...\n", failure,
                 "Atomicity verification complete: 1 errors out of 32 "
                 "units.\n"});
            // Errors do not keep the verifier from freeing: the regions are released in the same
            // run that reported the torn unit.
            for (size_t ld = 0; ld < regions.size(); ++ld) {
                EXPECT_NE(
                    torn.output.find("Freed region " + regions[ld] + " of logical disk " + std::to_string(ld) + ".\n"),
                    std::string::npos)
                    << torn.output;
                EXPECT_FALSE(allocated(UINT16(ld), std::stoul(regions[ld])));
            }

            // The region left by the refused run was never rewritten, and its units must still
            // compare equal. With a single pair the verifier uses 8 partitions in this one region.
            const consoletest::Run last = run({"verifyJ2Atomicity", "0", kept[0]});
            EXPECT_NE(last.output.find("Atomicity verification complete: 0 errors out of 32 units.\n"),
                      std::string::npos)
                << last.output;
            EXPECT_FALSE(allocated(0, std::stoul(kept[0])));
        });
    });
}

} // namespace
