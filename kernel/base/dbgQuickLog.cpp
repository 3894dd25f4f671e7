/*
 * Keeps time-stamped records in a ring of preallocated slots, so adding one copies bytes and
 * allocates nothing. An add and a dump of the same log exclude each other through that log's
 * mutex, and a dump empties the ring once it has written it. A set is an array of such logs
 * reached by number; it has no lock of its own, so its creation and release must not overlap with
 * its use. Construction failures are unwound by the ordinary free functions, which accept
 * half-built objects.
 */
#include "kernel/base/dbgQuickLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kernel/base/oxaPrintf.h"
#include "kernel/base/textOut.h"

namespace {

constexpr const char* kStars = "*********************************\n";

// head equal to tail describes both a full and an empty ring, so the empty flag decides. Adding
// the capacity keeps the difference from going negative: capacity 4, head 1, tail 3 gives (1 - 3 +
// 4) % 4 = 2 entries.
int entriesIn(const DbgQuickLog* log)
{
    if (log->empty) {
        return 0;
    }
    int n = (log->head - log->tail + log->capacity) % log->capacity;
    return n == 0 ? log->capacity : n;
}

// Copes with an entry array that is missing or partly filled: calloc left the unfilled data
// pointers null, and free accepts null.
void releaseEntries(DbgQuickLog* log)
{
    if (log->entries != nullptr) {
        for (int i = 0; i < log->capacity; ++i) {
            free(log->entries[i].data);
        }
    }
    free(log->entries);
}

// On failure the slots made so far stay in place; dbgQuickLogInit releases them through
// dbgQuickLogFree.
bool allocateEntries(DbgQuickLog* log)
{
    log->entries = static_cast<DbgQuickLogEntry*>(calloc(static_cast<size_t>(log->capacity), sizeof(DbgQuickLogEntry)));
    if (log->entries == nullptr) {
        return false;
    }
    for (int i = 0; i < log->capacity; ++i) {
        log->entries[i].data = calloc(1, static_cast<size_t>(log->entrySize));
        if (log->entries[i].data == nullptr) {
            return false;
        }
    }
    return true;
}

// Runs with the log's mutex held, so the formatter must not wait for a task that is adding to this
// log. A null text ends the listing at that entry.
void writeEntries(DbgQuickLog* log, TextOut& out)
{
    int n = entriesIn(log);
    for (int i = 0; i < n; ++i) {
        const DbgQuickLogEntry& e = log->entries[(log->tail + i) % log->capacity];
        char* text = log->formatter(e.data, 0);
        if (text == nullptr) {
            out.add("  Allocation Error: Aborting Log Dump!\n");
            return;
        }
        char stamp[kOxaTimeStampSize];
        mvFormatTime(stamp, sizeof(stamp), e.timeStamp);
        out.add("%s: %s\n", stamp, text);
        free(text);
    }
}

bool validLog(const DbgQuickLogSet* set, int logNumber)
{
    return set != nullptr && logNumber >= 0 && logNumber < set->count;
}

} // namespace

DbgQuickLog* dbgQuickLogInit(int capacity, int entrySize, DbgQuickLogFormatter formatter, const char* name)
{
    const char* logName = name != nullptr ? name : "";
    auto* log = static_cast<DbgQuickLog*>(calloc(1, sizeof(DbgQuickLog)));
    bool made = log != nullptr && capacity > 0 && entrySize > 0 && formatter != nullptr;
    if (made) {
        log->capacity = capacity;
        log->entrySize = entrySize;
        log->empty = 1;
        log->formatter = formatter;
        snprintf(log->name, sizeof(log->name), "%s", logName);
        // Delete safety keeps a task from being deleted while it holds the mutex, which would
        // leave the ring locked. Inversion safety requires the priority queue option.
        log->mutex = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE);
        made = log->mutex != nullptr && allocateEntries(log);
    }
    if (!made) {
        // Also reached with a null log or before the mutex exists; the zeroed structure lets the
        // free function tell what was made.
        dbgQuickLogFree(log);
        OxaPrintf("%s: Failed to initialise handle for Quick Log %s\n", "dbgQuickLogInit", logName);
        return nullptr;
    }
    return log;
}

void dbgQuickLogFree(DbgQuickLog* log)
{
    if (log == nullptr) {
        return;
    }
    releaseEntries(log);
    if (log->mutex != nullptr) {
        vx::semDelete(log->mutex);
    }
    free(log);
}

