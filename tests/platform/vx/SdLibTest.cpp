/*
 * Exercises named shared memory regions through sdCreate, sdOpen, sdMap, sdUnmap and sdDelete,
 * with sdInfoGet as the witness for address, size and client count. A region is found again by its
 * name, and its mappings are counted per program, which decides when it may be deleted and when it
 * ends by itself. The tests place regions either at an explicit physical address or, by passing 0,
 * wherever the library finds room. Regions that outlive a test body are listed in mRegions, and a
 * test that deletes such a region itself takes its id out again.
 */
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/vx/TaskControl.h"
#include "platform/vx/objLib.h"
#include "platform/vx/physMem.h"
#include "platform/vx/sdLib.h"
#include "platform/vx/taskLib.h"
#include "tests/platform/vx/MemoryTestSupport.h"
#include "tests/support/Eventually.h"

namespace {

using namespace vx;

// Base for the explicit placements. The page just below it is an acceptable address too, as the
// "/under" case relies on being refused for overlap and not for its address.
constexpr PHYS_ADDR kRam = 0x40000000;
// 100 MiB below the top of the shared regions, inside the range whose contents survive deletion of
// a region.
constexpr PHYS_ADDR kJ2 = kSharedRegionsTop - 0x6400000;

class SdLib : public memtest::MemoryTest {};

// True if the region lies wholly within the half-open range from..to. A region ending exactly at
// `to` still counts, and an id that sdInfoGet rejects gives false.
bool lies(SD_ID id, PHYS_ADDR from, PHYS_ADDR to)
{
    SD_DESC d{};
    return sdInfoGet(id, &d) == OK && d.physAddr >= from && d.physAddr + d.size <= to;
}

TEST_F(SdLib, InfoReportsWhatTheRegionWasCreatedWith)
{
    void* virt = nullptr;
    SD_ID id = sdCreate("/UncachedPool", SD_LINGER, 0xE1F000, kRam, 731, &virt);
    ASSERT_NE(id, nullptr) << errno;
    mRegions.push_back(id);

    SD_DESC d{};
    ASSERT_EQ(sdInfoGet(id, &d), OK);
    EXPECT_STREQ(d.name, "/UncachedPool");
    EXPECT_EQ(d.size, 0xE1F000u);
    EXPECT_EQ(d.physAddr, kRam);
    EXPECT_EQ(d.virtAddr, reinterpret_cast<VIRT_ADDR>(virt));
    EXPECT_EQ(d.attr, 731u);
    EXPECT_EQ(d.options, SD_LINGER);
    // Creating a region also maps it for the creator, so the count starts at 1 and not at 0.
    EXPECT_EQ(d.clientCount, 1);
    // The last byte of the last, partly used page is memory.
    static_cast<char*>(virt)[0xE1F000 - 1] = 1;
}

TEST_F(SdLib, OpenOfAnUnknownNameWithoutCreateReturnsNull)
{
    // A marker value, so that the last check can tell whether a failed open wrote to the caller's
    // pointer.
    void* virt = reinterpret_cast<void*>(0x1234);
    errno = 0;
    EXPECT_EQ(sdOpen("/nobodyMadeThis", 0, 0, 0x1000, 0, SD_ATTR_RW, &virt), nullptr);
    EXPECT_EQ(errno, S_objLib_OBJ_NOT_FOUND);
    EXPECT_EQ(virt, reinterpret_cast<void*>(0x1234));
}

TEST_F(SdLib, OpensOfOneNameGiveOneRegionAtOneAddressWhateverSizeIsAsked)
{
    void* created = nullptr;
    SD_ID id = sdCreate("/readbuffer", SD_LINGER, 0x14200000, kRam, 731, &created);
    ASSERT_NE(id, nullptr);
    mRegions.push_back(id);

    // The size matters only when a region is made. Asking for 0, for one page or for the full size
    // must find the same region, whose recorded size stays 0x14200000.
    for (UINT32 size : {0u, 4096u, 0x14200000u}) {
        void* opened = nullptr;
        EXPECT_EQ(sdOpen("/readbuffer", 0, 0, size, 0, 0x2DB, &opened), id) << size;
        EXPECT_EQ(opened, created);
    }
    SD_DESC d{};
    ASSERT_EQ(sdInfoGet(id, &d), OK);
    EXPECT_EQ(d.size, 0x14200000u);
}

TEST_F(SdLib, OpenWithCreateMakesTheRegionOnce)
{
    void* first = nullptr;
    // With physical address 0 the library picks the place, which must fall within the dynamic
    // range.
    SD_ID id = sdOpen("/DBVP", 0, OM_CREATE, 0x3000, 0, 0x25B, &first);
    ASSERT_NE(id, nullptr) << errno;
    mRegions.push_back(id);
    EXPECT_TRUE(lies(id, kDynamicBase, kDynamicTop));

    void* second = nullptr;
    // OM_CREATE alone accepts an existing region, so the larger size asked for here is ignored.
    EXPECT_EQ(sdOpen("/DBVP", 0, OM_CREATE, 0x9000, 0, 0x25B, &second), id);
    EXPECT_EQ(second, first);
    errno = 0;
    // OM_EXCL turns finding the name into an error instead of an open.
    EXPECT_EQ(sdOpen("/DBVP", 0, OM_CREATE | OM_EXCL, 0x3000, 0, 0x25B, &second), nullptr);
    EXPECT_EQ(errno, S_objLib_OBJ_NAME_CLASH);
}

TEST_F(SdLib, RegionsWithoutAnAddressAreSetDownFirstFit)
{
    SD_ID a = create("/a", 0x2000, 0);
    // 0x1800 bytes take up 0x2000, so "/c" starts at 0x2000 + 0x2000 = 0x4000 above the base.
    SD_ID b = create("/b", 0x1800, 0);
    SD_ID c = create("/c", 0x1000, 0);
    ASSERT_TRUE(a && b && c);
    SD_DESC da{}, db{}, dc{};
    ASSERT_EQ(sdInfoGet(a, &da), OK);
    ASSERT_EQ(sdInfoGet(b, &db), OK);
    ASSERT_EQ(sdInfoGet(c, &dc), OK);
    EXPECT_EQ(da.physAddr, kDynamicBase);
    EXPECT_EQ(db.physAddr, kDynamicBase + 0x2000);
    EXPECT_EQ(dc.physAddr, kDynamicBase + 0x4000); // b's span is whole pages

    // Leaves a hole of 0x2000 bytes between "/a" and "/c". "/d" fits it exactly, so first fit must
    // choose it over the free space after "/c".
    ASSERT_EQ(sdDelete(b, 0), OK);
    std::erase(mRegions, b);
    SD_ID d = create("/d", 0x2000, 0);
    SD_DESC dd{};
    ASSERT_EQ(sdInfoGet(d, &dd), OK);
    EXPECT_EQ(dd.physAddr, kDynamicBase + 0x2000);
}

TEST_F(SdLib, CreationRefusesBadPlacesSizesAndNames)
{
    // Occupies kRam up to kRam + 0x4000, the span that the two ADDR_IN_USE cases run into.
    ASSERT_NE(create("/taken", 0x4000, kRam), nullptr);
    // Regions share one name space with other kinds of objects, so a semaphore's name must block a
    // region too. The fixture's address merely serves as the object registered.
    ASSERT_EQ(detail::objNameAdd("/aSemaphore", ObjKind::Semaphore, this), OK);

    // Each case has one fault, so the errno identifies the check that refused it. "/overlap"
    // starts at kRam + 0x3000, in the last page of "/taken"; "/under" starts one page below kRam
    // and runs one page into it; "/acrossTop" begins one page before kRamTop and ends one page
    // after.
    struct Case {
        const char* name;
        UINT32 size;
        PHYS_ADDR phys;
        int error;
    } cases[] = {
        {"/zero", 0, kRam + 0x100000, S_sdLib_INVALID_SIZE},
        {"/huge", 0xFFFFFFFF, 0, S_sdLib_INVALID_SIZE},
        {"/odd", 0x1000, kRam + 0x100800, S_sdLib_INVALID_PHYS_ADDR},
        {"/low", 0x1000, 0x01000000, S_sdLib_INVALID_PHYS_ADDR},
        {"/acrossTop", 0x2000, kRamTop - 0x1000, S_sdLib_INVALID_PHYS_ADDR},
        {"/acrossJournal", 0x2000, kJournalHighBase - 0x1000, S_sdLib_INVALID_PHYS_ADDR},
        {"/overlap", 0x2000, kRam + 0x3000, S_sdLib_ADDR_IN_USE},
        {"/under", 0x2000, kRam - 0x1000, S_sdLib_ADDR_IN_USE},
        {"/taken", 0x1000, kRam + 0x100000, S_objLib_OBJ_NAME_CLASH},
        {"/aSemaphore", 0x1000, kRam + 0x100000, S_objLib_OBJ_NAME_CLASH},
        {"", 0x1000, kRam + 0x100000, S_objLib_OBJ_INVALID_ARGUMENT},
        {nullptr, 0x1000, kRam + 0x100000, S_objLib_OBJ_INVALID_ARGUMENT},
        {"/a-name-of-sixty-four-characters-is-one-more-than-a-region-has..", 0x1000, kRam + 0x100000,
         S_sdLib_NAME_TOO_LONG},
    };
    for (const Case& c : cases) {
        // The null name needs a substitute text, since the trace prints the string.
        SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
        void* virt = nullptr;
        errno = 0;
        EXPECT_EQ(sdCreate(c.name, SD_LINGER, c.size, c.phys, SD_ATTR_RW, &virt), nullptr);
        EXPECT_EQ(errno, c.error);
    }
    // A refused creation leaves the place free.
    EXPECT_NE(create("/zeroRetry", 0x1000, kRam + 0x100000), nullptr);
    // The name was registered by hand and not through a region, so it has to be removed by hand
    // with the same object.
    detail::objNameRemove("/aSemaphore", this);
}

TEST_F(SdLib, OrdinaryMemoryStartsZeroedJournalMemoryKeepsItsContents)
{
    struct Case {
        PHYS_ADDR phys;
        bool kept;
    } cases[] = {{kRam, false}, {kJ2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phys);
        void* virt = nullptr;
        SD_ID id = sdCreate("/again", SD_LINGER, 0x1000, c.phys, SD_ATTR_RW, &virt);
        ASSERT_NE(id, nullptr) << errno;
        strcpy(static_cast<char*>(virt), "before");
        // The creator's own mapping does not stand in the way of a delete; only another program's
        // does.
        ASSERT_EQ(sdDelete(id, 0), OK);

        // Same name, address and size as before, so what the memory holds now depends only on
        // where it lies.
        id = sdCreate("/again", SD_LINGER, 0x1000, c.phys, SD_ATTR_RW, &virt);
        ASSERT_NE(id, nullptr);
        EXPECT_STREQ(static_cast<char*>(virt), c.kept ? "before" : "");
        ASSERT_EQ(sdDelete(id, 0), OK);
    }
}

TEST_F(SdLib, RegionWithoutLingerEndsWithItsLastMapping)
{
    for (int options : {0, SD_LINGER}) {
        SCOPED_TRACE(options);
        void* virt = nullptr;
        SD_ID id = sdCreate("/maybe", options, 0x1000, 0, SD_ATTR_RW, &virt);
        ASSERT_NE(id, nullptr);
        // The second map adds no client, which is why the single unmap below is enough to end a
        // region without SD_LINGER.
        EXPECT_EQ(sdMap(id, SD_ATTR_RW, 0), virt); // mapped twice is mapped once
        ASSERT_EQ(sdUnmap(id, 0), OK);

        void* again = nullptr;
        // Opening by name shows whether the region survived its last unmap.
        SD_ID reopened = sdOpen("/maybe", 0, 0, 0, 0, 0, &again);
        EXPECT_EQ(reopened != nullptr, options == SD_LINGER);
        if (reopened != nullptr) {
            EXPECT_EQ(sdDelete(reopened, 0), OK);
        } else {
            errno = 0;
            // Once the region has ended, its old id must be refused rather than reach freed state.
            EXPECT_EQ(sdUnmap(id, 0), ERROR);
            EXPECT_EQ(errno, S_objLib_OBJ_ID_ERROR);
        }
    }
}

// A task of another program that opens a region by name and keeps it.
std::atomic<SD_ID> gOpenedByProcess{nullptr};

int openAsProcess(...)
{
    void* virt = nullptr;
    // The mapping belongs to the program and not to the task, so it stays when this function
    // returns and its local pointer is gone.
    gOpenedByProcess = sdOpen("/shared", 0, 0, 0, 0, 0, &virt);
    return 0;
}

TEST_F(SdLib, RegionMappedByAnotherProgramIsKeptUntilThatProgramEnds)
{
    // The spawned task runs under this program number, and sdProgramEnded later names the same
    // one.
    constexpr int kProcess = 7;
    for (int options : {0, SD_LINGER}) {
        SCOPED_TRACE(options);
        // Cleared in each round, or the wait below would be satisfied by the id from the round
        // before.
        gOpenedByProcess = nullptr;
        void* virt = nullptr;
        SD_ID id = sdCreate("/shared", options, 0x1000, 0, SD_ATTR_RW, &virt);
        ASSERT_NE(id, nullptr);
        detail::SpawnRequest request{"tProc", 100, 0, 65536, openAsProcess, {}, kProcess};
        ASSERT_NE(detail::spawnTask(request), TASK_ID_ERROR);
        ASSERT_TRUE(testwait::eventually([] { return gOpenedByProcess != nullptr; }));
        EXPECT_EQ(gOpenedByProcess, id);

        errno = 0;
        EXPECT_EQ(sdDelete(id, 0), ERROR);
        EXPECT_EQ(errno, S_sdLib_CLIENT_COUNT_NOT_ZERO);
        SD_DESC d{};
        // The refused delete must leave the region intact, with the creator and the other program
        // as its two clients.
        ASSERT_EQ(sdInfoGet(id, &d), OK);
        EXPECT_EQ(d.clientCount, 2);

        // The kernel lets go first; the region lives on in the process.
        ASSERT_EQ(sdUnmap(id, 0), OK);
        ASSERT_EQ(sdInfoGet(id, &d), OK);
        EXPECT_EQ(d.clientCount, 1);
        // Drops the last client. Without SD_LINGER the region goes with it; with SD_LINGER it
        // stays and can be opened and deleted.
        detail::sdProgramEnded(kProcess);
        SD_ID left = sdOpen("/shared", 0, 0, 0, 0, 0, &virt);
        EXPECT_EQ(left != nullptr, options == SD_LINGER);
        if (left != nullptr) {
            EXPECT_EQ(sdDelete(left, 0), OK);
        }
    }
}

TEST_F(SdLib, RegionOutsideRamIsDeviceMemoryReachedByItsPhysicalAddress)
{
    constexpr PHYS_ADDR kBusMasterWindow = 0xB8000000;
    // The value passed in is no request for an address: the region must be mapped elsewhere and
    // the pointer overwritten.
    void* virt = reinterpret_cast<void*>(0x70000000);
    SD_ID id = sdCreate("PCIeTrans", SD_LINGER, 0x10000, kBusMasterWindow, 0x35B, &virt);
    ASSERT_NE(id, nullptr) << errno;
    mRegions.push_back(id);
    EXPECT_NE(virt, reinterpret_cast<void*>(0x70000000));

    // Translation covers exactly the region's 0x10000 bytes: offset 0x100 resolves, while offset
    // 0x10000, the first byte past the end, gives null.
    EXPECT_EQ(physToVirt(kBusMasterWindow + 0x100, 0x100), static_cast<char*>(virt) + 0x100);
    EXPECT_EQ(physToVirt(kBusMasterWindow + 0x10000, 1), nullptr);
    PHYS_ADDR phys = 0;
    // The way back, from virtual to physical, must keep the offset within the region.
    ASSERT_EQ(vmTranslate(nullptr, reinterpret_cast<VIRT_ADDR>(virt) + 0x20, &phys), OK);
    EXPECT_EQ(phys, kBusMasterWindow + 0x20);
    static_cast<char*>(virt)[0xFFFF] = 1;
}

} // namespace
