#include "platform/board/boardDescription.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/board/boardModels.h"
#include "platform/board/stateImage.h"
#include "platform/vx/Trimmed.h"
#include "platform/vx/nvram.h"
#include "platform/vx/platformConfig.h"

namespace vx {
namespace {

constexpr const char* kFileName = "board.conf";
constexpr size_t kLargestFile = 64 * 1024;

constexpr const char* kDefaultText = "# The simulated board: the raw hardware inputs the kernel reads.\n"
                                     "#\n"
                                     "# hwRevision: the hardware revision register (16 bits): stuffing option in\n"
                                     "#   bits 0-2, spin in 3-5, revision in 6-8, board type field in 9-11, debug\n"
                                     "#   bits in 12-15. 0x00D3 is the 5-slot board (type 9), revision MP.\n"
                                     "hwRevision = 0x00D3\n"
                                     "# battery: the journal memory's backup battery, present or absent.\n"
                                     "battery = present\n"
                                     "# bootPassword: the boot loader's network password in a default boot line\n"
                                     "#   (printable, no blanks, at most 31 characters).\n"
                                     "bootPassword = plinth\n"
                                     "# usbRevision: the PCI revision of the USB 3382 device controller\n"
                                     "#   (0 to 0xFF; 0xAA and 0xAB are the chip's silicon steppings).\n"
                                     "usbRevision = 0xAB\n"
                                     "# usbVendorId: the USB vendor id the unit presents to a host (16 bits).\n"
                                     "usbVendorId = 0x1209\n"
                                     "# slotNN: the disk in bay NN (00 to 15): an image file inside this folder,\n"
                                     "#   or a block device under /dev; none, or no such file, is an empty bay.\n"
                                     "#   On the 5-slot board bay 05 holds the mSATA module.\n"
                                     "slot00 = disks/slot00.img\n"
                                     "slot01 = disks/slot01.img\n"
                                     "slot02 = disks/slot02.img\n"
                                     "slot03 = disks/slot03.img\n"
                                     "slot04 = disks/slot04.img\n"
                                     "slot05 = disks/slot05.img\n";

// Collects the warnings of a parse, or its one error.
class Report {
public:
    Report(char* text, size_t size) : mText(text), mSize(size)
    {
        if (mText != nullptr && mSize > 0) {
            mText[0] = '\0';
        }
    }

    void add(int line, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        char what[kBoardPathMax + 128];
        va_list args;
        va_start(args, format);
        vsnprintf(what, sizeof(what), format, args);
        va_end(args);
        if (mText != nullptr && mSize > 0) {
            size_t used = strlen(mText);
            snprintf(mText + used, mSize - used, "%s line %d: %s\n", kFileName, line, what);
        }
    }

