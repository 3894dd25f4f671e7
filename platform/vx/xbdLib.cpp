/*
 * Gives block devices numeric ids and names, and routes requests and control codes to the driver
 * attached under an id. xbdStrategy and xbdIoctl look the XBD up by id and call its routines.
 * partitionManagerCreate attaches a second XBD above a device whose routines pass the work down to
 * that parent, and rawFsDevInit makes an id readable and writable as a file through the blocking
 * xbdTransfer. The tables are shared by the whole process under mutexes; where the partition lock
 * and the device lock are both needed, the partition lock is taken first.
 */
#include "platform/vx/xbdLib.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/vx/erfLib.h"
#include "platform/vx/ioLib.h"

namespace vx {
namespace {

// An id can be in names without being in attached: xbdDevAdd enters a name alone, and xbdDetach
// leaves the name behind. Ids start at 1 because 0 is NULLDEV.
struct Devices {
    std::mutex mutex;
    std::map<device_t, std::string> names;
    std::map<device_t, XBD*> attached;
    device_t next = 1;
};

// The table is allocated on first use and not destroyed, so tasks still running while the process
// exits can go on using it.
Devices& devices()
{
    static Devices* d = new Devices;
    return *d;
}

// The id itself travels in the pointer value, so an event owns no memory; xbdEventDevice turns it
// back.
void* eventDataOf(device_t dev) { return reinterpret_cast<void*>(static_cast<uintptr_t>(dev)); }

bool known(device_t dev)
{
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.names.count(dev) != 0;
}

// Passed along with the removal event by xbdDevRemove, so that dropping the name is left to the
// event's completion.
void forget(void* eventData)
{
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.names.erase(xbdEventDevice(eventData));
}

// At most 31 characters pass, which with the terminator fill the 32-byte buffer devName writes to.
bool validName(const char* name) { return name != nullptr && name[0] != '\0' && strlen(name) < MAX_DEVNAME; }

// The caller holds d.mutex. Names are not checked for duplicates: a device attached again gets a
// new id even while its old id still carries the same name.
device_t addLocked(Devices& d, const char* name)
{
    device_t dev = d.next++;
    d.names[dev] = name;
    return dev;
}

// The lock is released on return, before a driver routine runs. That matters because
// partitionStrategy re-enters xbdStrategy, and a second lock of this non-recursive mutex on one
// task would hang.
XBD* attachedXbd(device_t dev)
{
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto found = d.attached.find(dev);
    return found == d.attached.end() ? nullptr : found->second;
}

} // namespace

device_t xbdDevAdd(const char* name)
{
    if (!validName(name)) {
        errno = EINVAL;
        return NULLDEV;
    }
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    return addLocked(d, name);
}

STATUS devName(device_t dev, char* name)
{
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto found = d.names.find(dev);
    if (found == d.names.end() || name == nullptr) {
        errno = ENODEV;
        return ERROR;
    }
    snprintf(name, MAX_DEVNAME, "%s", found->second.c_str());
    return OK;
}

device_t devGetByName(const char* name)
{
    if (name == nullptr) {
        return NULLDEV;
    }
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    // The map is walked in id order, so the lowest id wins when several share the name.
    auto found =
        std::find_if(d.names.begin(), d.names.end(), [name](const auto& entry) { return entry.second == name; });
    return found == d.names.end() ? NULLDEV : found->first;
}

STATUS xbdEventRaise(UINT16 type, device_t dev)
{
    if (!known(dev)) {
        errno = ENODEV;
        return ERROR;
    }
    // known() has already let go of the device lock, so it is not held while the event is raised.
    return erfEventRaise(xbdEventCategory, type, ERF_ASYNC_PROC, eventDataOf(dev), nullptr);
}

STATUS xbdDevRemove(device_t dev)
{
    if (!known(dev)) {
        errno = ENODEV;
        return ERROR;
    }
    return erfEventRaise(xbdEventCategory, xbdEventRemove, ERF_ASYNC_PROC, eventDataOf(dev), forget);
}

} // namespace vx

