/*
 * Keeps head and tail in step with the nodes' links: a null link marks an end of the list, where
 * the list's own field takes the neighbour's place. No call locks, so tasks that share a list must
 * serialise their use of it.
 */
#include "platform/vx/dllLib.h"

namespace vx {

STATUS dllInit(DL_LIST* list)
{
    list->head = nullptr;
    list->tail = nullptr;
    return OK;
}

void dllAdd(DL_LIST* list, DL_NODE* node) { dllInsert(list, list->tail, node); }

void dllInsert(DL_LIST* list, DL_NODE* previous, DL_NODE* node)
{
    // In an empty list `next` is null as well, so head and tail both come to point at `node`.
    DL_NODE* next = previous == nullptr ? list->head : previous->next;
    node->previous = previous;
    node->next = next;
    (previous == nullptr ? list->head : previous->next) = node;
    (next == nullptr ? list->tail : next->previous) = node;
}

// The node must be in this list: one with both links null is taken for the only node, and head and
// tail become null.
void dllRemove(DL_LIST* list, DL_NODE* node)
{
    (node->previous == nullptr ? list->head : node->previous->next) = node->next;
    (node->next == nullptr ? list->tail : node->next->previous) = node->previous;
    node->next = nullptr;
    node->previous = nullptr;
}

DL_NODE* dllGet(DL_LIST* list)
{
    DL_NODE* node = list->head;
    if (node != nullptr) {
        dllRemove(list, node);
    }
    return node;
}

int dllCount(const DL_LIST* list)
{
    int count = 0;
    for (const DL_NODE* node = list->head; node != nullptr; node = node->next) {
        ++count;
    }
    return count;
}

bool dllContains(const DL_LIST* list, const DL_NODE* node)
{
    for (const DL_NODE* walk = list->head; walk != nullptr; walk = walk->next) {
        if (walk == node) {
            return true;
        }
    }
    return false;
}

} // namespace vx
