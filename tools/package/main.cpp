// zelko-package: builds a firmware release from a kernel image and a storage
// process image (the build's packaging step, and tests that need a release
// of their own).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/firmware/FirmwarePackage.h"

namespace {

int usage(const char* program)
{
    fprintf(stderr, "usage: %s --kernel FILE --process FILE --out DIR [--release N] [--build N] [--target NAME]\n",
            program);
    return 2;
}

bool number(const char* text, UINT32* value)
{
    char* end = nullptr;
    unsigned long n = strtoul(text, &end, 0);
    if (*text == '\0' || *end != '\0' || n > 0xFFFFFFFFul) {
        return false;
    }
    *value = UINT32(n);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string kernel;
    std::string process;
    std::string out;
    zelko::fw::ReleaseInfo info;
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* option = argv[i];
        const char* value = argv[i + 1];
        bool ok = true;
        if (strcmp(option, "--kernel") == 0) {
            kernel = value;
        } else if (strcmp(option, "--process") == 0) {
            process = value;
        } else if (strcmp(option, "--out") == 0) {
            out = value;
        } else if (strcmp(option, "--release") == 0) {
            ok = number(value, &info.release);
        } else if (strcmp(option, "--build") == 0) {
            ok = number(value, &info.build);
        } else if (strcmp(option, "--target") == 0) {
            info.target = value;
        } else {
            ok = false;
        }
        if (!ok) {
            return usage(argv[0]);
        }
    }
    if (argc % 2 == 0 || kernel.empty() || process.empty() || out.empty()) {
        return usage(argv[0]);
    }
    std::string error;
    if (!zelko::fw::packageWrite(out, kernel, process, info, &error)) {
        fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}