namespace vx {

// The table stores the caller's pointer, not a copy, so the record must stay in place until
// xbdDetach. A block count of 0 is accepted and stands for a device without media; xf_dump is not
// checked.
STATUS xbdAttach(XBD* xbd, const XBD_FUNCS* funcs, const char* name, unsigned blockSize, sector_t nBlocks,
                 device_t* result)
{
    if (xbd == nullptr || funcs == nullptr || funcs->xf_strategy == nullptr || funcs->xf_ioctl == nullptr ||
        !validName(name) || blockSize == 0 || result == nullptr) {
        errno = EINVAL;
        return ERROR;
    }
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    xbd->xbd_funcs = funcs;
    xbd->xbd_blocksize = blockSize;
    xbd->xbd_nblocks = nBlocks;
    xbd->xbd_dev = addLocked(d, name);
    // The record is filled in before it becomes findable, and both happen under the lock, so a
    // lookup does not meet a half-set XBD.
    d.attached[xbd->xbd_dev] = xbd;
    *result = xbd->xbd_dev;
    return OK;
}

STATUS xbdDetach(XBD* xbd)
{
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    // erase reports how many entries went, so detaching a second time ends here with ENODEV.
    if (xbd == nullptr || d.attached.erase(xbd->xbd_dev) == 0) {
        errno = ENODEV;
        return ERROR;
    }
    return OK;
}

STATUS xbdStrategy(device_t dev, bio* pBio)
{
    XBD* xbd = attachedXbd(dev);
    if (xbd == nullptr) {
        while (pBio != nullptr) {
            // The link is read before completion, because bio_done may wake an owner that releases
            // the request at once.
            bio* next = pBio->bio_chain;
            // The whole count remains: nothing was moved.
            pBio->bio_resid = pBio->bio_bcount;
            bio_done(pBio, ENODEV);
            pBio = next;
        }
        // Set after the loop, so that a completion routine cannot leave a different errno behind.
        errno = ENODEV;
        return ERROR;
    }
    return xbd->xbd_funcs->xf_strategy(xbd, pBio) == 0 ? OK : ERROR;
}

// Errors come back as the return value; errno is not touched here.
int xbdIoctl(device_t dev, int command, void* arg)
{
    XBD* xbd = attachedXbd(dev);
    return xbd == nullptr ? ENODEV : xbd->xbd_funcs->xf_ioctl(xbd, command, arg);
}

STATUS xbdBlockSize(device_t dev, unsigned* blockSize)
{
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto found = d.attached.find(dev);
    if (found == d.attached.end() || blockSize == nullptr) {
        errno = ENODEV;
        return ERROR;
    }
    *blockSize = found->second->xbd_blocksize;
    return OK;
}

STATUS xbdNBlocks(device_t dev, sector_t* nBlocks)
{
    Devices& d = devices();
    std::lock_guard<std::mutex> lock(d.mutex);
    auto found = d.attached.find(dev);
    if (found == d.attached.end() || nBlocks == nullptr) {
        errno = ENODEV;
        return ERROR;
    }
    *nBlocks = found->second->xbd_nblocks;
    return OK;
}

void bio_done(bio* pBio, int error)
{
    // The error is stored before the callback, since the callback may let a waiter read it. The
    // request must not be touched after the callback.
    pBio->bio_error = error;
    if (pBio->bio_done != nullptr) {
        pBio->bio_done(pBio);
    }
}

namespace {

// bio_caller1 holds the address of the semaphore on xbdTransfer's stack.
void transferDone(bio* pBio) { static_cast<std::binary_semaphore*>(pBio->bio_caller1)->release(); }

} // namespace

int xbdTransfer(device_t dev, sector_t blkno, void* data, unsigned bytes, unsigned flags)
{
    // The semaphore and the request live on this stack, so the function must not return before
    // completion. The driver may complete inside xbdStrategy: the release is then remembered and
    // acquire returns at once.
    std::binary_semaphore done(0);
    bio request{};
    request.bio_dev = dev;
    request.bio_blkno = blkno;
    request.bio_bcount = bytes;
    request.bio_data = data;
    request.bio_flags = flags;
    request.bio_done = transferDone;
    request.bio_caller1 = &done;
    // A refused chain is completed all the same: the wait below covers both.
    static_cast<void>(xbdStrategy(dev, &request));
    done.acquire();
    return request.bio_error;
}

// --- Partition manager ---

namespace {

// The volume of a device: requests and control codes pass to the device.
struct Partition {
    XBD xbd; // first: the routines get this record back
    device_t parent;
    sector_t offset;
};

// partitionOf casts the address of the first member to the whole record, which the language
// permits for standard-layout types.
static_assert(std::is_standard_layout_v<Partition>);

Partition* partitionOf(XBD* xbd) { return reinterpret_cast<Partition*>(xbd); }

// Rewrites the chain in place, so a completed request shows the parent's id and block number. The
// full chain is translated before it is handed down, because requests may be completed and gone
// afterwards.
int partitionStrategy(XBD* xbd, bio* pBio)
{
    Partition* part = partitionOf(xbd);
    for (bio* b = pBio; b != nullptr; b = b->bio_chain) {
        b->bio_dev = part->parent;
        b->bio_blkno += part->offset;
    }
    // On failure the chain is not completed again here: for a detached parent, xbdStrategy has
    // already done it.
    return xbdStrategy(part->parent, pBio) == OK ? 0 : ENODEV;
}

int partitionIoctl(XBD* xbd, int command, void* arg) { return xbdIoctl(partitionOf(xbd)->parent, command, arg); }

int partitionDump(XBD*, sector_t, void*, size_t) { return ENOTSUP; }

const XBD_FUNCS partitionFuncs = {partitionIoctl, partitionStrategy, partitionDump};

struct Partitions {
    std::mutex mutex;
    // By the device's name: a device re-attached after an eject gets a new
    // id under the same name, and its old volume must go.
    std::map<std::string, std::unique_ptr<Partition>> byName;
};

Partitions& partitions()
{
    static Partitions* p = new Partitions;
    return *p;
}

} // namespace

// Running it again for a device of the same name reuses the Partition record but gives the volume
// a new id.
STATUS partitionManagerCreate(device_t dev)
{
    char name[MAX_DEVNAME];
    unsigned blockSize = 0;
    sector_t nBlocks = 0;
    if (devName(dev, name) != OK || xbdBlockSize(dev, &blockSize) != OK || xbdNBlocks(dev, &nBlocks) != OK) {
        return ERROR;
    }
    std::string volumeName = std::string(name) + ":0";
    // The suffix takes two characters: a 29-character name gives 31 and fits, a 30-character name
    // gives 32 and is refused.
    if (volumeName.size() >= MAX_DEVNAME) {
        errno = ENAMETOOLONG;
        return ERROR;
    }
    Partitions& p = partitions();
    std::lock_guard<std::mutex> lock(p.mutex);
    // Creates an empty slot for a new name; the lock stays held while the slot is replaced.
    std::unique_ptr<Partition>& part = p.byName[name];
    if (part) {
        static_cast<void>(xbdDetach(&part->xbd)); // already detached when its device went first
    } else {
        part = std::make_unique<Partition>();
    }
    // Checked after the detach, so that losing the media also takes the old volume away.
    if (nBlocks == 0) {
        return OK; // no media: no volume until the device is announced again
    }
    // TODO(platform): partition tables: publish an MBR's partitions as ":1" to ":4".
    part->parent = dev;
    // Parent and offset are set before xbdAttach, which makes the routines reachable.
    part->offset = 0;
    device_t volume = NULLDEV;
    if (xbdAttach(&part->xbd, &partitionFuncs, volumeName.c_str(), blockSize, nBlocks, &volume) != OK) {
        return ERROR;
    }
    // Raised after attaching, so a handler can already ask the volume for its block size and
    // count.
    return xbdEventRaise(xbdEventSecondaryInsert, volume);
}

// --- Raw volumes ---

namespace {

// Open files point at this record rather than at a device id, so they follow the volume when
// rawFsDevInit changes dev.
struct RawVolume {
    DEV_HDR hdr; // first: the I/O system gives this record back
    std::mutex mutex;
    device_t dev = NULLDEV;
};

static_assert(std::is_standard_layout_v<RawVolume>);

// The position counts bytes, although its type is that of a block number.
struct RawFile {
    RawVolume* volume;
    sector_t position;
};

// Bytes moved per request when whole blocks are read or written in place.
constexpr unsigned kRawMaxRequestBytes = 1024 * 1024;

struct RawVolumes {
    std::mutex mutex;
    int drvNum = ERROR;
    std::map<std::string, std::unique_ptr<RawVolume>> byName;
};

RawVolumes& rawVolumes()
{
    static RawVolumes* r = new RawVolumes;
    return *r;
}

device_t rawDevice(RawVolume* volume)
{
    std::lock_guard<std::mutex> lock(volume->mutex);
    return volume->dev;
}

// The volume is a single file, so anything after its name is refused with ENOENT. Flags and mode
// are ignored.
void* rawOpen(DEV_HDR* hdr, const char* tail, int, int)
{
    if (tail != nullptr && tail[0] != '\0') {
        errno = ENOENT;
        return drvOpenError();
    }
    return new RawFile{reinterpret_cast<RawVolume*>(hdr), 0};
}

STATUS rawClose(void* value)
{
    delete static_cast<RawFile*>(value);
    return OK;
}

// Moves `bytes` at the file's position through whole-block requests, a
// partial block through a bounce block; returns the bytes moved or ERROR.
ssize_t rawTransfer(RawFile* file, char* buffer, size_t bytes, bool write)
{
    // Read once, so a transfer stays on one device even if the volume is moved meanwhile.
    device_t dev = rawDevice(file->volume);
    unsigned blockSize = 0;
    sector_t nBlocks = 0;
    if (xbdBlockSize(dev, &blockSize) != OK || xbdNBlocks(dev, &nBlocks) != OK) {
        return ERROR;
    }
    sector_t end = nBlocks * blockSize;
    // Cut at the volume's end: at or past it nothing is wanted and the result is 0, for writes as
    // well as reads.
    size_t wanted = file->position >= end ? 0 : static_cast<size_t>(std::min<sector_t>(bytes, end - file->position));
    std::vector<char> bounce(blockSize);
    size_t done = 0;
    while (done < wanted) {
        sector_t blkno = file->position / blockSize;
        size_t within = static_cast<size_t>(file->position % blockSize);
        size_t chunk = std::min(wanted - done, static_cast<size_t>(blockSize) - within);
        int error = 0;
        if (within == 0 && chunk == blockSize) {
            // With 512-byte blocks, 1000 bytes from position 100 go as 412 through the bounce
            // block, 512 in place, then 76 through the bounce block. Adjacent whole blocks are
            // joined into one request up to the limit.
            chunk =
                std::min<size_t>((wanted - done) / blockSize * blockSize, kRawMaxRequestBytes / blockSize * blockSize);
            error = xbdTransfer(dev, blkno, buffer + done, static_cast<unsigned>(chunk), write ? BIO_WRITE : BIO_READ);
        } else {
            // A partial write reads the block first, so the bytes around the written part are
            // kept.
            error = xbdTransfer(dev, blkno, bounce.data(), blockSize, BIO_READ);
            if (error == 0 && write) {
                memcpy(bounce.data() + within, buffer + done, chunk);
                error = xbdTransfer(dev, blkno, bounce.data(), blockSize, BIO_WRITE);
            } else if (error == 0) {
                memcpy(buffer + done, bounce.data() + within, chunk);
            }
        }
        // Chunks already moved still count: the caller gets a short count, with the position just
        // after them, and ERROR only if the first chunk failed.
        if (error != 0) {
            errno = error;
            return done == 0 ? ERROR : static_cast<ssize_t>(done);
        }
        done += chunk;
        file->position += chunk;
    }
    return static_cast<ssize_t>(done);
}

ssize_t rawRead(void* value, char* buffer, size_t maxBytes)
{
    return rawTransfer(static_cast<RawFile*>(value), buffer, maxBytes, false);
}

ssize_t rawWrite(void* value, const char* buffer, size_t nBytes)
{
    // Written blocks are only read from buffer.
    return rawTransfer(static_cast<RawFile*>(value), const_cast<char*>(buffer), nBytes, true);
}

int rawIoctl(void* value, int function, _Vx_ioctl_arg_t arg)
{
    RawFile* file = static_cast<RawFile*>(value);
    switch (function) {
    case FIOSEEK:
        // Only negative positions are refused; one past the end is accepted and later transfers
        // there move 0 bytes.
        if (arg < 0) {
            errno = EINVAL;
            return ERROR;
        }
        file->position = static_cast<sector_t>(arg);
        return OK;
    case FIOWHERE:
        return static_cast<int>(file->position);
    case FIONREAD: {
        unsigned blockSize = 0;
        sector_t nBlocks = 0;
        device_t dev = rawDevice(file->volume);
        // arg is the address of the int to fill, hence the refusal of 0. A detached device is also
        // answered with EINVAL, replacing the ENODEV of the lookup.
        if (arg == 0 || xbdBlockSize(dev, &blockSize) != OK || xbdNBlocks(dev, &nBlocks) != OK) {
            errno = EINVAL;
            return ERROR;
        }
        sector_t end = nBlocks * blockSize;
        *reinterpret_cast<int*>(arg) = static_cast<int>(file->position >= end ? 0 : end - file->position);
        return OK;
    }
    default:
        errno = ENOTSUP;
        return ERROR;
    }
}

} // namespace

STATUS rawFsDevInit(const char* volName, device_t dev)
{
    if (volName == nullptr || volName[0] == '\0' || attachedXbd(dev) == nullptr) {
        errno = volName == nullptr || volName[0] == '\0' ? EINVAL : ENODEV;
        return ERROR;
    }
    RawVolumes& r = rawVolumes();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The driver is installed by the first volume and shared by later ones; a failed installation
    // leaves ERROR here, so the next call tries again.
    if (r.drvNum == ERROR) {
        r.drvNum = iosDrvInstall(nullptr, nullptr, rawOpen, rawClose, rawRead, rawWrite, rawIoctl);
        if (r.drvNum == ERROR) {
            return ERROR;
        }
    }
    std::unique_ptr<RawVolume>& volume = r.byName[volName];
    // The I/O system device is already there, so changing dev is enough, and open files keep their
    // positions.
    if (volume) {
        std::lock_guard<std::mutex> volumeLock(volume->mutex);
        volume->dev = dev;
        return OK;
    }
    auto made = std::make_unique<RawVolume>();
    made->dev = dev;
    if (iosDevAdd(&made->hdr, volName, r.drvNum) != OK) {
        // Removes the empty slot that the lookup created. The reference volume is dead after this.
        r.byName.erase(volName);
        return ERROR;
    }
    // Moving the pointer does not move the record, so the header address given to iosDevAdd stays
    // valid.
    volume = std::move(made);
    return OK;
}

} // namespace vx
