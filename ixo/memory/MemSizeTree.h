// The size tree of a memory partition: an AVL tree of size nodes keyed by
// free-block size, each node anchoring the list of the free blocks of
// exactly its size. The tree takes the nodes it is given and never
// allocates; the partition keeps the spare ones.
#pragma once

#include "platform/vx/vxTypes.h"

struct MemBlockHeader;

constexpr UINT32 kMemSizeNodeSize = 24;

// One size of free block: a tree node keyed by the size, with the list of
// the free blocks of exactly that size.
struct MemSizeNode {
    MemSizeNode* left;
    MemSizeNode* right;
    INT32 height;
    UINT32 key;
    MemBlockHeader* first; // also the spare list's link
    MemBlockHeader* last;
};
static_assert(sizeof(MemSizeNode) == kMemSizeNodeSize);

// Each gives the tree's new root. A node comes in with no children and
// height 1, and with a key the tree does not hold yet.
MemSizeNode* sizeTreeInsert(MemSizeNode* root, MemSizeNode* node);
// Unlinks the node of `key` (the caller keeps it); the tree as it was when
// there is none.
MemSizeNode* sizeTreeRemove(MemSizeNode* root, UINT32 key);

// The node of `key`, or null.
MemSizeNode* sizeTreeFind(MemSizeNode* root, UINT32 key);
// The node of the smallest key not below `key`, or null.
MemSizeNode* sizeTreeLowerBound(MemSizeNode* root, UINT32 key);
// The node of the largest key, or null for an empty tree.
MemSizeNode* sizeTreeMax(MemSizeNode* root);
