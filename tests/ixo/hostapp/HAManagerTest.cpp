#include "ixo/hostapp/HAManager.h"

#include <gtest/gtest.h>

#include <string>

TEST(HAManager, PlatformIsTolvenOfType16)
{
    unsigned long type = 0;
    EXPECT_EQ(HAManager::GetInstance()->GetPlatformType(type).value, StatusCode::Success);
    EXPECT_EQ(type, 16u);
    const char* name = nullptr;
    ASSERT_EQ(HAManager::GetInstance()->GetPlatformName(&name).value, StatusCode::Success);
    EXPECT_EQ(std::string(name), "Tolven");
}
