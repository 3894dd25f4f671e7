/*
 * Checks a list whose links sit in the elements themselves, through their base dNode. The list
 * does not own what it links: elements may live on the stack, and only clearAndDelete() destroys
 * them, which the items report through a shared counter.
 */
#include "ixo/foundation/dList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The counter is optional; items made without one are destroyed uncounted.
struct Item : dNode {
    explicit Item(int v, int* deletions = nullptr) : value(v), mDeletions(deletions) {}
    ~Item() override
    {
        if (mDeletions != nullptr) {
            ++*mDeletions;
        }
    }
    int value;
    int* mDeletions;
};

std::vector<int> values(const dList<Item>& list)
{
    std::vector<int> out;
    for (const Item& item : list) {
        out.push_back(item.value);
    }
    return out;
}

TEST(dList, LinksAtBothEndsAndBeforeAnyElementAndUnlinksInPlace)
{
    Item a(1), b(2), c(3), d(4);
    dList<Item> list;
    EXPECT_TRUE(list.empty());
    list.push_back(&b);
    list.push_front(&a);
    list.push_back(&d);
    auto atD = list.begin();
    ++atD;
    ++atD;
    // insert() links in front of the iterator's element, so c lands between b and d.
    list.insert(atD, &c);
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(list.size(), 4u);

    // Erasing the second element, b, returns the position after it, c, and leaves both of b's
    // links null.
    auto next = list.erase(++list.begin());
    EXPECT_EQ(next->value, 3);
    EXPECT_EQ(b.dnode_next, nullptr);
    EXPECT_EQ(b.dnode_previous, nullptr);
    list.remove(&a);
    list.remove(&d);
    EXPECT_EQ(values(list), (std::vector<int>{3}));
    EXPECT_EQ(list.front(), &c);
    EXPECT_EQ(list.back(), &c);
    auto last = list.end();
    --last;
    EXPECT_EQ(last.get(), &c) << "end() steps back to the tail";
    list.remove(&c);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.front(), nullptr);
}

TEST(dList, ClearAndDeleteDeletesEveryElementWhileDestroyingTheListDeletesNone)
{
    int deletions = 0;
    {
        dList<Item> list;
        for (int i = 0; i < 3; ++i) {
            list.push_back(new Item(i, &deletions));
        }
        list.clearAndDelete();
        EXPECT_TRUE(list.empty());
    }
    EXPECT_EQ(deletions, 3);
    // Declared after the counter and therefore destroyed before it, so the destructor's last
    // increment still finds the counter alive.
    Item kept(7, &deletions);
    {
        dList<Item> list;
        list.push_back(&kept);
    }
    EXPECT_EQ(deletions, 3);
}

} // namespace
