/*
 * Exercises a store of small typed values found by key. Each test adds entries with kiAdd, then
 * reads, writes, searches or prints them and checks the value, the reported length and how often
 * the entry's updater ran. The fixture gives every test a fresh store on its own array, and the
 * shared call counter makes a computed value tell which run produced it: base plus the number of
 * runs so far. The redirection loop test works on bare entries without a store, and the last test
 * brings in a second thread to hold the store's mutex.
 */
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "kernel/board/kernelInfo.h"
#include "platform/vx/semLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleOutput.h"

namespace {

// Shared by all entries that use countingUpdater, so the order of adds and reads decides each
// expected value. SetUp returns it to zero.
std::atomic<int> gCalls{0};

// A 4-byte counter of its own calls.
int countingUpdater(UINT32 base, void* value, UINT32* length)
{
    // With base 41 the first run stores 42. A second entry with base 200, added after one other,
    // gets 202.
    UINT32 n = base + static_cast<UINT32>(++gCalls);
    memcpy(value, &n, sizeof(n));
    *length = sizeof(n);
    return 0;
}

// Transforms the value it is given: the 32-bit number doubled.
int doubling(UINT32, void* value, UINT32* length)
{
    // Works in place: the caller must have put the number to transform into the buffer before the
    // call. A redirected entry therefore receives its target's value here.
    UINT32 n = 0;
    memcpy(&n, value, sizeof(n));
    n *= 2;
    memcpy(value, &n, sizeof(n));
    *length = sizeof(n);
    return 0;
}

// Leaves the value and the length untouched, so whatever size is reported afterwards comes from
// the store itself.
int refusing(UINT32, void*, UINT32*) { return -1; }

class KernelInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        gCalls = 0;
        // A failed init ends SetUp and the test body is skipped, though TearDown still runs.
        ASSERT_EQ(kiInit(&obj, entries, kCapacity), 0);
    }

    void TearDown() override
    {
        // The expiry test speeds up the clock, and the setting would otherwise carry over into
        // later tests.
        vx::clockScaleSet(1.0);
        vx::semDelete(obj.kiLock);
    }

    // Returns a value, so it can't use the ASSERT macros. A failed read is recorded with its key
    // and the test goes on with what value holds, zero if nothing was written to it.
    UINT32 readWord(const char* key, BOOL urgent = FALSE)
    {
        UINT32 value = 0;
        UINT32 length = sizeof(value);
        EXPECT_EQ(kiRead(&obj, key, &value, &length, urgent), 0) << key;
        return value;
    }

    // Room for seven entries in use, since the store holds one less than its capacity.
    static constexpr int kCapacity = 8;
    kstor_entry entries[kCapacity] = {};
    kiObj obj{};
};

