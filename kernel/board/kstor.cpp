#include "kernel/board/kstor.h"

#include <cstdio>
#include <cstring>

#include "platform/vx/tickLib.h"

namespace {

// Longest redirection chain followed; a longer one (or a loop) ends there.
constexpr int kMaxRedirections = 64;

bool isScalar(int type) { return type == KSTOR_TYPE_SCALAR_DEC || type == KSTOR_TYPE_SCALAR_HEX; }

bool inArray(const kstor* store, const kstor_entry* entry)
{
    auto at = reinterpret_cast<uintptr_t>(entry);
    auto first = reinterpret_cast<uintptr_t>(store->pEntry);
    return store->pEntry != nullptr && at >= first &&
           at < first + static_cast<uintptr_t>(store->NumEntry) * sizeof(kstor_entry);
}

// The first entry past the redirections that follow from `entry`; null
// when the chain leads nowhere (or goes on too long, as a loop would).
const kstor_entry* chainEnd(const kstor_entry* entry)
{
    for (int hops = 0; entry != nullptr && entry->expiry == KSTOR_EXPIRY_REDIRECT; ++hops) {
        if (hops == kMaxRedirections) {
            return nullptr;
        }
        entry = entry->pReDir;
    }
    return entry;
}

bool stale(const kstor_entry* entry)
{
    if (entry->lastUpdate == KSTOR_NEVER_UPDATED || entry->expiry == KSTOR_EXPIRY_ALWAYS) {
        return true;
    }
    if (entry->expiry == KSTOR_EXPIRY_NEVER) {
        return false;
    }
    if (entry->expiry == KSTOR_EXPIRY_REDIRECT) {
        const kstor_entry* end = chainEnd(entry);
        return end != nullptr && stale(end);
    }
    return static_cast<UINT32>(vx::tickGet() - entry->lastUpdate) > entry->expiry;
}

UINT8 clampSize(UINT32 length) { return static_cast<UINT8>(length < KSTOR_VAL_SIZE ? length : KSTOR_VAL_SIZE); }

int update(kstor_entry* entry, int depth);

// The target's value (refreshed first when stale), transformed by the
// entry's own updater. lastUpdate stays: the entry follows its target.
int updateRedirected(kstor_entry* entry, int depth)
{
    kstor_entry* target = entry->pReDir;
    if (depth < kMaxRedirections && stale(target)) {
        update(target, depth + 1);
    }
    char scratch[KSTOR_VAL_SIZE];
    memcpy(scratch, target->val.buff, sizeof(scratch));
    UINT32 length = KSTOR_VAL_SIZE;
    int result = entry->pFunc(entry->param, scratch, &length);
    if (result == 0) {
        entry->size = clampSize(length);
        memcpy(entry->val.buff, scratch, sizeof(scratch));
    }
    return result;
}

int update(kstor_entry* entry, int depth)
{
    if (entry->pFunc == nullptr) {
        return OK;
    }
    if (entry->expiry == KSTOR_EXPIRY_REDIRECT && entry->pReDir != nullptr) {
        return updateRedirected(entry, depth);
    }
    UINT32 length = KSTOR_VAL_SIZE;
    int result = entry->pFunc(entry->param, entry->val.buff, &length);
    if (result == 0) {
        entry->size = clampSize(length);
    }
    entry->lastUpdate = vx::tickGet();
    return result;
}

void showValue(const kstor_entry* entry)
{
    if (!kstorTypeSizeValid(entry->type, entry->size)) {
        printf("<ERROR: UNABLE TO READ VALUE/TYPE/SIZE>");
        return;
    }
    bool hex = entry->type == KSTOR_TYPE_SCALAR_HEX;
    switch (entry->type) {
    case KSTOR_TYPE_RAWDATA:
        for (int i = 0; i < entry->size; ++i) {
            printf("%02x ", static_cast<UINT8>(entry->val.buff[i]));
        }
        return;
    case KSTOR_TYPE_STRING:
        printf("\"%.*s\"", static_cast<int>(entry->size), entry->val.buff);
        return;
    default:
        break;
    }
    switch (entry->size) {
    case 1:
        printf(hex ? "0x%02x" : "%d", entry->val.b);
        return;
    case 2:
        printf(hex ? "0x%04x" : "%d", entry->val.w);
        return;
    case 4:
        printf(hex ? "0x%08lx" : "%ld", static_cast<long>(entry->val.lw));
        return;
    default:
        printf(hex ? "0x%016llx" : "%lld", static_cast<long long>(entry->val.llw));
        return;
    }
}

} // namespace

int kstorInit(kstor* store)
{
    if (store == nullptr) {
        return ERROR;
    }
    store->MaxEntry = 0;
    store->NumEntry = 0;
    store->pEntry = nullptr;
    return OK;
}

int kstorResize(kstor* store, int newMax, kstor_entry* newArray, kstor_entry** oldArray)
{
    if (store == nullptr || newMax < 0 || (newMax > 0 && newArray == nullptr)) {
        return ERROR;
    }
    int keep = store->NumEntry < newMax ? store->NumEntry : (newMax > 0 ? newMax - 1 : 0);
    if (keep > 0) {
        memmove(newArray, store->pEntry, static_cast<size_t>(keep) * sizeof(kstor_entry));
    }
    if (oldArray != nullptr) {
        *oldArray = store->pEntry;
    }
    store->pEntry = newArray;
    store->MaxEntry = newMax;
    store->NumEntry = keep;
    return OK;
}

