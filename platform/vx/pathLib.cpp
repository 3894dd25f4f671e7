#include "platform/vx/pathLib.h"

#include <cerrno>

namespace vx::detail {

bool pathSplit(const char* rest, std::vector<std::string>& components)
{
    components.clear();
    if (rest == nullptr || (rest[0] != '\0' && rest[0] != '/')) {
        errno = ENOENT;
        return false;
    }
    const char* p = rest;
    while (*p != '\0') {
        while (*p == '/') {
            ++p;
        }
        const char* start = p;
        while (*p != '\0' && *p != '/') {
            ++p;
        }
        std::string part(start, p);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part != "..") {
            components.push_back(std::move(part));
            continue;
        }
        if (components.empty()) {
            errno = EACCES;
            return false;
        }
        components.pop_back();
    }
    return true;
}

std::string pathJoin(const std::vector<std::string>& components)
{
    std::string joined;
    for (const std::string& part : components) {
        if (!joined.empty()) {
            joined += '/';
        }
        joined += part;
    }
    return joined;
}

} // namespace vx::detail
