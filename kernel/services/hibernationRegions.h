// The journal memory regions that hibernation saves, always in this order,
// each a shared region found by name, and each with its file on the flash
// disk: the table, the wipe, the copy to the file and the copy back.
#pragma once

#include "kernel/services/hibernationHeader.h"

constexpr int kHibRegionJ2 = 0;
constexpr int kHibRegionJ1 = 1;
constexpr int kHibRegionJ1Tags = 2;
constexpr int kHibRegionAmit = 3;

// Region files are written and read in chunks of this size.
constexpr UINT32 kHibChunkSize = 0x40000;
// An all-zero block of this size is left a hole in its file.
constexpr UINT32 kHibHoleBlock = 4096;
static_assert(kHibChunkSize % kHibHoleBlock == 0);

struct HibRegionName {
    const char* name;
    const char* filename;
    int regionId;
};
extern const HibRegionName hibRegionNames[kHibSavedRegionCount];

// Test hook: bit n fails the save of region n; kHibFailAll fails the whole
// save.
extern int HibFailByFiat;
constexpr int kHibFailAll = 0x1000;

// The region id of a record name (0 for an unknown one) and the region's
// current start and size; the id.
int hibgetRegionInfo(const char* name, UINT32* start, UINT32* size);

// Lays record `index` out as the board's table has it: the region's name,
// its file, and its place in this boot; the marks stay as they are.
void hibRecordLay(int index);
// True when record `index` names the region and the file of that index in
// the board's table (its texts are cut to their fields first).
bool hibRecordIsOwn(int index);
// A fresh header for the regions as they lie now, all dirty; the table
// of regions printed. 0 or -1.
int hibHdrInitialize();

// Fills the region with 0x55 unless it is the memory test's region.
void regionWipe(int index);
// Copies the record's file back into its region; a missing file, short
// read or CRC mismatch wipes the region.
void hibCopyBack(int index);
// Saves every dirty region whose copy is not complete; the mask of regions
// that failed. `clockCheck` runs between chunks.
UINT32 bspHibernateRecordUpdate(int (*clockCheck)());
// Test hook of the shell: with 1 fills the J1 tags region with a word
// pattern, otherwise compares the region with it.
void bspHibernateTest(int write);
// Removes the reboot-reason file and, unless `force` is 0 while a dirty
// header holds complete copies, the region files; 0.
int hibFilesCleanUp(int force);
