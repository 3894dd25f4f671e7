// Trans set-up: a write of at most 64 sectors placed in its LUN's trans list,
// whose pending streams (tagNextProcess up to tagLast) stay sorted by start
// LBA for the trans drain. The start-LBA index only picks where the search
// begins, just above the write; the search then walks down the list and
// stops at the first stream below the write, so it visits a few streams
// however many are pending.
#include "ixo/foundation/Assert.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/J1TagList.h"

namespace {

// Where the search ended, which is where a new stream goes.
enum class TransSearchEnd {
    // At the first stream below the write: the new stream goes after it.
    LowerStream,
    // At tagNextProcess, not below the write: the new stream goes before it.
    NextProcess,
    // At neither, as when no stream is pending: the new stream goes last.
    Neither,
};

bool dispatched(const WJTAG* stream) { return (stream->flags & WJTAG::TagDispatched) != 0; }

// The first pending stream that starts above `end`, else tagLast, walked up
// from tagNextProcess.
WJTAG* firstPendingAbove(const _wjtagheader* list, UINT64 end)
{
    WJTAG* stream = list->tagNextProcess;
    while (stream->lba <= end && stream->nextStream != nullptr) {
        stream = stream->nextStream;
    }
    return stream;
}

// The stream the search begins at: the pending stream of the first index
// entry above `end`, else tagLast. An entry naming a stream the drain has
// taken leads into the taken side of the list, where the search would run off
// its end: the entry is dropped and the start found from tagNextProcess.
WJTAG* transSearchStart(J1TagList& list, UINT64 end)
{
    _wjtagheader* header = list.pTransTagHeader;
    const auto above = list.mStartLbaIndex.upper_bound(end);
    if (above == list.mStartLbaIndex.end()) {
        return header->tagLast;
    }
    if (!dispatched(above->second)) {
        return above->second;
    }
    list.mStartLbaIndex.erase(above);
    return firstPendingAbove(header, end);
}

// N between two neighbours in the list; a null neighbour makes N that end
// of the list.
void linkBetween(_wjtagheader* list, WJTAG* previous, WJTAG* next, WJTAG* tag)
{
    tag->prevStream = previous;
    tag->nextStream = next;
    (previous != nullptr ? previous->nextStream : list->tagFirst) = tag;
    (next != nullptr ? next->prevStream : list->tagLast) = tag;
}

// Links new stream N where the search ended.
void linkNewStream(_wjtagheader* list, TransSearchEnd ended, WJTAG* stream, WJTAG* tag)
{
    if (ended == TransSearchEnd::LowerStream) {
        linkBetween(list, stream, stream->nextStream, tag);
        return;
    }
    if (ended == TransSearchEnd::NextProcess) {
        linkBetween(list, stream->prevStream, stream, tag);
        list->tagNextProcess = tag;
        return;
    }
    IXO_ASSERT_CMP("pTransTagHeader->tagNextProcess", list->tagNextProcess, ==, "__null", nullptr);
    linkBetween(list, list->tagLast, nullptr, tag);
}

} // namespace

WJTAG* J1TagList::SetupTransTag(ClientRequest& req, unsigned long& j1CapacityReleased)
{
    SetupWrite write(req, true, j1CapacityReleased);
    if (!fillSetupTag(write)) {
        return nullptr;
    }
    LockObject::ExclusiveLockInstance hold(&lTransTagListMutex);
    _wjtagheader* list = pTransTagHeader;
    TransSearchEnd ended = TransSearchEnd::Neither;
    WJTAG* stream = list->tagNextProcess != nullptr ? transSearchStart(*this, write.end) : nullptr;
    while (stream != nullptr) {
        // Decided before the visit: an exact match may replace the stream.
        const bool lower = stream->lba < write.lba;
        const bool nextProcess = stream == list->tagNextProcess;
        if (visitSetupStream(write, stream)) {
            return finishSetup(write); // a duplicate case placed the write
        }
        if (lower || nextProcess) {
            ended = lower ? TransSearchEnd::LowerStream : TransSearchEnd::NextProcess;
            break;
        }
        stream = stream->prevStream;
    }
    if (setupMerges(write)) {
        mergeSetupWrite(write);
        return finishSetup(write);
    }
    beginSetupStream(write);
    linkNewStream(list, ended, stream, write.tag);
    // The only allocation under the list lock: one slab node.
    mStartLbaIndex.try_emplace(write.tag->lba, write.tag);
    return finishSetup(write);
}
