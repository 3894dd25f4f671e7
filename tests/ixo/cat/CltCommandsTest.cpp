// The lookup table's reports and console commands on a loaded pack whose
// table was made afresh: LUN 0 of 1.81 TiB, LUN 1 a backup LUN of three
// sectors, LUN 2 deleted (maximum LBA 0), the host's highest LUN 15.
#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/hostrequest/HRManager.h"
#include "tests/ixo/cat/CatConsoleSupport.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/cat/CltPackFixture.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using catconsole::has;
using catconsole::hex16;
using catconsole::reply;
using catconsole::Reply;
using testconsole::expectInOrder;

// In TiB this is 1.8193, which the reports cut to 1.81. One sector less is the LUN's maximum LBA,
// 0xe8e088af.
constexpr UINT64 kBigLunSectors = 3907029168; // 2,000,398,934,016 bytes
constexpr UINT32 kHighestLun = 15;

// Runs check on the table described at the top of the file. The LUN numbers are asserted because
// the tests address LUNs 0, 1 and 2 directly. ASSERT_NO_FATAL_FAILURE is needed since a failed
// ASSERT inside freshTable leaves that function alone, and the setup would otherwise go on with an
// unusable table.
void onLuns(const std::function<void(CATLookupTable&)>& check)
{
    clusterpack::onLoadedPack([&] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        HRManager::GetInstance()->maxLun = kHighestLun;
        // createLun takes the maximum LBA, which is the sector count less one; the 2 in the calls
        // below therefore makes LUNs of three sectors.
        ASSERT_EQ(cltload::createLun(kBigLunSectors - 1), 0u);
        ASSERT_EQ(cltload::createLun(2, 0, true), 1u);
        ASSERT_EQ(cltload::createLun(2), 2u);
        CATLookupTable& table = cltload::table();
        // Setting the maximum LBA to 0 is enough for the reports to show the LUN as deleted. Its
        // identifier 1002 stays in the record and is still printed.
        table.Header().SetMaxLba(2, 0);
        check(table);
    });
}

TEST(CltCommands, ReportsListTheLunsWithTheirSizesBackupAndDeletedMarks)
{
    onLuns([](CATLookupTable& table) {
        const Reply luns = reply({"reportLuns"});
        EXPECT_EQ(luns.result, 0);
        // The listing gives the sector count, the maximum LBA plus one, in hex and decimal. It
        // runs on to LUN 15 because maxLun was set to that in the setup, though no LUN was created
        // there.
        expectInOrder(luns.text, {"CONFIGURED LUNS\n===============\n",
                                  "LUN #  0\t: ID 1000\t: 1.81TiB\t(0xe8e088b0 / 3907029168 sectors)\n",
                                  "LUN #  1\t: ID 1001\t: 1.50KiB\t(0x3 / 3 sectors)\t: [ BACKUP ]\n",
                                  "LUN #  2\t: ID 1002\t: [ DELETED ]\n", "LUN # 15\t"});

        std::ostringstream dump;
        table.Dump(dump, true);
        // The next identifier is 1003 because the three LUNs took 1000 to 1002. Unlike the listing
        // above, the dump shows the maximum LBA itself, 0x2 for three sectors. Flags 0x06 are the
        // two named bits together: a backup LUN also has scavenging disabled.
        expectInOrder(dump.str(), {"CAT Lookup Table Information:\n", "CLT version = 6, size = 382, CRC = 0x",
                                   "Total supported number of LUNs = 16\n", "Next LUN identifier 1003\n",
                                   "Flags: ", "\n\nCONFIGURED LUNS", "LUN 0 has ", " zones and unique identifier 1000",
                                   " max LBA 0x00000000e8e088af (1.81TiB)\n", "Flags (0x00) : \n",
                                   "LUN 1 has 2 zones and unique identifier 1001 max LBA 0x0000000000000002 (1.50KiB)",
                                   "Flags (0x06) : CAT_LUNINFO_FLAG_BACKUP_LUN CAT_LUNINFO_FLAG_DISABLE_SCAVENGING \n",
                                   "\nLUN DELETE\n----------\nversion = 2, numPending = 0, cltDataLength = "});

        // A LUN that needs no chunk, and a deleted one.
        const Reply small = reply({"dumpcltchunk", "1"});
        EXPECT_EQ(small.text, "LUN #  1\t: ID 1001\t: 1.50KiB\t(0x3 / 3 sectors)\n  No chunk info availible\n\n\n");
        EXPECT_TRUE(has(reply({"dumpcltchunk", "2"}).text, "\t: [ DELETED ]\n  No chunk info availible\n"));
        // A number above maxLun is answered with a message alone, and the command still returns 0.
        const Reply beyond = reply({"dumpcltchunk", "99"});
        EXPECT_EQ(beyond.result, 0);
        EXPECT_EQ(beyond.text, "maxLun is 15 !!!\n");
        EXPECT_TRUE(has(reply({"dumpcltchunk"}).text, "Usage : ixo dumpcltchunk all   [verbose]  --> dump for all"));
        EXPECT_TRUE(has(reply({"dumpcltchunk", "all"}).text, "LUN # 15\t"));
    });
}

