#include "kernel/board/pmuNumbers.h"

#include <cstring>

namespace {

int digitOf(char c, int radix)
{
    int d = -1;
    if (c >= '0' && c <= '9') {
        d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
    }
    return d < radix ? d : -1;
}

bool hasHexPrefix(const char* text) { return text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

// Digits of the radix from `text` up to `end`; the characters used, 0 when
// no digit came.
int scanNumber(const char* text, const char* end, int radix, int* value)
{
    const char* p = text;
    bool negative = radix == 10 && p < end && *p == '-';
    if (negative) {
        ++p;
    }
    if (radix == 16 && end - p > 2 && hasHexPrefix(p)) {
        p += 2;
    }
    const char* digits = p;
    long v = 0;
    for (int d; p < end && (d = digitOf(*p, radix)) >= 0; ++p) {
        v = v * radix + d;
    }
    if (p == digits) {
        return 0;
    }
    *value = static_cast<int>(negative ? -v : v);
    return static_cast<int>(p - text);
}

bool isSeparator(char c) { return c == ',' || c == '.' || c == ':' || c == '-' || c == '\n' || c == '\0'; }

} // namespace

int commNum2Ascii(char* text, int width, int flags, int value)
{
    bool hex = (flags & kPmuNumHex) != 0;
    unsigned radix = hex ? 16 : 10;
    int at = 0;
    unsigned magnitude = static_cast<unsigned>(value);
    if (!hex && value < 0) {
        text[at++] = '-';
        magnitude = 0u - magnitude;
    }
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[magnitude % radix];
        magnitude /= radix;
    } while ((width != 0 ? n < width : magnitude != 0) && n < static_cast<int>(sizeof(digits)));
    while (n > 0) {
        text[at++] = digits[--n];
    }
    return at;
}

int numConvert(int toNumber, char* text, int width, int flags, int* pValue)
{
    if (toNumber == 0) {
        return commNum2Ascii(text, width, flags, *pValue);
    }
    size_t length = strlen(text);
    if (width != 0 && static_cast<size_t>(width) < length) {
        length = static_cast<size_t>(width);
    }
    return scanNumber(text, text + length, (flags & kPmuNumHex) != 0 ? 16 : 10, pValue);
}

long hextol(const char* text)
{
    int value = 0;
    return scanNumber(text, text + strlen(text), 16, &value) > 0 ? static_cast<unsigned>(value) : 0;
}

int parsePmuRespRadix(const char* answer, int length, int flags, int* values, int count)
{
    if (answer == nullptr) {
        return -1;
    }
    int radix = (flags & kPmuRespHex) != 0 ? 16 : 10;
    const char* end = answer + strnlen(answer, static_cast<size_t>(length > 0 ? length : 0));
    const char* field = answer;
    for (int i = 0; i < count; ++i) {
        if (field >= end || *field == '?') {
            return -1;
        }
        const char* next = field;
        while (next < end && !isSeparator(*next)) {
            ++next;
        }
        values[i] = 0;
        (void)scanNumber(field, next, radix, &values[i]); // a field of no digits reads as 0
        field = next + 1;
    }
    return count;
}

int parsePmuRespHex(const char* answer, int length, int* values, int count)
{
    return parsePmuRespRadix(answer, length, kPmuRespHex, values, count);
}

int parsePmuRespDec(const char* answer, int length, int* values, int count)
{
    return parsePmuRespRadix(answer, length, 0, values, count);
}