void dbgQuickLogAddToRequestLog(DbgQuickLog* log, const void* entry)
{
    if (log == nullptr || entry == nullptr) {
        return;
    }
    (void)vx::semTake(log->mutex, WAIT_FOREVER); // deleted only with the log
    // The ring is full, so the slot about to be written holds the oldest entry. Moving the tail
    // first keeps the order: with capacity 4 and head and tail both 2, slot 2 is overwritten and
    // slot 3 becomes the oldest.
    if (!log->empty && log->head == log->tail) {
        log->tail = (log->tail + 1) % log->capacity;
    }
    DbgQuickLogEntry& slot = log->entries[log->head];
    memcpy(slot.data, entry, static_cast<size_t>(log->entrySize));
    slot.timeStamp = static_cast<UINT32>(time(nullptr));
    log->head = (log->head + 1) % log->capacity;
    log->empty = 0;
    vx::semGive(log->mutex);
}

int dbgQuickLogDump(DbgQuickLog* log, char* buffer, int bufferSize)
{
    TextOut out(buffer, bufferSize);
    if (log == nullptr) {
        return 0;
    }
    (void)vx::semTake(log->mutex, WAIT_FOREVER); // deleted only with the log
    out.add("%s: %s : %s\n", "dbgQuickLogDump", log->name, log->empty ? "Log Empty!" : "");
    if (!log->empty) {
        // Writing and emptying share one hold of the mutex, so an entry added meanwhile waits and
        // lands in the emptied log instead of being discarded unseen.
        writeEntries(log, out);
        log->tail = log->head;
        log->empty = 1;
    }
    vx::semGive(log->mutex);
    return out.used();
}

DbgQuickLogSet* dbgQuickLogSetInit(int count, int capacity, int entrySize, DbgQuickLogFormatter formatter,
                                   const char* name)
{
    const char* setName = name != nullptr ? name : "";
    auto* set = static_cast<DbgQuickLogSet*>(calloc(1, sizeof(DbgQuickLogSet)));
    bool made = set != nullptr && count > 0;
    if (made) {
        snprintf(set->name, sizeof(set->name), "%s", setName);
        set->logs = static_cast<DbgQuickLog**>(calloc(static_cast<size_t>(count), sizeof(DbgQuickLog*)));
        made = set->logs != nullptr;
    }
    for (int n = 0; made && n < count; ++n) {
        char logName[kDbgQuickLogNameSize + 16]; // cut to the log's name size by the log
        // A set name of 20 characters, a space and two digits make 23, which with the NUL just
        // fills a log's name field.
        snprintf(logName, sizeof(logName), "%s %02d", set->name, n);
        set->logs[n] = dbgQuickLogInit(capacity, entrySize, formatter, logName);
        // Counted before the result is checked; a failed slot is null, which the free function
        // skips.
        set->count = n + 1;
        made = set->logs[n] != nullptr;
    }
    if (!made) {
        dbgQuickLogSetFree(set);
        OxaPrintf("%s: Failed to allocate Quick Log Set: %s\n", "dbgQuickLogSetInit", setName);
        return nullptr;
    }
    return set;
}

void dbgQuickLogSetFree(DbgQuickLogSet* set)
{
    if (set == nullptr) {
        return;
    }
    for (int n = 0; set->logs != nullptr && n < set->count; ++n) {
        dbgQuickLogFree(set->logs[n]);
    }
    free(set->logs);
    free(set);
}

void dbgQuickLogSetAddToRequestLog(DbgQuickLogSet* set, int logNumber, const void* entry)
{
    if (validLog(set, logNumber)) {
        dbgQuickLogAddToRequestLog(set->logs[logNumber], entry);
    }
}

int dbgQuickLogSetDumpLog(DbgQuickLogSet* set, int logNumber, char* buffer, int bufferSize)
{
    if (!validLog(set, logNumber)) {
        TextOut empty(buffer, bufferSize); // leaves the buffer terminated
        return empty.used();
    }
    return dbgQuickLogDump(set->logs[logNumber], buffer, bufferSize);
}

int dbgQuickLogSetDumpAll(DbgQuickLogSet* set, char* buffer, int bufferSize)
{
    TextOut out(buffer, bufferSize);
    if (set == nullptr) {
        return 0;
    }
    for (int n = 0; n < set->count; ++n) {
        out.add("%s", kStars);
        // Each log writes straight into what is left of the buffer, and advance then moves past
        // its text. The logs are locked one after another, so the result is not a snapshot of a
        // single moment.
        out.advance(dbgQuickLogDump(set->logs[n], out.rest(), out.restSize()));
    }
    out.add("%s", kStars);
    return out.used();
}