TEST(CltCommands, SizeTextsAreTruncatedInTheLargestUnitBelow1024)
{
    onLuns([](CATLookupTable& table) {
        // Three sectors are 1536 bytes, or 1.50KiB. 2048 sectors are exactly 1024KiB and so move
        // up to 1.00MiB, while 2047 sectors are 1023.5KiB and stay in the smaller unit. Plain
        // bytes have no decimals. One sector gives maximum LBA 0, and this line of the dump still
        // prints its size.
        for (const auto& [sectors, text] : std::vector<std::pair<UINT64, std::string>>{
                 {1, "512B"}, {3, "1.50KiB"}, {kBigLunSectors, "1.81TiB"}, {2048, "1.00MiB"}, {2047, "1023.50KiB"}}) {
            // LUN 1's record is changed in place for each size, so one set of LUNs serves all the
            // cases.
            table.Header().SetMaxLba(1, sectors - 1);
            std::ostringstream dump;
            table.Dump(dump, true);
            EXPECT_TRUE(has(dump.str(), "unique identifier 1001 max LBA " + hex16(sectors - 1) + " (" + text + ")\n"))
                << sectors;
        }
    });
}

TEST(CltCommands, ClearCltInitialisesTheTouchedSectorsOnlyWithinALunInUse)
{
    onLuns([](CATLookupTable& table) {
        // The LBA is missing here, and the later call has one argument too many; both return -1.
        const Reply usage = reply({"clearclt", "0"});
        EXPECT_EQ(usage.result, -1);
        EXPECT_TRUE(has(usage.text, "You must specify the LUN, LBA & number of sectors\n"
                                    "clearclt <LUN> <LBA> [<numSectors>=1]\n"));
        EXPECT_EQ(reply({"clearclt", "0", "0", "1", "2"}).result, -1);

        // One sector at the first entry of a CAT sector still needs that sector.
        const Reply one = reply({"clearclt", "0", "0"});
        EXPECT_EQ(one.result, 0);
        // The printed end sector is exclusive: 0 to 1 means that one CLT sector is cleared. The
        // LUN had no CAT zone yet, so the command first creates one.
        EXPECT_EQ(one.text, "Creating CLT zone 0\n"
                            "Clearing CLT zone 0 from sector 0x00000000 to sector 0x00000001\n"
                            "CLT cleared. Status code StatusCode::Success\n");
        EXPECT_NE(table.zoneLists[0][0], 0u);
        EXPECT_TRUE(table.IsChunkInitialized(0, 0, 1, 0));
        const Reply chunks = reply({"dumpcltchunk", "0", "verbose"});
        // Clearing a single sector marks its whole chunk as initialised, hence one bit set, with
        // chunk 1 still at init=0.
        expectInOrder(chunks.text,
                      {"  CLT Chunk Bitmap\n", "    ChunkBit=0x00000 numChk=0x00001 init=1 CLT(zIdx,sec):",
                       "    ChunkBit=0x00001 ", " init=0 ", "  numChunksBitsInitialized = 1\n",
                       "  Zones for LUN 0  numZones=", "    zone[0]=" + std::to_string(table.zoneLists[0][0]),
                       "  numberOfSectorsPerZone     ="});

        // Two clusters across the end of a CAT sector touch two sectors.
        const UINT64 lastOfSector = cltpack::lbaOf(table, 0, 2 * table.numberOfSectorsPerChunk, 72) + 7;
        const Reply across = reply({"clearclt", "0", std::to_string(lastOfSector), "2"});
        EXPECT_TRUE(has(across.text, "Clearing CLT zone 0 from sector " +
                                         (std::ostringstream() << "0x" << std::hex << std::setw(8) << std::setfill('0')
                                                               << 2 * table.numberOfSectorsPerChunk)
                                             .str()));
        EXPECT_TRUE(table.IsChunkInitialized(0, 2 * table.numberOfSectorsPerChunk, 2, 0));

        // Past the end of the three-sector LUN: limited; beyond it, refused.
        const Reply limited = reply({"clearclt", "1", "1", "100"});
        EXPECT_TRUE(has(limited.text, "Too many sectors requested; limiting request to 2 sectors\n")) << limited.text;
        EXPECT_TRUE(has(limited.text, "CLT cleared. Status code StatusCode::Success"));
        const UINT32 lunOneZone = table.zoneLists[1][0];
        // LBA 3 is the first one past the LUN. The request is turned down before any CAT zone is
        // touched, so LUN 1 keeps the zone that the limited request gave it.
        const Reply past = reply({"clearclt", "1", "3"});
        EXPECT_TRUE(has(past.text, "beyond the LUN's maximum LBA")) << past.text;
        EXPECT_FALSE(has(past.text, "CLT cleared"));
        EXPECT_EQ(table.zoneLists[1][0], lunOneZone);

        // A LUN not in use gets no CAT zone.
        const Reply unused = reply({"clearclt", "5", "0"});
        EXPECT_EQ(unused.text, "LUN 5 is not in use; nothing cleared\n");
        // Both the zone list and the zone count are checked, since a zone created for an unused
        // LUN would belong to no LUN record.
        EXPECT_EQ(table.zoneLists[5][0], 0u);
        EXPECT_EQ(table.NumberOfZones(5), 0u);
        EXPECT_EQ(reply({"clearclt", "0", "0", "0"}).text, "No sectors requested; nothing cleared\n");
    });
}

