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
