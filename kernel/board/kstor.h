// The kernel information store (kstor): a plain array of named, typed
// values of at most 64 bytes. An entry may be computed by an updater, may
// expire so that it is recomputed on the next read, or may derive its
// value from another entry. The store takes no lock of its own; the kernel
// information layer (kernelInfo.h) wraps it.
#pragma once

#include "platform/vx/vxTypes.h"

constexpr int KSTOR_KEY_SIZE = 64;
constexpr int KSTOR_VAL_SIZE = 64;

enum kstor_type {
    KSTOR_TYPE_RAWDATA = 1,    // bytes
    KSTOR_TYPE_SCALAR_DEC = 2, // a number of 1, 2, 4 or 8 bytes shown in decimal
    KSTOR_TYPE_SCALAR_HEX = 3, // the same shown in hexadecimal
    KSTOR_TYPE_STRING = 4,     // text
};

// lastUpdate of an entry never updated.
constexpr UINT32 KSTOR_NEVER_UPDATED = 0xFFFFFFFF;
// Expiry values; any other is the ticks a value stays valid.
constexpr UINT32 KSTOR_EXPIRY_ALWAYS = 0;
constexpr UINT32 KSTOR_EXPIRY_NEVER = 0xFFFFFFFF;
constexpr UINT32 KSTOR_EXPIRY_REDIRECT = 0xFFFFFFFE;

// Computes a value: given the entry's parameter, a 64-byte value area and a
// length holding 64; returns 0 on success and may lower the length to the
// bytes it produced.
using pFuncReadBytes = int (*)(UINT32 param, void* value, UINT32* length);

struct _kstor_entry {
    char key[KSTOR_KEY_SIZE];
    union {
        char buff[KSTOR_VAL_SIZE];
        UINT8 b;
        UINT16 w;
        UINT32 lw;
        UINT64 llw;
    } val;
    kstor_type type;
    UINT8 size;
    UINT32 lastUpdate;
    UINT32 expiry;
    _kstor_entry* pReDir;
    pFuncReadBytes pFunc;
    UINT32 param;
};
using kstor_entry = _kstor_entry;

struct kstor {
    int MaxEntry;
    int NumEntry;
    void* kiLock; // for the layer above; the store never takes it
    kstor_entry* pEntry;
};

int kstorInit(kstor* store);
// Moves the entries in use into a new array of newMax entries (owned by the
// caller, as is the old one, returned in *oldArray); the count is cut to
// what the new array holds.
[[nodiscard]] int kstorResize(kstor* store, int newMax, kstor_entry* newArray, kstor_entry** oldArray);
[[nodiscard]] int kstorInfo(const kstor* store, int* maxEntry, int* numEntry);
// The slot at the current count; the count grows by increment but is held
// below the capacity, so the store holds MaxEntry - 1 findable entries.
// Null when the store has no array.
kstor_entry* kstorNext(kstor* store, int increment);
// The next entry after `after` (from the start when `after` is not one of
// the store's) whose key begins with `key`.
kstor_entry* kstorSearch(kstor* store, const char* key, const kstor_entry* after);
kstor_entry* kstorFind(kstor* store, const char* key);
// Whether there is room for one more findable entry.
BOOL kstorHasRoom(const kstor* store);

BOOL kstorTypeSizeValid(int type, int size);
// Key (kept within 64 characters), zero value, type and size; never
// updated, never expires, no redirection, no updater.
int kstorEntryInit(kstor_entry* entry, const char* key, int type, int size);
[[nodiscard]] int kstorEntryInfo(const kstor_entry* entry, int* type, int* size);
// Refused for a null entry and for an entry pointing at itself.
int kstorEntryReDirSet(kstor_entry* entry, kstor_entry* target);
int kstorEntryExpirySet(kstor_entry* entry, UINT32 expiry);
int kstorEntryUpdaterFunc(kstor_entry* entry, pFuncReadBytes func, UINT32 param);
// Whether the value must be recomputed before it is read.
BOOL kstorEntryExpiryChk(const kstor_entry* entry);
// Stores min(*length, 64) bytes as the value and its size (the rest of the
// value area cleared, a text terminated in the area's last byte); *length
// becomes the size.
[[nodiscard]] int kstorEntryValSet(kstor_entry* entry, const void* buffer, UINT32* length);
// Copies min(size, *length) bytes; *length becomes that.
[[nodiscard]] int kstorEntryValGet(const kstor_entry* entry, void* buffer, UINT32* length);
// Runs the updater (a redirected entry transforms its target's value,
// refreshing the target first when it is stale); 0 or the updater's error.
int kstorEntryValUpdate(kstor_entry* entry);
void kstorEntryShow(const kstor_entry* entry);
