// Quick logs: fixed-size, time-stamped rings of driver records (the disk
// drivers keep one request log per slot in a set), dumped as text through
// a formatter of the owner's.
#pragma once

#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

// Gives the text of one entry's bytes (allocated with malloc; the dump
// frees it), or null when it cannot.
using DbgQuickLogFormatter = char* (*)(const void* entry, int reserved);

constexpr int kDbgQuickLogNameSize = 24;
constexpr int kDbgQuickLogSetNameMax = 20;

struct DbgQuickLogEntry {
    UINT32 timeStamp; // calendar time of the add
    void* data;
};

struct DbgQuickLog {
    SEM_ID mutex;
    int head; // next slot to write
    int tail; // oldest entry
    int empty;
    int capacity;
    int entrySize;
    char name[kDbgQuickLogNameSize];
    DbgQuickLogFormatter formatter;
    DbgQuickLogEntry* entries;
};

struct DbgQuickLogSet {
    int count;
    char name[kDbgQuickLogSetNameMax + 1];
    DbgQuickLog** logs;
};

DbgQuickLog* dbgQuickLogInit(int capacity, int entrySize, DbgQuickLogFormatter formatter, const char* name);
void dbgQuickLogFree(DbgQuickLog* log);
// Copies entrySize bytes; a full log drops its oldest entry.
void dbgQuickLogAddToRequestLog(DbgQuickLog* log, const void* entry);
// Writes the entries, oldest first, into the buffer (cut at its size,
// always terminated) and empties the log; returns the characters written.
int dbgQuickLogDump(DbgQuickLog* log, char* buffer, int bufferSize);

// Log n of a set is named "<set name> NN".
DbgQuickLogSet* dbgQuickLogSetInit(int count, int capacity, int entrySize, DbgQuickLogFormatter formatter,
                                   const char* name);
void dbgQuickLogSetFree(DbgQuickLogSet* set);
void dbgQuickLogSetAddToRequestLog(DbgQuickLogSet* set, int logNumber, const void* entry);
int dbgQuickLogSetDumpLog(DbgQuickLogSet* set, int logNumber, char* buffer, int bufferSize);
// Every log in order, each after a line of asterisks and a last line after
// them, one after the other in the buffer; returns the characters written.
int dbgQuickLogSetDumpAll(DbgQuickLogSet* set, char* buffer, int bufferSize);
