/*
 * Keeps a height-balanced binary search tree through recursive functions that relink children and
 * return the root of the changed subtree. Each level stores what the level below returned, then
 * rebalances, so heights are right from the bottom up. An insert or removal can change the top
 * node, so the caller must store the returned root. The lookups loop downwards and change nothing.
 * No lock is taken here, so callers must serialize changes.
 */
#include "ixo/memory/MemSizeTree.h"

#include <algorithm>

namespace {

INT32 heightOf(MemSizeNode* node) { return node != nullptr ? node->height : 0; }

void fixHeight(MemSizeNode* node) { node->height = std::max(heightOf(node->left), heightOf(node->right)) + 1; }

MemSizeNode* rotateRight(MemSizeNode* node)
{
    MemSizeNode* pivot = node->left;
    node->left = pivot->right;
    pivot->right = node;
    // Now the pivot's child, so its height must be settled before the pivot's.
    fixHeight(node);
    fixHeight(pivot);
    return pivot;
}

MemSizeNode* rotateLeft(MemSizeNode* node)
{
    MemSizeNode* pivot = node->right;
    node->right = pivot->left;
    pivot->left = node;
    fixHeight(node);
    fixHeight(pivot);
    return pivot;
}

// Inserting 10, 30, 20 gives balance -2 at 10 with the taller grandchild on the inside. Rotating
// 30 right and then 10 left puts 20 on top. An equal pair of grandchildren, possible after a
// removal, needs just the single rotation.
MemSizeNode* rebalance(MemSizeNode* node)
{
    fixHeight(node);
    const INT32 balance = heightOf(node->left) - heightOf(node->right);
    if (balance > 1) {
        if (heightOf(node->left->left) < heightOf(node->left->right)) {
            node->left = rotateLeft(node->left);
        }
        return rotateRight(node);
    }
    if (balance < -1) {
        if (heightOf(node->right->right) < heightOf(node->right->left)) {
            node->right = rotateRight(node->right);
        }
        return rotateLeft(node);
    }
    return node;
}

// Needs a non-null root. The detached node keeps its old links, which sizeTreeRemove overwrites.
MemSizeNode* detachMin(MemSizeNode* root, MemSizeNode** min)
{
    if (root->left == nullptr) {
        *min = root;
        return root->right;
    }
    root->left = detachMin(root->left, min);
    return rebalance(root);
}

} // namespace

MemSizeNode* sizeTreeInsert(MemSizeNode* root, MemSizeNode* node)
{
    if (root == nullptr) {
        return node;
    }
    if (node->key < root->key) {
        root->left = sizeTreeInsert(root->left, node);
    } else {
        root->right = sizeTreeInsert(root->right, node);
    }
    return rebalance(root);
}

MemSizeNode* sizeTreeRemove(MemSizeNode* root, UINT32 key)
{
    if (root == nullptr) {
        return nullptr;
    }
    if (key < root->key) {
        root->left = sizeTreeRemove(root->left, key);
        return rebalance(root);
    }
    if (key > root->key) {
        root->right = sizeTreeRemove(root->right, key);
        return rebalance(root);
    }
    if (root->right == nullptr) {
        return root->left;
    }
    // The successor node itself moves up, rather than its key being copied, so each node keeps its
    // own block list.
    MemSizeNode* successor = nullptr;
    MemSizeNode* right = detachMin(root->right, &successor);
    successor->left = root->left;
    successor->right = right;
    return rebalance(successor);
}

MemSizeNode* sizeTreeFind(MemSizeNode* node, UINT32 key)
{
    while (node != nullptr && node->key != key) {
        node = key < node->key ? node->left : node->right;
    }
    return node;
}

// With keys 32, 64 and 128, a request for 48 remembers 64, finds 32 too small and returns 64.
MemSizeNode* sizeTreeLowerBound(MemSizeNode* node, UINT32 key)
{
    MemSizeNode* best = nullptr;
    while (node != nullptr) {
        if (node->key >= key) {
            best = node;
            node = node->left;
        } else {
            node = node->right;
        }
    }
    return best;
}

MemSizeNode* sizeTreeMax(MemSizeNode* node)
{
    while (node != nullptr && node->right != nullptr) {
        node = node->right;
    }
    return node;
}
