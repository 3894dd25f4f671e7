#include "tools/zelko/BootLineCheck.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/vx/bootLib.h"

namespace zelko::launcher {
namespace {

// Enough to tell a line that is too long from one that fits.
constexpr size_t kReadLimit = 4096;
constexpr char kErased = '\xFF';
constexpr size_t kQuotedMost = 40;

// The file as the kernel opens it: a symbolic link is not followed.
bool fileRead(const std::string& path, std::string* text, std::string* why)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    char buffer[kReadLimit];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof(buffer))) < 0 && errno == EINTR) {
    }
    if (n < 0) {
        *why = strerror(errno);
    } else {
        text->assign(buffer, size_t(n));
    }
    ::close(fd);
    return n >= 0;
}

std::string quoted(const char* text)
{
    std::string shown(text, strnlen(text, kQuotedMost));
    return "\"" + shown + (strlen(text) > kQuotedMost ? "...\"" : "\"");
}

} // namespace

std::vector<std::string> bootLineProblems(const std::string& path)
{
    const std::string fallback = "the kernel falls back on the boot line in flash or its default";
    std::string text;
    std::string why;
    if (!fileRead(path, &text, &why)) {
        return {"cannot read " + path + ": " + why + "; " + fallback};
    }
    std::string line = text.substr(0, text.find_first_of(std::string("\r\n\0", 3)));
    if (line.empty() || line[0] == kErased) {
        return {path + " holds no boot line; " + fallback};
    }
    std::vector<std::string> problems;
    if (line.size() > vx::BOOT_LINE_SIZE) {
        problems.push_back("the boot line in " + path + " is longer than " + std::to_string(vx::BOOT_LINE_SIZE) +
                           " characters; the kernel reads only the first " + std::to_string(vx::BOOT_LINE_SIZE));
        line.resize(vx::BOOT_LINE_SIZE);
    }
    vx::BOOT_PARAMS params{};
    const char* stop = vx::bootStringToStruct(line.c_str(), &params);
    if (*stop != '\0') {
        problems.push_back("the boot line in " + path + " is not understood from " + quoted(stop) +
                           "; the kernel ignores the rest of it");
    }
    if (vx::bootRtpListGet(&params) == nullptr) {
        problems.push_back("the boot line in " + path +
                           " names no storage process (s=#/bd0/runixo.vxe); the unit runs the kernel only");
    }
    return problems;
}

} // namespace zelko::launcher
