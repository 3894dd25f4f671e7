// C streams over the platform's descriptors, so that code reading and
// writing files with fread, fgets, fprintf and the rest reaches "/bd0",
// "/romfs", "/proc" and the devices through the I/O system. The standard
// calls (fclose, fread, fwrite, fprintf, fseek, fflush) work on the stream;
// fclose closes its descriptor.
#pragma once

#include <cstdio>

namespace vx {

// Modes as the C library's: "r", "w", "a", each with "+", "b" and "x".
FILE* fopen(const char* path, const char* mode);
FILE* fdopen(int fd, const char* mode);

} // namespace vx
