/*
 * Prints a lookup descriptor for diagnostics, one labelled field per line, and ends with the dump
 * of its sector window. It shows the buffer base and counts, not the copied entries themselves.
 */
#include "ixo/cat/CATEntries.h"

#include <ios>

std::ostream& operator<<(std::ostream& os, CATEntries& entries)
{
    // Addresses go out as integers under a written 0x; a UINT8 pointer streamed directly would be
    // read as a character string.
    const auto address = [](const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); };
    // Hex mode sticks to a stream, so std::dec follows each address; otherwise blockLen and the
    // caller's later output would turn hexadecimal.
    os << "   catEntryBase  =" << entries.catEntryBase << std::endl
       << "   catEntryOffset=" << entries.catEntryOffset << std::endl
       << "   firstCATEntry =" << entries.firstCATEntry << std::endl
       << "   numCATEntries =" << entries.numCATEntries << std::endl
       << "   pCacheAddr    =0x" << std::hex << address(entries.pCacheAddr) << std::dec << std::endl
       << "   blockLen      =" << entries.blockLen << std::endl
       << "   catEntriesCrossZones=" << entries.catEntriesCrossZones << std::endl
       << "   catEntriesInProgress=" << entries.catEntriesInProgress << std::endl
       << "   currentEntryNumber  =" << entries.currentEntryNumber << std::endl
       << "   pCurrentEntry =0x" << std::hex << address(entries.pCurrentEntry) << std::dec << std::endl
       << "   lun           =" << entries.lun << std::endl
       << "   clt2Size      =" << entries.clt2Size << std::endl
       << "   catSector     =" << entries.catSector << std::endl
       << "   nsectors      =" << entries.nsectors << std::endl
       << "   cat_zone      =" << entries.cat_zone << std::endl
       << "catEntryWindow:" << std::endl;
    entries.catEntryWindow.Dump(os);
    return os;
}
