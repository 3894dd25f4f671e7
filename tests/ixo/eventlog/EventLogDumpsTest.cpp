#include "ixo/eventlog/EventLogDumps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "ixo/eventlog/EventLogFlashFile.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/taskLib.h"
#include "tests/ixo/eventlog/EventLogTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/ThreadRunner.h"

namespace {

using databuffertest::onProcessThread;

using consoletest::body;
using consoletest::run;

constexpr const char* kStamp = R"([A-Z][a-z]{2} [A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2} \d{4}: )";
constexpr const char* kGenerated = R"(zelko Event Log Generated on [A-Z][a-z]{2} [A-Z][a-z]{2} \d{2} [\d:]{8} \d{4}\n)";
constexpr const char* kRule = "=====================================\n";

// The dump's lines with the record times replaced by TIME.
std::string withoutStamps(const std::string& dump)
{
    return std::regex_replace(std::regex_replace(dump, std::regex(kStamp), "TIME "), std::regex(kGenerated),
                              "GENERATED\n");
}

EVENT_LOG_RECORD recordOf(UINT32 stamp, const std::string& text)
{
    EVENT_LOG_RECORD record{};
    record.timeStamp = stamp;
    memcpy(record.text, text.data(), std::min(text.size(), sizeof record.text));
    return record;
}

// An event log that is initialised but has no pack: its records wait in
// the pending list.
class UnloadedLog : public eventlogtest::EventLogFixture {
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        // Any entry but the event log's 4: no boot record.
        log = &makeLog(7, ELSignature, "/bd0/eventLog");
        const size_t files = DiagnosticsUploadManager::GetInstance()->files.size();
        eventLogBin = static_cast<int>(files) - 2;
        flashLogBin = static_cast<int>(files) - 1;
        SystemManager* system = SystemManager::GetInstance();
        savedEventLog = system->mEventLog;
        savedDiskLog = system->mDiskLog;
        system->mEventLog = log;
        system->mDiskLog = log;
    }

    void TearDown() override
    {
        SystemManager::GetInstance()->mEventLog = savedEventLog;
        SystemManager::GetInstance()->mDiskLog = savedDiskLog;
        EventLogFixture::TearDown();
    }

    std::string hostFlashPath() const { return stateFolder() + "/bd0/eventLog"; }

    // A flash file with `cursor` and the records at slots 0 on.
    void writeFlashFile(UINT32 cursor, const std::vector<EVENT_LOG_RECORD>& records)
    {
        std::vector<EVENT_LOG_RECORD> slots(EventLogManager::kNumRecords);
        std::copy(records.begin(), records.end(), slots.begin());
        std::string bytes(reinterpret_cast<const char*>(&cursor), sizeof cursor);
        bytes.append(reinterpret_cast<const char*>(slots.data()), slots.size() * sizeof(EVENT_LOG_RECORD));
        teststate::hostWrite(hostFlashPath(), bytes);
    }

    // One upload of file `index`, in chunks of `chunk` bytes.
    std::vector<UINT8> upload(int index, int chunk = 4096)
    {
        DiagnosticsUploadManager* manager = DiagnosticsUploadManager::GetInstance();
        (void)manager->files[static_cast<size_t>(index)]->Open();
        std::vector<UINT8> file;
        std::vector<UINT8> buffer(static_cast<size_t>(chunk));
        for (int n; (n = manager->ReadFromFile(index, buffer.data(), chunk)) > 0;) {
            file.insert(file.end(), buffer.begin(), buffer.begin() + n);
        }
        (void)manager->Close(index);
        return file;
    }

    EventLogManager* log = nullptr;
    int eventLogBin = 0;
    int flashLogBin = 0;
    EventLogManager* savedEventLog = nullptr;
    EventLogManager* savedDiskLog = nullptr;
};

TEST_F(UnloadedLog, DumpShowsThePendingRecordsUnderDiskPackNotLoaded)
{
    std::ostringstream empty;
    log->DumpLog(empty, false);
    EXPECT_EQ(withoutStamps(empty.str()), std::string("GENERATED\n") + kRule + kRule + "GENERATED\n");

    log->PostEvent("first");
    log->PostEvent("");
    std::ostringstream out;
    log->DumpLog(out, false);
    EXPECT_EQ(withoutStamps(out.str()),
              std::string("GENERATED\n") + kRule + "DISK PACK NOT LOADED\nTIME first\nTIME \n" + kRule + "GENERATED\n");
}

