#include "tools/zelko/StateFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/board/boardDescription.h"
#include "platform/board/driveBays.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/bootLib.h"
#include "platform/vx/kernelBoot.h"
#include "platform/vx/platformConfig.h"
#include "tools/firmware/FirmwarePackage.h"

namespace zelko::launcher {
namespace {

namespace fs = std::filesystem;

// The installed release, as a factory-fresh unit has it on /bd0.
constexpr const char* kFirmwareFiles[] = {"vxWorks", "hdr", "runixo.vxe", "rtphdr"};
// The header of the release the launcher itself last installed: while /bd0
// still holds that release, a newer build replaces it.
constexpr const char* kInstalledRecord = "installed.hdr";
// Made with the default disks: from then on a missing image is a bay the
// user emptied, not one to fill.
constexpr const char* kDisksMadeRecord = "disks/defaults-made";

bool complain(const std::string& what)
{
    fprintf(stderr, "zelko: %s\n", what.c_str());
    return false;
}

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool sparseCreate(const fs::path& path, unsigned long long size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno == EEXIST;
    }
    bool ok = ::ftruncate(fd, off_t(size)) == 0;
    ::close(fd);
    return ok;
}

// The storage process stops at every start on a board with more bays than
// it drives, and the unit would restart for ever.
bool baysFit(const vx::BoardDescription& board)
{
    const int type = vx::boardTypeOf(board.hwRevision);
    const int bays = vx::driveBayCountOf(type);
    if (bays <= kProcessBaysMost) {
        return true;
    }
    char what[160];
    snprintf(what, sizeof(what),
             "board.conf: hwRevision 0x%04X is board type %d with %d bays; the storage process drives at most %d",
             board.hwRevision, type, bays, kProcessBaysMost);
    return complain(what);
}

// The boot line's file field, from a boot line file or (`fromFile` false)
// the text itself; empty when there is no readable line.
std::string bootFileOf(const std::string& source, bool fromFile = true)
{
    char line[vx::BOOT_LINE_SIZE + 1] = {};
    bool cut = false;
    // An erased line boots the kernel's default, as does none at all.
    if (fromFile && (vx::bootLineFileRead(source.c_str(), line, &cut) <= 0 || line[0] == '\xFF')) {
        return {};
    }
    vx::BOOT_PARAMS params{};
    vx::bootStringToStruct(fromFile ? line : source.c_str(), &params);
    return params.bootFile;
}

// The USB flash disk keeps no permissions, nor does a copied file always:
// the boot loader runs what it loads.
std::string runnable(const fs::path& image)
{
    std::error_code ec;
    fs::permissions(image, fs::perms::owner_exec, fs::perm_options::add, ec);
    return image.string();
}

} // namespace

StateFolder::StateFolder(std::string dir, std::string packageDir)
    : mDir(std::move(dir)), mPackageDir(std::move(packageDir))
{
}

std::string StateFolder::Path(const std::string& relative) const { return (fs::path(mDir) / relative).string(); }

bool StateFolder::Prepare()
{
    std::error_code ec;
    fs::create_directories(Path("bd0"), ec);
    if (ec) {
        return complain("cannot create " + Path("bd0") + ": " + ec.message());
    }
    vx::PlatformConfig config = vx::platformConfig();
    config.stateDir = mDir;
    vx::platformConfigSet(config);
    vx::BoardDescription board{};
    char message[512] = {};
    if (vx::boardConfLoad(&board, message, sizeof(message)) != OK) {
        return complain(std::string("board.conf: ") + message);
    }
    return baysFit(board) && DisksCreate() && FirmwareInstall() && BootLineWrite();
}

bool StateFolder::DisksCreate() const
{
    if (fs::exists(Path(kDisksMadeRecord))) {
        return true;
    }
    std::error_code ec;
    fs::create_directories(Path("disks"), ec);
    for (int slot = 0; slot < kDefaultDisks; ++slot) {
        char name[32];
        snprintf(name, sizeof(name), "disks/slot%02d.img", slot);
        if (!sparseCreate(Path(name), kDefaultDiskBytes)) {
            return complain("cannot create " + Path(name) + ": " + strerror(errno));
        }
        const char* profile = slot == kDefaultSsdSlot ? "ssd" : "rotating";
        if (vx::sataDiskMetaCreate(Path(name), profile, kDefaultDiskBytes) != OK) {
            return complain("cannot create the identity of " + Path(name));
        }
    }
    std::ofstream record(Path(kDisksMadeRecord));
    return record.good() || complain("cannot write " + Path(kDisksMadeRecord));
}

bool StateFolder::FirmwareInstall() const
{
    fs::path bd0 = Path("bd0");
    fs::path package = mPackageDir;
    fs::path record = Path(kInstalledRecord);
    bool anyInstalled = false;
    for (const char* file : kFirmwareFiles) {
        anyInstalled = anyInstalled || fs::exists(bd0 / file);
    }
    std::string built = fileText(package / "hdr");
    if (built.size() != sizeof(QV_IMAGE_H)) {
        return complain("no firmware release in " + package.string() + " (build the firmware first)");
    }
    std::string installed = fileText(record);
    bool outdated = anyInstalled && !installed.empty() && fileText(bd0 / "hdr") == installed && installed != built;
    if (anyInstalled && !outdated) {
        return true;
    }
    std::error_code ec;
    for (const char* file : kFirmwareFiles) {
        fs::copy_file(package / file, bd0 / file, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            return complain("cannot install " + (package / file).string() + ": " + ec.message());
        }
    }
    fs::copy_file(package / "hdr", record, fs::copy_options::overwrite_existing, ec);
    fprintf(stderr, "zelko: installed the built firmware on %s\n", bd0.c_str());
    return true;
}

bool StateFolder::BootLineWrite() const
{
    fs::path path = Path(vx::kBootLineFile);
    if (fs::exists(path)) {
        return true;
    }
    std::ofstream out(path);
    out << kDefaultBootLine << "\n";
    return out.good() || complain("cannot write " + path.string());
}

std::string StateFolder::ReleaseImage() const
{
    fs::path built = fs::path(mPackageDir) / "vxWorks";
    fs::path image = fs::path(Path("bd0")) / "vxWorks";
    std::string header = Path("bd0/hdr");
    std::optional<QV_IMAGE_H> installed = fw::headerRead(header);
    bool upgraded = installed && fileText(header) != fileText(fs::path(mPackageDir) / "hdr");
    if (!upgraded || !fw::headerValid(*installed) ||
        !fw::segmentMatches(*installed, zelko::abi::kImageSegmentVx, image.string())) {
        return built.string();
    }
    return runnable(image);
}

std::optional<std::string> StateFolder::KernelImage() const
{
    const std::string named = bootFileOf(Path(vx::kBootLineFile));
    if (named.empty() || named == bootFileOf(kDefaultBootLine, false)) {
        return ReleaseImage();
    }
    // Only a plain name: the boot line does not reach outside the folder.
    fs::path image = Path(named);
    if (named.find('/') != std::string::npos || named == "." || named == ".." || !fs::is_regular_file(image)) {
        complain("the boot line names the kernel image \"" + named + "\", which is not a file in " + mDir);
        return std::nullopt;
    }
    return runnable(image);
}

} // namespace zelko::launcher
