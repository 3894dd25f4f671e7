/*
 * Copies text files of the kernel's /proc tree to a console stream, with one print routine serving
 * both commands. A typed name or a list entry is appended to the product's folder, normalised and
 * checked against the readable folders before it is opened. The kernel's diagnostics mode is
 * switched on by a system call before the open and off again when the routine returns. A file that
 * cannot be opened is reported as text in the same output, so the list command goes on with its
 * next entry.
 */
#include "ixo/eventlog/KernelDiags.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "abi/systemCallArgs.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/stdioLib.h"

// The loops stop at the empty string, so a new entry has to stand before it. An entry with ".."
// leaves the product's folder: "../kernel/version" is opened as "/proc/kernel/version".
const char* const kernelDiagsList[] = {
    "disk/show",         "disk/smart",        "disk/log",           "perf/j1", "uboot",
    "../kernel/meminfo", "../kernel/version", "../kernel/bootline", "",
};

int rtpSetKernelDiagsMode(int mode)
{
    using namespace zelko::abi;
    // The kernel call takes the value and its length by address, so both need to be variables that
    // live until it returns.
    INT32 value = mode;
    INT32 length = sizeof value;
    int rc = ixoSyscall(kKernelInfoScSlot, kKernelInfoWrite, ixoSyscallArg(kKernelDiagsSetModeName),
                        ixoSyscallArg(&value), ixoSyscallArg(&length));
    return rc == 0 ? 0 : -1;
}

namespace {

// Names are appended directly, so the closing slash is needed.
constexpr const char* kProcZelko = "/proc/zelko/";
// The folders a typed name may reach: the product's and, through "..",
// the operating system's kernel node beside it.
constexpr const char* kReadableFolders[] = {"/proc/zelko/", "/proc/kernel/"};
constexpr size_t kReadBufferSize = 65536;

constexpr const char* kProcCatUsage = "Overcome limitations with shell 'cat' function\n"
                                      "\n"
                                      "Usage: ixo proc /proc/zelko/<pathname>\n"
                                      "\n"
                                      "The pathname is assumed to start from /proc/zelko\n";

// The kernel's mode is on for as long as one file is read, on every path out.
class KernelDiagsMode {
public:
    // A refused mode change is only traced; the file is read all the same.
    KernelDiagsMode() { set(1); }
    ~KernelDiagsMode() { set(0); }
    // A copy would switch the mode off at its own end while the first object still relies on it.
    KernelDiagsMode(const KernelDiagsMode&) = delete;
    KernelDiagsMode& operator=(const KernelDiagsMode&) = delete;

private:
    static void set(int mode)
    {
        if (rtpSetKernelDiagsMode(mode) != 0) {
            coutTrace << "Failed to set kernel debug mode " << mode << std::endl;
        }
    }
};

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
// The buffer comes from malloc, so the default delete of unique_ptr would not match it.
struct BufferFreer {
    void operator()(char* buffer) const { free(buffer); }
};

// The path with "." and ".." resolved, when it names something inside one
// of the readable folders; empty otherwise, so that a typed "../.." reads
// nothing else.
std::string readablePath(const std::string& path)
{
    // This works on the text alone, so the file need not exist. "/proc/zelko/../../etc/x" becomes
    // "/etc/x", which matches no folder.
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    for (const char* folder : kReadableFolders) {
        // The folders end in a slash, so a sibling such as "/proc/zelko2/x" does not match; the
        // length test refuses the folder itself.
        if (normal.starts_with(folder) && normal.size() > strlen(folder)) {
            return normal;
        }
    }
    return {};
}

FILE* openReadable(const std::string& path)
{
    const std::string readable = readablePath(path);
    return readable.empty() ? nullptr : vx::fopen(readable.c_str(), "r");
}

void printProcFile(const char* name, std::ostream& out)
{
    // Declared first and so destroyed last: the buffer is freed and the file closed before the
    // mode goes off.
    KernelDiagsMode mode;
    const std::string path = std::string(kProcZelko) + name;
    std::unique_ptr<FILE, FileCloser> file(openReadable(path));
    if (!file) {
        out << "Failed to open " << path << std::endl;
        return;
    }
    out << std::endl << "Contents of " << path << " :" << std::endl << std::endl;
    std::unique_ptr<char, BufferFreer> buffer(static_cast<char*>(malloc(kReadBufferSize)));
    if (!buffer) {
        out << "malloc failed " << std::endl;
        return;
    }
    // The buffer is the only copy: the stream's own would read ahead.
    setvbuf(file.get(), nullptr, _IONBF, 0);
    // The end flag is set only by a read that meets the end. A file of exactly 65536 bytes
    // therefore takes a second read, which returns 0; the break also ends the loop after a read
    // error, where the flag stays clear.
    while (!feof(file.get())) {
        const size_t n = fread(buffer.get(), 1, kReadBufferSize, file.get());
        if (n == 0) {
            break;
        }
        // Written by count, because the buffer has no terminator.
        out.write(buffer.get(), static_cast<std::streamsize>(n));
    }
}

bool diagsTracing() { return Trace::IsEnabled() && DiagnosticsErrorFlow.IsTracing(); }

} // namespace

int procCatCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 2) {
        return -1;
    }
    printProcFile(argv[1], out);
    return 0;
}

int kernelDiagsCommandHandler(int, char**, std::ostream& out)
{
    out << std::endl << "-------------------- KERNEL DIAGS -----------------------" << std::endl << std::endl;
    if (diagsTracing()) {
        DiagnosticsErrorFlow << "[" << selfThreadName() << "] "
                             << "GENERATING KERNEL DIAGS" << std::endl;
    }
    for (const char* const* entry = kernelDiagsList; **entry != '\0'; ++entry) {
        if (diagsTracing()) {
            DiagnosticsErrorFlow << "[" << selfThreadName() << "] "
                                 << "Generating kernel diags for " << *entry << std::endl;
        }
        printProcFile(*entry, out);
    }
    out << std::endl << "------------------- KERNEL DIAGS END --------------------" << std::endl;
    return 0;
}

void displayKernelDiagsList()
{
    coutTrace << "Kernel diag handlers : " << std::endl;
    for (const char* const* entry = kernelDiagsList; **entry != '\0'; ++entry) {
        coutTrace << kProcZelko << *entry << std::endl;
    }
    coutTrace << "Kernel diags buffer size = " << kReadBufferSize << std::endl;
}

ConsoleCommand kernelDiagsCommand("kerneldiags", "kerneldiags - Invokes all registered diagnostic handlers",
                                  kernelDiagsCommandHandler, "", false);
ConsoleCommand procCat("proc", "cat a file in the /proc filing system", procCatCommandHandler, kProcCatUsage, true);