TEST_F(UnloadedLog, CachedDumpListsNonEmptyPendingRecordsAsPreLogEntries)
{
    log->PostEvent("kept");
    log->PostEvent("");
    std::ostringstream out;
    log->DumpCachedLog(out);
    EXPECT_EQ(withoutStamps(out.str()), "Cached EventLog:\n\nPre-log entries:\n\nTIME kept\n");
}

TEST_F(UnloadedLog, ConsoleCommandsPostDumpAndRefuseBadWords)
{
    EXPECT_EQ(run({"eventpost", "hello", "world"}).result, 0);
    consoletest::Run dump = run({"eventlog"});
    EXPECT_EQ(dump.result, 0);
    EXPECT_NE(withoutStamps(body(dump.output)).find("DISK PACK NOT LOADED\nTIME hello world\n"), std::string::npos)
        << dump.output;
    EXPECT_EQ(run({"disklogpost"}).result, 0);
    EXPECT_EQ(run({"eventclear"}).result, 0);
    EXPECT_EQ(run({"disklogclear"}).result, 0);
    EXPECT_EQ(run({"eventsave"}).result, 0);
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"disklog", "flash"}, {"eventlog", "tail", "3", "4"}, {"eventlog", "sideways"}, {"disklog", "x", "1"}}) {
        consoletest::Run refused = run(words);
        EXPECT_EQ(refused.result, -1) << words[0] << " " << words[1];
    }
    consoletest::Run cached = run({"cachedlog"});
    EXPECT_EQ(cached.result, 0);
    EXPECT_NE(body(cached.output).find("Pre-log entries:\n"), std::string::npos) << cached.output;
}

TEST_F(UnloadedLog, UsageTextsAreTheConsolesOwn)
{
    consoletest::Run help = run({"help", "disklog"});
    EXPECT_NE(help.output.find("disklog [cache|tail <num>|head <num]\n\nBy default we display the disklog on disk, "
                               "but there are options to display the cached version\n"),
              std::string::npos)
        << help.output;
}

TEST_F(UnloadedLog, EventLogBinWithoutAPackCarriesAZeroSubHeaderAndThePendingRecords)
{
    EXPECT_EQ(upload(eventLogBin).size(), 108 + 72u) << "nothing pending";
    log->PostEvent("one");
    log->PostEvent("two");
    log->PostEvent("three");
    for (int chunk : {4096, 200, 181}) {
        std::vector<UINT8> file = upload(eventLogBin, chunk);
        ASSERT_EQ(file.size(), 108 + 72 + 3 * 128u) << "chunks of " << chunk;
        EXPECT_EQ(std::vector<UINT8>(file.begin() + 108, file.begin() + 180), std::vector<UINT8>(72, 0));
        EXPECT_STREQ(reinterpret_cast<const char*>(&file[180 + 8]), "one");
        EXPECT_STREQ(reinterpret_cast<const char*>(&file[180 + 2 * 128 + 8]), "three");
        const UINT8 size[] = {0x00, 0x00, 0x1F, 0x40};
        EXPECT_EQ(memcmp(&file[104], size, 4), 0);
    }
}

