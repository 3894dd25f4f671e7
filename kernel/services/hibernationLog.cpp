#include "kernel/services/hibernationLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "platform/vx/ioLib.h"

namespace {

int logfd = -1;

constexpr int kLogMode = 0666;
constexpr size_t kLogLineMax = 256;

} // namespace

int hibInitializeLog(int fresh)
{
    hibLogClose();
    int flags = fresh != 0 ? O_RDWR | O_CREAT | O_TRUNC | O_SYNC : O_RDWR | O_CREAT | O_APPEND | O_SYNC;
    if (fresh != 0) {
        printf("Creating new log file\n");
    }
    logfd = vx::open(kHibLogFile, flags, kLogMode);
    if (logfd < 0) {
        printf("HIB: ERROR: Could not open/create log file - %s.\n.", kHibLogFile);
        return -1;
    }
    return 0;
}

void writeToLog(const char* text)
{
    printf("%s", text);
    if (logfd >= 0) {
        // The console has the text even when the log does not.
        (void)vx::write(logfd, text, strlen(text));
    }
}

void hibLogf(const char* format, ...)
{
    char text[kLogLineMax];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    writeToLog(text);
}

void hibLogClose()
{
    if (logfd < 0) {
        return;
    }
    (void)vx::ioctl(logfd, FIOSYNC, 0); // written synchronously already
    vx::close(logfd);
    logfd = -1;
}
