// Hex and byte dumps.
#include "ixo/foundation/HexDump.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <ostream>

namespace {

// Turns numbers and memory into fixed-width hexadecimal text on a caller's stream. The HexPrint
// operator masks a value to its size and pads it with zeros; hexDump walks the buffer a row at a
// time, and hexDumpRow prints the row offset and its words through that same operator. Because the
// operator changes base and fill as it goes, hexDump saves the stream's settings first and
// restores them last. byteDump works alone, with plain manipulators.
constexpr UINT32 kHexPrint32 = 2;
constexpr UINT32 kHexPrintPointer = 3;
constexpr unsigned long kWordsPerRow = 8;
constexpr unsigned long kWordBytes = 4;
constexpr unsigned long kBytesPerRow = 16;

// Must agree with significantBits: a kind whose mask is wider than its digits here would overrun
// its column, since a stream width pads but never truncates.
int hexDigits(UINT32 kind)
{
    switch (kind) {
    case 0:
        return 2;
    case 1:
        return 4;
    case 2:
    case 3:
        return 8;
    default:
        return 16;
    }
}

// Drops the bits above the kind's size, so kind 0 with 0x1FF prints as FF in two digits.
UINT64 significantBits(const HexPrint& h)
{
    switch (h.mKind) {
    case 0:
        return h.mValue & 0xFFu;
    case 1:
        return h.mValue & 0xFFFFu;
    case 2:
    case 3:
        return h.mValue & 0xFFFFFFFFu;
    default:
        return h.mValue;
    }
}

// Rounds up, so a partial last word counts: 35 bytes give (35 + 3) / 4 = 9 words.
unsigned long wordCount(unsigned long length) { return (length + kWordBytes - 1) / kWordBytes; }

bool isPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// The word at byte offset `offset`, reading only bytes inside the buffer.
UINT32 wordAt(const unsigned char* p, unsigned long length, unsigned long offset)
{
    UINT32 word = 0;
    // The offset must be below the length, or the subtraction wraps. Copying bytes also avoids
    // needing an aligned address.
    std::memcpy(&word, p + offset, std::min(kWordBytes, length - offset));
    return word;
}

void hexDumpRow(const unsigned char* p, unsigned long length, unsigned long firstWord, std::ostream& os)
{
    const unsigned long words = wordCount(length);
    const unsigned long rowOffset = firstWord * kWordBytes;
    os << HexPrint{rowOffset, kHexPrint32} << ": ";
    for (unsigned long w = firstWord; w < firstWord + kWordsPerRow; ++w) {
        if (w < words) {
            os << HexPrint{wordAt(p, length, w * kWordBytes), kHexPrint32} << " ";
        } else {
            // As wide as a printed word: two for "0x", eight digits and a space, which keeps the
            // character column aligned on a short last row.
            os << "           ";
        }
    }
    os << " |";
    for (unsigned long k = 0; k < kWordsPerRow * kWordBytes; ++k) {
        const unsigned long at = rowOffset + k;
        if (at >= length) {
            os.put(' ');
        } else {
            os.put(isPrintable(p[at]) ? static_cast<char>(p[at]) : '.');
        }
    }
    os << "|" << std::dec << std::endl;
}

} // namespace

std::ostream& operator<<(std::ostream& os, const HexPrint& value)
{
    os.unsetf(std::ios::showbase);
    os.setf(std::ios::right, std::ios::adjustfield);
    // The prefix goes out before the width is set, because a width applies only to the next item
    // written.
    os << "0x" << std::hex << std::setw(hexDigits(value.mKind)) << std::setfill('0');
    if (value.mKind == kHexPrintPointer) {
        // Pointers are written in lower case whatever the stream's setting.
        const bool upper = (os.flags() & std::ios::uppercase) != 0;
        os.unsetf(std::ios::uppercase);
        os << significantBits(value);
        if (upper) {
            os.setf(std::ios::uppercase);
        }
    } else {
        os << significantBits(value);
    }
    return os << std::dec;
}

void hexDump(const void* buffer, unsigned long length, std::ostream& os)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
    const std::ios::fmtflags flags = os.flags();
    const std::streamsize precision = os.precision();
    const std::streamsize width = os.width();
    const char fill = os.fill();
    // A width the caller left pending would pad the first row out of its columns.
    os.width(0);
    os.unsetf(std::ios::showbase);
    os.setf(std::ios::right, std::ios::adjustfield);

    // With 35 bytes, rows start at words 0 and 8; the second holds one word, three characters and
    // 29 blanks.
    for (unsigned long w = 0; w < wordCount(length); w += kWordsPerRow) {
        hexDumpRow(p, length, w, os);
    }

    os.flags(flags);
    os.precision(precision);
    os.width(width);
    os.fill(fill);
}

void byteDump(const void* buffer, unsigned long length, std::ostream& os)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
    os << std::hex;
    os.unsetf(std::ios::showbase);
    os << std::setfill('0') << "all values in hex"
       << "\n";
    for (unsigned long o = 0; o < length; o += kBytesPerRow) {
        const unsigned long n = std::min(kBytesPerRow, length - o);
        os << std::setw(8) << o << ": ";
        for (unsigned long i = 0; i < n; ++i) {
            // The cast makes the stream print a number; an unsigned char would be written as a
            // character.
            os << std::setw(2) << static_cast<unsigned>(p[o + i]) << " ";
        }
        for (unsigned long i = 0; i < n; ++i) {
            // Judged by the low seven bits, so a byte 0xC1 is written as itself.
            os.put(isPrintable(p[o + i] & 0x7F) ? static_cast<char>(p[o + i]) : '.');
        }
        os << "\n";
    }
    os << std::dec;
}
