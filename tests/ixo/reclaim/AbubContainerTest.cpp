#include "ixo/reclaim/AbubContainer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

enum class Use { In, NotIn, Reset };

struct UseCase {
    const char* name;
    std::vector<Use> uses;
    INT32 count;
};

// Each case runs on a LUN of its own from a count of 0.
TEST(AbubContainer, CountsLoginsPerLunNeverBelowZero)
{
    const UseCase cases[] = {
        {"two logins", {Use::In, Use::In}, 2},
        {"login then logout", {Use::In, Use::NotIn}, 0},
        {"logout without login", {Use::NotIn}, 0},
        {"unmatched logout then login", {Use::NotIn, Use::In}, 1},
        {"reset after logins", {Use::In, Use::In, Use::In, Use::Reset}, 0},
        {"login after reset", {Use::In, Use::Reset, Use::In}, 1},
    };
    AbubContainer& container = *AbubContainer::GetInstance();
    UINT32 lun = 0;
    for (const UseCase& c : cases) {
        ASSERT_LT(lun, AbubContainer::kLuns);
        for (Use use : c.uses) {
            switch (use) {
            case Use::In:
                container.LunInUse(lun);
                break;
            case Use::NotIn:
                container.LunNotInUse(lun);
                break;
            case Use::Reset:
                container.LunUseReset(lun);
                break;
            }
        }
        EXPECT_EQ(container.LunUseCount(lun), c.count) << c.name;
        ++lun;
    }
}

// The host names the LUN: one without a counter changes nothing.
TEST(AbubContainer, LunWithoutCounterIsIgnored)
{
    AbubContainer& container = *AbubContainer::GetInstance();
    const INT32 before = container.LunUseCount(AbubContainer::kLuns - 1);
    for (UINT32 lun : {AbubContainer::kLuns, 255u, 0xFFFFFFFFu}) {
        container.LunInUse(lun);
        container.LunNotInUse(lun);
        container.LunInUse(lun);
        container.LunUseReset(lun);
        EXPECT_EQ(container.LunUseCount(lun), 0) << lun;
    }
    EXPECT_EQ(container.LunUseCount(AbubContainer::kLuns - 1), before);
}

} // namespace
