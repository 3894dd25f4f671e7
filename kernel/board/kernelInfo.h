// The kernel information layer (ki): the kernel information store behind a
// mutex, read and written by name by the storage process (through its
// system call), the kernel shell and start-up code. Updaters run with the
// mutex held and must not call back into the same object.
#pragma once

#include "kernel/board/kstor.h"
#include "platform/vx/semLib.h"

struct kiObj {
    SEM_ID kiLock; // null when it could not be created: the store then runs unlocked
    kstor kiTable;
};

// One row of a table of fixed entries.
struct kiEntryRow {
    const char* key;
    int type;
    int size;
    UINT32 expiry;
    const char* reDirKey; // null for none
    pFuncReadBytes func;
    UINT32 param;
};

[[nodiscard]] int kiInit(kiObj* obj, kstor_entry* entries, int capacity);
[[nodiscard]] int kiPopulate(kiObj* obj, const kiEntryRow* rows, int count);
// Adds an entry and runs its updater once. -1 for an invalid type and size
// and when the store has no room left (nothing is added then).
[[nodiscard]] int kiAdd(kiObj* obj, const char* key, int type, int size, UINT32 expiry, const char* reDirKey,
                        pFuncReadBytes func, UINT32 param);
// An urgent caller waits at most a tick for the mutex, then goes on at risk.
[[nodiscard]] int kiInfo(kiObj* obj, const char* key, int* type, int* size, BOOL urgent);
// Refreshes a stale value, then copies min(size, *length) bytes; *length
// becomes what was copied.
[[nodiscard]] int kiRead(kiObj* obj, const char* key, void* buffer, UINT32* length, BOOL urgent);
// Stores min(*length, 64) bytes without running the updater; *length
// becomes the stored size.
[[nodiscard]] int kiWrite(kiObj* obj, const char* key, const void* buffer, UINT32* length);
// The next entry whose key begins with `prefix`, after the entry called
// `afterKey` exactly (from the start when null or not found).
kstor_entry* kiSearch(kiObj* obj, const char* prefix, const char* afterKey);
// Prints the entries whose key begins with the prefix (null for all).
void kiShowTable(kiObj* obj, const char* prefix);

SEM_ID kiLockCreate();
[[nodiscard]] int kiLockTake(SEM_ID lock, BOOL urgent);
int kiLockGive(SEM_ID lock);
