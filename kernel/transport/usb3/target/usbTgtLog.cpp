#include "kernel/transport/usb3/target/usbTgtLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/base/oxaPrintf.h"

UINT32 usbTgtDebug = 0;
UINT32 usbTgtMscDebug = 0;
UINT32 usbPlxDebug = 0;

namespace {

const char* baseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void queueLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void queueLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    OxaDeferredLog(format, args);
    va_end(args);
}

} // namespace

void usbLogLine(UINT32 debugLevel, UINT32 level, const char* driver, const char* file, int line, const char* format,
                ...)
{
    if (debugLevel < level) {
        return;
    }
    char text[kOxaMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '\n') {
        text[length - 1] = '\0'; // every line gets its one newline below
    }
    if (level == kUsbLogError) {
        queueLine("ERRR: %s - [%s:%d] %s\n", driver, baseName(file), line, text);
    } else if (level == kUsbLogWarn) {
        queueLine("WARN: %s - %s\n", driver, text);
    } else {
        queueLine("%s - %s\n", driver, text);
    }
}
