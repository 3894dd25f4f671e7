// The disk console's reports: the drive report, SMART attributes, inquiry
// dumps, configuration tables, log pages, reservation capabilities, the
// drive list and "/disk" request dumps.
#pragma once

#include <cstddef>

#include "abi/diskDeviceRecords.h"
#include "kernel/disk/diskTypes.h"

// The local page buffer of the log page reports.
constexpr UINT32 kDiskLogSensePageMax = 512;

// Per-slot reports; a formatter writes into (buffer, size) and returns the
// characters written.
void dumpInqData(UINT32 slot);
int showDisk(UINT32 slot, char* buffer, int size, int* residue);
int showDiskT(UINT32 slot, char* buffer, int size, int* residue);
int showSmart(UINT32 slot, char* buffer, int size, int* residue);
int showSmartT(UINT32 slot, char* buffer, int size, int* residue);
// The note printed before SMART reports; the characters written.
int showSmartNote(char* buffer, int size);

// Prints the adapter table and the slot table as start-up configured them.
void showDiskTbs();

// Shell-callable functions outside the command table.
void showLogSense(UINT32 slot, UINT32 page, UINT32 pageLen, int dumpData, int trace);
void showLogSenseAll(UINT32 slot, int trace);
void showLogSenseAllPC(UINT32 slot, int trace);
void showScsiGetReservationInCapabilities(UINT32 slot);
void drvs();
void showDiskAll();
// A "/disk" request: its header and, for the capability and status
// requests, its payload.
void dumpDisk2Request(const zelko::abi::Disk2RequestHeader* request);
