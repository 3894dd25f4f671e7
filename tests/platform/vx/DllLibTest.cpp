/*
 * Checks a doubly linked list whose nodes are embedded in the caller's records, by changing the
 * list and reading it back. The helper walks it from both ends and fails the test if the walks
 * differ, so each comparison of values also checks the links in both directions.
 */
#include <vector>

#include <gtest/gtest.h>

#include "platform/vx/dllLib.h"

namespace {

struct Record {
    int value;
    DL_NODE node; // not first: reached through dllOwner
};

std::vector<int> values(const DL_LIST& list)
{
    std::vector<int> seen;
    for (DL_NODE* n = vx::dllFirst(&list); n != nullptr; n = vx::dllNext(n)) {
        seen.push_back(vx::dllOwner<Record>(n, offsetof(Record, node))->value);
    }
    std::vector<int> backwards;
    for (DL_NODE* n = vx::dllLast(&list); n != nullptr; n = vx::dllPrevious(n)) {
        // Inserting at the front undoes the reversal: nodes visited as 2, 1, 0 are stored as 0, 1,
        // 2.
        backwards.insert(backwards.begin(), vx::dllOwner<Record>(n, offsetof(Record, node))->value);
    }
    EXPECT_EQ(seen, backwards) << "the two directions disagree";
    return seen;
}

} // namespace

TEST(DllLib, AddAppendsAndRemovalKeepsBothDirectionsLinked)
{
    Record r[5] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}};
    DL_LIST list;
    ASSERT_EQ(vx::dllInit(&list), OK);
    EXPECT_TRUE(vx::dllEmpty(&list));
    EXPECT_EQ(vx::dllGet(&list), nullptr);
    for (Record& record : r) {
        vx::dllAdd(&list, &record.node);
    }
    EXPECT_EQ(values(list), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(vx::dllCount(&list), 5);

    vx::dllRemove(&list, &r[2].node); // middle
    vx::dllRemove(&list, &r[0].node); // head
    vx::dllRemove(&list, &r[4].node); // tail
    EXPECT_EQ(values(list), (std::vector<int>{1, 3}));
    EXPECT_FALSE(vx::dllContains(&list, &r[2].node));
    EXPECT_TRUE(vx::dllContains(&list, &r[3].node));

    // A null predecessor means the head. The list 1, 3 grows to 0, 1, 3, then 0, 1, 2, 3, and last
    // 0, 1, 2, 3, 4.
    vx::dllInsert(&list, nullptr, &r[0].node);    // new head
    vx::dllInsert(&list, &r[1].node, &r[2].node); // after 1
    vx::dllInsert(&list, &r[3].node, &r[4].node); // after the tail
    EXPECT_EQ(values(list), (std::vector<int>{0, 1, 2, 3, 4}));

    EXPECT_EQ(vx::dllGet(&list), &r[0].node);
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3, 4}));
    while (vx::dllGet(&list) != nullptr) {}
    EXPECT_TRUE(vx::dllEmpty(&list));
    EXPECT_EQ(vx::dllLast(&list), nullptr);
}
