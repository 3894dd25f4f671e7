#include "platform/vx/objLib.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "platform/vx/errnoLib.h"

namespace vx::detail {
namespace {

struct Entry {
    ObjKind kind;
    void* object;
};

struct Names {
    std::mutex mutex;
    std::map<std::string, Entry> entries;
};

Names& names()
{
    static Names* n = new Names;
    return *n;
}

} // namespace

STATUS objNameAdd(const char* name, ObjKind kind, void* object)
{
    if (name == nullptr || name[0] == '\0') {
        errno = S_objLib_OBJ_INVALID_ARGUMENT;
        return ERROR;
    }
    std::lock_guard<std::mutex> lock(names().mutex);
    if (!names().entries.emplace(name, Entry{kind, object}).second) {
        errno = S_objLib_OBJ_NAME_CLASH;
        return ERROR;
    }
    return OK;
}

void* objNameFind(const char* name, ObjKind kind)
{
    if (name == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(names().mutex);
    auto it = names().entries.find(name);
    if (it == names().entries.end() || it->second.kind != kind) {
        return nullptr;
    }
    return it->second.object;
}

void objNameRemove(const char* name, const void* object)
{
    if (name == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(names().mutex);
    auto it = names().entries.find(name);
    if (it != names().entries.end() && it->second.object == object) {
        names().entries.erase(it);
    }
}

} // namespace vx::detail
