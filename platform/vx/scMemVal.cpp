#include "platform/vx/scMemVal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vx {
namespace {

struct Mapping {
    UINT64 start;
    UINT64 end;
    bool readable;
    bool writable;
};

// The host's description of this address space, read afresh: mappings come
// and go with every thread stack and region.
std::string readMaps()
{
    std::string text;
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof(chunk))) > 0) {
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

bool parseLine(const char* line, Mapping& mapping)
{
    char* rest = nullptr;
    mapping.start = strtoull(line, &rest, 16);
    if (*rest != '-') {
        return false;
    }
    mapping.end = strtoull(rest + 1, &rest, 16);
    if (*rest != ' ' || rest[1] == '\0' || rest[2] == '\0') {
        return false;
    }
    mapping.readable = rest[1] == 'r';
    mapping.writable = rest[2] == 'w';
    return true;
}

bool permits(const Mapping& mapping, int access)
{
    bool readOk = (access & SC_PROT_READ) == 0 || mapping.readable;
    bool writeOk = (access & SC_PROT_WRITE) == 0 || mapping.writable;
    return readOk && writeOk;
}

// Mappings are listed in address order: the range is covered when
// consecutive permitting mappings reach from its start to its end.
bool covered(const std::string& maps, UINT64 start, UINT64 end, int access)
{
    UINT64 reached = start;
    size_t at = 0;
    while (at < maps.size() && reached < end) {
        size_t eol = maps.find('\n', at);
        std::string line = maps.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        at = eol == std::string::npos ? maps.size() : eol + 1;
        Mapping m{};
        if (!parseLine(line.c_str(), m) || m.end <= reached) {
            continue;
        }
        if (m.start > reached || !permits(m, access)) {
            return false;
        }
        reached = m.end;
    }
    return reached >= end;
}

} // namespace

namespace {

bool valid(const std::string& maps, const SC_MEM_RANGE& range)
{
    if (range.length == 0) {
        return true;
    }
    UINT64 start = reinterpret_cast<uintptr_t>(range.address);
    UINT64 end = start + range.length;
    bool knownAccess = range.access != 0 && (range.access & ~(SC_PROT_READ | SC_PROT_WRITE)) == 0;
    return knownAccess && end <= UINT64(UINTPTR_MAX) + 1 && covered(maps, start, end, range.access);
}

} // namespace

STATUS scMemValidateRanges(const SC_MEM_RANGE* ranges, int count)
{
    bool needsMaps = false;
    for (int i = 0; i < count; ++i) {
        needsMaps |= ranges[i].length != 0;
    }
    std::string maps = needsMaps ? readMaps() : std::string();
    for (int i = 0; i < count; ++i) {
        if (!valid(maps, ranges[i])) {
            errno = EINVAL;
            return ERROR;
        }
    }
    return OK;
}

STATUS scMemValidate(const void* address, size_t length, int access)
{
    SC_MEM_RANGE range{address, length, access};
    return scMemValidateRanges(&range, 1);
}

} // namespace vx
