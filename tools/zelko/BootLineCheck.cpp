#include "tools/zelko/BootLineCheck.h"

#include <cerrno>
#include <cstring>

#include "platform/vx/bootLib.h"

namespace zelko::launcher {
namespace {

constexpr char kErased = '\xFF';
constexpr size_t kQuotedMost = 40;

std::string quoted(const char* text)
{
    std::string shown(text, strnlen(text, kQuotedMost));
    return "\"" + shown + (strlen(text) > kQuotedMost ? "...\"" : "\"");
}

} // namespace

std::vector<std::string> bootLineProblems(const std::string& path)
{
    const std::string fallback = "the kernel falls back on the boot line in flash or its default";
    char line[vx::BOOT_LINE_SIZE + 1];
    bool cut = false;
    const int read = vx::bootLineFileRead(path.c_str(), line, &cut);
    if (read < 0) {
        return {"cannot read " + path + ": " + strerror(errno) + "; " + fallback};
    }
    if (read == 0 || line[0] == '\0') {
        return {path + " holds no boot line; " + fallback};
    }
    if (line[0] == kErased) {
        return {path + " holds an erased boot line; the kernel takes its default boot line"};
    }
    std::vector<std::string> problems;
    if (cut) {
        problems.push_back("the boot line in " + path + " is longer than " + std::to_string(vx::BOOT_LINE_SIZE) +
                           " characters; the kernel reads only the first " + std::to_string(vx::BOOT_LINE_SIZE));
    }
    vx::BOOT_PARAMS params{};
    const char* stop = vx::bootStringToStruct(line, &params);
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
