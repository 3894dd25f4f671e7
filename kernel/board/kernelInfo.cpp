#include "kernel/board/kernelInfo.h"

#include <cstdio>
#include <cstring>

#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

UINT32 addressOf(const void* p) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(p)); }

// Holds the object's mutex for a scope, when it could be had.
class KiGuard {
public:
    KiGuard(kiObj* obj, BOOL urgent) : mLock(obj->kiLock), mHeld(take(mLock, urgent)) {}
    ~KiGuard()
    {
        if (mHeld) {
            vx::semGive(mLock);
        }
    }
    KiGuard(const KiGuard&) = delete;
    KiGuard& operator=(const KiGuard&) = delete;

    // Waits a second (urgent: a tick); then an urgent caller goes on without
    // the mutex, the others wait as long as it takes. False when not held.
    static bool take(SEM_ID lock, BOOL urgent)
    {
        if (lock == nullptr) {
            printf("Trying to Take KernelInfo Mutex ... which has not been created.  Proceeding at Risk.\n");
            return false;
        }
        if (vx::semTake(lock, urgent ? 1 : vx::sysClkRateGet()) == OK) {
            return true;
        }
        printf("Still WAITing for KernelInfo Mutex (0x%08x)\n", addressOf(lock));
        bool held = false;
        if (urgent) {
            printf("KernelInfo Mutex (0x%08x) unavailable.  Urgent, so proceeding at Risk.\n", addressOf(lock));
        } else {
            vx::taskDelay(1);
            held = vx::semTake(lock, WAIT_FOREVER) == OK;
        }
        printf("DONE  WAITing for KernelInfo Mutex\n");
        return held;
    }

private:
    SEM_ID mLock;
    bool mHeld;
};

// The entry called exactly `key`.
kstor_entry* findExact(kstor* store, const char* key)
{
    for (kstor_entry* e = kstorFind(store, key); e != nullptr; e = kstorSearch(store, key, e)) {
        if (strncmp(e->key, key, KSTOR_KEY_SIZE) == 0) {
            return e;
        }
    }
    return nullptr;
}

// The entry called `key`, else the first whose name begins with it (so a
// name added after a longer one that begins with it is still found).
kstor_entry* entryOf(kstor* store, const char* key)
{
    kstor_entry* exact = findExact(store, key);
    return exact != nullptr ? exact : kstorFind(store, key);
}

// The entry of `key`, refreshed when stale.
kstor_entry* freshEntry(kiObj* obj, const char* key)
{
    kstor_entry* entry = entryOf(&obj->kiTable, key);
    if (entry != nullptr && kstorEntryExpiryChk(entry)) {
        kstorEntryValUpdate(entry);
    }
    return entry;
}

} // namespace

SEM_ID kiLockCreate() { return vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE); }

int kiLockTake(SEM_ID lock, BOOL urgent)
{
    KiGuard::take(lock, urgent);
    return OK;
}

int kiLockGive(SEM_ID lock)
{
    if (lock != nullptr) {
        vx::semGive(lock);
    }
    return OK;
}

int kiInit(kiObj* obj, kstor_entry* entries, int capacity)
{
    if (obj == nullptr) {
        return ERROR;
    }
    obj->kiLock = kiLockCreate();
    if (obj->kiLock == nullptr) {
        printf("CANNOT Create KernelInfo Mutex ... Proceeding at Risk\n");
    }
    kstorInit(&obj->kiTable);
    kstor_entry* old = nullptr;
    return kstorResize(&obj->kiTable, capacity, entries, &old);
}

int kiPopulate(kiObj* obj, const kiEntryRow* rows, int count)
{
    for (int i = 0; i < count; ++i) {
        const kiEntryRow& r = rows[i];
        // A row the store refuses is left out; the others still go in.
        (void)kiAdd(obj, r.key, r.type, r.size, r.expiry, r.reDirKey, r.func, r.param);
    }
    return OK;
}

int kiAdd(kiObj* obj, const char* key, int type, int size, UINT32 expiry, const char* reDirKey, pFuncReadBytes func,
          UINT32 param)
{
    if (obj == nullptr || key == nullptr || !kstorTypeSizeValid(type, size)) {
        return ERROR;
    }
    KiGuard guard(obj, FALSE);
    kstor* store = &obj->kiTable;
    if (!kstorHasRoom(store)) {
        return ERROR;
    }
    kstor_entry* entry = kstorNext(store, 1);
    kstorEntryInit(entry, key, type, size);
    kstorEntryExpirySet(entry, expiry);
    if (reDirKey != nullptr) {
        kstorEntryReDirSet(entry, kstorFind(store, reDirKey));
    }
    kstorEntryUpdaterFunc(entry, func, param);
    kstorEntryValUpdate(entry);
    return OK;
}

int kiInfo(kiObj* obj, const char* key, int* type, int* size, BOOL urgent)
{
    if (obj == nullptr || key == nullptr) {
        return ERROR;
    }
    KiGuard guard(obj, urgent);
    return kstorEntryInfo(freshEntry(obj, key), type, size);
}

int kiRead(kiObj* obj, const char* key, void* buffer, UINT32* length, BOOL urgent)
{
    if (obj == nullptr || key == nullptr) {
        return ERROR;
    }
    KiGuard guard(obj, urgent);
    return kstorEntryValGet(freshEntry(obj, key), buffer, length);
}

int kiWrite(kiObj* obj, const char* key, const void* buffer, UINT32* length)
{
    if (obj == nullptr || key == nullptr) {
        return ERROR;
    }
    KiGuard guard(obj, FALSE);
    return kstorEntryValSet(entryOf(&obj->kiTable, key), buffer, length);
}

kstor_entry* kiSearch(kiObj* obj, const char* prefix, const char* afterKey)
{
    if (obj == nullptr || prefix == nullptr) {
        return nullptr;
    }
    KiGuard guard(obj, FALSE);
    kstor* store = &obj->kiTable;
    const kstor_entry* after = afterKey != nullptr ? findExact(store, afterKey) : nullptr;
    return kstorSearch(store, prefix, after);
}

void kiShowTable(kiObj* obj, const char* prefix)
{
    if (obj == nullptr) {
        return;
    }
    const char* key = prefix != nullptr ? prefix : "";
    static const char kRule[] = "======================================================================\n";
    KiGuard guard(obj, FALSE);
    printf("KERNEL INFO (0x%08x) Key==\"%s\":\n", addressOf(obj), key);
    printf("%s", kRule);
    for (kstor_entry* e = kstorFind(&obj->kiTable, key); e != nullptr; e = kstorSearch(&obj->kiTable, key, e)) {
        kstorEntryShow(e);
    }
    printf("%s", kRule);
}
