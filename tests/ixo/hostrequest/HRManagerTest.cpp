#include "ixo/hostrequest/HRManager.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/KernelStandIn.h"

TEST(HRManager, BoardQueriesAnswerAsTheTransportDoes)
{
    std::string savedSerial;
    UINT32 savedFlags = 0;
    {
        std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
        savedSerial = kernelstandin::state().serialNumber;
        savedFlags = kernelstandin::state().battBootState;
        kernelstandin::state().serialNumber = "OX000000019";
        kernelstandin::state().battBootState = 0x2;
    }
    char serial[256];
    ASSERT_EQ(HRManager::GetInstance()->getSerialNumber(serial, sizeof serial).value, StatusCode::Success);
    EXPECT_EQ(std::string(serial), "OX000000019");
    int flags = 0;
    ASSERT_EQ(HRManager::GetInstance()->getPMUFlagsState(flags).value, StatusCode::Success);
    EXPECT_EQ(flags, 0x2);
    std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
    kernelstandin::state().serialNumber = savedSerial;
    kernelstandin::state().battBootState = savedFlags;
}
