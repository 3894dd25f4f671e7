/*
 * Sizes one block for the worst case, every row named plus one hex item, and builds the text there
 * by appending. The block stays with the holder, so the returned text lasts until the next call
 * with that holder.
 */
#include "kernel/base/bitmapString.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kOpen = "(";
constexpr const char* kSeparator = " | ";
constexpr const char* kClose = ")";
constexpr size_t kUncoveredBits = 10; // "0x%08X"

// Room for every name and the uncovered bits, each with a separator, the
// parentheses and the NUL.
size_t textSize(const BitNameRow* table, int rows)
{
    size_t size = strlen(kOpen) + strlen(kClose) + 1 + kUncoveredBits + strlen(kSeparator);
    for (int i = 0; i < rows; ++i) {
        size += strlen(table[i].name) + strlen(kSeparator);
    }
    return size;
}

void addItem(char* text, size_t size, bool* first, const char* item)
{
    size_t used = strlen(text);
    snprintf(text + used, size - used, "%s%s", *first ? "" : kSeparator, item);
    *first = false;
}

} // namespace

const char* getBitmapAsString(char** holder, UINT32 value, const BitNameRow* table, int rows, const void*)
{
    if (holder == nullptr || table == nullptr || rows <= 0) {
        return "";
    }
    size_t size = textSize(table, rows);
    // The size is computed on each call but the block is allocated once, so a holder must stay
    // with the table it was first used with.
    if (*holder == nullptr) {
        *holder = static_cast<char*>(malloc(size));
        if (*holder == nullptr) {
            return "";
        }
    }
    char* text = *holder;
    snprintf(text, size, "%s", kOpen);
    bool first = true;
    UINT32 covered = 0;
    // With rows A=1, B=2, C=3, value 3 names A and B and stops before C. With A and B alone, value
    // 9 gives "(A | 0x00000008)".
    for (int i = 0; i < rows && value != 0 && (covered & value) != value; ++i) {
        if ((table[i].mask & value) != 0) {
            addItem(text, size, &first, table[i].name);
            covered |= table[i].mask;
        }
    }
    UINT32 uncovered = value & ~covered;
    if (uncovered != 0) {
        char bits[kUncoveredBits + 1];
        snprintf(bits, sizeof(bits), "0x%08X", uncovered);
        addItem(text, size, &first, bits);
    }
    size_t used = strlen(text);
    snprintf(text + used, size - used, "%s", kClose);
    return text;
}
