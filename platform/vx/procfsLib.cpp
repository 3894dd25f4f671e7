#include "platform/vx/procfsLib.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/vx/dirLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/pathLib.h"

namespace {

struct PfsEntry {
    std::string name;
    bool isDir;
    int mode;
    PFS_HANDLER handler;
    void* arg;
    std::vector<std::shared_ptr<PfsEntry>> children;
};
using EntryPtr = std::shared_ptr<PfsEntry>;

} // namespace

struct PFS_NODE {
    EntryPtr entry;
    std::mutex mutex;
    off_t position = 0;
    bool haveText = false;
    std::string text;
    ssize_t copied = 0;
};

namespace vx {
namespace {

struct Tree {
    std::mutex mutex;
    EntryPtr root = std::make_shared<PfsEntry>(PfsEntry{"", true, 0555, nullptr, nullptr, {}});
};

Tree& tree()
{
    static Tree* t = new Tree;
    return *t;
}

struct ProcfsDev {
    DEV_HDR hdr;
};

PFS_NODE& nodeOf(void* value) { return *static_cast<PFS_NODE*>(value); }

bool splitPath(const char* path, std::vector<std::string>& parts)
{
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    return detail::pathSplit(path[0] == '/' ? path : ("/" + std::string(path)).c_str(), parts);
}

EntryPtr childOf(const PfsEntry& dir, const std::string& name)
{
    auto found =
        std::find_if(dir.children.begin(), dir.children.end(), [&name](const EntryPtr& e) { return e->name == name; });
    return found == dir.children.end() ? nullptr : *found;
}

EntryPtr lookupLocked(const std::vector<std::string>& parts)
{
    EntryPtr at = tree().root;
    for (const std::string& part : parts) {
        at = at->isDir ? childOf(*at, part) : nullptr;
        if (!at) {
            return nullptr;
        }
    }
    return at;
}

// The directory that will hold the path's last component, made as needed.
EntryPtr parentLocked(const std::vector<std::string>& parts)
{
    EntryPtr at = tree().root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        EntryPtr next = childOf(*at, parts[i]);
        if (!next) {
            next = std::make_shared<PfsEntry>(PfsEntry{parts[i], true, 0555, nullptr, nullptr, {}});
            at->children.push_back(next);
        }
        if (!next->isDir) {
            errno = ENOTDIR;
            return nullptr;
        }
        at = next;
    }
    return at;
}

STATUS addEntry(const char* path, PfsEntry entry)
{
    std::vector<std::string> parts;
    if (!splitPath(path, parts)) {
        return ERROR;
    }
    if (parts.empty()) {
        errno = EEXIST;
        return ERROR;
    }
    std::lock_guard<std::mutex> lock(tree().mutex);
    EntryPtr parent = parentLocked(parts);
    if (!parent) {
        return ERROR;
    }
    EntryPtr existing = childOf(*parent, parts.back());
    if (existing) {
        if (existing->isDir && entry.isDir) {
            return OK;
        }
        errno = EEXIST;
        return ERROR;
    }
    entry.name = parts.back();
    parent->children.push_back(std::make_shared<PfsEntry>(std::move(entry)));
    return OK;
}

ssize_t copyOut(PFS_NODE& node, char* buffer, size_t length)
{
    size_t size = node.text.size();
    size_t at = static_cast<size_t>(std::clamp<off_t>(node.position, 0, static_cast<off_t>(size)));
    size_t n = std::min(length, size - at);
    memcpy(buffer, node.text.data() + at, n);
    node.position += static_cast<off_t>(n);
    node.copied = static_cast<ssize_t>(n);
    return node.copied;
}

void* pfsOpen(DEV_HDR*, const char* name, int flags, int)
{
    std::vector<std::string> parts;
    if (!detail::pathSplit(name, parts)) {
        return drvOpenError();
    }
    EntryPtr entry;
    {
        std::lock_guard<std::mutex> lock(tree().mutex);
        entry = lookupLocked(parts);
    }
    if (!entry) {
        errno = ENOENT;
        return drvOpenError();
    }
    if ((flags & O_ACCMODE) != O_RDONLY) {
        if (entry->isDir) {
            errno = EISDIR;
            return drvOpenError();
        }
        if ((entry->mode & 0222) == 0 || entry->handler == nullptr) {
            errno = EACCES;
            return drvOpenError();
        }
    }
    auto* node = new PFS_NODE;
    node->entry = std::move(entry);
    return node;
}

STATUS pfsClose(void* value)
{
    delete &nodeOf(value);
    return OK;
}

ssize_t pfsRead(void* value, char* buffer, size_t maxBytes)
{
    PFS_NODE& node = nodeOf(value);
    std::lock_guard<std::mutex> lock(node.mutex);
    if (node.entry->isDir) {
        errno = EISDIR;
        return ERROR;
    }
    if (node.haveText) {
        return copyOut(node, buffer, maxBytes);
    }
    if (node.entry->handler == nullptr) {
        return 0;
    }
    node.copied = 0;
    int status = node.entry->handler(&node, PFS_OP_READ, buffer, maxBytes, &node.position);
    if (status != 0) {
        errno = status;
        return ERROR;
    }
    return node.copied;
}

ssize_t pfsWrite(void* value, const char* buffer, size_t nBytes)
{
    PFS_NODE& node = nodeOf(value);
    std::lock_guard<std::mutex> lock(node.mutex);
    int status = node.entry->handler(&node, PFS_OP_WRITE, const_cast<char*>(buffer), nBytes, &node.position);
    if (status != 0) {
        errno = status;
        return ERROR;
    }
    node.position += static_cast<off_t>(nBytes);
    return static_cast<ssize_t>(nBytes);
}

int readEntry(const PFS_NODE& node, vx::DIR* dir)
{
    if (!node.entry->isDir) {
        errno = ENOTDIR;
        return ERROR;
    }
    std::lock_guard<std::mutex> lock(tree().mutex);
    const auto& children = node.entry->children;
    if (dir->dd_cookie < 0 || static_cast<size_t>(dir->dd_cookie) >= children.size()) {
        return ERROR;
    }
    snprintf(dir->dd_dirent.d_name, sizeof(dir->dd_dirent.d_name), "%s", children[dir->dd_cookie]->name.c_str());
    ++dir->dd_cookie;
    return OK;
}

int statOf(const PFS_NODE& node, struct stat* st)
{
    memset(st, 0, sizeof(*st));
    st->st_mode = static_cast<mode_t>((node.entry->isDir ? S_IFDIR : S_IFREG) | (node.entry->mode & 07777));
    st->st_nlink = 1;
    st->st_size = node.haveText ? static_cast<off_t>(node.text.size()) : 0;
    return OK;
}

int pfsIoctl(void* value, int function, _Vx_ioctl_arg_t arg)
{
    PFS_NODE& node = nodeOf(value);
    std::lock_guard<std::mutex> lock(node.mutex);
    switch (function) {
    case FIONREAD:
        *reinterpret_cast<int*>(arg) =
            node.haveText ? static_cast<int>(std::max<off_t>(static_cast<off_t>(node.text.size()) - node.position, 0))
                          : 0;
        return OK;
    case FIOSEEK:
        node.position = static_cast<off_t>(arg);
        return OK;
    case FIOWHERE:
        return static_cast<int>(node.position);
    case FIOFSTATGET:
        return statOf(node, reinterpret_cast<struct stat*>(arg));
    case FIOREADDIR:
        return readEntry(node, reinterpret_cast<vx::DIR*>(arg));
    default:
        errno = VX_ENOTSUP;
        return ERROR;
    }
}

int procfsDriver()
{
    static const int drvNum = iosDrvInstall(nullptr, nullptr, pfsOpen, pfsClose, pfsRead, pfsWrite, pfsIoctl);
    return drvNum;
}

int kernelVersionRead(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position)
{
    static const char text[] = "VxWorks SMP 6.8 interfaces, Zelko simulated board on Linux, 4 cores\n";
    if (operation == PFS_OP_READ) {
        pfsGenericRead(node, text, sizeof(text) - 1, buffer, length, position);
    }
    return 0;
}

int kernelMeminfoRead(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position)
{
    if (operation != PFS_OP_READ) {
        return 0;
    }
    struct mallinfo2 info = mallinfo2();
    char text[256];
    int n = snprintf(text, sizeof(text),
                     "kernel heap\n  total bytes:     %zu\n  allocated bytes: %zu\n  free bytes:      %zu\n",
                     info.arena + info.hblkhd, info.uordblks + info.hblkhd, info.fordblks);
    pfsGenericRead(node, text, static_cast<size_t>(n), buffer, length, position);
    return 0;
}

} // namespace

