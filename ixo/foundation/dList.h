// The process's intrusive doubly linked list. An element derives from dNode
// and carries its own links, so linking and unlinking never allocate; a list
// holds head, tail and count and does not own its elements (destroying a
// list leaves them alone, clearAndDelete deletes them).
#pragma once

#include <ostream>

#include "ixo/foundation/Trace.h"
#include "platform/vx/vxTypes.h"

class dNode {
public:
    dNode() = default;
    virtual ~dNode() = default;
    // An element sits in one list at a time: copies start unlinked.
    dNode(const dNode&) {}
    dNode& operator=(const dNode&) { return *this; }

    // Both null while the node is in no list.
    dNode* dnode_next = nullptr;
    dNode* dnode_previous = nullptr;
};

template <class T>
class dList {
public:
    // Holds the element and the list, so that end() can be stepped back from.
    class iterator {
    public:
        iterator() = default;
        iterator(T* node, const dList* list) : mNode(node), mList(list) {}

        T& operator*() const { return *mNode; }
        T* operator->() const { return mNode; }
        T* get() const { return mNode; }
        iterator& operator++()
        {
            mNode = dList::of(mNode->dnode_next);
            return *this;
        }
        iterator& operator--()
        {
            mNode = mNode == nullptr ? mList->mTail : dList::of(mNode->dnode_previous);
            return *this;
        }
        bool operator==(const iterator& other) const { return mNode == other.mNode; }
        bool operator!=(const iterator& other) const { return mNode != other.mNode; }

    private:
        T* mNode = nullptr;
        const dList* mList = nullptr;
    };

    dList() = default;
    ~dList() = default;
    dList(const dList&) = delete;
    dList& operator=(const dList&) = delete;

    iterator begin() const { return iterator(mHead, this); }
    iterator end() const { return iterator(nullptr, this); }
    bool empty() const { return mCount == 0; }
    UINT32 size() const { return mCount; }
    T* front() const { return mHead; }
    T* back() const { return mTail; }

    iterator push_front(T* element) { return insert(begin(), element); }
    iterator push_back(T* element) { return insert(end(), element); }

    // Links the element in front of `before` (at the tail for end()).
    iterator insert(iterator before, T* element)
    {
        T* next = before.get();
        T* previous = next == nullptr ? mTail : of(next->dnode_previous);
        element->dnode_next = next;
        element->dnode_previous = previous;
        if (previous == nullptr) {
            mHead = element;
        } else {
            previous->dnode_next = element;
        }
        if (next == nullptr) {
            mTail = element;
        } else {
            next->dnode_previous = element;
        }
        ++mCount;
        return iterator(element, this);
    }

    // Unlinks the element in constant time; the following one is returned.
    iterator erase(iterator position)
    {
        T* element = position.get();
        T* next = of(element->dnode_next);
        T* previous = of(element->dnode_previous);
        if (previous == nullptr) {
            mHead = next;
        } else {
            previous->dnode_next = element->dnode_next;
        }
        if (next == nullptr) {
            mTail = previous;
        } else {
            next->dnode_previous = element->dnode_previous;
        }
        element->dnode_next = nullptr;
        element->dnode_previous = nullptr;
        --mCount;
        return iterator(next, this);
    }
    void remove(T* element) { erase(iterator(element, this)); }

    // Moves the run [first, last) of `other` in front of `position` (at the
    // tail for end()), keeping its order.
    void splice(iterator position, dList& other, iterator first, iterator last)
    {
        if (other.empty()) {
            return;
        }
        if (first == last) {
            coutTrace << "dList:splice with first and last pointing to same node. Not doing any splicing." << std::endl;
            return;
        }
        while (first != last) {
            T* element = first.get();
            ++first;
            other.remove(element);
            insert(position, element);
        }
    }

    void clearAndDelete()
    {
        while (mHead != nullptr) {
            T* element = mHead;
            remove(element);
            delete element;
        }
    }

private:
    static T* of(dNode* node) { return static_cast<T*>(node); }

    T* mHead = nullptr;
    T* mTail = nullptr;
    UINT32 mCount = 0;
};
