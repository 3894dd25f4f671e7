// Crash logs: the console ring's text (diagReroute.h) written to a file
// under "/bd0/Crashlogs" at the next start-up, at a fatal error (through
// the fatal-error policy's hook) and at every bring-down, within a limit on
// the number and the total size of such files, the oldest going first.
#pragma once

#include <sys/stat.h>

#include "kernel/services/fatalErrorPolicy.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/vxTypes.h"

constexpr const char* kCrashLogDirectory = "/bd0/Crashlogs";
constexpr const char* kCrashLogNameFormat = "crashlog-%Y%m%d-%H%M";
constexpr const char* kCrashLogMarkerFile = "/bd0/NoCrashMsg";
constexpr const char* kCrashLogOldFile = "/bd0/QVCrashDiag";
constexpr const char* kCrashLogOldFileMoved = "/bd0/Crashlogs/QVCrashDiag";
constexpr int kCrashLogFilesMax = 100;
constexpr int kCrashLogBytesMax = 0xA00000;
// Bounds the removals that make room for one new log.
constexpr int kCrashLogRemovalAttempts = 199;
constexpr size_t kCrashLogNameSize = 256;

constexpr const char* kCrashLogStartLine = "-------------------- CRASH LOG FLASH FILE START --------------------\n";
constexpr const char* kCrashLogEndLine = "-------------------- CRASH LOG FLASH FILE END ----------------------\n";

struct crashFileInfo {
    char filename[kCrashLogNameSize];
    struct stat filestat;
};

extern EdrPolicyHandlerHook drOldErrorHandler;
extern int unexpectedReboot;    // the last run's console ring was not empty
extern int crashLogs;           // crash-log files, those written this run too
extern INT64 totalCrashLogSize; // their bytes (a few large logs pass 2 GiB)
extern int nextFileToDel;       // the oldest entry of crashfiles not yet removed
extern int crashFilesRecorded;  // entries of crashfiles
extern crashFileInfo crashfiles[kCrashLogFilesMax];

// Writes the ring to a new crash-log file, then empties the ring and stops
// the redirection into it. Called with all zero at start-up and by the
// bring-down; fromHook 1 from the error policy's hook, which also prints
// the error log first and calls the hook this driver replaced. 0 or -1.
int drCopyToFlash(int facility, vx::EDR_TASK_INFO* info, int debug, int fromHook);
// The error policy's hook: nothing at interrupt level.
void drHandler(int facility, void* info, int debug);
// Makes the directory, moves an old single crash file in, writes the
// marker file, and records the files there, oldest first.
void drCrashDiagFileInit();
// Installs the error policy's hook, then moves the console ring into
// "STDO", after writing the last run's text as a crash log; from the
// application init group.
void drStartPersistentLogging();
// The marker file "/bd0/NoCrashMsg"; 0 or -1.
int drCreateEmptyCrashDiagFileInFlash();
// A fatal kernel error for the first task of the system, through the
// kernel's fatal-error policy.
void simulateCrash();
