// Block devices by name and the events that announce them: a device that
// appears (primary insert), a volume on it (secondary insert), one announced
// again (soft insert), changed media, a file system instantiated on it, and
// its removal. Events are raised in the XBD event category and carry the
// device as their event data.
//
// An extended block device (XBD) is a driver's device attached under a name
// with its routines: requests (bios) reach its strategy routine, control
// codes its ioctl routine. On top of one, the partition manager publishes
// its volumes and a raw volume offers a volume's blocks as one file of the
// I/O system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vx/vxTypes.h"

using device_t = UINT32;
constexpr device_t NULLDEV = 0;

constexpr UINT16 xbdEventCategory = 0x20;
constexpr UINT16 xbdEventPrimaryInsert = 1;
constexpr UINT16 xbdEventSecondaryInsert = 2;
constexpr UINT16 xbdEventSoftInsert = 3;
constexpr UINT16 xbdEventRemove = 4;
constexpr UINT16 xbdEventMediaChanged = 5;
constexpr UINT16 xbdEventInstantiated = 6;

constexpr size_t MAX_DEVNAME = 32;

using sector_t = UINT64;

struct bio;
struct XBD;

struct XBD_FUNCS {
    int (*xf_ioctl)(XBD* xbd, int command, void* arg);
    // Takes a chain of requests (bio_chain); each is completed through
    // bio_done, possibly later and from another task.
    int (*xf_strategy)(XBD* xbd, bio* pBio);
    int (*xf_dump)(XBD* xbd, sector_t blkno, void* data, size_t size);
};

// The driver embeds this in its own record and gets it back in its routines.
struct XBD {
    const XBD_FUNCS* xbd_funcs;
    unsigned xbd_blocksize;
    sector_t xbd_nblocks;
    device_t xbd_dev;
};

constexpr unsigned BIO_READ = 0x1;
constexpr unsigned BIO_WRITE = 0x2;

// One request: bio_bcount bytes from block bio_blkno. The driver sets
// bio_resid and bio_error and calls bio_done.
struct bio {
    device_t bio_dev;
    sector_t bio_blkno;
    unsigned bio_bcount;
    void* bio_data;
    unsigned bio_resid;
    int bio_error;
    unsigned bio_flags;
    void (*bio_done)(bio* pBio);
    void* bio_caller1;
    bio* bio_chain;
};

struct XBD_GEOMETRY {
    unsigned heads;
    unsigned secs_per_track;
    sector_t total_blocks;
    unsigned blocksize;
    unsigned cylinders;
};

// XBD control codes; the argument is given with each.
constexpr int XBD_GETGEOMETRY = static_cast<int>(0xBD000001u); // XBD_GEOMETRY*
constexpr int XBD_SYNC = static_cast<int>(0xBD000002u);
constexpr int XBD_SOFT_EJECT = static_cast<int>(0xBD000003u);
constexpr int XBD_HARD_EJECT = static_cast<int>(0xBD000004u);
constexpr int XBD_GETBASENAME = static_cast<int>(0xBD000005u); // char[MAX_DEVNAME]
constexpr int XBD_TEST = static_cast<int>(0xBD000006u);
constexpr int XBD_STACK_COMPLETE = static_cast<int>(0xBD000007u);

// What a device answers when its media changed since it was last asked.
constexpr int S_ioLib_MEDIA_CHANGED = 0xC0001;

namespace vx {

inline device_t xbdEventDevice(void* eventData)
{
    return static_cast<device_t>(reinterpret_cast<uintptr_t>(eventData));
}

// Names a new device (announces nothing by itself); NULLDEV when the name
// is empty or longer than MAX_DEVNAME - 1.
device_t xbdDevAdd(const char* name);
// Copies the device's name into a buffer of MAX_DEVNAME bytes.
STATUS devName(device_t dev, char* name);
// The named device; NULLDEV when no device has that name.
device_t devGetByName(const char* name);
// Raises an event of the XBD category for the device, on the event task.
STATUS xbdEventRaise(UINT16 type, device_t dev);
// Raises xbdEventRemove; the device's name stays readable until every
// handler has seen the removal.
STATUS xbdDevRemove(device_t dev);

// Attaches `xbd` under `name` (at most MAX_DEVNAME - 1 characters) with its
// routines, block size and block count; *result gets the new device.
// Attaching announces nothing: the driver raises its own events.
[[nodiscard]] STATUS xbdAttach(XBD* xbd, const XBD_FUNCS* funcs, const char* name, unsigned blockSize, sector_t nBlocks,
                               device_t* result);
// Requests and control codes no longer reach the driver; the device's name
// stays readable for handlers of events still queued for it.
STATUS xbdDetach(XBD* xbd);
// Hands a request chain to the device's strategy routine; a device that is
// not attached completes every request of the chain with ENODEV.
STATUS xbdStrategy(device_t dev, bio* pBio);
// The driver's answer, or ENODEV for a device that is not attached.
int xbdIoctl(device_t dev, int command, void* arg);
[[nodiscard]] STATUS xbdBlockSize(device_t dev, unsigned* blockSize);
[[nodiscard]] STATUS xbdNBlocks(device_t dev, sector_t* nBlocks);
// Completes a request with `error` (0: success) and calls its bio_done.
void bio_done(bio* pBio, int error);
// One request of `bytes` (whole blocks) at `blkno`, waited for; returns the
// request's error (0: success).
int xbdTransfer(device_t dev, sector_t blkno, void* data, unsigned bytes, unsigned flags);

// The partition manager of a device: publishes the device's volume as the
// device "<name>:0" covering the whole device, announced with
// xbdEventSecondaryInsert. A new manager on a device of the same name
// replaces the old one's volume.
[[nodiscard]] STATUS partitionManagerCreate(device_t dev);

// Instantiates `dev` as a raw volume: the I/O system device `volName`
// whose one file is the volume's blocks (read, write, FIOSEEK, FIOWHERE,
// FIONREAD). A volume of that name already there is moved onto `dev`.
[[nodiscard]] STATUS rawFsDevInit(const char* volName, device_t dev);

} // namespace vx