TEST(CltCommands, HlbaInfoFollowsAHostLbaToItsCatSectorChunkAndZone)
{
    onLuns([](CATLookupTable& table) {
        const Reply absent = reply({"hlbainfo", "0", "0x1000"});
        EXPECT_EQ(absent.result, 0);
        // Host LBA 0x1000 is 4096, and divided by 8 gives cluster 512, or 0x200, with no sector
        // left over. 512 is 7 * 73 + 1, so the entry is number 1 of CLT sector 7. LUN 0 has no CAT
        // zone at this point, so the path ends in the warning.
        expectInOrder(absent.text,
                      {"Assuming HLBA 0x0000000000001000 is already alignment-adjusted\n",
                       "HLBA 0x0000000000001000 => HLBAinClusters 0x0000000000000200, sector 0x0000000000000000 "
                       "(0x0000000000000008 sectors per cluster)\n",
                       "HLBAinClusters 0x0000000000000200 => CLT sector 0x0000000000000007, entry 0x0000000000000001 "
                       "(0x00000049 entries per CLT sector)\n",
                       "CLT sector 0x0000000000000007 => CLT chunk 0x",
                       "CLT sector 0x0000000000000007 => CAT zoneIdx "
                       "0x0000000000000000, sector 0x0000000000000007",
                       "WARNING: No CLT zone for CAT zoneIdx 0x0000000000000000\n"});
        // Clearing the same LBA creates the CAT zone, so the next call can follow the path to its
        // end.
        ASSERT_EQ(reply({"clearclt", "0", "0x1000"}).result, 0);
        const Reply present = reply({"hlbainfo", "0", "0x1000", "adjust"});
        EXPECT_TRUE(has(present.text, "Alignment-adjusting host HLBA 0x0000000000001000 to IXO HLBA "));
        std::ostringstream zone;
        zone << "CAT zoneIdx 0x0000000000000000 => CLT zone 0x" << std::hex << std::setw(8) << std::setfill('0')
             << table.zoneLists[0][0] << " (LUN 0)\n";
        EXPECT_TRUE(has(present.text, zone.str())) << present.text;
        const Reply invalid =
            reply({"hlbainfo", "0", std::to_string(UINT64{table.maxCATZones} * table.sectorsPerCATZone * 73 * 8)});
        EXPECT_TRUE(has(invalid.text, "WARNING: CAT ZoneIdx ")) << invalid.text;

        EXPECT_EQ(reply({"hlbainfo", "0", "0x1000", "other"}).result, -1);
        EXPECT_EQ(reply({"hlbainfo", "0"}).result, -1);
        // With 16 LUNs in the table, 15 is the highest number accepted.
        EXPECT_EQ(reply({"hlbainfo", "16", "0"}).text, "Invalid LUN (must be at most 15)\n");
    });
}

