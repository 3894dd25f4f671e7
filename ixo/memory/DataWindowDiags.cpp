// Developer checks on data windows: consistency against their stores,
// address checks, sector markers that show whether a read filled every
// sector, a scan for suspect words, a byte swap and the check of a host
// test tool's sector stamps. The data paths do not call them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/memory/DataWindowCursor.h"

namespace {

// Walks a window's bytes in two ways: ForEachChunk hands out one chunk at a time with its offset
// in the window, and a WindowCursor steps sector by sector. The marker members work in pairs
// around a read: one sets a marker beforehand, and its partner looks afterwards for places that
// still hold it, which the read did not fill. Setting markers and swapping bytes overwrite the
// data in the stores, while the other members leave it alone. Findings go to standard output or
// the trace stream, and some members also assert or return a status.
constexpr unsigned long kMagicOffset = 508;
constexpr UINT32 kMagicMarker = 0xBEEFCAFE;

// A test tool's stamp in every sector: ':' and a file name, the sector
// number in 8 hexadecimal characters, and the number again at the end.
constexpr unsigned long kNameAt = 1;
constexpr unsigned long kNameLength = 41;
// Bytes 43 to 50 hold the first copy and bytes 503 to 510 the second, which in a 512-byte sector
// leaves byte 511 for the closing ':' that VerifySectorStamps looks for.
constexpr unsigned long kNumberAt = 43;
constexpr unsigned long kNumberAgainAt = 503;
constexpr unsigned long kNumberLength = 8;

UINT32& wordAt(UINT8* at) { return *reinterpret_cast<UINT32*>(at); }

// Copies exactly length bytes, zero bytes included, so comparing two fields covers their full
// width.
std::string field(const UINT8* sector, unsigned long at, unsigned long length)
{
    return std::string(reinterpret_cast<const char*>(sector) + at, length);
}

void printQuoted(const char* label, const std::string& text) { std::cout << label << text << "'" << std::endl; }

// Parses a copy because strtoul needs terminated text. It stops at the first character that is not
// hexadecimal: "0000001F" gives 31, and a field without digits gives 0.
UINT32 sectorNumber(const UINT8* sector)
{
    return strtoul(field(sector, kNumberAt, kNumberLength).c_str(), nullptr, 16);
}

// Every sector of a chunk longer than a sector but its last one.
template <class Fn>
void forEachMarkedSector(UINT8* chunk, unsigned long n, Fn fn)
{
    if (n <= kSectorSize) {
        return;
    }
    // With 512-byte sectors a chunk of 2048 bytes gives the offsets 508, 1020 and 1532. A partial
    // sector at the end is left out too, so the word handed to fn lies wholly inside the chunk.
    for (unsigned long at = 0; at + kSectorSize < n; at += kSectorSize) {
        fn(chunk + at + kMagicOffset, at + kMagicOffset);
    }
}

} // namespace

// Adds up the length twice, once from the pane list and once from what ForEachChunk delivers, so a
// walk that disagrees with the panes is noticed as well.
void DataWindow::Validate()
{
    unsigned long sum = 0;
    for (DataPane& pane : mPanes) {
        pane.pStore->Validate();
        IXO_ASSERT_CMP("(itStart->pStore)->GetLength()", pane.pStore->GetLength(), >=,
                       "itStart->mPaneOffset + itStart->mPaneLength", pane.mPaneOffset + pane.mPaneLength);
        sum += pane.mPaneLength;
    }
    IXO_ASSERT_CMP("mWindowLength", mWindowLength, ==, "sum", sum);
    unsigned long totalLen = 0;
    ForEachChunk(mWindowLength, [&totalLen](UINT8*, unsigned long, unsigned long n) { totalLen += n; });
    if (totalLen == mWindowLength) {
        return;
    }
    printf("DataWindow length mismatch: mWindowLength=%lu, totalLen=%lu\n", mWindowLength, totalLen);
    unsigned long running = 0;
    // Walks again only after a mismatch, to print each chunk with its running total; the assertion
    // comes last so that these details are out before it.
    ForEachChunk(mWindowLength, [&running](UINT8* chunk, unsigned long, unsigned long n) {
        running += n;
        printf("Current DataPane=0x%08lx, blockLength=%lu, totalLen=%lu\n",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(chunk)), n, running);
    });
    printf("DataWindow length mismatch: mWindowLength=%lu, totalLen=%lu\n", mWindowLength, running);
    coutTrace << "Dump of DataWindow:" << std::endl << *this;
    IXO_ASSERT_CMP("totalLen", totalLen, ==, "this->GetLength()", GetLength());
}