TEST_F(UnloadedLog, AFirstChunkSmallerThanBothHeadersIsRefusedWithTheHeaderStillPending)
{
    log->PostEvent("waiting");
    DiagnosticsUploadManager* manager = DiagnosticsUploadManager::GetInstance();
    ASSERT_EQ(manager->files[static_cast<size_t>(eventLogBin)]->Open().value, StatusCode::Success);
    UINT8 buffer[512];
    errno = 0;
    EXPECT_EQ(manager->ReadFromFile(eventLogBin, buffer, 179), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(manager->ReadFromFile(eventLogBin, buffer, 180), 180) << "the binary header and the sub-header";
    EXPECT_EQ(manager->ReadFromFile(eventLogBin, buffer, 512), 128);
    EXPECT_EQ(manager->ReadFromFile(eventLogBin, buffer, 512), 0);
    (void)manager->Close(eventLogBin);
}

TEST_F(UnloadedLog, FlashDumpPrintsFromTheCursorOldestFirstAsSevenBitText)
{
    EVENT_LOG_RECORD high = recordOf(3000, "hi");
    high.text[0] = static_cast<char>('h' | 0x80);
    writeFlashFile(2, {recordOf(3000, "newest"), {}, recordOf(1000, "oldest"), high});
    std::ostringstream out;
    log->DumpFlashLog(out);
    EXPECT_EQ(withoutStamps(out.str()), "\nFlash EventLog: (N.B. This may not all relate to the current DiskPack)\n"
                                        "TIME oldest\nTIME hi\nTIME newest\n");
}

TEST_F(UnloadedLog, FlashDumpWithoutAFileSaysSo)
{
    std::ostringstream out;
    log->DumpFlashLog(out);
    EXPECT_NE(out.str().find("Unable to open the eventLog file in flash - aborting dump: /bd0/eventLog ("),
              std::string::npos)
        << out.str();
    std::ostringstream noFlash;
    diskLog().DumpFlashLog(noFlash);
    EXPECT_EQ(noFlash.str(), "No flash copy of this event log\n");
}

TEST_F(UnloadedLog, FlashLogBinSendsTheFileFromItsCursorUntilAnEmptySlot)
{
    struct Case {
        UINT32 cursor;
        size_t filled;  // slots 0 on
        size_t records; // in the upload
        UINT32 first;   // the time stamp sent first
    };
    const Case cases[] = {
        {3, 3, 3, 1}, // not yet wrapped: from slot 0 up to the cursor
        {0, 0, 0, 0}, // a fresh file: no record
        {5, EventLogManager::kNumRecords, EventLogManager::kNumRecords, 6}, // wrapped: from the cursor round
        {9000, 2, 2, 1},                                                    // a damaged cursor reads as 0
    };
    for (const Case& c : cases) {
        std::vector<EVENT_LOG_RECORD> records;
        for (size_t i = 0; i < c.filled; ++i) {
            records.push_back(recordOf(static_cast<UINT32>(i + 1), "flash " + std::to_string(i)));
        }
        writeFlashFile(c.cursor, records);
        std::vector<UINT8> file = upload(flashLogBin, 65536);
        ASSERT_EQ(file.size(), 108 + 72 + 128 * c.records) << "cursor " << c.cursor;
        EXPECT_EQ(file[7], 0) << "type 0";
        if (c.records > 0) {
            UINT32 first = 0;
            memcpy(&first, &file[180], sizeof first);
            EXPECT_EQ(first, c.first) << "cursor " << c.cursor;
        }
    }
}

TEST_F(UnloadedLog, FlashLogBinOfAnUnreadableFileFailsItsOpenAndReadsNothingAfterTheHeader)
{
    DiagnosticsUploadManager* manager = DiagnosticsUploadManager::GetInstance();
    EXPECT_EQ(manager->files[static_cast<size_t>(flashLogBin)]->Open().value, StatusCode::FLASH_ReadFail);
    UINT8 buffer[512];
    EXPECT_EQ(manager->ReadFromFile(flashLogBin, buffer, sizeof buffer), 108);
    EXPECT_EQ(manager->ReadFromFile(flashLogBin, buffer, sizeof buffer), 0);
    (void)manager->Close(flashLogBin);
}

TEST(EventLogReport, AFailureReportCarriesTheEventLogsButNotTheDiskLog)
{
    childtest::Outcome child = childtest::inChild([] {
        vx::edrSystemDebugModeSet(TRUE); // the failed check returns
        char previous[256];
        SystemManager* system = SystemManager::GetInstance();
        system->GetLastRebootReason(previous, sizeof previous);
        (void)EventManager::GetInstance()->Initialize(); // the logs register with it
        system->mEventLog = new EventLogManager;
        (void)system->mEventLog->Initialize(7, ELSignature, "");
        system->mUserEventLog = new UserEventLogManager;
        (void)system->mUserEventLog->Initialize(24, UELSignature, "");
        system->mDiskLog = new EventLogManager;
        (void)system->mDiskLog->Initialize(12, DLSignature, "");
        system->mEventLog->PostEvent("posted before the failure");
        QV_ASSERT(1 + 1 == 3);
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    const std::string& out = child.output;
    const size_t events = out.find("\n----------------------- EVENT LOG -----------------------\n\n");
    const size_t record = out.find(" posted before the failure\n", events);
    const size_t eventsEnd = out.find("\n------------------- EVENT LOG END -----------------------\n", record);
    const size_t user = out.find("\n----------------------- USER EVENT LOG -----------------------\n\n", eventsEnd);
    const size_t userEnd = out.find("\n------------------- USER EVENT LOG END -----------------------\n", user);
    const size_t disk = out.find("\n\nDisk log not dumped in crash diags\n", userEnd);
    const size_t complete = out.find("Diagnostics Complete @ ", disk);
    for (size_t at : {events, record, eventsEnd, user, userEnd, disk, complete}) {
        ASSERT_NE(at, std::string::npos) << out;
    }
    EXPECT_EQ(out.find("DISK EVENT LOG"), std::string::npos) << out;
}

} // namespace

namespace {

// Logs loaded on a fresh in-memory pack.
class LoadedLog : public eventlogtest::EventLogFixture {
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        SystemManager* system = SystemManager::GetInstance();
        savedEventLog = system->mEventLog;
        savedDiskLog = system->mDiskLog;
    }

    void TearDown() override
    {
        SystemManager::GetInstance()->mEventLog = savedEventLog;
        SystemManager::GetInstance()->mDiskLog = savedDiskLog;
        EventLogFixture::TearDown();
    }

    // The disk log, loaded, reached by the console's disk-log commands and
    // taking the load's own messages.
    EventLogManager& loadedDiskLog()
    {
        EventLogManager& log = diskLog();
        SystemManager::GetInstance()->mEventLog = &log;
        SystemManager::GetInstance()->mDiskLog = &log;
        EXPECT_EQ(log.LoadDiskPack(false, false).value, StatusCode::Success);
        log.ProcessEvents();
        return log;
    }

    // Stores records with these time stamps, texts "record 0" on.
    static void store(EventLogManager& log, const std::vector<UINT32>& stamps)
    {
        for (size_t i = 0; i < stamps.size(); ++i) {
            EVENT_LOG_RECORD record = recordOf(stamps[i], "record " + std::to_string(i));
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(log.PostEventToLog(record, iot).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }
    }

    static std::string dumpOf(const std::vector<std::string>& words) { return withoutStamps(body(run(words).output)); }

    EventLogManager* savedEventLog = nullptr;
    EventLogManager* savedDiskLog = nullptr;
};

// The records a dump lists, in order.
std::vector<std::string> listed(const std::string& dump)
{
    std::vector<std::string> lines;
    std::regex line(R"(TIME (record \d+)\n)");
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), line); it != std::sregex_iterator(); ++it) {
        lines.push_back((*it)[1]);
    }
    return lines;
}