TEST_F(KernelInfo, ReadsReportTheEntrysSizeWhenTheBufferIsLarger)
{
    ASSERT_EQ(kiAdd(&obj, "/A/dec", KSTOR_TYPE_SCALAR_DEC, 4, KSTOR_EXPIRY_NEVER, nullptr, countingUpdater, 41), 0);
    // All ones, so bytes the read leaves alone stay visible. After a 4-byte read the low half is
    // 42 and the high half is still 0xFFFFFFFF.
    UINT64 wide = ~0ull;
    UINT32 length = sizeof(wide);
    ASSERT_EQ(kiRead(&obj, "/A/dec", &wide, &length, FALSE), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(wide & 0xFFFFFFFFu, 42u);
    EXPECT_EQ(wide >> 32, 0xFFFFFFFFu) << "only the entry's bytes are copied";

    int type = 0;
    int size = 0;
    ASSERT_EQ(kiInfo(&obj, "/A/dec", &type, &size, FALSE), 0);
    EXPECT_EQ(type, KSTOR_TYPE_SCALAR_DEC);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(gCalls, 1) << "a value that never expires is computed once, at the add";

    UINT32 none = sizeof(wide);
    EXPECT_EQ(kiRead(&obj, "/missing", &wide, &none, FALSE), -1);
}

TEST_F(KernelInfo, ShortBufferGetsTheFirstBytes)
{
    ASSERT_EQ(kiAdd(&obj, "/A/text", KSTOR_TYPE_STRING, 32, KSTOR_EXPIRY_NEVER, nullptr, nullptr, 0), 0);
    // 36 characters and the terminator make 37 bytes, more than the 32 the reader asks for below.
    const char text[] = "0123456789abcdef0123456789ABCDEFtail";
    UINT32 length = sizeof(text);
    ASSERT_EQ(kiWrite(&obj, "/A/text", text, &length), 0);
    char out[64];
    memset(out, '#', sizeof(out));
    UINT32 want = 32;
    ASSERT_EQ(kiRead(&obj, "/A/text", out, &want, FALSE), 0);
    EXPECT_EQ(want, 32u);
    EXPECT_EQ(std::string(out, 32), std::string(text, 32));
    // The read adds no terminator of its own when it cuts a text short: the byte after the 32
    // requested keeps its fill.
    EXPECT_EQ(out[32], '#');
}

TEST_F(KernelInfo, WritesKeepAtMost64BytesAndTerminateText)
{
    ASSERT_EQ(kiAdd(&obj, "/A/raw", KSTOR_TYPE_RAWDATA, 8, KSTOR_EXPIRY_NEVER, nullptr, nullptr, 0), 0);
    ASSERT_EQ(kiAdd(&obj, "/A/str", KSTOR_TYPE_STRING, 8, KSTOR_EXPIRY_NEVER, nullptr, nullptr, 0), 0);
    std::vector<char> eighty(80, 'x');
    UINT32 length = 80;
    ASSERT_EQ(kiWrite(&obj, "/A/raw", eighty.data(), &length), 0);
    // The length is both input and output: 80 offered, 64 kept. The size of 8 given at the add
    // does not limit later writes.
    EXPECT_EQ(length, 64u);
    char out[80] = {};
    UINT32 want = sizeof(out);
    ASSERT_EQ(kiRead(&obj, "/A/raw", out, &want, FALSE), 0);
    EXPECT_EQ(want, 64u);
    EXPECT_EQ(out[63], 'x');

    // Has to be set again, because the previous write lowered it to 64.
    length = 80;
    ASSERT_EQ(kiWrite(&obj, "/A/str", eighty.data(), &length), 0);
    want = sizeof(out);
    ASSERT_EQ(kiRead(&obj, "/A/str", out, &want, FALSE), 0);
    // 80 characters are cut to 63 plus the terminator, whereas raw data keeps an 'x' in the 64th
    // byte.
    EXPECT_EQ(out[63], '\0') << "text ends within the value";

    // A shorter text leaves nothing of the longer one behind.
    length = 3;
    ASSERT_EQ(kiWrite(&obj, "/A/str", "abc", &length), 0);
    EXPECT_EQ(length, 3u);
    memset(out, '#', sizeof(out));
    want = sizeof(out);
    ASSERT_EQ(kiRead(&obj, "/A/str", out, &want, FALSE), 0);
    EXPECT_EQ(want, 3u);
    EXPECT_EQ(std::string(out, 3), "abc");
}

TEST_F(KernelInfo, WritesDoNotRunTheUpdater)
{
    ASSERT_EQ(kiAdd(&obj, "/A/n", KSTOR_TYPE_SCALAR_HEX, 4, KSTOR_EXPIRY_NEVER, nullptr, countingUpdater, 0), 0);
    UINT32 value = 7;
    UINT32 length = sizeof(value);
    ASSERT_EQ(kiWrite(&obj, "/A/n", &value, &length), 0);
    EXPECT_EQ(readWord("/A/n"), 7u);
    // The single run is the one made by the add. Had the write or the read run the updater again,
    // the 7 would have been replaced by 2.
    EXPECT_EQ(gCalls, 1);
}

TEST_F(KernelInfo, ExpiringValueIsRecomputedOnlyAfterItsTicks)
{
    vx::clockScaleSet(50.0);
    ASSERT_EQ(kiAdd(&obj, "/A/exp", KSTOR_TYPE_SCALAR_DEC, 4, 100, nullptr, countingUpdater, 0), 0);
    const kstor_entry* entry = kiSearch(&obj, "/A/exp", nullptr);
    ASSERT_NE(entry, nullptr);
    // Copied now because entry points at the live record, whose update time moves when the value
    // is recomputed.
    const UINT32 updated = entry->lastUpdate;
    // The read happens at some tick between before and after. It is surely fresh if even after is
    // within 100 ticks of the update, and surely stale if before is already past them. A read that
    // straddles the limit, say from 99 to 102, may give either value and is not judged. The
    // unsigned differences stay right when the tick counter wraps.
    for (;;) {
        UINT32 before = vx::tickGet();
        UINT32 value = readWord("/A/exp");
        UINT32 after = vx::tickGet();
        if (after - updated <= 100) {
            ASSERT_EQ(value, 1u) << "recomputed after " << (after - updated) << " ticks";
        }
        if (before - updated > 100) {
            EXPECT_EQ(value, 2u) << "stale after " << (before - updated) << " ticks";
            break;
        }
    }
}

TEST_F(KernelInfo, AlwaysStaleValueIsRecomputedOnEveryRead)
{
    ASSERT_EQ(kiAdd(&obj, "/A/now", KSTOR_TYPE_SCALAR_DEC, 4, KSTOR_EXPIRY_ALWAYS, nullptr, countingUpdater, 0), 0);
    // The add made the first computation, so the first read already gives 2.
    EXPECT_EQ(readWord("/A/now"), 2u);
    EXPECT_EQ(readWord("/A/now"), 3u);
}

TEST_F(KernelInfo, RedirectedEntryTransformsItsTargetsCurrentValue)
{
    ASSERT_EQ(kiAdd(&obj, "/A/base", KSTOR_TYPE_SCALAR_DEC, 4, KSTOR_EXPIRY_NEVER, nullptr, countingUpdater, 20), 0);
    ASSERT_EQ(kiAdd(&obj, "/A/twice", KSTOR_TYPE_SCALAR_DEC, 4, KSTOR_EXPIRY_REDIRECT, "/A/base", doubling, 0), 0);
    EXPECT_EQ(readWord("/A/base"), 21u);
    EXPECT_EQ(readWord("/A/twice"), 42u);
    UINT32 value = 50;
    UINT32 length = sizeof(value);
    ASSERT_EQ(kiWrite(&obj, "/A/base", &value, &length), 0);
    // Doubling starts from the target's value at each read, not from the entry's own last result:
    // 50 gives 100, where doubling the earlier 42 would give 84.
    EXPECT_EQ(readWord("/A/twice"), 100u);
    EXPECT_EQ(gCalls, 1) << "the target never expires: its updater ran once";
}

TEST_F(KernelInfo, RedirectedEntryRefreshesAStaleTargetFirst)
{
    ASSERT_EQ(kiAdd(&obj, "/A/tick", KSTOR_TYPE_SCALAR_DEC, 4, KSTOR_EXPIRY_ALWAYS, nullptr, countingUpdater, 0), 0);
    ASSERT_EQ(kiAdd(&obj, "/A/x2", KSTOR_TYPE_SCALAR_DEC, 4, KSTOR_EXPIRY_REDIRECT, "/A/tick", doubling, 0), 0);
    // Adding the first entry computes 1, adding the redirected one refreshes the target to 2, and
    // this read refreshes it to 3, which doubles to 6.
    EXPECT_EQ(readWord("/A/x2"), 6u) << "the target's third computation, doubled";
}

TEST(KernelInfoStore, RedirectionLoopEnds)
{
    kstor_entry a{};
    kstor_entry b{};
    ASSERT_EQ(kstorEntryInit(&a, "/L/a", KSTOR_TYPE_SCALAR_DEC, 4), 0);
    ASSERT_EQ(kstorEntryInit(&b, "/L/b", KSTOR_TYPE_SCALAR_DEC, 4), 0);
    for (kstor_entry* e : {&a, &b}) {
        kstorEntryExpirySet(e, KSTOR_EXPIRY_REDIRECT);
        kstorEntryUpdaterFunc(e, doubling, 0);
    }
    // An entry can't follow itself, but the longer loop from a to b and back is accepted, so the
    // update has to end by itself.
    EXPECT_EQ(kstorEntryReDirSet(&a, &a), -1);
    ASSERT_EQ(kstorEntryReDirSet(&a, &b), 0);
    ASSERT_EQ(kstorEntryReDirSet(&b, &a), 0);
    a.val.lw = 3;
    // Only the return is checked, not the number left in the entry, which depends on how often the
    // two refresh each other.
    EXPECT_EQ(kstorEntryValUpdate(&a), 0) << "returns: each refreshes the other only so far";
    EXPECT_TRUE(kstorEntryExpiryChk(&a)) << "an entry that follows another is recomputed at every read";

    // An entry that was computed itself and then follows a loop never ends
    // the chain: it is not stale.
    kstor_entry c{};
    ASSERT_EQ(kstorEntryInit(&c, "/L/c", KSTOR_TYPE_SCALAR_DEC, 4), 0);
    kstorEntryUpdaterFunc(&c, doubling, 0);
    // Must come before the redirection is set: c then counts as computed while it still follows
    // nothing.
    ASSERT_EQ(kstorEntryValUpdate(&c), 0);
    kstorEntryExpirySet(&c, KSTOR_EXPIRY_REDIRECT);
    ASSERT_EQ(kstorEntryReDirSet(&c, &a), 0);
    EXPECT_FALSE(kstorEntryExpiryChk(&c));
}

TEST_F(KernelInfo, SearchVisitsMatchesInTheOrderAdded)
{
    const char* keys[] = {"/HW/One", "/SW/Two", "/HW/OneMore", "/HW/Three"};
    for (const char* key : keys) {
        ASSERT_EQ(kiAdd(&obj, key, KSTOR_TYPE_RAWDATA, 1, KSTOR_EXPIRY_NEVER, nullptr, nullptr, 0), 0);
    }
    std::vector<std::string> seen;
    // A null third argument starts at the front, and the key of the last match resumes the search
    // after it. The walk ends at null.
    for (kstor_entry* e = kiSearch(&obj, "/HW/", nullptr); e != nullptr; e = kiSearch(&obj, "/HW/", e->key)) {
        seen.emplace_back(e->key);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"/HW/One", "/HW/OneMore", "/HW/Three"}));
}

