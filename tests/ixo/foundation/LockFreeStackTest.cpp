/*
 * Tests a stack that links nodes through a member of their own and keeps its top, a 32-bit address
 * and a tag, in one 64-bit word. A successful pop adds one to the tag and a push leaves it, so a
 * swap based on an old view of the top fails even when the same node is on top again.
 * Single-threaded tests step through this by hand; threaded ones check that no node has two
 * holders and that the tag equals the number of successful pops. The nodes belong to the tests and
 * must outlive their stay on the stack.
 */
#include <atomic>
#include <barrier>
#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/LockFreeStack.h"
#include "tests/support/DeathOutput.h"

namespace {

// The link sits behind the payload, so the stack must hold the object's
// address, not the link's.
struct Node {
    UINT32 mPayload = 0;
    // Set to 1 by the thread that pops the node and cleared before the push, so an exchange that
    // finds 1 has met a second holder.
    std::atomic<int> mHeld{0};
    // Holds the address of the node below, and is 0 again after a pop.
    LockFreeStackElement mLink;
};

using NodeStack = LockFreeStack<Node, &Node::mLink>;

// The form in which the top and the links hold a node. The cast keeps the whole address only where
// pointers have 32 bits.
UINT32 addressOf(const Node& n) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(&n)); }

TEST(LockFreeStack, NewStackIsEmptyWithTagZero)
{
    NodeStack stack;
    EXPECT_EQ(stack.top().load().mTop, 0u);
    EXPECT_EQ(stack.top().load().mTag, 0u);
    EXPECT_EQ(stack.pop(), nullptr);
    EXPECT_EQ(stack.pop(), nullptr);
    EXPECT_EQ(stack.top().load().mTag, 0u);
}

TEST(LockFreeStack, PopsInReverseOrderAndClearsTheLink)
{
    NodeStack stack;
    Node nodes[3];
    for (Node& n : nodes) {
        stack.push(&n);
    }
    EXPECT_EQ(stack.top().load().mTop, addressOf(nodes[2]));
    EXPECT_EQ(stack.top().load().mTag, 0u) << "pushes leave the tag alone";
    for (int i = 2; i >= 0; --i) {
        Node* popped = stack.pop();
        ASSERT_EQ(popped, &nodes[i]);
        EXPECT_EQ(popped->mLink.get(), 0u);
        // The first pop, with i at 2, makes the tag 1, and the last makes it 3. The pop that then
        // finds the stack empty adds nothing.
        EXPECT_EQ(stack.top().load().mTag, static_cast<UINT32>(3 - i));
    }
    EXPECT_EQ(stack.pop(), nullptr);
    EXPECT_EQ(stack.top().load().mTag, 3u);
}

TEST(LockFreeStack, TagWrapsWithoutTouchingTheAddress)
{
    NodeStack stack;
    Node a;
    Node b;
    stack.push(&a);
    stack.push(&b);
    // Sets the tag to its largest value directly. The next pop must wrap it to 0 without a carry
    // into the address half of the word.
    qvAtomicSet64(LockFreeStackTop::join({addressOf(b), 0xFFFFFFFFu}), &stack.top().mWord);
    EXPECT_EQ(stack.pop(), &b);
    EXPECT_EQ(stack.top().load().mTop, addressOf(a));
    EXPECT_EQ(stack.top().load().mTag, 0u);
}

TEST(LockFreeStack, StaleSwapAfterPopAndRepushFails)
{
    NodeStack stack;
    Node a;
    Node b;
    Node c;
    stack.push(&a);
    stack.push(&b);
    stack.push(&c);

    // A popping thread has read the top (c) and its successor (b) ...
    const LockFreeStackTop::Value seen = stack.top().load();
    const UINT32 staleNext = c.mLink.get();
    ASSERT_EQ(staleNext, addressOf(b));
    // ... when others pop c and b and push c back.
    ASSERT_EQ(stack.pop(), &c);
    ASSERT_EQ(stack.pop(), &b);
    stack.push(&c);
    ASSERT_EQ(stack.top().load().mTop, seen.mTop);

    // The top address is c again, but two pops took the tag from 0 to 2, so the swap must fail.
    // Had it gone through, b would be on top although it has been popped.
    EXPECT_FALSE(stack.top().replace(seen, {staleNext, seen.mTag + 1}));
    EXPECT_EQ(stack.pop(), &c);
    EXPECT_EQ(stack.pop(), &a);
    EXPECT_EQ(stack.pop(), nullptr);
}

