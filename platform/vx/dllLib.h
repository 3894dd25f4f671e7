// Doubly linked lists of nodes embedded in the caller's records. The list
// owns nothing: a node is linked into one list at a time and unlinked by
// its owner before the record goes.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

struct DL_NODE {
    DL_NODE* next;
    DL_NODE* previous;
};

struct DL_LIST {
    DL_NODE* head;
    DL_NODE* tail;
};

namespace vx {

STATUS dllInit(DL_LIST* list);
// Appends at the tail.
void dllAdd(DL_LIST* list, DL_NODE* node);
// Links `node` after `previous`; a null `previous` makes it the head.
void dllInsert(DL_LIST* list, DL_NODE* previous, DL_NODE* node);
void dllRemove(DL_LIST* list, DL_NODE* node);
// Unlinks and returns the head, or null for an empty list.
DL_NODE* dllGet(DL_LIST* list);
int dllCount(const DL_LIST* list);
// Whether `node` is linked into `list`.
bool dllContains(const DL_LIST* list, const DL_NODE* node);

inline DL_NODE* dllFirst(const DL_LIST* list) { return list->head; }
inline DL_NODE* dllLast(const DL_LIST* list) { return list->tail; }
inline DL_NODE* dllNext(const DL_NODE* node) { return node->next; }
inline DL_NODE* dllPrevious(const DL_NODE* node) { return node->previous; }
inline bool dllEmpty(const DL_LIST* list) { return list->head == nullptr; }

// The record that holds `node` at byte `offset` (offsetof of the node
// member), for records linked through a node that is not their first field.
template <class Record>
Record* dllOwner(DL_NODE* node, size_t offset)
{
    return node == nullptr ? nullptr : reinterpret_cast<Record*>(reinterpret_cast<char*>(node) - offset);
}

} // namespace vx