TEST_F(KernelInfo, ReadFindsTheExactNameBeforeALongerOne)
{
    // The longer name goes in first, so a search that took the first prefix match would answer 101
    // for "/P/value" instead of 202.
    ASSERT_EQ(kiAdd(&obj, "/P/valueMax", KSTOR_TYPE_SCALAR_DEC, 4, KSTOR_EXPIRY_NEVER, nullptr, countingUpdater, 100),
              0);
    ASSERT_EQ(kiAdd(&obj, "/P/value", KSTOR_TYPE_SCALAR_DEC, 4, KSTOR_EXPIRY_NEVER, nullptr, countingUpdater, 200), 0);
    EXPECT_EQ(readWord("/P/value"), 202u);
    EXPECT_EQ(readWord("/P/valueMax"), 101u);
    EXPECT_EQ(readWord("/P/val"), 101u) << "a prefix finds the first entry it begins";
}

TEST_F(KernelInfo, StoreHoldsOneEntryLessThanItsCapacity)
{
    char key[16];
    for (int i = 0; i < kCapacity - 1; ++i) {
        snprintf(key, sizeof(key), "/N/%d", i);
        ASSERT_EQ(kiAdd(&obj, key, KSTOR_TYPE_SCALAR_DEC, 1, KSTOR_EXPIRY_NEVER, nullptr, nullptr, 0), 0);
    }
    EXPECT_EQ(kiAdd(&obj, "/N/full", KSTOR_TYPE_SCALAR_DEC, 1, KSTOR_EXPIRY_NEVER, nullptr, nullptr, 0), -1);
    EXPECT_EQ(kiSearch(&obj, "/N/full", nullptr), nullptr);
    int max = 0;
    int count = 0;
    ASSERT_EQ(kstorInfo(&obj.kiTable, &max, &count), 0);
    EXPECT_EQ(max, kCapacity);
    EXPECT_EQ(count, kCapacity - 1);
    // The refused add leaves the earlier entries in place, including the last one that fitted.
    EXPECT_NE(kiSearch(&obj, "/N/6", nullptr), nullptr);
}

