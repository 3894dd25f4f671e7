/*
 * Tests the event log: events are kept only between wvOn and wvOff, in a ring that holds the
 * latest ones, each as a copy with its task and time. The log is shared by the whole process, and
 * wvOn empties it, so a test that starts with wvOn sees only its own events. Tests post events,
 * then read them back oldest first through events(); reading neither needs the log to be on nor
 * removes anything.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/vx/IntContext.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/wvLib.h"
#include "tests/support/ConsoleOutput.h"

namespace {

std::vector<vx::WV_EVENT_RECORD> events()
{
    // Makes room for a full ring, then cuts the vector to the count that was delivered.
    std::vector<vx::WV_EVENT_RECORD> all(vx::WV_EVENT_RING_SIZE);
    all.resize(static_cast<size_t>(vx::wvEventsGet(all.data(), vx::WV_EVENT_RING_SIZE)));
    return all;
}

class WvLib : public ::testing::Test {
protected:
    // The log's on state outlives a test, so it is switched off here even when an assertion ended
    // the test early.
    void TearDown() override { vx::wvOff(); }
};

TEST_F(WvLib, RecordsEventsWhileOnAndNoneWhileOff)
{
    vx::wvEvent(100, "before", 6);
    vx::wvOn();
    EXPECT_TRUE(vx::wvIsOn());
    vx::timeBaseGet(); // a process's first clock reading can precede the clock's epoch
    UINT64 before = vx::timeBaseGet();
    // Eight bytes with the terminating zero, which is logged as part of the data.
    char line[] = "J1 slow";
    ASSERT_EQ(vx::wvEvent(107, line, sizeof(line)), OK);
    vx::wvOff();
    EXPECT_FALSE(vx::wvIsOn());
    vx::wvEvent(108, "after", 5);

    std::vector<vx::WV_EVENT_RECORD> log = events();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].eventId, 107u);
    EXPECT_EQ(log[0].size, sizeof(line));
    ASSERT_EQ(log[0].stored, sizeof(line));
    EXPECT_EQ(memcmp(log[0].data, line, sizeof(line)), 0);
    EXPECT_EQ(log[0].taskId, vx::taskIdSelf());
    EXPECT_STREQ(log[0].taskName, vx::taskName(vx::taskIdSelf()));
    EXPECT_GE(log[0].timeBase, before);
}

TEST_F(WvLib, TheDataIsACopy)
{
    vx::wvOn();
    char data[] = "abc";
    vx::wvEvent(1, data, 3);
    // A log that kept only the pointer would now show Xbc.
    data[0] = 'X';
    EXPECT_EQ(memcmp(events().at(0).data, "abc", 3), 0);
}

TEST_F(WvLib, StartingANewLogDropsTheOldOne)
{
    vx::wvOn();
    vx::wvEvent(1, "a", 1);
    vx::wvOff();
    // Without the emptying done here the log would hold two events.
    vx::wvOn();
    vx::wvEvent(2, "b", 1);

    std::vector<vx::WV_EVENT_RECORD> log = events();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].eventId, 2u);
}

TEST_F(WvLib, TheRingKeepsTheLastEvents)
{
    vx::wvOn();
    // Ten events too many: ids 0 to 9 are overwritten and 10 is the oldest left.
    const UINT32 total = vx::WV_EVENT_RING_SIZE + 10;
    for (UINT32 id = 0; id < total; ++id) {
        // The id is its own data, so a record mixing one event's header with another's data would
        // be caught.
        vx::wvEvent(id, reinterpret_cast<const char*>(&id), sizeof(id));
    }
    std::vector<vx::WV_EVENT_RECORD> log = events();
    ASSERT_EQ(log.size(), static_cast<size_t>(vx::WV_EVENT_RING_SIZE));
    for (size_t i = 0; i < log.size(); ++i) {
        UINT32 id = 10 + static_cast<UINT32>(i);
        ASSERT_EQ(log[i].eventId, id);
        ASSERT_EQ(memcmp(log[i].data, &id, sizeof(id)), 0);
    }

    // A buffer smaller than the log gets the oldest events, not the newest.
    vx::WV_EVENT_RECORD first[2];
    ASSERT_EQ(vx::wvEventsGet(first, 2), 2);
    EXPECT_EQ(first[0].eventId, 10u);
    EXPECT_EQ(first[1].eventId, 11u);
}

TEST_F(WvLib, LongDataIsCutAndANullBufferCarriesNone)
{
    vx::wvOn();
    std::string big(vx::WV_EVENT_DATA_MAX + 100, 'z');
    // size keeps the length the caller gave, stored the bytes kept. With a null buffer both are 0,
    // whatever length was given.
    vx::wvEvent(5, big.data(), big.size());
    vx::wvEvent(6, nullptr, 40);

    std::vector<vx::WV_EVENT_RECORD> log = events();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].size, big.size());
    EXPECT_EQ(log[0].stored, vx::WV_EVENT_DATA_MAX);
    EXPECT_EQ(log[1].size, 0u);
    EXPECT_EQ(log[1].stored, 0u);
}

TEST_F(WvLib, AnEventInInterruptContextNamesNoTask)
{
    vx::wvOn();
    {
        // Puts this thread in interrupt context until the block ends; the log is read after that.
        vx::detail::IntContextScope interrupt;
        vx::wvEvent(9, "isr", 3);
    }
    EXPECT_EQ(events().at(0).taskId, 0);
}

TEST_F(WvLib, EventsFromManyTasksAreAllKept)
{
    vx::wvOn();
    const int threads = 4;
    const int perThread = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                // Gives each event its own id, from 0 to 799 (3 * 200 + 199), so a lost event
                // makes the set smaller. The ring must hold at least these 800.
                vx::wvEvent(static_cast<UINT32>(t * perThread + i), "x", 1);
            }
        });
    }
    for (std::thread& p : posters) {
        p.join();
    }
    std::set<UINT32> ids;
    for (const vx::WV_EVENT_RECORD& e : events()) {
        ids.insert(e.eventId);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(threads * perThread));
}

TEST_F(WvLib, ShowPrintsTextAsTextAndOtherDataInHex)
{
    vx::wvOn();
    // The 12 bytes include the newline and the terminating zero, neither of which may appear
    // inside the printed quotes.
    vx::wvEvent(107, "trace line\n", 12);
    // The last byte is negative where char is signed; it must still print as ab, without sign
    // extension.
    const char binary[] = {0x01, 0x7F, static_cast<char>(0xAB)};
    vx::wvEvent(40001, binary, sizeof(binary));

    std::string out = testconsole::consoleOf([&] { vx::wvLogShow(); });

    EXPECT_NE(out.find("2 event(s)"), std::string::npos) << out;
    EXPECT_NE(out.find("event   107"), std::string::npos) << out;
    EXPECT_NE(out.find("\"trace line\""), std::string::npos) << out;
    EXPECT_NE(out.find("event 40001"), std::string::npos) << out;
    EXPECT_NE(out.find(" 01 7f ab"), std::string::npos) << out;
}

} // namespace
