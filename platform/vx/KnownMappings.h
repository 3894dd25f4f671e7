// The host mappings that cannot vanish behind the platform's back: those it
// makes and removes itself (the RAM map's committed ranges, the journal
// windows and device regions, loaded images, task stacks), those a
// process makes through it (vx::mmap) and the heap blocks a process holds
// for long (vx::scMemHeldStart). Each is listed once it is mapped and
// taken off before it is unmapped, so a range the list covers is mapped
// with the access listed, and a pointer check needs no host call for it.
// Lookups take no lock: they run on every system call of every core.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::detail {

// `access` holds SC_PROT_READ and SC_PROT_WRITE bits (platform/vx/scMemVal.h).
// A mapping that overlaps one listed already is not listed (its pointers
// are then checked with the host), nor one that finds the list full.
// Whether it is listed now.
bool knownMappingAdd(const void* start, size_t length, int access);
// Takes off every listed mapping that overlaps [start, start + length).
void knownMappingsRemove(const void* start, size_t length);

// Whether listed mappings, one after the other, cover [start, end) with
// every access asked. False also when the list was changing too long to be
// read: the caller then asks the host.
bool knownMappingsCover(uintptr_t start, uint64_t end, int access);

// Lists the loadable segments of a loaded image (`handle` from dlopen),
// each with the access it has once relocated.
void knownImageAdd(void* handle);

} // namespace vx::detail