TEST(CltCommands, MaxCatmErrorShowsAndSetsTheLimitWithMinusOneForNone)
{
    CATLookupTable& table = CATManager::GetInstance()->GetCATLookupTable();
    EXPECT_EQ(reply({"maxCATMerror"}).text, "current maxCATMerror = 100\n");
    // The limit is an unsigned 32-bit value, so -1 is stored and reported as 4294967295.
    EXPECT_EQ(reply({"maxCATMerror", "-1"}).text, "maxCATMerror set to 4294967295\n");
    EXPECT_EQ(table.maxCATMerror, 4294967295u);
    EXPECT_EQ(reply({"maxCATMerror", "7"}).text, "maxCATMerror set to 7\n");
    EXPECT_EQ(reply({"maxCATMerror", "1", "2"}).result, -1);
    // The call with one argument too many must leave the limit at 7.
    EXPECT_EQ(table.maxCATMerror, 7u);
    // The table belongs to the CAT manager's single instance and outlives this test, so the limit
    // is put back to the 100 found at the start.
    table.maxCATMerror = 100;
}

TEST(CltCommands, WithoutAPackClearCltRefusesAndTheReportsPrintNothingOfTheTable)
{
    const Reply clear = reply({"clearclt", "0", "0"});
    EXPECT_EQ(clear.result, -1);
    EXPECT_TRUE(has(clear.text, "No disk pack loaded.\n"));
    std::ostringstream dump;
    CATManager::GetInstance()->GetCATLookupTable().Dump(dump, true);
    // The dump leaves out its header and LUN parts when no pack is loaded; what remains is the LUN
    // delete section, reporting that it has no state.
    EXPECT_EQ(dump.str(), "\nLUN DELETE\n----------\nNOT INITIALISED, NO STATE\n");
}

TEST(CltCommands, PerfInfoPrintsBothTimingsAndResetEmptiesThem)
{
    CATLookupTable& table = CATManager::GetInstance()->GetCATLookupTable();
    table.reclaimTimes.samples = 3;
    table.reclaimTimes.largest = 9;
    std::ostringstream shown;
    table.PerfInfo(shown, true, false);
    expectInOrder(shown.str(), {"CLT Chunk Zeroing timings:\n  ", "CLT::ClusterRangeReclaim() OnProc timings:\n  "});
    std::ostringstream reset;
    // The first flag prints and the second resets, so a reset on its own must produce no output.
    table.PerfInfo(reset, false, true);
    EXPECT_EQ(reset.str(), "");
    EXPECT_EQ(table.reclaimTimes.samples, 0u);
    EXPECT_EQ(table.reclaimTimes.largest, 0u);
    // The smallest time is reset to the largest 32-bit value, not to 0, so that the next sample
    // can become the new minimum.
    EXPECT_EQ(table.reclaimTimes.smallest, 0xFFFFFFFFu);
}

} // namespace
