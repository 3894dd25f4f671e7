// The NVRAM service over the two journal memory regions: the headers it
// formats from the layout table, what it keeps, rebuilds or clears at a
// start, and the partition look-up.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ixo/diskmanager/targetDrives.h"
#include "ixo/writejournal/nvram.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/TempStateFolder.h"

// Found by the standard algorithms beside the record itself.
bool operator==(const NvramPartitionEntry& a, const NvramPartitionEntry& b)
{
    return a.id == b.id && a.offset == b.offset && a.size == b.size;
}

namespace {

using Entries = std::vector<NvramPartitionEntry>;

// The unused entries are copied too, so an expected list needs all four entries, with {} for each
// unused one; a shorter list would already differ by its length.
Entries entriesOf(const NvramRegionHeader& header)
{
    return Entries(std::begin(header.entries), std::end(header.entries));
}

// The journal memory lies on the state folder's nvram.img.
using NvramStart = teststate::TempStateFolderTest;
using NvramLookup = teststate::TempStateFolderTest;

constexpr UINT32 kJ1 = nvram::J1PARTITIONID;
constexpr UINT32 kJ1Tag = nvram::J1TAGPARTITIONID;
// The first entry starts right after the 64-byte header, and the second follows it without a gap:
// 0x40 + 0x40200 = 0x40240.
const Entries kRegion0Formatted = {{kJ1, 0x40, 0x40200}, {kJ1Tag, 0x40240, 0x80200}, {}, {}};

// One header is formatted three times without being cleared in between. The formatter itself must
// zero the entries a row does not fill, or region 0's second entry would still show in region 1's
// list.
TEST(NvramFormat, TheLayoutTableGivesEachRegionsEntries)
{
    NvramRegionHeader header;
    formatNvramRegionHeader(header, nvramregions::kDramSimSize, npi[0]);
    EXPECT_EQ(header.signature, kNvramRegionSignature);
    EXPECT_EQ(header.version, kNvramRegionVersion);
    EXPECT_EQ(header.regionSize, nvramregions::kDramSimSize);
    EXPECT_EQ(entriesOf(header), kRegion0Formatted);
    formatNvramRegionHeader(header, nvramregions::kPsramSize, npi[1]);
    EXPECT_EQ(entriesOf(header), (Entries{{nvram::J2PARTITIONID, 0x40, 0x63FFE00}, {}, {}, {}}));
    formatNvramRegionHeader(header, 0x1000, npi[2]);
    EXPECT_EQ(entriesOf(header), (Entries{{}, {}, {}, {}}));
}

// Sizes go up to a multiple of 4: 5 becomes 8 and 3 becomes 4, while 8 and 4 stay. Each offset
// adds the rounded size before it: 0x40, 0x40 + 8 = 0x48, 0x48 + 8 = 0x50, 0x50 + 4 = 0x54. The
// fifth pair is dropped although the region has room for it.
TEST(NvramFormat, SizesAreRoundedToWordsAndAtMostFourEntriesAreWritten)
{
    const NvramLayoutPair row[] = {{1, 5}, {2, 8}, {3, 3}, {4, 4}, {5, 4}};
    NvramRegionHeader header;
    formatNvramRegionHeader(header, 0x1000, row);
    EXPECT_EQ(entriesOf(header), (Entries{{1, 0x40, 8}, {2, 0x48, 8}, {3, 0x50, 4}, {4, 0x54, 4}}));
}

struct TableCase {
    const char* what;
    Entries entries;
    bool sound;
};

TEST(NvramFormat, ATableThatLeavesItsRegionOrSharesMemoryIsNotSound)
{
    const UINT32 size = 0x10000;
    // The ends decide. 0x8000 + 0x8000 = 0x10000 just fits, and 0x8001 is one byte too many.
    // 0xFFFFFF00 + 0x200 is 0x100 in 32 bits, which would look as if it lay inside the region.
    // 0x3C is below the header's end at 0x40. In the last case the first entry ends at 0x1040,
    // past the second's start at 0x1000. Order is free: the second case lists the higher entry
    // first.
    const TableCase cases[] = {
        {"the formatted table", {{kJ1, 0x40, 0x100}, {kJ1Tag, 0x140, 0x100}, {}, {}}, true},
        {"unlike the layout, inside the region", {{kJ1Tag, 0x8000, 0x8000}, {kJ1, 0x40, 0x1000}, {}, {}}, true},
        {"an entry past the region", {{kJ1, 0x40, 0x100}, {kJ1Tag, 0x8000, 0x8001}, {}, {}}, false},
        {"an entry wrapping past 4 GiB", {{kJ1, 0xFFFFFF00, 0x200}, {}, {}, {}}, false},
        {"an entry over the header", {{kJ1, 0x3C, 0x100}, {}, {}, {}}, false},
        {"overlapping entries", {{kJ1, 0x40, 0x1000}, {kJ1Tag, 0x1000, 0x100}, {}, {}}, false},
    };
    for (const TableCase& c : cases) {
        // Signature, version and region size stay zero: the check judges the entries against the
        // size it is passed and nothing else.
        NvramRegionHeader header{};
        std::copy(c.entries.begin(), c.entries.end(), header.entries);
        EXPECT_EQ(nvramPartitionTableSound(header, size), c.sound) << c.what;
    }
}

// Region 0 as a start finds it: its header and bytes as `prepare` leaves them.
struct StartCase {
    const char* what;
    std::function<void(UINT8*)> prepare;
    bool cleardisk;
    Entries expected;
    // Empty means that the console must not mention region 0 at all.
    std::string message;
};

// Writes a header that is good in all but, perhaps, its table, so that the entries alone decide
// what the start does. The header is zeroed first, so nothing of the case before remains in
// entries the list does not reach. Bytes after the header are left as they are.
void signWith(UINT8* base, const Entries& entries)
{
    auto& header = *reinterpret_cast<NvramRegionHeader*>(base);
    header = NvramRegionHeader{};
    header.signature = kNvramRegionSignature;
    header.version = kNvramRegionVersion;
    header.regionSize = nvramregions::kDramSimSize;
    std::copy(entries.begin(), entries.end(), header.entries);
}

TEST_F(NvramStart, EachRegionIsKeptRebuiltOrClearedAsItsHeaderSays)
{
    const Entries kept = {{kJ1, 0x1000, 0x2000}, {kJ1Tag, 0x40, 0x100}, {}, {}};
    // The bad tables break one rule each: an entry as long as the whole region but starting at
    // 0x40240, one starting at 0x20 inside the header, and one starting at 0x800 before its
    // neighbour ends at 0x1040. The foreign signature replaces only the first four bytes of the
    // header the previous case left; stored low byte first, 78 56 34 12 reads as 0x12345678.
    const StartCase cases[] = {
        {"a good table unlike the layout", [&](UINT8* b) { signWith(b, kept); }, false, kept, ""},
        {"an entry past the region",
         [](UINT8* b) {
             signWith(b, {{kJ1, 0x40, 0x40200}, {kJ1Tag, 0x40240, nvramregions::kDramSimSize}});
         },
         false, kRegion0Formatted, "NVRAM region sig CORRUPT for region 0"},
        {"an entry below 64",
         [](UINT8* b) {
             signWith(b, {{kJ1, 0x20, 0x100}});
         },
         false, kRegion0Formatted, "NVRAM region sig CORRUPT for region 0"},
        {"overlapping entries",
         [](UINT8* b) {
             signWith(b, {{kJ1, 0x40, 0x1000}, {kJ1Tag, 0x800, 0x1000}});
         },
         false, kRegion0Formatted, "NVRAM region sig CORRUPT for region 0"},
        {"a foreign signature", [](UINT8* b) { memcpy(b, "\x78\x56\x34\x12", 4); }, false, kRegion0Formatted,
         "NVRAM region sig CORRUPT for region 0, got sig = 0x12345678, expected = 0x90BEBE90"},
        {"a good header when the disks are cleared", [&](UINT8* b) { signWith(b, kept); }, true, kRegion0Formatted,
         "Cleardisk invoked - NVRAM being cleared for region 0"},
    };
    // One process: every start reads the regions afresh.
    childtest::passesInChild([&] {
        auto* base = static_cast<UINT8*>(nvramregions::dramSim());
        for (const StartCase& c : cases) {
            c.prepare(base);
            base[0x50000] = 0xA7; // inside the first partition's data
            std::string text;
            StatusCode started;
            {
                // The capture is confined to this block, so that failures of the checks below are
                // printed and not captured.
                testconsole::StdoutCapture console;
                started = nvramregions::start(c.cleardisk);
                text = console.text();
            }
            EXPECT_EQ(started.value, StatusCode::Success) << c.what;
            const auto& header = *reinterpret_cast<const NvramRegionHeader*>(base);
            EXPECT_EQ(header.signature, kNvramRegionSignature) << c.what;
            EXPECT_EQ(entriesOf(header), c.expected) << c.what;
            // Rebuilding the table rewrites the header but leaves this byte at 0xA7; only the
            // start that clears the disks zeroes it.
            EXPECT_EQ(base[0x50000], c.cleardisk ? 0 : 0xA7) << c.what << ": a partition's data is its user's";
            // The same service object goes through six starts, so a count that added up from one
            // start to the next would show here.
            EXPECT_EQ(nvram::GetInstance()->regionCount(), 2u) << c.what;
            if (c.message.empty()) {
                // Only region 0 is prepared, so only messages that name it are ruled out; the
                // other region may print its own.
                EXPECT_EQ(text.find("for region 0"), std::string::npos) << c.what << "\n" << text;
            } else {
                EXPECT_NE(text.find(c.message), std::string::npos) << c.what << "\n" << text;
            }
        }
    });
}

TEST_F(NvramStart, AWipedRegionIsFormattedOverItsFillAndAStrayByteRepaired)
{
    const std::string output = childtest::passesInChild([] {
        auto* base = static_cast<UINT8*>(nvramregions::dramSim());
        // The fill covers the header as well, so there is no signature to find: the start has to
        // recognise the wipe by the fill byte. The last byte is then spoilt, which only a check of
        // the region right to its end can notice.
        memset(base, kNvramWipeByte, nvramregions::kDramSimSize);
        base[nvramregions::kDramSimSize - 1] = 0;
        EXPECT_EQ(nvramregions::start().value, StatusCode::Success);
        EXPECT_EQ(entriesOf(*reinterpret_cast<const NvramRegionHeader*>(base)), kRegion0Formatted);
        // Everything after the 64-byte header must hold the fill again, the spoilt last byte
        // included.
        std::vector<UINT8> rest(base + 64, base + nvramregions::kDramSimSize);
        EXPECT_EQ(std::count(rest.begin(), rest.end(), kNvramWipeByte), std::ptrdiff_t(rest.size()));
    });
    // The order matters: the stray byte is reported before the region is initialized.
    testconsole::expectInOrder(output, {"NVRAM: detected NVRAM wipe failure at 0x", " read 0x00 expected 0x55",
                                        "NVRAM was wiped, initializing region 0"});
}

TEST_F(NvramStart, WithoutTheRegionsNothingStarts)
{
    childtest::passesInChild([] {
        // Initialize is called directly, without the harness's start. It runs in a child, so the
        // failed service object does not reach the tests that follow in this process.
        EXPECT_EQ(nvram::GetInstance()->Initialize(false).value, StatusCode::InitFailed);
        EXPECT_EQ(nvram::GetInstance()->GetBuffer(nvram::J2PARTITIONID), nullptr);
    });
}

TEST_F(NvramLookup, APartitionIsFoundInItsRegionAndAnUnknownIdNowhere)
{
    const std::string output = childtest::passesInChild([] {
        EXPECT_EQ(nvramregions::start().value, StatusCode::Success);
        nvram* nv = nvram::GetInstance();
        auto* psram = static_cast<UINT8*>(nvramregions::psram());
        EXPECT_EQ(nv->GetBuffer(nvram::J2PARTITIONID), psram + 0x40);
        EXPECT_EQ(nv->GetBufferSize(nvram::J2PARTITIONID), 0x63FFE00u);
        // This partition is the second entry of region 0, while the one above lies in region 1:
        // the look-up has to go through both regions and past the first entry.
        EXPECT_EQ(nv->GetBufferSize(nvram::J1TAGPARTITIONID), 0x80200u);
        // Splits the output, so that the lines of the unknown id can be checked apart from those
        // of the successful look-ups.
        std::cout << "-- unknown --" << std::endl;
        EXPECT_EQ(nv->GetBuffer(0x12345678), nullptr);
        EXPECT_EQ(nv->GetBufferSize(0x12345678), 0u);
    });
    testconsole::expectInOrder(output, {"GetBuffer for 0x10011001", "GetBuffer: base region address 0x",
                                        " offset of partition 0x00000040", "GetBuffer 0x"});
    const std::string unknown = output.substr(output.find("-- unknown --"));
    EXPECT_NE(unknown.find("GetBuffer for 0x12345678"), std::string::npos) << unknown;
    // The line with "for" is printed for every id asked; the ones with a colon give a base and an
    // offset, and so come only with a partition that was found.
    EXPECT_EQ(unknown.find("GetBuffer:"), std::string::npos) << unknown;
}

TEST(NvramCheck, ARangeOffByItsLastByteIsReportedAndRewrittenWhole)
{
    std::vector<unsigned char> range(10000, 0);
    range.back() = 0x3C;
    nvram* nv = nvram::GetInstance();
    // An empty range passes, even with a null pointer. The next call stops one byte short of the
    // wrong one and passes too, so the failure below is due to the last byte alone.
    EXPECT_TRUE(nv->checkRangeForValue(nullptr, 0, 0));
    EXPECT_TRUE(nv->checkRangeForValue(range.data(), range.size() - 1, 0));
    testconsole::StdoutCapture console;
    EXPECT_FALSE(nv->checkRangeForValue(range.data(), range.size(), 0));
    // The failed check has also repaired the range: all 10000 bytes are zero, and a second check
    // would pass.
    EXPECT_EQ(std::count(range.begin(), range.end(), 0), std::ptrdiff_t(range.size()));
    char expected[96];
    snprintf(expected, sizeof expected, "NVRAM: detected NVRAM wipe failure at 0x%lx read 0x3c expected 0x00",
             static_cast<unsigned long>(uintptr_t(&range.back())));
    EXPECT_NE(console.text().find(expected), std::string::npos) << console.text();
}

} // namespace