// A chunk's range is half open: an address just past its last byte counts only if another chunk
// covers it. An empty window contains no address, so it ends in the assertion.
void DataWindow::ValidateAddress(const void* address)
{
    const UINT8* wanted = static_cast<const UINT8*>(address);
    bool found = false;
    ForEachChunk(mWindowLength, [&](UINT8* chunk, unsigned long, unsigned long n) {
        // The callback does not end the walk, so an earlier hit has to be carried along.
        found = found || (wanted >= chunk && wanted < chunk + n);
    });
    if (found) {
        return;
    }
    threadPrefix(coutTrace) << ":DataWindow::"
                            << "ValidateAddress"
                            << " failed to find address " << HexPrint{reinterpret_cast<uintptr_t>(address), 2}
                            << " within its buffers: ";
    ForEachChunk(mWindowLength, [](UINT8* chunk, unsigned long, unsigned long n) {
        // The number after the dash is the chunk's length, not its end address.
        coutTrace << HexPrint{reinterpret_cast<uintptr_t>(chunk), 2} << "-" << HexPrint{n, 2} << " ";
    });
    coutTrace << std::endl;
    IXO_ASSERT("false", false);
}

StatusCode DataWindow::MarkSectors(unsigned long marker)
{
    WindowCursor cursor(*this, "itDest != itDestEnd", kSectorSize);
    for (unsigned long at = 0; at < mWindowLength; at += kSectorSize) {
        // Replaces the first word of the sector. The marker is cut to 32 bits here and in IsMarked
        // alike, so both calls can be given the same value.
        wordAt(cursor.At()) = static_cast<UINT32>(marker);
        cursor.Advance(kSectorSize);
    }
    return StatusCode::Success;
}

// Returns true at the first sector that still starts with the marker, which after MarkSectors and
// a read means it was not filled. Data that happens to equal the marker counts as well. When
// nothing is found, offset keeps its old value.
bool DataWindow::IsMarked(unsigned long marker, unsigned long& offset)
{
    WindowCursor cursor(*this, "itSrc != itSrcEnd", kSectorSize);
    for (unsigned long at = 0; at < mWindowLength; at += kSectorSize) {
        if (wordAt(cursor.At()) == static_cast<UINT32>(marker)) {
            offset = cursor.Pos();
            return true;
        }
        cursor.Advance(kSectorSize);
    }
    return false;
}

void DataWindow::SetMagicMarkers()
{
    // The places depend on how the window is split into chunks, and CheckMagicMarkers derives them
    // the same way. The panes must therefore stay as they are between the two calls.
    ForEachChunk(mWindowLength, [](UINT8* chunk, unsigned long, unsigned long n) {
        forEachMarkedSector(chunk, n, [](UINT8* word, unsigned long) { wordAt(word) = kMagicMarker; });
    });
}

StatusCode DataWindow::CheckMagicMarkers()
{
    bool reported = false;
    ForEachChunk(mWindowLength, [&](UINT8* chunk, unsigned long windowOffset, unsigned long n) {
        forEachMarkedSector(chunk, n, [&](UINT8* word, unsigned long inChunk) {
            // Only the first leftover marker is printed; the flag silences the rest of the walk.
            if (reported || wordAt(word) != kMagicMarker) {
                return;
            }
            reported = true;
            printf("!! DataWindow still contains magic marker 0xBEEFCAFE @ 0x%8.8lx %lu\n",
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(chunk)), n);
            // Adds the chunk's place in the window: a marker 1020 bytes into a chunk that starts
            // at 4096 is reported at 5116.
            printf("!! DataWindow length=%lu marker offset in window=%lu\n", mWindowLength, windowOffset + inChunk);
        });
    });
    return reported ? StatusCode::InternalError : StatusCode::Success;
}

