// A page a caller may use, followed by one it may not touch: a pointer
// `bytes` before the end reaches into the forbidden page after that. For
// the checks of what a process hands to the kernel.
#pragma once

#include <cstddef>
#include <sys/mman.h>
#include <unistd.h>

namespace test {

class GuardedPage {
public:
    GuardedPage()
    {
        mPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * mPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        mBase = static_cast<char*>(p);
        mprotect(mBase + mPage, mPage, PROT_NONE);
    }
    ~GuardedPage() { munmap(mBase, 2 * mPage); }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    char* endMinus(size_t bytes) const { return mBase + mPage - bytes; }
    char* forbidden() const { return mBase + mPage; }

private:
    size_t mPage = 0;
    char* mBase = nullptr;
};

} // namespace test