STATUS pfsDirAdd(const char* path, int mode) { return addEntry(path, PfsEntry{"", true, mode, nullptr, nullptr, {}}); }

STATUS pfsFileAdd(const char* path, int mode, PFS_HANDLER handler, void* arg)
{
    if (handler == nullptr) {
        errno = EINVAL;
        return ERROR;
    }
    return addEntry(path, PfsEntry{"", false, mode, handler, arg, {}});
}

STATUS pfsTreeAdd(const char* dirPath, const PFS_DIR* entries)
{
    if (dirPath == nullptr || entries == nullptr) {
        errno = EINVAL;
        return ERROR;
    }
    STATUS status = OK;
    for (const PFS_DIR* e = entries; e->id != nullptr; ++e) {
        if (strcmp(e->id, ".") == 0 || strcmp(e->id, "..") == 0) {
            continue;
        }
        std::string path = std::string(dirPath) + "/" + e->id;
        STATUS added = e->type == PFS_DIR_TYPE ? pfsDirAdd(path.c_str(), e->mode)
                                               : pfsFileAdd(path.c_str(), e->mode, e->handler, nullptr);
        if (added == OK && e->type == PFS_DIR_TYPE && e->next != nullptr) {
            added = pfsTreeAdd(path.c_str(), e->next);
        }
        if (added != OK) {
            status = ERROR;
        }
    }
    return status;
}

