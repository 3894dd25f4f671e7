// Directory reading over the I/O system: opendir opens the directory and
// each readdir asks its driver for the next entry (FIOREADDIR), so that
// every device with directories (/bd0, /romfs, /proc) lists them the same way.
#pragma once

#include <climits>

#include "platform/vx/vxTypes.h"

namespace vx {

struct dirent {
    char d_name[NAME_MAX + 1];
};

// dd_cookie is the index of the next entry; a driver's FIOREADDIR fills
// dd_dirent with that entry and advances it, or fails at the end.
struct DIR {
    int dd_fd;
    int dd_cookie;
    struct dirent dd_dirent;
};

DIR* opendir(const char* path);
// Null at the end of the directory.
struct dirent* readdir(DIR* dir);
void rewinddir(DIR* dir);
STATUS closedir(DIR* dir);

} // namespace vx
