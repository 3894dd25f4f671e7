// The tag-stream partition: its pool of 4096 records behind the 560-byte
// header, allocation and freeing under lTagMutex, the release of a written
// tag, and the header's reset and mapping at pack load.
#include <atomic>
#include <bit>
#include <cstring>

#include "ixo/foundation/Assert.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/writejournal/J1Neighbours.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/nvram.h"

namespace {

constexpr int kFreedWaitTicks = 1;

std::atomic_ref<UINT32> allocatedCount(_wjtagheader& header)
{
    return std::atomic_ref<UINT32>(header.mAllocatedTagCount);
}

WJTAG* firstRecord(_wjtagheader* header)
{
    return reinterpret_cast<WJTAG*>(reinterpret_cast<UINT8*>(header) + sizeof(_wjtagheader));
}

} // namespace

void J1Tag::resetTagCache(_wjtagheader* header, unsigned long maxTags)
{
    std::memset(static_cast<void*>(header), 0, sizeof(*header));
    header->magic = _wjtagheader::kMagic;
    header->version = _wjtagheader::kVersion;
    header->selfAddress = header;
    header->maxTags = static_cast<UINT32>(maxTags);
}

StatusCode J1Tag::LoadDiskPack()
{
    pAllTagHeader = static_cast<_wjtagheader*>(nvram::GetInstance()->GetBuffer(nvram::J1TAGPARTITIONID));
    if (pAllTagHeader == nullptr) {
        J1TraceErrorFlow << __FILE__ << ":" << __LINE__ << " J1 failed to get NVRAM buffer address" << std::endl;
        return StatusCode::InitFailed;
    }
    if (pAllTagHeader->magic != _wjtagheader::kMagic) {
        J1TraceVRBLFlow << "Resetting pAllTagHeader" << std::endl;
        resetTagCache(pAllTagHeader, J1TagPoolSize);
    }
    mPackLoaded = true;
    return StatusCode::Success;
}

UINT32 J1Tag::numTagsAllocated() const
{
    if (!packLoaded() || pAllTagHeader == nullptr) {
        return 0;
    }
    return allocatedCount(*pAllTagHeader).load();
}

WJTAG* J1Tag::record(UINT32 index) const { return firstRecord(pAllTagHeader) + index; }

long J1Tag::recordIndexOf(const WJTAG* tag) const
{
    const auto first = reinterpret_cast<uintptr_t>(firstRecord(pAllTagHeader));
    const auto address = reinterpret_cast<uintptr_t>(tag);
    if (address < first) {
        return -1;
    }
    const uintptr_t offset = address - first;
    // Inside a record is no record: freeing it would clear another's bit.
    if (offset % sizeof(WJTAG) != 0 || offset / sizeof(WJTAG) >= J1TagPoolSize) {
        return -1;
    }
    return static_cast<long>(offset / sizeof(WJTAG));
}

WJTAG* J1Tag::takeFreeRecord(bool useReserved)
{
    const UINT32 limit = useReserved ? J1TagPoolSize : J1TagPoolSize - J1TagReserve;
    LockObject::ExclusiveLockInstance hold(&lTagMutex);
    _wjtagheader& header = *pAllTagHeader;
    if (header.mAllocatedTagCount >= limit) {
        return nullptr;
    }
    for (UINT32 word = 0; word < _wjtagheader::kBitmapWords; ++word) {
        if (header.allocBitmap[word] == 0xFFFFFFFF) {
            continue;
        }
        const auto bit = static_cast<UINT32>(std::countr_one(header.allocBitmap[word]));
        header.allocBitmap[word] |= 1u << bit;
        const UINT32 count = allocatedCount(header).fetch_add(1) + 1;
        if (count > header.highWatermark) {
            header.highWatermark = count;
        }
        QV_ASSERT_CMP(count, <=, limit);
        return record(32 * word + bit);
    }
    return nullptr;
}

WJTAG* J1Tag::AllocateTagMaybeUseReserved(bool useReserved)
{
    if (pAllTagHeader == nullptr) {
        J1TraceTagAllocateFlow << "<<AllocateTag (Not allocated)" << std::endl;
        return nullptr;
    }
    bool waited = false;
    WJTAG* tag = nullptr;
    while ((tag = takeFreeRecord(useReserved)) == nullptr) {
        // One give may wake a taker that cannot use the record (an ordinary
        // take above the limit) while a reserved one sleeps on: a waiter
        // looks again at least every tick.
        ++mTagWaiters;
        (void)vx::semTake(tagFreedSem, kFreedWaitTicks); // a time-out only means: look again
        --mTagWaiters;
        waited = true;
    }
    // One give may stand for several frees made before any waiter slept: a
    // woken taker passes the wake on while records remain for the next.
    if (waited && allocatedCount(*pAllTagHeader).load() < J1TagPoolSize - J1TagReserve) {
        (void)vx::semGive(tagFreedSem);
    }
    tag->replayTag = nullptr;
    return tag;
}

void J1Tag::FreeTag(WJTAG* tag)
{
    if (pAllTagHeader == nullptr) {
        return;
    }
    const long index = recordIndexOf(tag);
    if (index < 0) {
        J1TraceErrorFlow << "Range check failed" << std::endl;
        return;
    }
    {
        LockObject::ExclusiveLockInstance hold(&lTagMutex);
        _wjtagheader& header = *pAllTagHeader;
        header.allocBitmap[index / 32] &= ~(1u << (index % 32));
        IXO_ASSERT("pAllTagHeader->mAllocatedTagCount", header.mAllocatedTagCount != 0);
        allocatedCount(header).fetch_sub(1);
        (void)vx::semGive(tagFreedSem);
    }
}

bool J1Tag::dropRequestReference(WJTAG* tag)
{
    const UINT32 held = tag->request->j1RefCount.fetch_sub(1);
    IXO_ASSERT("request->getJ1RefCount()", held != 0);
    return held == 1;
}

void J1Tag::releaseTag(WJTAG* tag, bool execute)
{
    if (tag == nullptr) {
        return;
    }
    ClientRequest& request = *tag->request;
    // A drain's split leaves a request's tags in two streams. Once one part
    // is written back it may sit in a disk cache, so the replay tag must go
    // EXECUTED even if set-up supersedes the other part.
    if (execute) {
        request.j1WrittenBack = true;
    }
    if (dropRequestReference(tag)) {
        const bool writtenBack = request.j1WrittenBack.exchange(false);
        j1Neighbours().ReleaseRequest(request);
        J1ReplayTag* replayTag = tag->replayTag;
        IXO_ASSERT("tag->replayTag", replayTag != nullptr);
        retireReplayTag(replayTag, writtenBack);
    }
    FreeTag(tag);
}

void J1Tag::ReleaseTag(WJTAG* tag) { releaseTag(tag, true); }

void J1Tag::ReleaseTagWithNoExecution(WJTAG* tag) { releaseTag(tag, false); }

void J1Tag::retireReplayTag(J1ReplayTag* replayTag, bool execute)
{
    // Written back, a tag stays replayable until a flush retires it: its data
    // may sit in a disk cache, and an unmap or write same (replayed as
    // zeros) must not let an older executed write come back over it. A tag
    // the replay never replays (undecided, without data) keeps nothing.
    const bool holdsData = replayTag->numBufs != 0 || replayTag->startOffset != 0;
    const bool replayable = holdsData || replayTag->getTagState() == J1ReplayTag::PENDING;
    if (execute && replayable) {
        replayTag->setTagState(J1ReplayTag::EXECUTED);
        return;
    }
    J1Replay::GetInstance()->abortTag(*replayTag);
}
