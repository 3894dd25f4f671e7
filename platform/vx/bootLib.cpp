/*
 * Parses the boot line into a BOOT_PARAMS record and reads that line from a host file.
 * bootStringToStruct moves one pointer along the text: device, then host and file, then key fields
 * to the end. The two positional parsers signal failure by returning the pointer they were given,
 * which the caller compares and hands back as the error position. No state is kept between calls.
 */
#include "platform/vx/bootLib.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace vx {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char* skipBlanks(const char* p)
{
    while (isBlank(*p)) {
        ++p;
    }
    return p;
}

// Up to the next blank or the end.
std::string_view tokenAt(const char* p)
{
    const char* end = p;
    while (*end != '\0' && !isBlank(*end)) {
        ++end;
    }
    return {p, static_cast<size_t>(end - p)};
}

// A "key=value" field: letters, then "=".
bool isKeyField(std::string_view token)
{
    // At least one lower-case letter must precede the equals sign: "tn=x" is a key field,
    // "host:/a=b" is not, as the scan stops at the colon.
    size_t i = 0;
    while (i < token.size() && token[i] >= 'a' && token[i] <= 'z') {
        ++i;
    }
    return i > 0 && i < token.size() && token[i] == '=';
}

bool copyField(char* field, size_t size, std::string_view value)
{
    // The terminating NUL needs a byte, so a 40-byte field takes at most 39 characters; a longer
    // value leaves the field unchanged.
    if (value.size() >= size) {
        return false;
    }
    value.copy(field, value.size());
    field[value.size()] = '\0';
    return true;
}

// A whole decimal or 0x-hexadecimal number, as a 32-bit word.
bool parseNumber(std::string_view text, int* value)
{
    std::string s(text);
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    // strtoull would accept a leading minus and negate the value, so signs are refused first. A
    // bare "0x" is too short to count as hexadecimal and fails below at the x.
    if (s.empty() || s[hex ? 2 : 0] == '-' || s[hex ? 2 : 0] == '+') {
        return false;
    }
    char* end = nullptr;
    unsigned long long v = strtoull(s.c_str(), &end, hex ? 16 : 10);
    // 0x100000000 fails here; 0xFFFFFFFF passes and is stored as -1.
    if (*end != '\0' || v > 0xFFFFFFFFull) {
        return false;
    }
    *value = static_cast<int>(static_cast<UINT32>(v));
    return true;
}

// "dev(unit,proc)": the parenthesised numbers are optional.
const char* parseDevice(const char* p, BOOT_PARAMS* params)
{
    const char* start = p;
    // An empty name, as in ":file", advances nothing, so the start is returned and the caller sees
    // a failure.
    size_t n = strcspn(p, "(: \t");
    if (!copyField(params->bootDev, sizeof(params->bootDev), {p, n})) {
        return start;
    }
    p += n;
    if (*p != '(') {
        return p;
    }
    char* end = nullptr;
    params->unitNum = static_cast<int>(strtol(p + 1, &end, 10));
    if (*end == ',') {
        params->procNum = static_cast<int>(strtol(end + 1, &end, 10));
    }
    if (*end != ')') {
        return start;
    }
    return end + 1;
}

// "host:file", or the host alone.
const char* parseHostFile(const char* p, BOOT_PARAMS* params)
{
    std::string_view token = tokenAt(p);
    size_t colon = token.find(':');
    std::string_view host = token.substr(0, colon);
    std::string_view file = colon == std::string_view::npos ? std::string_view{} : token.substr(colon + 1);
    if (!copyField(params->hostName, sizeof(params->hostName), host) ||
        !copyField(params->bootFile, sizeof(params->bootFile), file)) {
        return p;
    }
    return p + token.size();
}

// Place and capacity of a text field in BOOT_PARAMS, so that one loop fills each with its own
// limit.
struct TextKey {
    const char* key;
    size_t offset;
    size_t size;
};

#define BOOT_TEXT_KEY(k, field) \
    { \
        k, offsetof(BOOT_PARAMS, field), sizeof(BOOT_PARAMS::field) \
    }
constexpr TextKey kTextKeys[] = {
    BOOT_TEXT_KEY("e", ead),         BOOT_TEXT_KEY("b", bad),           BOOT_TEXT_KEY("h", had),
    BOOT_TEXT_KEY("g", gad),         BOOT_TEXT_KEY("u", usr),           BOOT_TEXT_KEY("pw", passwd),
    BOOT_TEXT_KEY("tn", targetName), BOOT_TEXT_KEY("s", startupScript), BOOT_TEXT_KEY("o", other),
};
#undef BOOT_TEXT_KEY

bool assignKey(std::string_view key, std::string_view value, BOOT_PARAMS* params)
{
    if (key == "f") {
        return parseNumber(value, &params->flags);
    }
    for (const TextKey& k : kTextKeys) {
        if (key == k.key) {
            return copyField(reinterpret_cast<char*>(params) + k.offset, k.size, value);
        }
    }
    return false;
}

} // namespace

const char* bootStringToStruct(const char* bootString, BOOT_PARAMS* params)
{
    if (bootString == nullptr || params == nullptr) {
        return nullptr;
    }
    memset(params, 0, sizeof(*params));
    const char* p = skipBlanks(bootString);
    // The line may begin directly with key fields. In "fs(0,1)host:/vx f=0x400" it does not: the
    // device takes "fs", 0 and 1, the host part "host" and "/vx", and the loop below sets flags to
    // 1024.
    if (*p != '\0' && !isKeyField(tokenAt(p))) {
        const char* field = p;
        p = parseDevice(p, params);
        if (p == field) {
            return field;
        }
        p = skipBlanks(p);
        if (*p != '\0' && !isKeyField(tokenAt(p))) {
            const char* hostField = p;
            p = parseHostFile(p, params);
            if (p == hostField) {
                return hostField;
            }
        }
    }
    for (p = skipBlanks(p); *p != '\0'; p = skipBlanks(p)) {
        std::string_view token = tokenAt(p);
        // The first equals sign splits, so "o=a=b" gives the value "a=b"; a repeated key
        // overwrites the earlier value.
        size_t eq = token.find('=');
        if (!isKeyField(token) || !assignKey(token.substr(0, eq), token.substr(eq + 1), params)) {
            return p;
        }
        p += token.size();
    }
    return p;
}

const char* bootRtpListGet(const BOOT_PARAMS* params)
{
    if (params == nullptr) {
        return nullptr;
    }
    // The result points into params and lives no longer than it; a script ending in "#" gives an
    // empty string, not null.
    const char* hash = strchr(params->startupScript, '#');
    return hash == nullptr ? nullptr : hash + 1;
}

int bootLineFileRead(const char* path, char* line, bool* cut)
{
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // Reading up to 256 characters tells a line that is too long from one of exactly 255; the last
    // byte stays zero to end the text.
    char buffer[BOOT_LINE_SIZE + 2] = {};
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof(buffer) - 1)) < 0 && errno == EINTR) {}
    // close may change errno, so the read's error is kept for the caller.
    int readErrno = errno;
    ::close(fd);
    if (n < 0) {
        errno = readErrno;
        return -1;
    }
    size_t length = strcspn(buffer, "\r\n");
    *cut = length > BOOT_LINE_SIZE;
    length = *cut ? BOOT_LINE_SIZE : length;
    memcpy(line, buffer, length);
    line[length] = '\0';
    return n == 0 ? 0 : 1;
}

} // namespace vx
