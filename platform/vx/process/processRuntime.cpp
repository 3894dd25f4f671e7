// The process side of the C library calls whose state belongs to one
// program: linked into every process image and bound inside it, so that the
// image's exit ends its own process (never the Linux process) and its
// environment is its own, given at spawn.
#include <cstdlib>
#include <unistd.h>

#include "platform/vx/rtpLib.h"

extern "C" {

void exit(int status) noexcept { vx::rtpExit(status); }

void _Exit(int status) noexcept { vx::rtpExit(status); }

void _exit(int status) { vx::rtpExit(status); }

char* getenv(const char* name) noexcept { return const_cast<char*>(vx::rtpEnvGet(name)); }

char* secure_getenv(const char* name) noexcept { return getenv(name); }

int setenv(const char* name, const char* value, int overwrite) noexcept
{
    return vx::rtpEnvSet(name, value, overwrite);
}

int unsetenv(const char* name) noexcept { return vx::rtpEnvUnset(name); }

int putenv(char* string) noexcept { return vx::rtpEnvPut(string); }

} // extern "C"
