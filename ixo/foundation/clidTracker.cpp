#include "ixo/foundation/clidTracker.h"

clidTracker::clidTracker(const clidTracker& other) { copyTracker(other); }

clidTracker::~clidTracker()
{
    while (!empty()) {
        remove();
    }
}

clidTracker::elem* clidTracker::add(void* p)
{
    elem* record = new elem;
    record->ptr = p;
    record->next = head;
    head = record;
    return record;
}

void* clidTracker::remove()
{
    if (empty()) {
        return nullptr;
    }
    elem* record = head;
    void* p = record->ptr;
    head = record->next;
    delete record;
    return p;
}

void clidTracker::join(clidTracker& other)
{
    if (empty()) {
        head = other.head;
    } else {
        elem* last = head;
        while (last->next != nullptr) {
            last = last->next;
        }
        last->next = other.head;
    }
    other.head = nullptr;
}

void clidTracker::copyTracker(const clidTracker& other)
{
    head = nullptr;
    for (elem* record = other.head; record != nullptr; record = record->next) {
        add(record->ptr);
    }
}