int kstorInfo(const kstor* store, int* maxEntry, int* numEntry)
{
    if (store == nullptr) {
        return ERROR;
    }
    if (maxEntry != nullptr) {
        *maxEntry = store->MaxEntry;
    }
    if (numEntry != nullptr) {
        *numEntry = store->NumEntry;
    }
    return OK;
}

kstor_entry* kstorNext(kstor* store, int increment)
{
    if (store == nullptr || store->pEntry == nullptr || store->MaxEntry <= 0) {
        return nullptr;
    }
    kstor_entry* slot = &store->pEntry[store->NumEntry];
    store->NumEntry += increment;
    if (store->NumEntry >= store->MaxEntry) {
        store->NumEntry = store->MaxEntry - 1;
    }
    return slot;
}

kstor_entry* kstorSearch(kstor* store, const char* key, const kstor_entry* after)
{
    if (store == nullptr || key == nullptr || store->pEntry == nullptr) {
        return nullptr;
    }
    size_t n = strnlen(key, KSTOR_KEY_SIZE);
    int first = inArray(store, after) ? static_cast<int>(after - store->pEntry) + 1 : 0;
    for (int i = first; i < store->NumEntry; ++i) {
        if (strncmp(store->pEntry[i].key, key, n) == 0) {
            return &store->pEntry[i];
        }
    }
    return nullptr;
}

kstor_entry* kstorFind(kstor* store, const char* key) { return kstorSearch(store, key, nullptr); }

BOOL kstorHasRoom(const kstor* store)
{
    return store != nullptr && store->pEntry != nullptr && store->NumEntry < store->MaxEntry - 1;
}

BOOL kstorTypeSizeValid(int type, int size)
{
    if (size < 0 || size > KSTOR_VAL_SIZE) {
        return FALSE;
    }
    if (isScalar(type)) {
        return size == 1 || size == 2 || size == 4 || size == 8;
    }
    return type == KSTOR_TYPE_RAWDATA || type == KSTOR_TYPE_STRING;
}

int kstorEntryInit(kstor_entry* entry, const char* key, int type, int size)
{
    if (entry == nullptr || key == nullptr || !kstorTypeSizeValid(type, size)) {
        return ERROR;
    }
    memset(entry, 0, sizeof(*entry));
    snprintf(entry->key, sizeof(entry->key), "%s", key);
    entry->type = static_cast<kstor_type>(type);
    entry->size = static_cast<UINT8>(size);
    entry->lastUpdate = KSTOR_NEVER_UPDATED;
    entry->expiry = KSTOR_EXPIRY_NEVER;
    return OK;
}

int kstorEntryInfo(const kstor_entry* entry, int* type, int* size)
{
    if (entry == nullptr || type == nullptr || size == nullptr) {
        return ERROR;
    }
    *type = entry->type;
    *size = entry->size;
    return OK;
}

int kstorEntryReDirSet(kstor_entry* entry, kstor_entry* target)
{
    if (entry == nullptr || entry == target) {
        return ERROR;
    }
    entry->pReDir = target;
    return OK;
}

int kstorEntryExpirySet(kstor_entry* entry, UINT32 expiry)
{
    if (entry == nullptr) {
        return ERROR;
    }
    entry->expiry = expiry;
    return OK;
}

int kstorEntryUpdaterFunc(kstor_entry* entry, pFuncReadBytes func, UINT32 param)
{
    if (entry == nullptr) {
        return ERROR;
    }
    entry->pFunc = func;
    entry->param = param;
    return OK;
}

BOOL kstorEntryExpiryChk(const kstor_entry* entry) { return entry != nullptr && stale(entry); }

int kstorEntryValSet(kstor_entry* entry, const void* buffer, UINT32* length)
{
    if (entry == nullptr || buffer == nullptr || length == nullptr) {
        return ERROR;
    }
    UINT8 size = clampSize(*length);
    memset(entry->val.buff, 0, sizeof(entry->val.buff));
    memcpy(entry->val.buff, buffer, size);
    if (entry->type == KSTOR_TYPE_STRING) {
        entry->val.buff[KSTOR_VAL_SIZE - 1] = '\0';
    }
    entry->size = size;
    *length = size;
    return OK;
}

int kstorEntryValGet(const kstor_entry* entry, void* buffer, UINT32* length)
{
    if (entry == nullptr || buffer == nullptr || length == nullptr) {
        return ERROR;
    }
    UINT32 n = entry->size < *length ? entry->size : *length;
    memcpy(buffer, entry->val.buff, n);
    *length = n;
    return OK;
}

int kstorEntryValUpdate(kstor_entry* entry) { return entry != nullptr ? update(entry, 0) : OK; }

void kstorEntryShow(const kstor_entry* entry)
{
    if (entry == nullptr) {
        return;
    }
    printf("%-32s == ", entry->key);
    showValue(entry);
    printf("\n");
}
