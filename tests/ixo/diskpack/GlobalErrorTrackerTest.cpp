// The pack's record of global errors: the dump's lines, the bytes of the
// saved entry and the checks that decide whether a saved entry is taken.
#include "ixo/diskpack/GlobalErrorTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sstream>
#include <vector>

#include "ixo/foundation/CRC32.h"

namespace {

using Record = GlobalErrorTracker::Metadata;

// The word is copied out with memcpy because a byte offset into the vector need not be aligned for
// a UINT32. It is read in the host's byte order, and offset + 4 must not pass the end of the
// vector.
UINT32 wordAt(const std::vector<UINT8>& bytes, size_t offset)
{
    UINT32 word;
    memcpy(&word, bytes.data() + offset, sizeof word);
    return word;
}

std::vector<UINT8> entryOf(const Record& record)
{
    std::vector<UINT8> entry(Record::kEntryBytes);
    record.fillEntry(entry.data());
    return entry;
}

// The recording's own clock: time() reads a coarser one that may still be a
// second behind it.
UINT32 realTimeSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<UINT32>(now.tv_sec);
}

std::string dumpOf(const Record& record)
{
    std::ostringstream out;
    record.Dump(out, false, false);
    return out.str();
}

class GlobalErrorRecord : public ::testing::Test {
protected:
    // Runs before each test body, so every checksum taken there, by the record or by GetCRC
    // directly, comes after InitCRC.
    void SetUp() override { InitCRC(); }
};

TEST_F(GlobalErrorRecord, TheDumpNamesEachCountedKindWithItsLatestLocalTime)
{
    Record record;
    // With no kind counted the dump is empty: not even a heading is written.
    EXPECT_EQ(dumpOf(record), "");
    tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 31;
    local.tm_hour = 13;
    local.tm_min = 5;
    local.tm_sec = 9;
    // -1 leaves mktime to work out daylight saving. As the time is built from local fields, the
    // expected text holds in whatever time zone the test runs.
    local.tm_isdst = -1;
    // The 750000000 nanoseconds show that the dump drops the fraction: the time stays 13:05:09 and
    // is not rounded up to :10.
    record.kinds[GlobalErrorTracker::CLT_ENTRY_BAD_HASH] = {2, static_cast<UINT32>(mktime(&local)), 750000000, {}};
    EXPECT_EQ(dumpOf(record), "Errors of type 5 (CLT_ENTRY_BAD_HASH): 2 (most recent at 2024-01-31,13:05:09)\n");
}

TEST_F(GlobalErrorRecord, RecordingCountsTheKindAtTheTimeOfTheRecording)
{
    Record record;
    // Read before the first recording and again after the last, so the stored seconds must lie
    // between the two readings.
    const UINT32 before = realTimeSeconds();
    for (int i = 0; i < 3; ++i) {
        record.recordError(GlobalErrorTracker::CLUSTER_ALREADY_DEALLOCATED);
    }
    const Record::Kind& kind = record.kinds[GlobalErrorTracker::CLUSTER_ALREADY_DEALLOCATED];
    EXPECT_EQ(kind.count, 3u);
    EXPECT_GE(kind.seconds, before);
    EXPECT_LE(kind.seconds, realTimeSeconds());
    EXPECT_LT(kind.nanoseconds, 1000000000u);
    EXPECT_NE(dumpOf(record).find("Errors of type 6 (CLUSTER_ALREADY_DEALLOCATED): 3 (most recent at "),
              std::string::npos);
}

TEST_F(GlobalErrorRecord, TheEntryHoldsEachKindAtItsPlaceUnderASignatureAndChecksum)
{
    Record record;
    record.kinds[0] = {1, 1700000000, 500000000, {}};
    const std::vector<UINT8> entry = entryOf(record);
    EXPECT_EQ(wordAt(entry, 0), 0xE60101E6u);
    EXPECT_EQ(wordAt(entry, 264), 1u);
    EXPECT_EQ(wordAt(entry, 268), 1700000000u);
    EXPECT_EQ(wordAt(entry, 272), 500000000u);
    EXPECT_EQ(wordAt(entry, 276), 0u);
    EXPECT_EQ(wordAt(entry, 280), 0u);
    // The checksum covers the whole entry with its own four bytes, 4 to 7, taken as zero, so they
    // are cleared in a copy before the CRC is computed again.
    std::vector<UINT8> unsummed = entry;
    memset(unsummed.data() + 4, 0, 4);
    EXPECT_EQ(wordAt(entry, 4), GetCRC(unsummed.data(), Record::kEntryBytes));
    EXPECT_TRUE(std::all_of(entry.begin() + 3080, entry.end(), [](UINT8 b) { return b == 0; }));

    // A new record is that of an empty entry.
    const Record fresh;
    EXPECT_EQ(fresh.signature, 0xE60101E6u);
    EXPECT_EQ(fresh.checksum, wordAt(entryOf(fresh), 4));
}

TEST_F(GlobalErrorRecord, AnEntryIsTakenOnlyWithItsSignatureAndChecksum)
{
    Record saved;
    saved.kinds[3] = {4, 1700000100, 0, {}};
    const std::vector<UINT8> good = entryOf(saved);

    struct Case {
        const char* name;
        size_t offset; // the byte changed, or the entry's size for none
        UINT32 count;  // of kind 3 after the load
    };
    for (const Case& c : {Case{"intact", Record::kEntryBytes, 4}, Case{"bad signature", 0, 7},
                          Case{"bad checksum", 4, 7}, Case{"changed beyond the record", 20000, 7}}) {
        // The record starts with a count of 7 and the saved entry holds 4, so the count after the
        // load tells a taken entry (4) from a refused one that left the record as it was (7).
        Record inMemory;
        inMemory.kinds[3] = {7, 1, 0, {}};
        std::vector<UINT8> entry = good;
        // The intact case gives the entry's size as its offset, so this test skips the change.
        if (c.offset < entry.size()) {
            // Flipping one bit alters the byte whatever it held, even the zeros after byte 3080,
            // where offset 20000 lies.
            entry[c.offset] ^= 0x10;
        }
        inMemory.load(entry.data());
        EXPECT_EQ(inMemory.kinds[3].count, c.count) << c.name;
    }
}

} // namespace