STATUS pfsRemove(const char* path)
{
    std::vector<std::string> parts;
    if (!splitPath(path, parts)) {
        return ERROR;
    }
    if (parts.empty()) {
        errno = EBUSY;
        return ERROR;
    }
    std::lock_guard<std::mutex> lock(tree().mutex);
    EntryPtr parent = lookupLocked(std::vector<std::string>(parts.begin(), parts.end() - 1));
    if (!parent ||
        std::erase_if(parent->children, [&parts](const EntryPtr& e) { return e->name == parts.back(); }) == 0) {
        errno = ENOENT;
        return ERROR;
    }
    return OK;
}

void* pfsNodeArg(PFS_NODE* node) { return node != nullptr ? node->entry->arg : nullptr; }

ssize_t pfsGenericRead(PFS_NODE* node, const char* text, size_t textLength, char* buffer, size_t length,
                       off_t* position)
{
    if (node == nullptr || text == nullptr || buffer == nullptr) {
        errno = EINVAL;
        return ERROR;
    }
    node->text.assign(text, textLength);
    node->haveText = true;
    if (position != nullptr) {
        node->position = *position;
    }
    ssize_t n = copyOut(*node, buffer, length);
    if (position != nullptr) {
        *position = node->position;
    }
    return n;
}

STATUS procfsMount()
{
    static ProcfsDev* dev = new ProcfsDev{};
    if (iosDevAdd(&dev->hdr, kProcfsName, procfsDriver()) != OK) {
        return ERROR;
    }
    pfsDirAdd("kernel", 0555);
    pfsFileAdd("kernel/version", 0444, kernelVersionRead, nullptr);
    pfsFileAdd("kernel/meminfo", 0444, kernelMeminfoRead, nullptr);
    return OK;
}

} // namespace vx
