/*
 * Turns a disk's identity into key=value text and back, and keeps that text in a file. Loading
 * hands the whole file to the parser, which splits each line at its first '=' and has parseKey set
 * one field. The parser fills a local identity and copies it out only after the last line has
 * passed, so a refused text leaves the caller's identity as it was. Saving formats the identity
 * and renames the finished file into place. The formatter and parseKey must agree on the keys, or
 * a saved file will not load.
 */
#include "platform/board/sataDiskIdentity.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/vx/Trimmed.h"
#include "platform/vx/platformConfig.h"

namespace vx {
namespace {

constexpr int kIdentifyWords = 256;
// So that the longest transfer (65536 sectors) stays within 32 bits of bytes.
constexpr UINT64 kMaxSectorSize = 16384;
// As large as the largest drive caches; the cache lives in the board's
// 32-bit address space beside every other disk's.
constexpr UINT64 kMaxCacheBytes = 256ull << 20;
// A refused line is quoted with its bytes outside printable ASCII as \xNN.
constexpr char kFirstPrintable = ' ';
constexpr char kLastPrintable = '~';

bool parseBool(const std::string& text, bool* value)
{
    // The match is exact, so "Yes" is refused. The formatter writes 1 and 0.
    if (text == "1" || text == "yes") {
        *value = true;
        return true;
    }
    if (text == "0" || text == "no") {
        *value = false;
        return true;
    }
    return false;
}

// The limit is checked before the value is narrowed, so `max` must be no more than T holds, such
// as 0xFFFF for a UINT16. On failure *value keeps what it had.
template <typename T>
bool parseBounded(const std::string& text, UINT64 max, T* value)
{
    UINT64 v = 0;
    if (!sataNumberParse(text, max, &v)) {
        return false;
    }
    *value = T(v);
    return true;
}

bool parseFlush(const std::string& text, SataFlushKind* kind)
{
    if (text == "working") {
        *kind = SataFlushKind::Working;
    } else if (text == "lying") {
        *kind = SataFlushKind::Lying;
    } else if (text == "none") {
        *kind = SataFlushKind::None;
    } else {
        return false;
    }
    return true;
}

// The reverse of parseFlush. A new kind needs a case in both, or it would be saved as "working".
const char* flushName(SataFlushKind kind)
{
    switch (kind) {
    case SataFlushKind::Lying:
        return "lying";
    case SataFlushKind::None:
        return "none";
    default:
        return "working";
    }
}

// "smart.ID=flags,value,worst,raw,threshold"
bool parseAttribute(const std::string& id, const std::string& text, SataSmartAttribute* attribute)
{
    std::vector<std::string> fields;
    std::stringstream in(text);
    for (std::string field; std::getline(in, field, ',');) {
        fields.push_back(field);
    }
    // The count is tested first, so the indexes after it exist. An empty field is no number and
    // fails, and so does ID 0. "smart.5=0x33,100,100,0,10" gives ID 5, flags 51, value and worst
    // 100, raw 0 and threshold 10.
    return fields.size() == 5 && parseBounded(id, 255, &attribute->id) && attribute->id != 0 &&
           parseBounded(fields[0], 0xFFFF, &attribute->flags) && parseBounded(fields[1], 255, &attribute->value) &&
           parseBounded(fields[2], 255, &attribute->worst) &&
           parseBounded(fields[3], 0xFFFFFFFFFFFFull, &attribute->raw) &&
           parseBounded(fields[4], 255, &attribute->threshold);
}

bool fits(const std::string& text, size_t max) { return text.size() <= max; }

// One key; false when the key is unknown or its value does not fit.
bool parseKey(const std::string& key, const std::string& value, SataDiskIdentity* d)
{
    // The text is stored before its length is checked, which does no harm: on false the caller
    // drops the whole identity.
    if (key == "model") {
        d->model = value;
        return fits(value, 40);
    }
    if (key == "serial") {
        d->serial = value;
        return fits(value, 20);
    }
    if (key == "firmware") {
        d->firmware = value;
        return fits(value, 8);
    }
    if (key == "wwn")
        return parseBounded(value, UINT64(-1), &d->wwn);
    if (key == "capacity")
        return parseBounded(value, 0xFFFFFFFFFFFFull, &d->capacity);
    // parseBounded checks only the upper limit, so the lower one is tested afterwards: 256 parses
    // but is refused. The disk model divides the image size by this value, so 0 must not get
    // through.
    if (key == "sectorSize")
        return parseBounded(value, kMaxSectorSize, &d->sectorSize) && d->sectorSize >= 512;
    if (key == "physicalSectorSize")
        return parseBounded(value, kMaxSectorSize, &d->physicalSectorSize);
    if (key == "rpm")
        return parseBounded(value, 0xFFFF, &d->rpm);
    if (key == "lba48")
        return parseBool(value, &d->lba48);
    if (key == "ncq")
        return parseBool(value, &d->ncq);
    if (key == "smart")
        return parseBool(value, &d->smart);
    if (key == "trim")
        return parseBool(value, &d->trim);
    if (key == "trimZero")
        return parseBool(value, &d->trimZero);
    if (key == "maxTrimBlocks")
        return parseBounded(value, 0xFFFF, &d->maxTrimBlocks);
    if (key == "microcode")
        return parseBool(value, &d->microcode);
    if (key == "apm")
        return parseBool(value, &d->apm);
    if (key == "flush")
        return parseFlush(value, &d->flush);
    if (key == "cacheBytes")
        return parseBounded(value, kMaxCacheBytes, &d->cacheBytes);
    // rfind at position 0 tests for the prefix, and the ID starts after its 6 characters. These
    // lines append, so a repeated ID gives two entries, while a repeated plain key overwrites the
    // earlier value.
    if (key.rfind("smart.", 0) == 0) {
        SataSmartAttribute attribute{};
        if (!parseAttribute(key.substr(6), value, &attribute)) {
            return false;
        }
        d->attributes.push_back(attribute);
        return true;
    }
    if (key.rfind("word.", 0) == 0) {
        SataIdentifyWord word{};
        if (!parseBounded(key.substr(5), kIdentifyWords - 1, &word.index) ||
            !parseBounded(value, 0xFFFF, &word.value)) {
            return false;
        }
        d->words.push_back(word);
        return true;
    }
    return false;
}

std::string printable(const std::string& text)
{
    std::string shown;
    for (char c : text) {
        if (c >= kFirstPrintable && c <= kLastPrintable) {
            shown += c;
            continue;
        }
        char escaped[8];
        // Without the cast a negative char would be sign-extended and print as ffffffe9 instead of
        // e9.
        snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
        shown += escaped;
    }
    return shown;
}

} // namespace

bool sataNumberParse(const std::string& text, UINT64 max, UINT64* value)
{
    // strtoull accepts a minus sign and wraps the value, so "-1" would come out as the largest
    // number.
    if (text.empty() || text[0] == '-') {
        return false;
    }
    char* end = nullptr;
    // strtoull reports overflow through errno but does not clear it on success, so an older error
    // would refuse a good number.
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    // Text left over after the digits fails, as in "12k". Base 0 takes the base from the prefix:
    // "0x200" is 512 and "010" is 8.
    if (errno != 0 || *end != '\0' || v > max) {
        return false;
    }
    *value = v;
    return true;
}

STATUS sataDiskIdentityParse(const char* text, SataDiskIdentity* identity, char* message, size_t messageSize)
{
    SataDiskIdentity parsed;
    std::stringstream in(text != nullptr ? text : "");
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank and comment lines are skipped, so that the message gives the line's
        // place in the file.
        ++number;
        line = trimmed(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Only the first '=' splits, so a model name may contain another. A line without one is
        // refused below.
        size_t equals = line.find('=');
        std::string key = equals == std::string::npos ? line : trimmed(line.substr(0, equals));
        std::string value = equals == std::string::npos ? std::string() : trimmed(line.substr(equals + 1));
        if (equals == std::string::npos || !parseKey(key, value, &parsed)) {
            if (message != nullptr) {
                snprintf(message, messageSize, "line %d: bad entry \"%s\"", number, printable(line).c_str());
            }
            return ERROR;
        }
    }
    *identity = parsed;
    return OK;
}

std::string sataDiskIdentityFormat(const SataDiskIdentity& d)
{
    std::ostringstream out;
    out << "# The identity of the simulated disk in the image beside this file.\n"
        << "model=" << d.model << "\nserial=" << d.serial << "\nfirmware=" << d.firmware << "\n";
    // Room enough for the longest line put here: a smart entry with a 20-digit raw value takes 50
    // characters.
    char line[128];
    snprintf(line, sizeof line, "wwn=0x%016" PRIX64 "\n", d.wwn);
    // Plain decimal has no leading zeros, which the parser would take for octal.
    out << line << "capacity=" << d.capacity << "\nsectorSize=" << d.sectorSize
        << "\nphysicalSectorSize=" << d.physicalSectorSize << "\nrpm=" << d.rpm << "\nlba48=" << int(d.lba48)
        << "\nncq=" << int(d.ncq) << "\nsmart=" << int(d.smart) << "\ntrim=" << int(d.trim)
        << "\ntrimZero=" << int(d.trimZero) << "\nmaxTrimBlocks=" << d.maxTrimBlocks
        << "\nmicrocode=" << int(d.microcode) << "\napm=" << int(d.apm) << "\nflush=" << flushName(d.flush)
        << "\ncacheBytes=" << d.cacheBytes << "\n";
    for (const SataSmartAttribute& a : d.attributes) {
        snprintf(line, sizeof line, "smart.%u=0x%04X,%u,%u,%" PRIu64 ",%u\n", a.id, a.flags, a.value, a.worst, a.raw,
                 a.threshold);
        out << line;
    }
    for (const SataIdentifyWord& w : d.words) {
        snprintf(line, sizeof line, "word.%d=0x%04X\n", w.index, w.value);
        out << line;
    }
    return out.str();
}

std::string sataDiskMetaPath(const std::string& imagePath)
{
    size_t slash = imagePath.find_last_of('/');
    // Only the last part of a device path is used, so "/dev/disk/by-id/x" also gives
    // "disks/x.meta".
    if (imagePath.rfind("/dev/", 0) == 0) {
        return statePath("disks/" + imagePath.substr(slash + 1) + ".meta");
    }
    size_t dot = imagePath.find_last_of('.');
    // A dot in a folder's name is no extension: "disks.d/slot01" becomes "disks.d/slot01.meta".
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? imagePath.substr(0, dot) : imagePath) + ".meta";
}

STATUS sataDiskIdentityLoad(const std::string& metaPath, SataDiskIdentity* identity, char* message, size_t messageSize)
{
    std::ifstream in(metaPath, std::ios::binary);
    if (!in) {
        if (message != nullptr) {
            snprintf(message, messageSize, "cannot read %s", metaPath.c_str());
        }
        return ERROR;
    }
    std::stringstream text;
    text << in.rdbuf();
    // An empty file parses as an identity with every default.
    return sataDiskIdentityParse(text.str().c_str(), identity, message, messageSize);
}

STATUS sataDiskIdentitySave(const std::string& metaPath, const SataDiskIdentity& identity)
{
    // The new text goes to a file of its own, so a failed write leaves the old .meta whole. A
    // leftover from an earlier failure is truncated.
    std::string temporary = metaPath + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << sataDiskIdentityFormat(identity);
        // Flushing brings out write errors such as a full disk before the rename; a failed open
        // also ends here. The block then closes the stream, so the renamed file is complete.
        if (!out.flush()) {
            return ERROR;
        }
    }
    return std::rename(temporary.c_str(), metaPath.c_str()) == 0 ? OK : ERROR;
}

} // namespace vx
