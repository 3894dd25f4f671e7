// The allocator of the engine's node-based standard containers (lists, maps
// and sets): a container rebinds it to its node type U and takes each node
// from the slab pool of STLSlab<sizeof(U)>, so containers with nodes of one
// size share a pool and a node costs a pop from the calling core's stack
// rather than a heap call. It serves one node at a time.
#pragma once

#include <cstddef>
#include <new>
#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/SlabAllocator.h"

// One node's storage, followed by a pointer back to the element, which is
// how a released node finds the element it lies in.
template <unsigned N>
class STLSlab : public SlabAllocator<STLSlab<N>> {
    static_assert(N % alignof(void*) == 0, "the pointer must lie right after the node");

public:
    char mData[N];
    STLSlab* mSelf;
};

// The node sizes of the containers the engine builds, in ascending order:
// each has its pool, set up at start-up.
template <unsigned... Sizes>
struct STLSlabSizeList {
    static void InitPools() { (STLSlab<Sizes>::InitPool(), ...); }
    static void DumpPools(std::ostream& os) { (STLSlab<Sizes>::DumpPoolInfo(os), ...); }
    template <unsigned N>
    static constexpr bool Contains = ((N == Sizes) || ...);
};
using STLSlabSizes = STLSlabSizeList<12, 16, 20, 24, 28, 36, 40, 44, 48, 56, 64, 68, 72, 100, 272, 284, 288, 296, 304>;

template <typename T>
class SlabSTLAllocator {
public:
    using value_type = T;
    using size_type = unsigned int;
    using difference_type = ptrdiff_t;

    template <typename U>
    struct rebind {
        using other = SlabSTLAllocator<U>;
    };

    SlabSTLAllocator() = default;
    template <typename U>
    SlabSTLAllocator(const SlabSTLAllocator<U>&)
    {
    }

    T* allocate(size_type count, void const* /*hint*/ = nullptr)
    {
        if (count != 1) {
            coutTrace << "allocate"
                      << ": bad allocation count " << count << std::endl;
            IXO_ASSERT_CMP("count", count, ==, "1", 1u);
            throw std::bad_alloc();
        }
        Slab* element = new Slab;
        element->mSelf = element;
        return reinterpret_cast<T*>(element->mData);
    }

    void deallocate(T* p, size_type count)
    {
        if (count != 1) {
            coutTrace << "Bad deallocation count " << count << std::endl;
            IXO_ASSERT_CMP("count", count, ==, "1", 1u);
        }
        delete *reinterpret_cast<Slab**>(reinterpret_cast<char*>(p) + sizeof(T));
    }

    template <typename U>
    bool operator==(const SlabSTLAllocator<U>&) const
    {
        return true;
    }

private:
    using Slab = STLSlab<sizeof(T)>;
};
