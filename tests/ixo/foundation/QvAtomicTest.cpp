/*
 * Pins down what the atomic operations on 32-bit and 64-bit words return and store, first alone,
 * then with four threads competing, then through the guarded forms that check the pointer. Updates
 * hand back the value from before the change, while compare-and-swap returns 1 or 0. The plain
 * 32-bit calls take the word first and the plain 64-bit calls take it last, but the guarded
 * ATOMIC_ADD64 takes it first.
 */
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/qvAtomic.h"
#include "tests/support/DeathOutput.h"

namespace {

struct Rmw32Case {
    const char* name;
    unsigned long (*op)(QV_ATOMIC32*, unsigned long);
    unsigned long initial;
    unsigned long operand;
    unsigned long after;
};

TEST(QvAtomic, ReadModifyWrite32ReturnsTheOldValue)
{
    // The wrapping rows leave the 32-bit range: 0xFFFFFFFE plus 3 is 0x100000001, of which 1 is
    // kept, and 1 minus 2 gives 0xFFFFFFFF.
    const Rmw32Case cases[] = {
        {"Set", qvAtomicSet32, 7, 9, 9},
        {"Add wraps", qvAtomicAdd32, 0xFFFFFFFE, 3, 1},
        {"Sub wraps", qvAtomicSub32, 1, 2, 0xFFFFFFFF},
        {"And", qvAtomicAnd32, 0xF0F0, 0xFF00, 0xF000},
        {"Or", qvAtomicOr32, 0xF0F0, 0x0F00, 0xFFF0},
        {"Xor", qvAtomicXor32, 0xF0F0, 0xFF00, 0x0FF0},
    };
    for (const Rmw32Case& c : cases) {
        QV_ATOMIC32 word = c.initial;
        EXPECT_EQ(c.op(&word, c.operand), c.initial) << c.name;
        EXPECT_EQ(word, c.after) << c.name;
    }
}

TEST(QvAtomic, IncDecAndClear32)
{
    QV_ATOMIC32 word = 0xFFFFFFFF;
    EXPECT_EQ(qvAtomicInc32(&word), 0xFFFFFFFFul);
    EXPECT_EQ(word, 0ul);

    // A reference count reaches zero when the decrement returns 1.
    word = 1;
    EXPECT_EQ(qvAtomicDec32(&word), 1ul);
    EXPECT_EQ(word, 0ul);

    word = 42;
    EXPECT_EQ(qvAtomicClear32(&word), 42ul);
    EXPECT_EQ(word, 0ul);
    EXPECT_EQ(qvAtomicGet32(&word), 0ul);
}

TEST(QvAtomic, CompareAndSwap32StoresOnlyOnAMatch)
{
    QV_ATOMIC32 word = 6;
    EXPECT_EQ(qvAtomicCas32(&word, 5, 7), 0);
    EXPECT_EQ(word, 6ul);
    word = 5;
    EXPECT_EQ(qvAtomicCas32(&word, 5, 7), 1);
    EXPECT_EQ(word, 7ul);
}

TEST(QvAtomic, SixtyFourBitOperationsTakeTheValueFirstAndCarryAcrossHalves)
{
    QV_ATOMIC64 word;
    qvAtomicSet64(0x00000001FFFFFFFFull, &word);
    EXPECT_EQ(qvAtomicGet64(&word), 0x00000001FFFFFFFFull);
    // The low half is all ones, so adding 1 must carry into the high half, and the subtraction
    // that follows must borrow it back.
    EXPECT_EQ(qvAtomicAdd64(1, &word), 0x00000001FFFFFFFFull);
    EXPECT_EQ(word, 0x0000000200000000ull);
    EXPECT_EQ(qvAtomicSub64(1, &word), 0x0000000200000000ull);
    EXPECT_EQ(word, 0x00000001FFFFFFFFull);
    EXPECT_EQ(qvAtomicInc64(&word), 0x00000001FFFFFFFFull);
    EXPECT_EQ(qvAtomicDec64(&word), 0x0000000200000000ull);
    qvAtomicSet64(0, &word);
    EXPECT_EQ(qvAtomicDec64(&word), 0ull);
    EXPECT_EQ(word, 0xFFFFFFFFFFFFFFFFull);
}

TEST(QvAtomic, CompareAndSwap64ComparesBothHalves)
{
    QV_ATOMIC64 word;
    qvAtomicSet64(0x0000000200000005ull, &word);
    // The expected value differs from the word only in its high half, 1 against 2. A comparison of
    // the low halves alone would see 5 twice and store the 9.
    EXPECT_EQ(qvAtomicCas64(0x0000000100000005ull, 9, &word), 0);
    EXPECT_EQ(word, 0x0000000200000005ull);
    EXPECT_EQ(qvAtomicCas64(0x0000000200000005ull, 0x0000000300000009ull, &word), 1);
    EXPECT_EQ(word, 0x0000000300000009ull);
}

TEST(QvAtomic, SixtyFourBitWordsAreAlignedInsideRecords)
{
    struct Record {
        char c;
        QV_ATOMIC64 word;
    };
    // With 8-byte alignment seven bytes of padding follow the char. A word aligned to 4 bytes
    // would sit at offset 4.
    EXPECT_EQ(offsetof(Record, word), 8u);
}

TEST(QvAtomic, ConcurrentUpdatesLoseNothing)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 200000;
    QV_ATOMIC32 count32 = 0;
    QV_ATOMIC64 count64;
    QV_ATOMIC64 casCount;
    // Starts with the high half all ones, which every add must preserve. The 800,000 adds of 3
    // bring the low half to 2,400,000, so it never carries.
    qvAtomicSet64(0xFFFFFFFF00000000ull, &count64);
    qvAtomicSet64(0, &casCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                qvAtomicInc32(&count32);
                qvAtomicAdd64(3, &count64);
                UINT64 seen;
                // The swap fails when another thread changed the word after it was read, so each
                // try reads it afresh. Every round therefore adds exactly one.
                do {
                    seen = qvAtomicGet64(&casCount);
                } while (!qvAtomicCas64(seen, seen + 1, &casCount));
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(count32, static_cast<unsigned long>(kThreads * kRounds));
    EXPECT_EQ(qvAtomicGet64(&count64), 0xFFFFFFFF00000000ull + 3ull * kThreads * kRounds);
    EXPECT_EQ(qvAtomicGet64(&casCount), static_cast<UINT64>(kThreads * kRounds));
}

TEST(QvAtomicGuard, GoodPointersAreServed)
{
    QV_ATOMIC32 word = 10;
    QV_ATOMIC64 wide;
    qvAtomicSet64(0xFFFFFFFFull, &wide);
    EXPECT_EQ(ATOMIC_GET32(&word, __FILE__, __LINE__), 10ul);
    EXPECT_EQ(ATOMIC_ADD32(&word, 5, __FILE__, __LINE__), 10ul);
    // Returns the value before the increment, like ATOMIC_GET_AND_INC32 below: the word goes 15,
    // 16, 17 and then back to 16.
    EXPECT_EQ(ATOMIC_INC32(&word), 15ul);
    EXPECT_EQ(ATOMIC_GET_AND_INC32(&word), 16ul);
    EXPECT_EQ(ATOMIC_GET_AND_DEC32(&word), 17ul);
    EXPECT_EQ(word, 16ul);
    EXPECT_EQ(ATOMIC_ADD64(&wide, 1, __FILE__, __LINE__), 0xFFFFFFFFull);
    EXPECT_EQ(wide, 0x100000000ull);
}

TEST(QvAtomicGuard, TheFirstPageIsRefused)
{
    // The check judges the address alone: 0xFFF is the last one refused and 0x1000 the first one
    // accepted.
    EXPECT_TRUE(atomicPointerIsBad(reinterpret_cast<void*>(0)));
    EXPECT_TRUE(atomicPointerIsBad(reinterpret_cast<void*>(0xFFF)));
    EXPECT_FALSE(atomicPointerIsBad(reinterpret_cast<void*>(0x1000)));
}

class QvAtomicGuardDeathTest : public DeathTestFixture {};

// Not null, yet inside the refused first page, so the guard has to do more than compare with null.
QV_ATOMIC32* const kBad32 = reinterpret_cast<QV_ATOMIC32*>(0x10);
QV_ATOMIC64* const kBad64 = reinterpret_cast<QV_ATOMIC64*>(0x10);

TEST_F(QvAtomicGuardDeathTest, BadPointerIsReportedWithTheCallersPlaceAndAsserted)
{
    struct Case {
        std::function<void()> call;
        const char* expected;
    };
    const Case cases[] = {
        {[] { ATOMIC_GET32(kBad32, "caller.cpp", 12); },
         "Bad pointer passed to ATOMIC_GET32\\(\\) from caller.cpp:12\n.*Assertion failed: 0\n"},
        {[] { ATOMIC_ADD32(kBad32, 1, "caller.cpp", 13); },
         "Bad pointer passed to ATOMIC_ADD32\\(\\) from caller.cpp:13\n.*Assertion failed: false\n"},
        {[] { ATOMIC_ADD64(kBad64, 1, "caller.cpp", 14); },
         "Bad pointer passed to ATOMIC_ADD64\\(\\) from caller.cpp:14\n.*Assertion failed: false\n"},
        {[] { __ATOMIC_INC32(kBad32, "caller.cpp", 15); },
         "Bad pointer passed to ATOMIC_INC32\\(\\) from caller.cpp:15\n.*Assertion failed: false\n"},
        {[] { __ATOMIC_GET_AND_INC32(kBad32, "caller.cpp", 16); },
         "Bad pointer passed to ATOMIC_GET_AND_INC32\\(\\) from caller.cpp:16\n.*Assertion failed: false\n"},
    };
    for (const Case& c : cases) {
        // Ended by the assertion report, not by a fault from touching the word.
        EXPECT_EXIT(
            {
                sendStdoutToStderr();
                c.call();
            },
            ::testing::ExitedWithCode(kAssertExitStatus), c.expected);
    }
}

TEST_F(QvAtomicGuardDeathTest, CallFormsPassTheCallersFileAndLine)
{
    // The lambda has to stay on the line directly after this one. Anything put between them, even
    // a comment, makes the expected line number wrong.
    const int line = __LINE__ + 1;
    auto incrementBad = [] { ATOMIC_INC32(kBad32); };
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            incrementBad();
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        std::string("from .*QvAtomicTest.cpp:") + std::to_string(line) + "\n");
}

} // namespace
