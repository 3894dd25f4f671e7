// An extended block device over memory for tests of what sits on top of the
// XBD layer (partition manager, raw volumes, the file-system monitor): it
// serves every request at once from its blocks and counts what it was asked.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vx/xbdLib.h"

namespace testxbd {

class MemoryXbd {
public:
    MemoryXbd(const std::string& name, unsigned blockSize, sector_t nBlocks)
        : mBlocks(static_cast<size_t>(blockSize * nBlocks))
    {
        mRecord.self = this;
        attached = vx::xbdAttach(&mRecord.xbd, &kFuncs, name.c_str(), blockSize, nBlocks, &device) == OK;
    }
    ~MemoryXbd() { vx::xbdDetach(&mRecord.xbd); }
    MemoryXbd(const MemoryXbd&) = delete;
    MemoryXbd& operator=(const MemoryXbd&) = delete;

    char* block(sector_t blkno) { return mBlocks.data() + blkno * mRecord.xbd.xbd_blocksize; }

    device_t device = NULLDEV;
    bool attached = false;
    std::atomic<int> requests{0};
    std::atomic<int> stackCompletes{0};

private:
    struct Record {
        XBD xbd; // first: the routines get this record back
        MemoryXbd* self;
    };

    static MemoryXbd* of(XBD* xbd) { return reinterpret_cast<Record*>(xbd)->self; }

    static int strategy(XBD* xbd, bio* pBio)
    {
        MemoryXbd* self = of(xbd);
        while (pBio != nullptr) {
            bio* next = pBio->bio_chain;
            self->requests++;
            sector_t end = xbd->xbd_nblocks * xbd->xbd_blocksize;
            sector_t at = pBio->bio_blkno * xbd->xbd_blocksize;
            if (at + pBio->bio_bcount > end) {
                pBio->bio_resid = pBio->bio_bcount;
                vx::bio_done(pBio, ENOSPC);
            } else {
                char* here = self->mBlocks.data() + at;
                if (pBio->bio_flags & BIO_WRITE) {
                    memcpy(here, pBio->bio_data, pBio->bio_bcount);
                } else {
                    memcpy(pBio->bio_data, here, pBio->bio_bcount);
                }
                pBio->bio_resid = 0;
                vx::bio_done(pBio, 0);
            }
            pBio = next;
        }
        return 0;
    }

    static int ioctl(XBD* xbd, int command, void*)
    {
        if (command == XBD_STACK_COMPLETE) {
            of(xbd)->stackCompletes++;
        }
        return 0;
    }

    static int dump(XBD*, sector_t, void*, size_t) { return EINVAL; }

    static constexpr XBD_FUNCS kFuncs = {ioctl, strategy, dump};

    Record mRecord{};
    std::vector<char> mBlocks;
};

} // namespace testxbd
