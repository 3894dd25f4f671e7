// The targeted requests the defragmenter keeps while targeted
// defragmentation is off: a bounded record of the newest.
#include <gtest/gtest.h>

#include <vector>

#include "ixo/layout/Defragmenter.h"

namespace {

Defragmenter::TargetedDefrag request(UINT64 n) { return {UINT32(n % 4), n * 128, n * 128 + 128, 0}; }

TEST(Defragmenter, KeepsTheNewestRequestsInTheOrderPut)
{
    Defragmenter& defrag = *Defragmenter::GetInstance();
    const UINT64 put = Defragmenter::kKeptRequests + 2;
    for (UINT64 n = 0; n < put; ++n) {
        defrag.PutTargetedDefrag(request(n), false);
    }
    std::vector<Defragmenter::TargetedDefrag> newest;
    for (UINT64 n = put - Defragmenter::kKeptRequests; n < put; ++n) {
        newest.push_back(request(n));
    }
    EXPECT_EQ(defrag.TargetedDefragRequests(), newest);
}

} // namespace
