/*
 * Keeps one process's variables as a list of pointers to "NAME=VALUE" strings, searched from the
 * front. The constructor and Set copy their text into mOwned and list the copy; Put lists the
 * caller's own string. Get, Set, Unset and Put check their argument first, then hold mMutex for
 * the search and any change, since Find takes no lock.
 */
#include "platform/vx/ProcessEnvironment.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vx::detail {
namespace {

// The length of a valid variable name, or 0.
size_t nameLength(const char* name)
{
    if (name == nullptr || name[0] == '\0' || strchr(name, '=') != nullptr) {
        return 0;
    }
    return strlen(name);
}

bool names(const char* entry, const char* name, size_t length)
{
    // The '=' test stops a prefix from matching: "PA" fails on "PATH=/bin" because entry[2] is
    // 'T'.
    return strncmp(entry, name, length) == 0 && entry[length] == '=';
}

int invalid()
{
    errno = EINVAL;
    return -1;
}

} // namespace

ProcessEnvironment::ProcessEnvironment(const char* const envp[])
{
    for (const char* const* e = envp; e != nullptr && *e != nullptr; ++e) {
        mEntries.push_back(Own(*e));
    }
    // Later changes replace pointers in mEntries only, so this list keeps the spawn strings.
    mInitial = mEntries;
    mInitial.push_back(nullptr);
}

char* ProcessEnvironment::Own(std::string text)
{
    mOwned.push_back(std::move(text));
    // A deque's push_back leaves existing elements in place, so earlier data() pointers hold, even
    // for short strings stored inside the object.
    return mOwned.back().data();
}

std::vector<char*>::iterator ProcessEnvironment::Find(const char* name, size_t length)
{
    return std::find_if(mEntries.begin(), mEntries.end(),
                        [&](const char* entry) { return names(entry, name, length); });
}

const char* ProcessEnvironment::Get(const char* name)
{
    size_t length = nameLength(name);
    if (length == 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = Find(name, length);
    // For "PATH=/bin" the length is 4, and the value starts at offset 5.
    return it == mEntries.end() ? nullptr : *it + length + 1;
}

int ProcessEnvironment::Set(const char* name, const char* value, int overwrite)
{
    size_t length = nameLength(name);
    if (length == 0) {
        return invalid();
    }
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = Find(name, length);
    if (it != mEntries.end() && overwrite == 0) {
        return 0;
    }
    char* entry = Own(std::string(name) + "=" + (value != nullptr ? value : ""));
    if (it == mEntries.end()) {
        mEntries.push_back(entry);
    } else {
        *it = entry;
    }
    return 0;
}

int ProcessEnvironment::Unset(const char* name)
{
    size_t length = nameLength(name);
    if (length == 0) {
        return invalid();
    }
    std::lock_guard<std::mutex> lock(mMutex);
    // Removes duplicates too, where Find stops at the first; an unknown name still succeeds.
    std::erase_if(mEntries, [&](const char* entry) { return names(entry, name, length); });
    return 0;
}

int ProcessEnvironment::Put(char* string)
{
    const char* equals = string != nullptr ? strchr(string, '=') : nullptr;
    if (equals == nullptr || equals == string) {
        return invalid();
    }
    auto length = static_cast<size_t>(equals - string);
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = Find(string, length);
    if (it == mEntries.end()) {
        // No copy is made, so the string must outlive its entry.
        mEntries.push_back(string);
    } else {
        *it = string;
    }
    return 0;
}

} // namespace vx::detail