TEST_F(LoadedLog, DumpListsTheAreaWithItsCountAndTimestampResets)
{
    onProcessThread([&] {
        EventLogManager& log = loadedDiskLog();
        std::string empty = dumpOf({"disklog"});
        EXPECT_NE(empty.find("\nNum records: 2\n\n"), std::string::npos)
            << "the table's line for the new entry and the load's own line: " << empty;

        store(log, {100, 200, 300, 50, 400});
        std::string dump = dumpOf({"disklog"});
        EXPECT_TRUE(
            std::regex_search(dump, std::regex("^GENERATED\n=+\nEventLog CREATED with s/w version : [^\n]+ with "
                                               "disk pack version : \\d+/\\d+\nNum records: 7\n\n")))
            << dump;
        EXPECT_NE(dump.find("TIME record 2\n" + std::string(26, ' ') +
                            "**** TIMESTAMP RESET BEFORE PREVIOUS TIMESTAMP ****\nTIME record 3\n"),
                  std::string::npos)
            << dump;
        EXPECT_EQ(listed(dump), (std::vector<std::string>{"record 0", "record 1", "record 2", "record 3", "record 4"}));
        EXPECT_TRUE(dump.ends_with("=====================================\nGENERATED\n")) << dump;
    });
}

TEST_F(LoadedLog, TailAndHeadLimitOneDumpOnly)
{
    onProcessThread([&] {
        EventLogManager& log = loadedDiskLog();
        std::vector<UINT32> stamps;
        for (UINT32 i = 0; i < 60; ++i) {
            stamps.push_back(1000 + i);
        }
        stamps[57] = 10; // its reset line shows although the tail leaves it out
        store(log, stamps);

        std::string tail = dumpOf({"disklog", "tail", "2"});
        EXPECT_EQ(listed(tail), (std::vector<std::string>{"record 58", "record 59"}));
        EXPECT_NE(tail.find("**** TIMESTAMP RESET BEFORE PREVIOUS TIMESTAMP ****"), std::string::npos) << tail;
        EXPECT_EQ(listed(dumpOf({"disklog", "tail"})).size(), 50u);
        // The table's line for the new entry and the load's line are the oldest records.
        std::vector<std::string> head = listed(dumpOf({"disklog", "head", "5"}));
        EXPECT_EQ(head, (std::vector<std::string>{"record 0", "record 1", "record 2"}));
        EXPECT_EQ(listed(dumpOf({"disklog"})).size(), 60u);
    });
}

