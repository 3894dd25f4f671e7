/*
 * Keeps the table of shared regions and records which programs map each one. Creation passes
 * through a fixed chain: check the arguments, choose a physical place, register the name, obtain
 * the memory, then enter the region in both indexes. Ending a region undoes all of that. One mutex
 * covers the indexes and every region's fields, and the public calls take it before they look at
 * an id or a name.
 */
#include "platform/vx/sdLib.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/vx/TaskControl.h"
#include "platform/vx/nvram.h"

namespace vx::detail {

struct SdRegion {
    enum class Memory { Ram, Journal, Device };

    std::string name;
    int options = 0;
    UINT32 size = 0;
    UINT32 span = 0; // whole pages
    PHYS_ADDR phys = 0;
    char* virt = nullptr;
    MMU_ATTR attr = 0;
    Memory memory = Memory::Ram;
    std::set<int> clients; // programs that map it

    PHYS_ADDR end() const { return phys + span; }
};

} // namespace vx::detail

namespace vx {
namespace {

using detail::SdRegion;
using Memory = SdRegion::Memory;

struct Regions {
    std::mutex mutex;
    // Ids are region pointers, and they are looked up here by value before anything is read
    // through them.
    std::set<SdRegion*> live;
    // Keyed by start address. The ranges in it never overlap, and both placement functions rely on
    // that.
    std::map<PHYS_ADDR, SdRegion*> byPhys;
};

Regions& regions()
{
    static Regions* r = new Regions;
    return *r;
}

// A kernel task yields 0, so the kernel counts as a client like any process.
int callerProgram() { return detail::tcbSelf().rtpId; }

// Caller holds the mutex from here on.

bool validId(SD_ID id) { return regions().live.count(id) != 0 || failWith(S_objLib_OBJ_ID_ERROR, false); }

// As live regions are disjoint, only the two neighbours of phys can clash. With a region on pages
// 4 to 7, a request at page 6 is caught by the predecessor's end, 8 > 6; one at page 8 passes.
bool overlapsRegion(PHYS_ADDR phys, UINT64 span)
{
    const auto& byPhys = regions().byPhys;
    auto next = byPhys.lower_bound(phys);
    if (next != byPhys.end() && next->first < phys + span) {
        return true;
    }
    return next != byPhys.begin() && std::prev(next)->second->end() > phys;
}

// First fit in the area for regions without a physical address.
bool placeDynamic(SdRegion& r)
{
    // Walks the regions in address order and stops at the first gap that fits. With pages 0-1 and
    // 5 of the area taken, a request for 3 pages lands on page 2, while one for 4 moves on to page
    // 6. The max keeps the cursor in the area when a region lies wholly below it.
    PHYS_ADDR cursor = kDynamicBase;
    for (const auto& [phys, other] : regions().byPhys) {
        if (phys >= kDynamicTop || phys >= cursor + r.span) {
            break;
        }
        cursor = std::max(cursor, other->end());
    }
    if (cursor + r.span > kDynamicTop) {
        return failWith(S_sdLib_NO_MEMORY, false);
    }
    r.phys = cursor;
    r.memory = Memory::Ram;
    return true;
}

// Decides where a region with a physical address lies.
bool placeAt(SdRegion& r, PHYS_ADDR phys)
{
    if (phys % kVmPageSize != 0) {
        return failWith(S_sdLib_INVALID_PHYS_ADDR, false);
    }
    r.phys = phys;
    // Addresses from the top of RAM upwards are taken as device memory, so the RAM map checks
    // below are skipped for them.
    if (phys >= kRamTop) {
        r.memory = Memory::Device;
    } else if (!detail::inMap(phys, r.span)) {
        return failWith(S_sdLib_INVALID_PHYS_ADDR, false);
    } else if (detail::nvramContains(phys, r.span)) {
        // Only a range wholly inside the journal memory qualifies; one that straddles its edge is
        // refused below, since a region has a single kind of memory.
        r.memory = Memory::Journal;
    } else if (detail::nvramOverlaps(phys, r.span)) {
        return failWith(S_sdLib_INVALID_PHYS_ADDR, false);
    } else {
        r.memory = Memory::Ram;
    }
    return !overlapsRegion(phys, r.span) || failWith(S_sdLib_ADDR_IN_USE, false);
}

bool acquireMemory(SdRegion& r)
{
    switch (r.memory) {
    case Memory::Ram:
        r.virt = detail::physRamCommit(r.phys, r.span) ? detail::mapVirt(r.phys) : nullptr;
        break;
    case Memory::Journal:
        r.virt = detail::nvramAttach() ? detail::mapVirt(r.phys) : nullptr;
        break;
    case Memory::Device:
        r.virt = detail::physDeviceMap(r.phys, r.span);
        break;
    }
    return r.virt != nullptr || failWith(S_sdLib_NO_MEMORY, false);
}

// Journal memory keeps its contents when the region ends, as battery-backed
// memory does; other memory is given back.
void releaseMemory(const SdRegion& r)
{
    switch (r.memory) {
    case Memory::Ram:
        detail::physRamRelease(r.phys, r.span);
        break;
    case Memory::Journal:
        break;
    case Memory::Device:
        detail::physDeviceUnmap(r.phys);
        break;
    }
}

bool validName(const char* name)
{
    if (name == nullptr || name[0] == '\0') {
        return failWith(S_objLib_OBJ_INVALID_ARGUMENT, false);
    }
    return strlen(name) <= SD_NAME_MAX || failWith(S_sdLib_NAME_TOO_LONG, false);
}

bool validSize(UINT32 size)
{
    // The upper limit leaves room for createLocked to round up to whole pages without passing 32
    // bits.
    return (size != 0 && size <= UINT32(0) - kVmPageSize) || failWith(S_sdLib_INVALID_SIZE, false);
}

// Returns null with errno set and nothing left registered when a step fails. The caller's program
// becomes the first client.
SdRegion* createLocked(const char* name, int options, UINT32 size, PHYS_ADDR physAddress, MMU_ATTR attr, int program)
{
    if (!validName(name) || !validSize(size)) {
        return nullptr;
    }
    auto* r = new SdRegion;
    r->name = name;
    r->options = options;
    r->size = size;
    // Rounds up to whole pages: with a page of P bytes, size 1 gives P and size P + 1 gives 2P.
    r->span = (size + kVmPageSize - 1) & ~(kVmPageSize - 1);
    r->attr = attr;
    bool placed = physAddress == 0 ? placeDynamic(*r) : placeAt(*r, physAddress);
    // The name is registered only once a place is found, and before memory is obtained, so a name
    // clash leaves no memory to give back.
    if (!placed || detail::objNameAdd(name, ObjKind::SharedData, r) != OK) {
        delete r;
        return nullptr;
    }
    if (!acquireMemory(*r)) {
        // The cleanup calls may change errno, so the reason for the failure is kept across them.
        int saved = errno;
        detail::objNameRemove(name, r);
        delete r;
        errno = saved;
        return nullptr;
    }
    r->clients.insert(program);
    regions().live.insert(r);
    regions().byPhys[r->phys] = r;
    return r;
}

// The name and address held in the region are needed to unregister it, so the delete comes last.
// The id must not be used afterwards.
void endLocked(SdRegion* r)
{
    detail::objNameRemove(r->name.c_str(), r);
    regions().live.erase(r);
    regions().byPhys.erase(r->phys);
    releaseMemory(*r);
    delete r;
}

// On failure the null passes through and the caller's address variable is left as it was.
SD_ID handOut(SdRegion* r, void** pVirtAddress)
{
    if (r != nullptr && pVirtAddress != nullptr) {
        *pVirtAddress = r->virt;
    }
    return r;
}

} // namespace

SD_ID sdCreate(const char* name, int options, UINT32 size, PHYS_ADDR physAddress, MMU_ATTR attr, void** pVirtAddress)
{
    int program = callerProgram();
    std::lock_guard<std::mutex> lock(regions().mutex);
    return handOut(createLocked(name, options, size, physAddress, attr, program), pVirtAddress);
}

SD_ID sdOpen(const char* name, int options, int mode, UINT32 size, PHYS_ADDR physAddress, MMU_ATTR attr,
             void** pVirtAddress)
{
    int program = callerProgram();
    std::lock_guard<std::mutex> lock(regions().mutex);
    // Lookup and creation share one lock, so two programs opening the same missing name cannot
    // both create it.
    auto* found = static_cast<SdRegion*>(detail::objNameFind(name, ObjKind::SharedData));
    if (found == nullptr) {
        if ((mode & OM_CREATE) == 0) {
            errno = S_objLib_OBJ_NOT_FOUND;
            return nullptr;
        }
        return handOut(createLocked(name, options, size, physAddress, attr, program), pVirtAddress);
    }
    if ((mode & OM_CREATE) != 0 && (mode & OM_EXCL) != 0) {
        errno = S_objLib_OBJ_NAME_CLASH;
        return nullptr;
    }
    // Clients form a set: a program that opens or maps twice still counts once, and a single
    // sdUnmap drops it.
    found->clients.insert(program);
    return handOut(found, pVirtAddress);
}

void* sdMap(SD_ID id, MMU_ATTR, int)
{
    int program = callerProgram();
    std::lock_guard<std::mutex> lock(regions().mutex);
    if (!validId(id)) {
        return nullptr;
    }
    id->clients.insert(program);
    return id->virt;
}

STATUS sdUnmap(SD_ID id, int)
{
    int program = callerProgram();
    std::lock_guard<std::mutex> lock(regions().mutex);
    if (!validId(id)) {
        return ERROR;
    }
    if (id->clients.erase(program) == 0) {
        errno = S_sdLib_NOT_MAPPED;
        return ERROR;
    }
    if (id->clients.empty() && (id->options & SD_LINGER) == 0) {
        endLocked(id);
    }
    return OK;
}

STATUS sdDelete(SD_ID id, int)
{
    int program = callerProgram();
    std::lock_guard<std::mutex> lock(regions().mutex);
    if (!validId(id)) {
        return ERROR;
    }
    // The count is 1 if the caller maps the region, else 0. For clients {0, 3} and caller 3, 2 > 1
    // refuses; for {3}, or for a lingering region with no clients, the region ends.
    bool othersMapIt = id->clients.size() > id->clients.count(program);
    if (othersMapIt) {
        errno = S_sdLib_CLIENT_COUNT_NOT_ZERO;
        return ERROR;
    }
    endLocked(id);
    return OK;
}

STATUS sdInfoGet(SD_ID id, SD_DESC* desc)
{
    std::lock_guard<std::mutex> lock(regions().mutex);
    if (!validId(id)) {
        return ERROR;
    }
    if (desc == nullptr) {
        errno = S_objLib_OBJ_INVALID_ARGUMENT;
        return ERROR;
    }
    *desc = SD_DESC{};
    // Names are limited to SD_NAME_MAX at creation and the record was just cleared, so the copy is
    // complete and terminated.
    strncpy(desc->name, id->name.c_str(), SD_NAME_MAX);
    desc->size = id->size;
    desc->physAddr = id->phys;
    desc->virtAddr = reinterpret_cast<VIRT_ADDR>(id->virt);
    desc->attr = id->attr;
    desc->options = id->options;
    desc->clientCount = static_cast<int>(id->clients.size());
    return OK;
}

namespace detail {

void sdProgramEnded(int rtpId)
{
    std::lock_guard<std::mutex> lock(regions().mutex);
    // Iterates over a copy because endLocked erases from the live set, which would invalidate the
    // loop's iterator.
    std::set<SdRegion*> live = regions().live;
    for (SdRegion* r : live) {
        if (r->clients.erase(rtpId) != 0 && r->clients.empty() && (r->options & SD_LINGER) == 0) {
            endLocked(r);
        }
    }
}

} // namespace detail
} // namespace vx
