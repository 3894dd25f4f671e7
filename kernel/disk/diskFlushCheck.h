// The write-cache flush test of solid-state drives: inverts a test area,
// flushes, cuts the slot's power and, when the drive comes back, checks that
// the inverted data survived. A marker sector records the outcome so that
// each drive is tested once.
#pragma once

#include "kernel/disk/diskTypes.h"

constexpr const char* kFlushMarkerFunctional = "DISK FLUSH IS FUNCTIONAL";
constexpr const char* kFlushMarkerShagged = "disk flush is shagged";
constexpr const char* kFlushMarkerWiped = "DiSk FlUsH iS wIpEd";

// The test area, in 512-byte units.
constexpr UINT64 kFlushTestAreaLba = 512;
constexpr UINT32 kFlushTestAreaSectors = kDiskFlushTestBytes / 512;
// The marker sector lies outside the test area, so that the area is put back
// exactly. LBA 640 is one that no pack layout writes: the journal's ident
// block is LBA 512-519, the pack identity's first range is node x 256 plus
// 0-127 (never 128-255 of a 256-sector step), the region metadata copies lie
// at LBA 0 or from node x 256 + 1152, the other identity ranges and the
// recovery blocks far beyond.
constexpr UINT64 kFlushMarkerLba = 640;

// 1 when the drive's flush state is settled, 0 while a test is under way.
int diskTestWriteCacheFlushIfNecessary(UINT32 slot, DiskDriveInformationStructure* driveInfo);
int diskTestWriteCacheFlush(UINT32 slot, DiskDriveInformationStructure* driveInfo);
// Shell command: wipes the marker so that the next insertion tests again.
int diskTestWriteCacheFlushWipeSig(UINT32 slot);
