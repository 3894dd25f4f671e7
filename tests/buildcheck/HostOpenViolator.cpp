// Calls the host's file functions directly, as firmware must not.
#include <cstdio>
#include <fcntl.h>

int violateHostOpen() { return open("/etc/passwd", O_RDONLY); }
FILE* violateHostFopen() { return fopen("/etc/passwd", "r"); }