    STATUS fail(int line, const char* format, const char* value, const char* key)
    {
        Report restart(mText, mSize); // the error replaces any warning
        restart.add(line, format, value, key);
        return ERROR;
    }

private:
    char* mText;
    size_t mSize;
};

// Decimal, or hexadecimal after "0x".
bool parseRevision(const std::string& value, UINT16* revision)
{
    bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    std::string digits = hex ? value.substr(2) : value;
    if (digits.empty() || !isxdigit(static_cast<unsigned char>(digits[0]))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long n = strtoul(digits.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || n > 0xFFFF) {
        return false;
    }
    *revision = static_cast<UINT16>(n);
    return true;
}

bool parseBootPassword(const std::string& value, char* password)
{
    bool fits = !value.empty() && value.size() < kBootPasswordMax;
    for (char ch : value) {
        fits = fits && ch > ' ' && ch < 0x7F;
    }
    if (fits) {
        snprintf(password, kBootPasswordMax, "%s", value.c_str());
    }
    return fits;
}

bool parseBattery(const std::string& value, BOOL* present)
{
    if (value != "present" && value != "absent") {
        return false;
    }
    *present = value == "present" ? TRUE : FALSE;
    return true;
}

// A bay's disk stays inside the state folder, or is a block device.
bool safeDiskPath(const std::string& path)
{
    if (path.rfind("/dev/", 0) == 0) {
        return path.find("/../") == std::string::npos;
    }
    if (path.empty() || path[0] == '/') {
        return false;
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return true;
}

bool parseSlot(const std::string& value, char* image)
{
    if (value.empty() || value == "none") {
        image[0] = '\0';
        return true;
    }
    if (value.size() >= kBoardPathMax || !safeDiskPath(value)) {
        return false;
    }
    snprintf(image, kBoardPathMax, "%s", value.c_str());
    return true;
}

// The bay of a "slotNN" key, or -1.
int slotOfKey(const std::string& key)
{
    auto digit = [](char c) { return isdigit(static_cast<unsigned char>(c)) != 0; };
    if (key.size() != 6 || key.compare(0, 4, "slot") != 0 || !digit(key[4]) || !digit(key[5])) {
        return -1;
    }
    int slot = (key[4] - '0') * 10 + (key[5] - '0');
    return slot < kBoardMaxSlots ? slot : -1;
}

void setDefaults(BoardDescription* d)
{
    memset(d, 0, sizeof(*d));
    d->hwRevision = kDefaultHwRevision;
    d->batteryPresent = TRUE;
    d->usbRevision = kDefaultUsbRevision;
    d->usbVendorId = kDefaultUsbVendorId;
    snprintf(d->bootPassword, sizeof(d->bootPassword), "%s", kDefaultBootPassword);
}

STATUS applyEntry(const std::string& key, const std::string& value, BoardDescription* d, Report& report, int line)
{
    if (key == "hwRevision") {
        return parseRevision(value, &d->hwRevision)
                   ? OK
                   : report.fail(line, "bad value \"%s\" for %s: expected a number from 0 to 0xFFFF", value.c_str(),
                                 key.c_str());
    }
    if (key == "usbRevision") {
        UINT16 revision = 0;
        if (!parseRevision(value, &revision) || revision > 0xFF) {
            return report.fail(line, "bad value \"%s\" for %s: expected a number from 0 to 0xFF", value.c_str(),
                               key.c_str());
        }
        d->usbRevision = UINT8(revision);
        return OK;
    }
    if (key == "usbVendorId") {
        return parseRevision(value, &d->usbVendorId)
                   ? OK
                   : report.fail(line, "bad value \"%s\" for %s: expected a number from 0 to 0xFFFF", value.c_str(),
                                 key.c_str());
    }
    if (key == "battery") {
        return parseBattery(value, &d->batteryPresent)
                   ? OK
                   : report.fail(line, "bad value \"%s\" for %s: expected present or absent", value.c_str(),
                                 key.c_str());
    }
    if (key == "bootPassword") {
        // A rejected password is not echoed.
        return parseBootPassword(value, d->bootPassword)
                   ? OK
                   : report.fail(line, "bad value%s for %s: expected 1 to 31 printable characters without blanks", "",
                                 key.c_str());
    }
    int slot = slotOfKey(key);
    if (slot >= 0) {
        return parseSlot(value, d->slotImage[slot])
                   ? OK
                   : report.fail(line,
                                 "bad value \"%s\" for %s: expected none, a path inside the state folder or a "
                                 "block device under /dev",
                                 value.c_str(), key.c_str());
    }
    report.add(line, "unknown key \"%s\" ignored", key.c_str());
    return OK;
}

bool readWhole(int fd, std::string* text)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        text->append(buffer, static_cast<size_t>(n));
        if (text->size() > kLargestFile) {
            return false;
        }
    }
}

// Writes the default file unless one exists already.
void createDefault(const std::string& path)
{
    if (!detail::stateFolderEnsure()) {
        return;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    size_t length = strlen(kDefaultText);
    bool written = write(fd, kDefaultText, length) == static_cast<ssize_t>(length);
    close(fd);
    if (!written) {
        unlink(path.c_str()); // no half default for the next start to trust
    }
}

struct Cache {
    std::mutex mutex;
    // Per state folder; entries are never freed, so references stay valid.
    std::map<std::string, BoardDescription*> boards;
};

Cache& cache()
{
    static Cache* c = new Cache;
    return *c;
}

BoardDescription* loadOrDefault()
{
    auto* d = new BoardDescription;
    char message[1024];
    STATUS status = boardConfLoad(d, message, sizeof(message));
    if (message[0] != '\0') {
        fputs(message, stderr);
    }
    if (status != OK) {
        fprintf(stderr, "%s: using the default board\n", statePath(kFileName).c_str());
        boardConfParse(kDefaultText, d, nullptr, 0);
    }
    return d;
}

UINT32 readRevision(void*, UINT32 offset, unsigned width)
{
    UINT32 word = boardHwRevision();
    UINT32 mask = width == 4 ? 0xFFFFFFFFu : (1u << (width * 8)) - 1;
    return (word >> (offset * 8)) & mask;
}

// A read-only register: writes do nothing.
void writeRevision(void*, UINT32, UINT32, unsigned) {}

std::string realPath(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    std::string resolved = real != nullptr ? real : "";
    free(real);
    return resolved;
}

// The state folder's real path, resolved once for each folder: resolving
// reads every component of the path as a link, and the disks ask often.
std::string realStateFolder()
{
    static std::mutex mutex;
    static std::string folder;
    static std::string real;
    std::lock_guard<std::mutex> lock(mutex);
    if (real.empty() || folder != platformConfig().stateDir) {
        folder = platformConfig().stateDir;
        real = realPath(folder);
    }
    return real;
}

// Where a bay's disk really is: an image file inside the state folder (also
// through links), or a block device. False for an empty bay (no such file)
// and for anything else, which is reported.
bool resolveDisk(const char* image, std::string* resolved)
{
    bool device = image[0] == '/';
    const std::string path = device ? std::string(image) : statePath(image);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return false; // an empty bay: nothing to resolve
    }
    *resolved = realPath(path);
    if (resolved->empty() || stat(resolved->c_str(), &st) != 0) {
        return false;
    }
    std::string folder = realStateFolder();
    bool allowed = device ? resolved->rfind("/dev/", 0) == 0 && S_ISBLK(st.st_mode)
                          : !folder.empty() && resolved->rfind(folder + "/", 0) == 0 && S_ISREG(st.st_mode);
    if (!allowed) {
        fprintf(stderr,
                "board: the disk \"%s\" is neither an image in the state folder nor a block device: bay "
                "left empty\n",
                image);
    }
    return allowed;
}

} // namespace

STATUS boardConfParse(const char* text, BoardDescription* description, char* message, size_t messageSize)
{
    Report report(message, messageSize);
    if (text == nullptr || description == nullptr) {
        return ERROR;
    }
    BoardDescription d;
    setDefaults(&d);
    std::set<std::string> seen;
    int line = 0;
    for (const char* p = text; *p != '\0';) {
        const char* eol = strchr(p, '\n');
        std::string raw(p, eol != nullptr ? static_cast<size_t>(eol - p) : strlen(p));
        p = eol != nullptr ? eol + 1 : p + raw.size();
        ++line;
        std::string entry = trimmed(raw);
        if (entry.empty() || entry[0] == '#') {
            continue;
        }
        size_t eq = entry.find('=');
        std::string key = trimmed(entry.substr(0, eq));
        if (eq == std::string::npos || key.empty()) {
            return report.fail(line, "\"%s\" is not a %s line", entry.c_str(), "key = value");
        }
        if (!seen.insert(key).second) {
            report.add(line, "%s given again: this value counts", key.c_str());
        }
        if (applyEntry(key, trimmed(entry.substr(eq + 1)), &d, report, line) != OK) {
            return ERROR;
        }
    }
    *description = d;
    return OK;
}

STATUS boardConfLoad(BoardDescription* description, char* message, size_t messageSize)
{
    std::string path = statePath(kFileName);
    createDefault(path);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string text;
    bool read = fd >= 0 && readWhole(fd, &text);
    if (fd >= 0) {
        close(fd);
    }
    if (!read) {
        if (message != nullptr && messageSize > 0) {
            snprintf(message, messageSize, "%s: cannot be read (missing, not a file, or over %zu bytes)\n",
                     path.c_str(), kLargestFile);
        }
        return ERROR;
    }
    if (text.find('\0') != std::string::npos) {
        if (message != nullptr && messageSize > 0) {
            snprintf(message, messageSize, "%s: not a text file\n", path.c_str());
        }
        return ERROR;
    }
    return boardConfParse(text.c_str(), description, message, messageSize);
}

const BoardDescription& boardDescription()
{
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    BoardDescription*& board = c.boards[platformConfig().stateDir];
    if (board == nullptr) {
        board = loadOrDefault();
    }
    return *board;
}

BOOL boardBatteryPresent() { return boardDescription().batteryPresent; }

namespace {
// The journal memory outlives a power cut only on the battery this board has.
const bool registered = [] {
    detail::nvramBatteryFittedQuerySet([] { return boardBatteryPresent() != FALSE; });
    return true;
}();
} // namespace

UINT16 boardHwRevision() { return boardDescription().hwRevision; }

int boardType() { return boardTypeOf(boardHwRevision()); }

// The type field, except that the 5-slot board with the later stuffing and
// spin is type 9.
int boardTypeOf(UINT16 revision)
{
    int stuffing = revision & 0x7;
    int spin = (revision >> 3) & 0x7;
    int type = (revision >> 9) & 0x7;
    return type == 0 && ((stuffing > 2 && spin > 1) || stuffing >= 5) ? 9 : type;
}

const char* boardBootPassword() { return boardDescription().bootPassword; }
UINT8 boardUsbRevision() { return boardDescription().usbRevision; }

UINT16 boardUsbVendorId() { return boardDescription().usbVendorId; }

STATUS boardSlotImagePath(int slot, char* path, size_t size)
{
    if (slot < 0 || slot >= kBoardMaxSlots || path == nullptr) {
        return ERROR;
    }
    const char* image = boardDescription().slotImage[slot];
    if (image[0] == '\0') {
        return ERROR;
    }
    std::string resolved;
    if (!resolveDisk(image, &resolved)) {
        return ERROR;
    }
    if (resolved.size() >= size) {
        return ERROR;
    }
    snprintf(path, size, "%s", resolved.c_str());
    return OK;
}

namespace detail {
void hwRevisionRegisterAttach()
{
    regBusAttachBuiltin({"hardware revision", kHwRevisionRegister, 4, nullptr, readRevision, writeRevision});
}
} // namespace detail

} // namespace vx
