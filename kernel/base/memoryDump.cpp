/*
 * Builds a whole dump as a string first, then prints it in one piece or copies it to the caller's
 * buffer. Two row layouts exist: one with offsets and a chosen width, shared by the console and
 * buffer forms, and one of fixed 16-byte rows. A null address yields a message in place of rows,
 * but any other address must be readable for the full extent asked for.
 */
#include "kernel/base/memoryDump.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kHexDumpRow = 16;
constexpr int kHexDumpGroup = 8;

// The format must take exactly one unsigned value, and its result is cut at 31 characters; the
// longest used here, the title's address part, needs 24.
void append(std::string& text, const char* format, unsigned value)
{
    char piece[32];
    snprintf(piece, sizeof(piece), format, value);
    text += piece;
}

bool shownAsItself(UINT8 c) { return c >= 0x20 && c < 0x7F; }

unsigned addressOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

constexpr const char* kNullDump = "Attempt to dump NULL pointer: Ignoring\n";

// Without a title the address is left out too.
void appendTitle(std::string& text, const char* title, const void* address, const char* format)
{
    if (title != nullptr) {
        text += "Dumping ";
        text += title;
        append(text, format, addressOf(address));
    }
}

// The text of dumpMemoryBytesEx.
std::string rowsDump(const char* title, const void* address, int rows, int bytesPerRow)
{
    std::string text;
    appendTitle(text, title, address, " at address 0x%08X:");
    if (address == nullptr) {
        return text + kNullDump;
    }
    const auto* bytes = static_cast<const UINT8*>(address);
    for (int row = 0; row < rows; ++row) {
        const UINT8* p = bytes + row * bytesPerRow;
        // The offset counts from the start of the dump, not from address zero, and grows past four
        // digits when needed.
        append(text, "\n%04X   ", static_cast<unsigned>(row * bytesPerRow));
        for (int i = 0; i < bytesPerRow; ++i) {
            append(text, "%02X ", p[i]);
        }
        for (int i = 0; i < bytesPerRow; ++i) {
            text += shownAsItself(p[i]) ? static_cast<char>(p[i]) : '.';
        }
    }
    return text + "\n\n";
}

void appendHexRow(std::string& text, const UINT8* p, int n)
{
    // A short last row is padded with blank cells so that its characters line up with those above:
    // with n = 3, thirteen cells of three blanks follow.
    for (int i = 0; i < kHexDumpRow; ++i) {
        if (i < n) {
            append(text, "%02X ", p[i]);
        } else {
            text += "   ";
        }
        if (i == kHexDumpGroup - 1) {
            text += "   ";
        }
    }
    text += "  ";
    for (int i = 0; i < n; ++i) {
        // The byte is unsigned, as isprint requires; a negative char would be outside its domain.
        text += isprint(p[i]) ? static_cast<char>(p[i]) : '.';
        if (i == kHexDumpGroup - 1) {
            text += "   ";
        }
    }
    text += "\n";
}

} // namespace

void dumpMemoryBytesEx(const char* title, const void* address, int rows, int bytesPerRow)
{
    fputs(rowsDump(title, address, rows, bytesPerRow).c_str(), stdout);
    fflush(stdout);
}

int kd_dumpMemoryBytes(const char* title, const void* address, int rows, int bytesPerRow, char* buffer, int bufferSize)
{
    if (buffer == nullptr || bufferSize <= 0) {
        return 0;
    }
    std::string text = rowsDump(title, address, rows, bytesPerRow);
    // One byte is reserved for the NUL: a text of 10 characters in a buffer of 10 is cut to 9.
    size_t n = text.size() < static_cast<size_t>(bufferSize) ? text.size() : static_cast<size_t>(bufferSize) - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

void hexDump(const char* title, const void* address, int length)
{
    std::string text;
    appendTitle(text, title, address, " at address 0x%08X:\n");
    if (address == nullptr) {
        text += kNullDump;
    } else {
        const auto* bytes = static_cast<const UINT8*>(address);
        // A length of 20 gives rows of 16 and 4 bytes; a length of 0 or less gives no rows.
        for (int at = 0; at < length; at += kHexDumpRow) {
            appendHexRow(text, bytes + at, length - at < kHexDumpRow ? length - at : kHexDumpRow);
        }
        text += "\n";
    }
    fputs(text.c_str(), stdout);
    fflush(stdout);
}