TEST(LockFreeStack, TwoThreadsRacingForOneElementGetItOnce)
{
    constexpr int kRounds = 2000;
    NodeStack stack;
    Node only;
    std::barrier rendezvous(2);
    std::atomic<int> winners{0};
    std::atomic<int> losers{0};
    auto race = [&](bool refills) {
        for (int round = 0; round < kRounds; ++round) {
            // One thread pushes, ahead of the first rendezvous, so the node is there when both
            // threads pop.
            if (refills) {
                stack.push(&only);
            }
            rendezvous.arrive_and_wait();
            (stack.pop() == &only ? winners : losers)++;
            // Both pops are over before the next push. Otherwise the slower thread could take the
            // next round's node and a round would have two winners.
            rendezvous.arrive_and_wait();
        }
    };
    std::thread first(race, true);
    std::thread second(race, false);
    first.join();
    second.join();
    EXPECT_EQ(winners, kRounds);
    EXPECT_EQ(losers, kRounds);
    EXPECT_EQ(stack.top().load().mTag, static_cast<UINT32>(kRounds));
}

TEST(LockFreeStack, FourThreadsPushingAndPoppingLoseAndDuplicateNothing)
{
    constexpr int kThreads = 4;
    constexpr int kNodes = 32;
    constexpr int kIterations = 100000;
    NodeStack stack;
    std::vector<Node> nodes(kNodes);
    for (int i = 0; i < kNodes; ++i) {
        nodes[i].mPayload = static_cast<UINT32>(i);
        stack.push(&nodes[i]);
    }

    std::atomic<UINT32> pops{0};
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<Node*> held;
            UINT32 mine = 0;
            for (int i = 0; i < kIterations; ++i) {
                // Hold up to three nodes at a time so that the stack keeps changing shape.
                if (held.size() < 3) {
                    if (Node* n = stack.pop()) {
                        ++mine;
                        // A popped node must have no other holder and a cleared link; either
                        // failure counts as a fault.
                        if (n->mHeld.exchange(1) != 0 || n->mLink.get() != 0) {
                            ++faults;
                        }
                        held.push_back(n);
                        // Goes on popping until three nodes are held. With three in hand, or when
                        // the stack is found empty, the thread pushes its latest node back.
                        continue;
                    }
                }
                if (!held.empty()) {
                    Node* n = held.back();
                    held.pop_back();
                    // Must come before the push: once on the stack, the node may be popped by
                    // another thread, whose exchange has to find 0.
                    n->mHeld = 0;
                    stack.push(n);
                }
            }
            // Puts back what is still held, so the drain below can find all 32 nodes.
            for (Node* n : held) {
                n->mHeld = 0;
                stack.push(n);
            }
            pops += mine;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(faults, 0) << "a node was handed to two threads at once";

    std::set<UINT32> seen;
    while (Node* n = stack.pop()) {
        // These pops count too, because the tag is compared with the pops of the threads and of
        // this drain together.
        ++pops;
        EXPECT_TRUE(seen.insert(n->mPayload).second) << "node " << n->mPayload << " twice";
        EXPECT_EQ(n, &nodes[n->mPayload]);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kNodes));
    EXPECT_EQ(stack.top().load().mTag, pops.load());
}

class LockFreeStackDeathTest : public DeathTestFixture {};

TEST_F(LockFreeStackDeathTest, LinkInTheFirstPageIsReportedAndAsserted)
{
    auto* low = reinterpret_cast<LockFreeStackElement*>(0x20);
    // The statement runs in a child process, so its exit does not end the test run. EXPECT_EXIT
    // matches stderr, hence the redirection of stdout.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            low->get();
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "Bad pointer passed to ATOMIC_GET32\\(\\) from .*LockFreeStack.h:[0-9]+\n");
}

} // namespace
