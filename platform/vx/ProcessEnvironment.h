// The environment of one real-time process: the strings given at spawn,
// changed only by the process itself.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vx::detail {

class ProcessEnvironment {
public:
    // envp: "NAME=VALUE" strings, null-terminated; null means empty.
    explicit ProcessEnvironment(const char* const envp[]);

    const char* Get(const char* name);
    int Set(const char* name, const char* value, int overwrite);
    int Unset(const char* name);
    // The string itself becomes the entry, as putenv does.
    int Put(char* string);
    // The environment as given at spawn, for main's envp.
    char** Initial() { return mInitial.data(); }

private:
    std::vector<char*>::iterator Find(const char* name, size_t length);
    char* Own(std::string text);

    std::mutex mMutex;
    std::vector<char*> mEntries;
    std::vector<char*> mInitial;
    // Never shrinks, so that a value once read stays valid.
    std::deque<std::string> mOwned;
};

} // namespace vx::detail
