// Bulk set-up: a write of more than 64 sectors meets every pending bulk
// stream, and a new stream enters at tagFirst. A stream that grows moves
// toward tagNextProcess past shorter ones, so that the drain, which starts
// there, tends to take the longest first.
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/J1TagList.h"

WJTAG* J1TagList::SetupBulkTag(ClientRequest& req, unsigned long& j1CapacityReleased)
{
    SetupWrite write(req, false, j1CapacityReleased);
    if (!fillSetupTag(write)) {
        return nullptr;
    }
    LockObject::ExclusiveLockInstance hold(&lBulkTagListMutex);
    for (WJTAG* stream = pBulkTagHeader->tagNextProcess; stream != nullptr; stream = stream->prevStream) {
        if (visitSetupStream(write, stream)) {
            return finishSetup(write);
        }
    }
    WJTAG* grown = nullptr;
    if (setupMerges(write)) {
        grown = mergeSetupWrite(write);
    } else {
        beginSetupStream(write);
        WJTAG* tag = write.tag;
        tag->nextStream = pBulkTagHeader->tagFirst;
        if (tag->nextStream != nullptr) {
            tag->nextStream->prevStream = tag;
        }
        pBulkTagHeader->tagFirst = tag;
        if (pBulkTagHeader->tagLast == nullptr) {
            pBulkTagHeader->tagLast = tag;
        }
        grown = tag;
    }
    reorderBulkStream(grown);
    return finishSetup(write);
}

void J1TagList::reorderBulkStream(WJTAG* grown)
{
    _wjtagheader* list = pBulkTagHeader;
    if (list->tagNextProcess == nullptr || list->tagNextProcess == grown) {
        return;
    }
    // Passes shorter streams, but never one that grown directly continues.
    WJTAG* behind = grown;
    bool passed = false;
    for (WJTAG* next = behind->nextStream;
         next != nullptr && next->streamLength < grown->streamLength && grown->lba != next->lba + next->streamLength;
         next = behind->nextStream) {
        passed = true;
        behind = next;
        if (behind == list->tagNextProcess) {
            break;
        }
    }
    if (!passed) {
        return;
    }
    ++J1Tag::GetInstance()->stats.bulkTagsReorderedBySize;
    grown->nextStream->prevStream = grown->prevStream;
    if (grown->prevStream != nullptr) {
        grown->prevStream->nextStream = grown->nextStream;
    }
    if (list->tagFirst == grown) {
        list->tagFirst = grown->nextStream;
    }
    grown->nextStream = behind->nextStream;
    if (grown->nextStream != nullptr) {
        grown->nextStream->prevStream = grown;
    }
    if (list->tagLast == behind) {
        list->tagLast = grown;
    }
    if (list->tagNextProcess == behind) {
        list->tagNextProcess = grown;
    }
    behind->nextStream = grown;
    grown->prevStream = behind;
}
