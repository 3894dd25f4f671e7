#include "kernel/board/rtpLaunch.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "abi/firmwareImageHeader.h"
#include "kernel/base/crc32.h"
#include "kernel/base/stagedFile.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/rebootLib.h"
#include "platform/vx/sysLib.h"

using namespace zelko::abi;
using namespace rtpLaunchFiles;

namespace rtpLaunchFiles {
const char* rtpName = kBd0RtpImage;
const char* hdrName = kBd0RtpHeader;
const char* vxName = kBd0VxImage;
const char* vxHdrName = kBd0VxHeader;
const char* rtpPrevName = kBd0RtpPrevImage;
const char* hdrPrevName = kBd0RtpPrevHeader;
const char* vxPrevName = kBd0VxPrevImage;
const char* vxHdrPrevName = kBd0VxPrevHeader;
} // namespace rtpLaunchFiles

namespace {

constexpr const char* kRomfsPrefix = "/romfs";
constexpr const char* kBd0Prefix = "/bd0";
constexpr size_t kCheckedPathLength = 15; // strlen("/bd0/runixo.vxe")

// A descriptor closed on every path out.
class File {
public:
    explicit File(const char* name) : mFd(vx::open(name, O_RDONLY)) {}
    ~File()
    {
        if (mFd >= 0) {
            vx::close(mFd);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return mFd >= 0; }
    int fd() const { return mFd; }

    // Reads up to `size` bytes, across short reads; -1 on a read error.
    ssize_t readFully(void* buffer, size_t size) const
    {
        size_t done = 0;
        while (done < size) {
            ssize_t n = vx::read(mFd, static_cast<char*>(buffer) + done, size - done);
            if (n < 0) {
                return -1;
            }
            if (n == 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(done);
    }

private:
    int mFd;
};

bool headerRead(const File& file, QV_IMAGE_H* header)
{
    return file.readFully(header, sizeof(*header)) == static_cast<ssize_t>(sizeof(*header));
}

// The running CRC-32 of exactly `length` bytes of the image: a file longer
// than its segment is checked over the segment alone.
bool imageCrcMatches(const File& image, const char* path, UINT32 length, UINT32 expected)
{
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kRtpCrcBufferSize]);
    if (!buffer) {
        printf("ERROR: Failed to allocate CRC buffer.\n");
        return true;
    }
    kernelCrc::generateCRC32LookupTable();
    UINT32 crc = 0;
    UINT32 done = 0;
    while (done < length) {
        size_t want = std::min<size_t>(kRtpCrcBufferSize, length - done);
        ssize_t n = image.readFully(buffer.get(), want);
        if (n < 0) {
            printf("ERROR: Failed to read image file %s after %u bytes.\n", path, done);
            return false;
        }
        crc = kernelCrc::getRunningCRC32(buffer.get(), static_cast<UINT32>(n), crc);
        done += static_cast<UINT32>(n);
        if (static_cast<size_t>(n) < want) {
            printf("ERROR: Reached end of image file %s after %u bytes; expecting %u bytes.\n", path, done, length);
            return false;
        }
    }
    if (crc != expected) {
        printf("ERROR: CRC check for image %s failed - expected: 0x%08x; actual: 0x%08x.\n", path, expected, crc);
        return false;
    }
    printf("CRC is good for image %s.\n", path);
    return true;
}

// A process image against its header and the kernel header of the same
// release (the running pair, or the previous copies). True for a good
// verdict; an image without a header is trusted.
bool imageCheck(const char* path, const char* headerName, const char* kernelHeaderName)
{
    File image(path);
    if (!image.isOpen()) {
        printf("ERROR: Failed to open image file %s.\n", path);
        return false;
    }
    File rtpHeaderFile(headerName);
    if (!rtpHeaderFile.isOpen()) {
        printf("ERROR: Failed to open header file %s - assuming image is good.\n", headerName);
        return true;
    }
    QV_IMAGE_H rtpHeader{};
    if (!headerRead(rtpHeaderFile, &rtpHeader)) {
        printf("ERROR: Failed to read %d bytes of header file %s.\n", int(kImageHeaderSize), headerName);
        return false;
    }
    if (rtpHeader.magic.get() != kImageHeaderMagic) {
        printf("ERROR: Header signature (0x%08x) not as expected (0x%08x).\n", rtpHeader.magic.get(),
               kImageHeaderMagic);
        return false;
    }
    if (rtpHeader.numImageSegments.get() > UINT32(kImageMaxSegments)) {
        printf("ERROR: Too many segments (%u) in header file %s.\n", rtpHeader.numImageSegments.get(), headerName);
        return false;
    }
    File vxHeaderFile(kernelHeaderName);
    if (!vxHeaderFile.isOpen()) {
        printf("ERROR: Failed to open vxWorks header file %s.\n", kernelHeaderName);
        return false;
    }
    QV_IMAGE_H vxHeader{};
    if (!headerRead(vxHeaderFile, &vxHeader)) {
        printf("ERROR: Failed to read %d bytes of vxWorks header file %s.\n", int(kImageHeaderSize), kernelHeaderName);
        return false;
    }
    if (memcmp(&rtpHeader, &vxHeader, sizeof(rtpHeader)) != 0) {
        printf("ERROR: RTP and vxWorks header files do not match - potentially incompatible.\n");
        return false;
    }
    const OXASegmentDesc* segment = imageSegmentFind(rtpHeader, kImageSegmentRtp);
    if (segment == nullptr) {
        printf("ERROR: Failed to find segment RTPI in header file %s.\n", headerName);
        return false;
    }
    return imageCrcMatches(image, path, segment->segmentLength.get(), segment->segmentCrc32.get());
}

// Both files of a previous copy open; otherwise the first missing one is
// reported.
bool previousPresent(const char* imageName, const char* headerName, const char* imageMissing, const char* headerMissing)
{
    if (!File(imageName).isOpen()) {
        printf(imageMissing, imageName);
        return false;
    }
    if (!File(headerName).isOpen()) {
        printf(headerMissing, headerName);
        return false;
    }
    return true;
}

// Reverting the kernel alone makes sense only when its previous header is
// another release.
bool kernelHeadersDiffer()
{
    QV_IMAGE_H previous{};
    if (!headerRead(File(vxHdrPrevName), &previous)) {
        printf("ERROR: Failed to read %d bytes of previous vxWorks header file %s.\n", int(kImageHeaderSize),
               vxHdrPrevName);
        return false;
    }
    File currentFile(vxHdrName);
    if (!currentFile.isOpen()) {
        printf("ERROR: Failed to open header file %s.\n", vxHdrName);
        return false;
    }
    QV_IMAGE_H current{};
    if (!headerRead(currentFile, &current)) {
        printf("ERROR: Failed to read %d bytes of header file %s.\n", int(kImageHeaderSize), vxHdrName);
        return false;
    }
    if (memcmp(&previous, &current, sizeof(previous)) == 0) {
        printf("Current and previous vxWorks header files match - no point in reverting.\n");
        return false;
    }
    return true;
}

// A primary file and the previous copy it is reverted to.
struct Revert {
    const char* previous;
    const char* primary;
};

void stagedDropAll(const std::vector<Revert>& files, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        stagedDrop(files[i].primary);
    }
}

// Lays every previous copy beside its primary; the primaries stay as they
// are until all are there, so that a full flash disk changes nothing.
bool revertStaged(const std::vector<Revert>& files)
{
    for (size_t i = 0; i < files.size(); ++i) {
        if (!stagedCopy(files[i].previous, files[i].primary)) {
            stagedDropAll(files, 0, i);
            return false;
        }
    }
    if (!bd0Sync()) {
        printf("ERROR: Flush of /bd0 failed.\n");
        stagedDropAll(files, 0, files.size());
        return false;
    }
    return true;
}

// Renames the staged copies over their primaries; false after the first
// that failed (those before it are reverted already).
bool revertCommitted(const std::vector<Revert>& files)
{
    for (size_t i = 0; i < files.size(); ++i) {
        if (!stagedCommit(files[i].primary)) {
            printf("ERROR: Failed to rename %s to %s (errno = 0x%x).\n", stagedName(files[i].primary).c_str(),
                   files[i].primary, unsigned(errno));
            stagedDropAll(files, i, files.size());
            return false;
        }
    }
    return true;
}

// Reboots once the previous copies stand in place of the primaries. A
// revert that cannot be made returns without a reboot: another boot would
// only fail the same way, and the unit would revert and reboot for ever.
void revert(bool withRtp)
{
    printf("Reverting to previous %s and rebooting.\n",
           withRtp ? "RTP and vxWorks images and headers" : "vxWorks image and header");
    std::vector<Revert> files;
    if (withRtp) {
        files.push_back({rtpPrevName, rtpName});
        files.push_back({hdrPrevName, hdrName});
    }
    files.push_back({vxPrevName, vxName});
    files.push_back({vxHdrPrevName, vxHdrName});
    if (!revertStaged(files)) {
        printf("Revert failed - keeping the current files.\n");
        return;
    }
    if (!revertCommitted(files)) {
        printf("Revert failed part-way - not rebooting.\n");
        return;
    }
    if (!bd0Sync()) {
        printf("ERROR: Flush of /bd0 failed.\n");
    }
    fflush(stdout);
    vx::reboot(vx::BOOT_QUICK_AUTOBOOT);
}

// Previous copies that fail the check themselves would fail it again after
// the revert, and the unit would revert and reboot for ever.
bool previousPairChecksOut()
{
    if (imageCheck(rtpPrevName, hdrPrevName, vxHdrPrevName)) {
        return true;
    }
    printf("Previous RTP image and header files fail the check too - keeping the current files.\n");
    return false;
}

// After a bad verdict: reverts (and does not return) when there is
// something sound to revert to and the revert can be made.
void revertIfPossible()
{
    printf("Looking for previous image and header files to revert to.\n");
    bool withRtp = previousPresent(rtpPrevName, hdrPrevName, "Failed to find previous RTP image file %s.\n",
                                   "Failed to find previous RTP header file %s.\n");
    if (!previousPresent(vxPrevName, vxHdrPrevName, "Failed to find prevous vxWorks image file %s.\n",
                         "Failed to find prevous vxWorks header file %s.\n")) {
        return;
    }
    bool worthReverting = withRtp ? previousPairChecksOut() : kernelHeadersDiffer();
    if (!worthReverting) {
        return;
    }
    revert(withRtp);
}

// One list entry, parsed.
struct Entry {
    std::vector<std::string> tokens;
    int priority = kRtpLaunchPriority;
    size_t stackSize = kRtpLaunchStackSize;
    int options = kRtpLaunchOptions;
    int taskOptions = kRtpLaunchTaskOptions;
};

bool isOptionToken(const std::string& token)
{
    return token.size() >= 3 && token[0] == '%' && isalpha(static_cast<unsigned char>(token[1])) && token[2] == '=';
}

// "0x" hexadecimal or decimal digits only; empty is 0.
bool optionNumber(const char* text, unsigned long* value)
{
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    for (const char* c = digits; *c != '\0'; ++c) {
        bool ok = hex ? isxdigit(static_cast<unsigned char>(*c)) : isdigit(static_cast<unsigned char>(*c));
        if (!ok) {
            return false;
        }
    }
    *value = strtoul(digits, nullptr, hex ? 16 : 10);
    return true;
}

void optionApply(const std::string& token, Entry* entry)
{
    const char* number = token.c_str() + 3;
    char letter = token[1];
    if (letter != 'p' && letter != 's' && letter != 'o' && letter != 't') {
        printf("invalid option %s - ignored\n", token.c_str());
        return;
    }
    unsigned long value = 0;
    if (!optionNumber(number, &value)) {
        printf("invalid number %s - ignored\n", number);
        return;
    }
    switch (letter) {
    case 'p':
        entry->priority = static_cast<int>(value);
        break;
    case 's':
        entry->stackSize = static_cast<size_t>(value);
        break;
    case 'o':
        entry->options = static_cast<int>(value);
        break;
    default:
        entry->taskOptions = static_cast<int>(value);
        break;
    }
}

Entry entryParse(const std::string& text)
{
    Entry entry;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("^ \t", at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string token = text.substr(at, end - at);
        at = end + 1;
        if (token.empty()) {
            continue;
        }
        if (isOptionToken(token)) {
            optionApply(token, &entry);
        } else if (entry.tokens.size() < size_t(kRtpLaunchArgSlots - 1)) {
            entry.tokens.push_back(token);
        } else {
            printf("too many arguments - %s ignored\n", token.c_str());
        }
    }
    return entry;
}

RTP_ID entrySpawn(std::vector<std::string>& tokens, const Entry& entry)
{
    std::vector<const char*> argv;
    for (const std::string& token : tokens) {
        argv.push_back(token.c_str());
    }
    argv.push_back(nullptr);
    return rtpValidateAndSpawn(argv[0], argv.data(), entry.priority, entry.stackSize, entry.options, entry.taskOptions);
}

void entryLaunch(const std::string& text)
{
    Entry entry = entryParse(text);
    if (entry.tokens.empty()) {
        return; // options alone name nothing to launch
    }
    std::vector<std::string> tokens = entry.tokens;
    RTP_ID id = entrySpawn(tokens, entry);
    std::string& path = tokens[0];
    if (id == RTP_ID_ERROR && errno == vx::S_rtpLoader_INVALID_FILE && path.rfind(kRomfsPrefix, 0) == 0) {
        path = kBd0Prefix + path.substr(strlen(kRomfsPrefix));
        printf("RTP not found on romfs, so trying eUSB.\n");
        id = entrySpawn(tokens, entry);
    }
    if (id == RTP_ID_ERROR) {
        printf("Error: Failed to spawn RTP %s   errno = 0x%x\n", path.c_str(), unsigned(errno));
    }
}

bool isSkippedLead(char c) { return c == '#' || c == ' ' || iscntrl(static_cast<unsigned char>(c)); }

} // namespace

void rtpLaunchFromList(const char* list)
{
    if (list == nullptr) {
        return;
    }
    while (*list != '\0' && isSkippedLead(*list)) {
        ++list;
    }
    std::string rest = list;
    int launched = 0;
    size_t at = 0;
    while (at <= rest.size() && launched < kRtpLaunchMaxEntries) {
        size_t end = rest.find('#', at);
        if (end == std::string::npos) {
            end = rest.size();
        }
        std::string entry = rest.substr(at, end - at);
        at = end + 1;
        if (entry.find_first_not_of("^ \t") == std::string::npos) {
            continue;
        }
        entryLaunch(entry);
        ++launched;
    }
}

RTP_ID rtpValidateAndSpawn(const char* path, const char* argv[], int priority, size_t stackSize, int options,
                           int taskOptions)
{
    if (strncmp(path, rtpName, kCheckedPathLength) == 0 && !imageCheck(path, hdrName, vxHdrName)) {
        revertIfPossible();
    }
    printf("Attempting to spawn RTP: %s \n", path);
    fflush(stdout);
    return vx::rtpSpawn(path, argv, nullptr, priority, stackSize, options, taskOptions);
}