void DataWindow::FindSuspectValues(unsigned long low, unsigned long high, unsigned long stride, unsigned long data1,
                                   unsigned long data2)
{
    // A stride of 0 would never leave the first word.
    QV_ASSERT_CMP(stride, !=, 0ul);
    unsigned long count = 0;
    ForEachChunk(mWindowLength, [&](UINT8* chunk, unsigned long windowOffset, unsigned long n) {
        const UINT32* words = reinterpret_cast<const UINT32*>(chunk);
        // The stride counts 32-bit words and starts afresh in each chunk: a stride of 2 reads byte
        // offsets 0, 8, 16 and so on. Bytes after the last whole word are not looked at.
        for (unsigned long i = 0; i < n / sizeof(UINT32); i += stride) {
            const unsigned long v = words[i];
            // Both bounds belong to the suspect range; data1 and data2 play no part in the search
            // and are only printed with each hit.
            if (v < low || v > high) {
                continue;
            }
            std::cout << std::hex << " [" << std::dec << ++count << "] " << std::hex << "Suspect value=0x" << v
                      << " offset=0x" << windowOffset + i * sizeof(UINT32) << " length=0x" << mWindowLength
                      << " data1=0x" << data1 << " data2=0x" << data2 << std::dec << std::endl;
        }
    });
}

void DataWindow::SwapHalfwords()
{
    ForEachChunk(mWindowLength, [](UINT8* chunk, unsigned long, unsigned long n) {
        // Swaps the two bytes of each pair, so 11 22 33 44 becomes 22 11 44 33, and a second call
        // restores the data. Pairs start at the chunk's first byte, and an odd last byte stays in
        // place.
        for (unsigned long i = 0; i + 1 < n; i += 2) {
            std::swap(chunk[i], chunk[i + 1]);
        }
    });
}

StatusCode DataWindow::VerifySectorStamps()
{
    if (mWindowLength < kSectorSize) {
        return StatusCode::Success;
    }
    WindowCursor cursor(*this, "itSrc != itSrcEnd", kSectorSize);
    const UINT8* first = cursor.At();
    // Either colon is enough to treat the window as stamped; with neither, the data did not come
    // from the tool and there is nothing to verify.
    if (first[0] != ':' && first[kSectorSize - 1] != ':') {
        return StatusCode::Success;
    }
    const std::string name = field(first, kNameAt, kNameLength);
    const UINT32 base = sectorNumber(first);
    StatusCode result = StatusCode::Success;
    // The first sector sets the name and the starting number for all that follow. The loop goes on
    // after a mismatch, so one call reports every bad sector, and result keeps the error.
    for (unsigned long i = 0; i * kSectorSize < mWindowLength; ++i, cursor.Advance(kSectorSize)) {
        const UINT8* sector = cursor.At();
        const std::string number = field(sector, kNumberAt, kNumberLength);
        const std::string numberAgain = field(sector, kNumberAgainAt, kNumberLength);
        if (number != numberAgain) {
            std::cout << "*** MISMATCHED SECTOR NUMBERS FOUND ***" << std::endl;
            printQuoted("First sector number  = '", number);
            printQuoted("Second sector number = '", numberAgain);
            result = StatusCode::InternalError;
        }
        const std::string sectorName = field(sector, kNameAt, kNameLength);
        if (sectorName != name) {
            std::cout << "*** WRONG FILENAME FOUND ***" << std::endl;
            printQuoted("Expected filename = '", name);
            printQuoted("Actual filename   = '", sectorName);
            result = StatusCode::InternalError;
        }
        const UINT32 found = sectorNumber(sector);
        // Numbers must rise by one per sector: if the first stamp holds 0x100, the third sector,
        // with i = 2, must hold 0x102.
        if (found != base + i) {
            std::cout << "*** BAD SECTOR NUMBER SEQUENCE FOUND ***" << std::endl;
            std::cout << "Expected sectornumber = " << HexPrint{base + i, 2} << std::endl;
            std::cout << "Actual sectornumber   = " << HexPrint{found, 2} << std::endl;
            printQuoted("Raw sectornumber      = '", number);
            result = StatusCode::InternalError;
        }
    }
    return result;
}
