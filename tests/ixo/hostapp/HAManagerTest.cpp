/*
 * Checks the platform identity reported through the HAManager singleton, then drives a local
 * HamCache through scripted logins and logouts, comparing its state after each step.
 */
#include "ixo/hostapp/HAManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(HAManager, PlatformIsTolvenOfType16)
{
    unsigned long type = 0;
    EXPECT_EQ(HAManager::GetInstance()->GetPlatformType(type).value, StatusCode::Success);
    EXPECT_EQ(type, 16u);
    const char* name = nullptr;
    // Fatal on failure, since name would still be null and building a std::string from it is
    // undefined.
    ASSERT_EQ(HAManager::GetInstance()->GetPlatformName(&name).value, StatusCode::Success);
    EXPECT_EQ(std::string(name), "Tolven");
}

// A login marks the LUN until its logout; the highest LUN logged in to is
// kept; the host names the LUN, and one past the cache is ignored.
TEST(HAManager, CacheRecordsLoginsOfLunsItHolds)
{
    HAManager::HamCache cache;
    EXPECT_EQ(cache.maxLunUsed(), -1);
    struct Step {
        bool login;
        unsigned long lun;
        std::vector<unsigned long> loggedIn;
        long maxLunUsed;
    };
    // The steps share one cache, so each expectation includes what came before: after logins to 3
    // and 1, the logout of 3 leaves {1} while maxLunUsed stays 3.
    const Step steps[] = {
        {true, 3, {3}, 3},       {true, 1, {1, 3}, 3},
        {false, 3, {1}, 3},      {true, HAManager::HamCache::kLuns, {1}, 3},
        {false, 200, {1}, 3},    {true, 15, {1, 15}, 15},
        {false, 7, {1, 15}, 15},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.login ? "login " : "logout ") + std::to_string(step.lun));
        if (step.login) {
            cache.login(step.lun);
        } else {
            cache.logout(step.lun);
        }
        std::vector<unsigned long> loggedIn;
        // Runs up to kLuns itself, so the lookup one past the cache must also report false.
        for (unsigned long lun = 0; lun <= HAManager::HamCache::kLuns; ++lun) {
            if (cache.loggedIn(lun)) {
                loggedIn.push_back(lun);
            }
        }
        EXPECT_EQ(loggedIn, step.loggedIn);
        EXPECT_EQ(cache.maxLunUsed(), step.maxLunUsed);
    }
}