TEST_F(KernelInfo, RejectsInvalidTypesAndSizes)
{
    // Each call breaks one rule: a number of 3 bytes, an unknown type, and a size one above the
    // limit of 64.
    EXPECT_EQ(kiAdd(&obj, "/B/three", KSTOR_TYPE_SCALAR_DEC, 3, KSTOR_EXPIRY_NEVER, nullptr, nullptr, 0), -1);
    EXPECT_EQ(kiAdd(&obj, "/B/type", 5, 4, KSTOR_EXPIRY_NEVER, nullptr, nullptr, 0), -1);
    EXPECT_EQ(kiAdd(&obj, "/B/big", KSTOR_TYPE_RAWDATA, 65, KSTOR_EXPIRY_NEVER, nullptr, nullptr, 0), -1);
    EXPECT_TRUE(kstorTypeSizeValid(KSTOR_TYPE_SCALAR_HEX, 8));
    EXPECT_TRUE(kstorTypeSizeValid(KSTOR_TYPE_STRING, 64));
    EXPECT_FALSE(kstorTypeSizeValid(0, 1));
    EXPECT_EQ(kstorEntryInit(nullptr, "k", KSTOR_TYPE_RAWDATA, 1), -1);
    // Every refused key begins with "/B/", so an empty search proves that no half-made entry
    // stayed behind.
    EXPECT_EQ(kiSearch(&obj, "/B/", nullptr), nullptr);
}

