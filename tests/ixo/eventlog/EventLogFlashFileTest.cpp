/*
 * Checks EventLogFlashFile from both sides of one file in a temporary state folder. What the class
 * writes is inspected as raw host bytes, and raw bytes planted on the host are read back through
 * the class. The layout they agree on is a 4-byte cursor followed by 8000 slots of 128 bytes,
 * where the cursor names the slot that the next record goes to.
 */
#include "ixo/eventlog/EventLogFlashFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/TempStateFolder.h"

namespace {

class EventLogFlashFileTest : public teststate::TempStateFolderTest {
protected:
    std::string hostPath() const { return stateFolder() + "/bd0/eventLog"; }
    // Replaces the first 4 bytes and leaves the slots as they are. The file must already hold at
    // least 4 bytes, because memcpy does not grow the string.
    void writeCursor(UINT32 cursor)
    {
        std::string file = teststate::hostRead(hostPath());
        memcpy(file.data(), &cursor, 4);
        teststate::hostWrite(hostPath(), file);
    }
    EventLogFlashFile mFile{"/bd0/eventLog"};
};

TEST_F(EventLogFlashFileTest, ACreatedFileHoldsTheCursorAnd8000EmptySlots)
{
    ASSERT_TRUE(mFile.Create(17));
    const std::string file = teststate::hostRead(hostPath());
    // 4 + 8000 * 128 = 1024004.
    ASSERT_EQ(file.size(), 1024004u);
    UINT32 cursor = 0;
    memcpy(&cursor, file.data(), 4);
    EXPECT_EQ(cursor, 17u);
    EXPECT_EQ(file.find_first_not_of('\0', 4), std::string::npos);
}

TEST_F(EventLogFlashFileTest, ADamagedCursorReadsAsSlot0)
{
    ASSERT_TRUE(mFile.Create(0));
    auto records = std::make_unique<EVENT_LOG_RECORD[]>(EventLogFlashFile::kNumSlots);
    // 7999 is the last slot and is kept; 8000 is the first value past the end and falls back to 0.
    // The read still succeeds in both cases.
    for (const auto& [stored, read] : {std::pair<UINT32, UINT32>{7999, 7999}, {8000, 0}, {0xFFFFFFFF, 0}}) {
        writeCursor(stored);
        // Starts at 1, a value no case expects, so a cursor left untouched by the read would show.
        UINT32 cursor = 1;
        int error = 0;
        EXPECT_EQ(mFile.ReadCursor(cursor, error), EventLogFlashFile::ReadResult::Read);
        EXPECT_EQ(cursor, read) << stored;
        cursor = 1;
        EXPECT_EQ(mFile.ReadAll(cursor, records.get(), error), EventLogFlashFile::ReadResult::Read);
        EXPECT_EQ(cursor, read) << stored;
    }
}

TEST_F(EventLogFlashFileTest, RecordsGoToTheirSlotsAndTheCursorWraps)
{
    ASSERT_TRUE(mFile.Create(7998));
    bool reported = false;
    // The caller holds the cursor and WriteRecord advances it: 7998, 7999, 0, 1.
    UINT32 cursor = 7998;
    for (const char* text : {"a", "b", "c"}) {
        EVENT_LOG_RECORD record{};
        record.timeStamp = 1;
        strcpy(record.text, text);
        mFile.WriteRecord(record, cursor, reported);
    }
    EXPECT_EQ(cursor, 1u);
    EXPECT_FALSE(reported);
    auto records = std::make_unique<EVENT_LOG_RECORD[]>(EventLogFlashFile::kNumSlots);
    UINT32 stored = 0;
    int error = 0;
    ASSERT_EQ(mFile.ReadAll(stored, records.get(), error), EventLogFlashFile::ReadResult::Read);
    EXPECT_EQ(stored, 1u);
    EXPECT_STREQ(records[7998].text, "a");
    EXPECT_STREQ(records[7999].text, "b");
    EXPECT_STREQ(records[0].text, "c");
}

TEST_F(EventLogFlashFileTest, EachFailedReadSaysWhere)
{
    auto records = std::make_unique<EVENT_LOG_RECORD[]>(EventLogFlashFile::kNumSlots);
    UINT32 cursor = 0;
    int error = 0;
    EventLogFlashFile::ReadResult result = mFile.ReadAll(cursor, records.get(), error);
    EXPECT_EQ(result, EventLogFlashFile::ReadResult::OpenFailed);
    EXPECT_EQ(mFile.ReadFailureText(result, error),
              "Unable to open the eventLog file in flash - aborting dump: /bd0/eventLog (" + std::to_string(error) +
                  ")");
    // Two bytes are too short for the cursor. Further down, 4 + 128 bytes give a whole cursor but
    // one record instead of 8000.
    teststate::hostWrite(hostPath(), std::string(2, '\0'));
    EXPECT_EQ(mFile.ReadAll(cursor, records.get(), error), EventLogFlashFile::ReadResult::CursorUnreadable);
    teststate::hostWrite(hostPath(), std::string(4 + 128, '\0'));
    result = mFile.ReadAll(cursor, records.get(), error);
    EXPECT_EQ(result, EventLogFlashFile::ReadResult::RecordsUnreadable);
    EXPECT_EQ(mFile.ReadFailureText(result, error).rfind("Unable to read records from the eventLog file in flash: ", 0),
              0u);
}

} // namespace
