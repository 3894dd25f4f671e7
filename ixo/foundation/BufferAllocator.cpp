// The fixed-block pool: every block has a descriptor, kept on the free list
// or the in-use list, both doubly linked and changed under the pool's mutex.
#include "ixo/foundation/BufferAllocator.h"

#include <cstdlib>
#include <malloc.h>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/MutexHold.h"
#include "ixo/foundation/OsPrimitives.h"

namespace {

constexpr size_t kBlockAreaAlignment = 32;

} // namespace

BufferAllocator::BufferAllocator(int numBlocks, unsigned short blockSize)
    : m_mutex(nullptr), m_numBlocks(numBlocks), m_blockSize(blockSize), m_freeList(nullptr), m_inUseList(nullptr),
      m_blockArea(nullptr), m_descriptors(nullptr)
{
    QV_ASSERT_CMP(numBlocks, >=, 1);
    const int created = vxworks_mutex_init(&m_mutex, nullptr);
    IXO_ASSERT("created", created);
    m_descriptors = new BlockDescriptor*[m_numBlocks];
    m_blockArea = memalign(kBlockAreaAlignment, static_cast<size_t>(m_numBlocks) * m_blockSize);
    // Pushed from the last, so that the free list starts in index order.
    for (int i = m_numBlocks; i-- > 0;) {
        void* block = static_cast<char*>(m_blockArea) + static_cast<size_t>(i) * m_blockSize;
        m_descriptors[i] = new BlockDescriptor{nullptr, nullptr, i, block, false};
        PushFront(m_freeList, m_descriptors[i]);
    }
}

BufferAllocator::~BufferAllocator()
{
    for (int i = 0; i < m_numBlocks; ++i) {
        delete m_descriptors[i];
    }
    free(m_blockArea);
    delete[] m_descriptors;
    vxworks_destroy(m_mutex);
}

void BufferAllocator::PushFront(BlockDescriptor*& list, BlockDescriptor* descriptor)
{
    descriptor->prev = nullptr;
    descriptor->next = list;
    if (list != nullptr) {
        list->prev = descriptor;
    }
    list = descriptor;
}

void BufferAllocator::Unlink(BlockDescriptor*& list, BlockDescriptor* descriptor)
{
    (descriptor->prev != nullptr ? descriptor->prev->next : list) = descriptor->next;
    if (descriptor->next != nullptr) {
        descriptor->next->prev = descriptor->prev;
    }
}

void* BufferAllocator::GetBlock()
{
    MutexHold hold(m_mutex);
    BlockDescriptor* descriptor = m_freeList;
    if (descriptor == nullptr) {
        return nullptr;
    }
    Unlink(m_freeList, descriptor);
    PushFront(m_inUseList, descriptor);
    descriptor->inUse = true;
    return descriptor->block;
}

void BufferAllocator::FreeBlock(void* address)
{
    const uintptr_t area = reinterpret_cast<uintptr_t>(m_blockArea);
    const uintptr_t p = reinterpret_cast<uintptr_t>(address);
    if (p < area) {
        return;
    }
    const uintptr_t index = (p - area) / m_blockSize;
    if (index >= static_cast<uintptr_t>(m_numBlocks)) {
        return;
    }
    MutexHold hold(m_mutex);
    BlockDescriptor* descriptor = m_descriptors[index];
    if (!descriptor->inUse) {
        return;
    }
    Unlink(m_inUseList, descriptor);
    descriptor->inUse = false;
    PushFront(m_freeList, descriptor);
}