TEST_F(KernelInfo, FailedUpdateKeepsTheDeclaredSize)
{
    // The add succeeds although the updater fails at once.
    ASSERT_EQ(kiAdd(&obj, "/F/no", KSTOR_TYPE_SCALAR_DEC, 2, KSTOR_EXPIRY_NEVER, nullptr, refusing, 0), 0);
    int type = 0;
    int size = 0;
    ASSERT_EQ(kiInfo(&obj, "/F/no", &type, &size, FALSE), 0);
    EXPECT_EQ(size, 2);
}

TEST_F(KernelInfo, ShowPrintsEachTypeInItsForm)
{
    // The bytes are in memory order, low byte first, so 34 12 prints as 0x1234. The size is given
    // apart from the bytes because raw data may contain zeros.
    const struct {
        const char* key;
        int type;
        int size;
        const char* bytes;
    } rows[] = {
        {"/S/dec1", KSTOR_TYPE_SCALAR_DEC, 1, "\x07"},     {"/S/dec4", KSTOR_TYPE_SCALAR_DEC, 4, "\xff\xff\xff\xff"},
        {"/S/hex2", KSTOR_TYPE_SCALAR_HEX, 2, "\x34\x12"}, {"/S/raw", KSTOR_TYPE_RAWDATA, 3, "\x01\xab\x00"},
        {"/S/str", KSTOR_TYPE_STRING, 5, "hi\0\0\0"},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(kiAdd(&obj, r.key, r.type, r.size, KSTOR_EXPIRY_NEVER, nullptr, nullptr, 0), 0);
        UINT32 length = static_cast<UINT32>(r.size);
        ASSERT_EQ(kiWrite(&obj, r.key, r.bytes, &length), 0);
    }
    // The entry held four valid bytes from the loop. This shorter write makes its current length
    // 3, which has no number form, so the table shows an error for that row alone.
    UINT32 three = 3;
    ASSERT_EQ(kiWrite(&obj, "/S/dec4", "\x01\x02\x03", &three), 0) << "a 3-byte number cannot be shown";
    std::string shown = testconsole::consoleOf([&] { kiShowTable(&obj, "/S/"); });
    char header[64];
    snprintf(header, sizeof(header), "KERNEL INFO (0x%08x) Key==\"/S/\":\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(&obj)));
    const std::string rule(70, '=');
    std::string expected = std::string(header) + rule + "\n" +
                           "/S/dec1                          == 7\n"
                           "/S/dec4                          == <ERROR: UNABLE TO READ VALUE/TYPE/SIZE>\n"
                           "/S/hex2                          == 0x1234\n"
                           "/S/raw                           == 01 ab 00 \n"
                           "/S/str                           == \"hi\"\n" +
                           rule + "\n";
    EXPECT_EQ(shown, expected);
}

TEST_F(KernelInfo, UrgentReaderGoesOnWhileTheMutexIsHeld)
{
    ASSERT_EQ(kiAdd(&obj, "/U/v", KSTOR_TYPE_SCALAR_DEC, 4, KSTOR_EXPIRY_NEVER, nullptr, countingUpdater, 0), 0);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        EXPECT_EQ(vx::semTake(obj.kiLock, WAIT_FOREVER), OK);
        // Set only after the mutex is taken. Without this signal the reader could find the mutex
        // free and print no warning.
        held = true;
        while (!release) {
            std::this_thread::yield();
        }
        vx::semGive(obj.kiLock);
    });
    while (!held) {
        std::this_thread::yield();
    }
    std::string said = testconsole::consoleOf([&] { EXPECT_EQ(readWord("/U/v", TRUE), 1u); });
    // The holder spins until this is set, so it has to come before the join or the test would
    // hang.
    release = true;
    holder.join();
    EXPECT_NE(said.find("Still WAITing for KernelInfo Mutex (0x"), std::string::npos) << said;
    EXPECT_NE(said.find("unavailable.  Urgent, so proceeding at Risk.\n"), std::string::npos) << said;
    EXPECT_EQ(readWord("/U/v"), 1u) << "the mutex is free again";
}

} // namespace
