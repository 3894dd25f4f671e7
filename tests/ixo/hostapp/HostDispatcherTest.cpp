/*
 * Submits management requests that differ in their first command byte and checks how each is
 * answered. The pools must be ready before HRManager is initialised, and HAManager follows it. One
 * log, shared by all requests, tells the test when the answers are in and in what order they came.
 */
#include "ixo/hostapp/HostDispatcher.h"

#include <gtest/gtest.h>

#include <memory>

#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/memory/DataStore.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/TestHostRequest.h"

namespace {

// Every command byte, the host application's three among them, is answered
// as unknown, with the command's blocks given back before the answer.
TEST(HostDispatcher, AnswersEveryManagementRequestAsUnknown)
{
    ASSERT_TRUE(databufferpools::poolsReady());
    HRManager& hrm = *HRManager::GetInstance();
    // The singleton outlives a single test, so it may already be initialised here.
    if (!hrm.hasInitialised()) {
        ASSERT_EQ(hrm.Initialize().value, StatusCode::Success);
    }
    ASSERT_EQ(HAManager::GetInstance()->Initialize().value, StatusCode::Success);
    EXPECT_EQ(HAManager::GetInstance()->Initialize().value, StatusCode::Success) << "started once";

    const UINT8 commands[] = {0x5A, 0x55, 0xEA, 0x00, 0x12};
    testrequest::Log log;
    // Held by pointer so that a request keeps its address while the vector grows; the order check
    // compares addresses.
    std::vector<std::unique_ptr<TestHostRequest>> requests;
    for (UINT8 command : commands) {
        auto request = std::make_unique<TestHostRequest>(log);
        request->fill(ClientRequest::MGMT, 0, 0, 512);
        // A non-zero start value, so that the 0 expected below proves the answer cleared it.
        request->resid = 77;
        request->writeStore = new DataStore(2, 512);
        UINT8* cdb = nullptr;
        unsigned long bytes = 0;
        (void)request->writeStore->begin(0, cdb, bytes);
        ASSERT_NE(cdb, nullptr);
        cdb[0] = command;
        ASSERT_TRUE(request->submit());
        requests.push_back(std::move(request));
    }
    ASSERT_TRUE(log.waitAnswered(requests.size()));
    for (size_t i = 0; i < requests.size(); ++i) {
        const TestHostRequest& request = *requests[i];
        SCOPED_TRACE(static_cast<int>(commands[i]));
        EXPECT_EQ(request.status.value, StatusCode::UnknownScsiRequest);
        EXPECT_EQ(request.resid, 0u);
        EXPECT_EQ(request.writeStore, nullptr);
        EXPECT_NE(request.flags & ClientRequest::ACKED, 0u);
    }
    const auto seen = log.seen();
    // Equal sizes rule out a request logged twice and keep the index into requests within bounds.
    ASSERT_EQ(seen.size(), requests.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].request, requests[i].get()) << "answered in arrival order";
    }
}

} // namespace