TEST_F(LoadedLog, ClearEmptiesTheAreaButNotTheRing)
{
    onProcessThread([&] {
        EventLogManager& log = loadedDiskLog();
        store(log, {100, 200});
        EXPECT_EQ(run({"disklogclear"}).result, 0);
        EXPECT_NE(dumpOf({"disklog"}).find("\nNum records: 0\n\n"), std::string::npos);
        std::string cached = dumpOf({"disklog", "cache"});
        EXPECT_NE(cached.find("Cached EventLog:\n"), std::string::npos) << cached;
        EXPECT_EQ(listed(cached), (std::vector<std::string>{"record 0", "record 1"}));
    });
}

TEST_F(LoadedLog, EventLogBinCarriesTheSubHeaderTheRingThenThePendingRecords)
{
    onProcessThread([&] {
        EventLogManager& log = loadedDiskLog();
        store(log, {100, 200});
        // Writes held back: the records wait in the pending list.
        qvAtomicSet32(&EventLogManager::delayELMwrites, 1);
        log.PostEvent("pending one");
        log.PostEvent("pending two");
        log.ProcessEvents();
        qvAtomicSet32(&EventLogManager::delayELMwrites, 0);
        ASSERT_EQ(log.NumPendingEvents(), 2u);

        DiagnosticsUploadManager* manager = DiagnosticsUploadManager::GetInstance();
        int index = -1;
        for (size_t i = 0; i < manager->files.size(); ++i) {
            if (manager->files[i]->Name() == "DiskLog.bin") {
                index = static_cast<int>(i); // the newest log's file is the last of its name
            }
        }
        ASSERT_GE(index, 0);
        ASSERT_EQ(manager->files[static_cast<size_t>(index)]->Open().value, StatusCode::Success);
        std::vector<UINT8> file;
        std::vector<UINT8> buffer(300);
        for (int n; (n = manager->ReadFromFile(index, buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
            file.insert(file.end(), buffer.begin(), buffer.begin() + n);
        }
        (void)manager->Close(index);
        // The table's line for the new entry, the load's line, the two
        // stored records and the two pending ones.
        ASSERT_EQ(file.size(), 108 + 72 + 6 * 128u);
        EventLogSubHeader sub;
        memcpy(&sub, &file[108], sizeof sub);
        const ELMZoneInfoHeader* header = log.GetHeader();
        EXPECT_EQ(sub.zero, 0u);
        EXPECT_EQ(sub.unsafeBootCount, header->unsafeBootCount);
        EXPECT_EQ(memcmp(sub.swVersion, header->swVersion, sizeof sub.swVersion), 0);
        EXPECT_EQ(sub.diskPackVersion,
                  static_cast<UINT32>(header->diskPackVersionMajor) << 16 | header->diskPackVersionMinor);
        EXPECT_STREQ(reinterpret_cast<const char*>(&file[180 + 2 * 128 + 8]), "record 0");
        EXPECT_STREQ(reinterpret_cast<const char*>(&file[180 + 5 * 128 + 8]), "pending two");
    });
}

// A stream that stops the dump writing it at the first record line until
// the test lets it go on.
class HeldStream : public std::stringbuf {
public:
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        if (!held && std::string_view(text, static_cast<size_t>(count)).find("record") != std::string_view::npos) {
            held = true;
            while (!release) {
                vx::taskDelay(1);
            }
        }
        return std::stringbuf::xsputn(text, count);
    }
};

TEST_F(LoadedLog, PostingGoesOnWhileADumpReadsTheArea)
{
    onProcessThread([&] {
        EventLogManager& log = loadedDiskLog();
        store(log, {100, 200, 300});
        HeldStream held;
        threadtest::Runner dump("tDumpTest", 100, [&] {
            std::ostream out(&held);
            log.DumpLog(out, false);
        });
        ASSERT_TRUE(testwait::eventually([&] { return held.held.load(); }));
        std::atomic<bool> posted{false};
        threadtest::Runner poster("tPostTest", 100, [&] {
            log.PostEvent("posted during the dump");
            posted = true;
        });
        EXPECT_TRUE(testwait::eventually([&] { return posted.load(); })) << "the post waited for the dump";
        held.release = true;
        dump.Join();
        poster.Join();
        log.ProcessEvents();
        EXPECT_EQ(log.NumPendingEvents(), 0u) << "the writer goes on once the dump has ended";
        EXPECT_NE(withoutStamps(held.str()).find("TIME record 2\n"), std::string::npos) << held.str();
    });
}

} // namespace
