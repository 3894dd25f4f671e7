// The checks every zone request starts with, over a loaded pack: each
// request refuses an unknown zone, an end past the zone and (reads and
// writes) partial sectors with its own status, and the requests on one
// piece test the end before the zone.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"

namespace {

using namespace zonedatatest;
using regionstack::RegionStack;
using regionstack::Stages;

using Request = std::function<StatusCode(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot)>;

// One row of the table that refusals() walks. The two flags don't change how the request runs;
// they only choose which status is expected, so they must match the order of the checks inside
// that request.
struct NamedRequest {
    const char* name;
    Request run;
    // The end is tested before the zone is looked up.
    bool endFirst;
    // Reads and writes refuse partial sectors.
    bool wholeSectors;
};

// Gives the lock pair the shape of a Request, so it can share the table. Only the window's length
// is used. A refused lock is returned at once without an unlock; otherwise the unlock's status is
// the result, so Success means both calls passed.
StatusCode lockAndUnlock(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot)
{
    ZoneManager::StripeLockArray* locks[4] = {};
    const StatusCode locked = zm().LockStripes(zone, offset, window.GetLength(), locks, iot);
    if (locked.failed()) {
        return locked;
    }
    return zm().UnlockStripes(zone, offset, window.GetLength(), locks, iot);
}

const std::vector<NamedRequest>& requests()
{
    // Built on the first call and kept, so the returned reference stays valid. The lambdas capture
    // nothing and call zm() each time they run.
    static const std::vector<NamedRequest> all = {
        {"ReadData",
         [](unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot) {
             return zm().ReadData(zone, offset, window, iot, ZoneManager::ZMIOUserData);
         },
         false, true},
        {"ReadDataDirect in place",
         [](unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot) {
             return zm().ReadDataDirect(zone, offset, window, iot, true);
         },
         false, true},
        {"ReadOriginalData",
         [](unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot) {
             return zm().ReadOriginalData(zone, offset, window, iot);
         },
         true, false},
        {"ReadReconstructedData",
         [](unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot) {
             return zm().ReadReconstructedData(zone, offset, window, iot);
         },
         true, false},
        {"WriteData",
         [](unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot) {
             return zm().WriteData(zone, offset, window, iot, ZoneManager::ZMIOUserData);
         },
         false, true},
        {"LockStripes", lockAndUnlock, false, false},
    };
    return all;
}

StatusCode::Code runRequest(const NamedRequest& request, unsigned long zone, unsigned long offset, size_t length)
{
    // Declared outside the lambda because the window and tracker end with it, while the status is
    // still needed afterwards.
    StatusCode status;
    onProcessThread([&] {
        DataWindow window(length, 0, length);
        IOTracker iot(IOTracker::READ);
        status = request.run(zone, offset, window, iot);
    });
    return status.value;
}

void refusals()
{
    RegionStack stack(regionstack::disksInSlots(4));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const unsigned long zone = addZone(Entry::HStripe4, {0, 1, 2, 3});
    // Relies on the number after the one just added being free, so no second zone may be added
    // before the loop.
    const unsigned long unused = zone + 1;
    const unsigned long size = SystemDrivePackInfo.mZoneSize;
    for (const NamedRequest& request : requests()) {
        SCOPED_TRACE(request.name);
        EXPECT_EQ(runRequest(request, unused, 0, 4096), StatusCode::InvalidZoneNumber) << "a zone not in use";
        // The range starts 4096 bytes before the end and is 4608 long, so it runs 512 bytes over.
        // Both numbers are whole sectors, which keeps the partial-sector check out of the result.
        EXPECT_EQ(runRequest(request, zone, size - 4096, 4608), StatusCode::ZoneOverflow) << "past the zone's end";
        // Both the zone and the end are wrong here, so the status shows which one the request
        // tests first.
        EXPECT_EQ(runRequest(request, unused, size - 4096, 4608),
                  request.endFirst ? StatusCode::ZoneOverflow : StatusCode::InvalidZoneNumber)
            << "past the end of a zone not in use";
        if (request.wholeSectors) {
            // The length is two full sectors; it is the offset of 100 that splits them, yet the
            // status is still BadIOLength.
            EXPECT_EQ(runRequest(request, zone, 100, 1024), StatusCode::BadIOLength) << "partial sectors";
        }
        EXPECT_EQ(runRequest(request, zone, 0, 4096), StatusCode::Success) << "a whole-sector request inside";
    }
}

TEST(ZoneRequest, EveryRequestRefusesWithItsOwnStatusInItsOwnOrder)
{
    Stages stages;
    stages.run(1, [&] { refusals(); });
}

} // namespace
