// The node of a list whose elements come from a slab pool: the element's
// value, the list links and the slab part, one allocation per element.
#pragma once

#include "ixo/foundation/dList.h"
#include "ixo/memory/SlabAllocator.h"

template <class T>
class SlabList {
public:
    class node_type : public dNode, public SlabAllocator<node_type> {
    public:
        explicit node_type(const T& value) : mValue(value) {}

        T mValue;
    };
};

// A list of pointers whose nodes come from a slab pool: the element is a
// pointer in a wrapper, so that lists of different pointee types get pools
// of their own.
template <class T>
class SlabListPtrs {
public:
    struct PtrWrapper {
        T* ptr;
    };
    using node_type = typename SlabList<PtrWrapper>::node_type;
    using List = dList<node_type>;
};
