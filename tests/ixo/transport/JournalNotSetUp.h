// The journal's buffer area as a transport finds it before a pack's journal
// is set up: no partition at all (no pack loaded yet), or the first stage's
// partition without its buffer area (the second stage not run, or failed).
// What the process held before is put back at the end of the scope.
#pragma once

#include "ixo/writejournal/WriteBuffer.h"

namespace transporttest {

class JournalNotSetUp {
public:
    explicit JournalNotSetUp(bool partitionMapped)
        : mPartition(writebuffer::SharedPartitionInfo), mArea(writebuffer::gDataRegionStart)
    {
        writebuffer::SharedPartitionInfo = partitionMapped ? &mFirstStage : nullptr;
        writebuffer::gDataRegionStart = nullptr;
    }
    ~JournalNotSetUp()
    {
        writebuffer::SharedPartitionInfo = mPartition;
        writebuffer::gDataRegionStart = mArea;
    }
    JournalNotSetUp(const JournalNotSetUp&) = delete;
    JournalNotSetUp& operator=(const JournalNotSetUp&) = delete;

private:
    _J1SharedPartitionInfoStruct mFirstStage{};
    _J1SharedPartitionInfoStruct* mPartition;
    unsigned char* mArea;
};

} // namespace transporttest
