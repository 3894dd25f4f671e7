// A pool of equal-sized blocks carved from one 32-byte-aligned area that is
// allocated once, for owners that need a few scratch buffers of one size
// again and again (a disk object's sector read test). The most recently
// freed block is handed out first.
#pragma once

#include "ixo/foundation/Uncopyable.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

class BufferAllocator : private Uncopyable {
public:
    // numBlocks must be at least 1.
    BufferAllocator(int numBlocks, unsigned short blockSize);
    ~BufferAllocator();

    // Null when every block is in use.
    void* GetBlock();
    // Gives back the block that holds the address; an address outside the
    // area or in a block that is not in use changes nothing.
    void FreeBlock(void* address);

private:
    // On exactly one of the two lists.
    struct BlockDescriptor {
        BlockDescriptor* next;
        BlockDescriptor* prev;
        int index;
        void* block;
        bool inUse;
    };

    static void PushFront(BlockDescriptor*& list, BlockDescriptor* descriptor);
    static void Unlink(BlockDescriptor*& list, BlockDescriptor* descriptor);

    SEM_ID m_mutex;
    int m_numBlocks;
    UINT16 m_blockSize;
    BlockDescriptor* m_freeList;
    BlockDescriptor* m_inUseList;
    void* m_blockArea;
    BlockDescriptor** m_descriptors;
};
