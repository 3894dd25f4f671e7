#include "platform/vx/ttyLib.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

#include "platform/vx/ReadyTasks.h"
#include "platform/vx/consoleLib.h"
#include "platform/vx/ioLib.h"

struct SIO_CHAN {
    std::atomic<int> baud{vx::kSerialDefaultBaud};
    std::atomic<int> mode{SIO_MODE_INT};

    std::mutex txMutex; // held while the far end receives, so it can detach safely
    vx::SerialFarEnd farEnd{};

    std::mutex rxMutex;
    std::condition_variable rxReady;
    std::deque<char> rx;
};

namespace vx {
namespace {

struct TtyDev {
    DEV_HDR hdr;
    SIO_CHAN* chan;
};

struct TtyFile {
    SIO_CHAN* chan;
    std::atomic<bool> nonBlocking;
};

SIO_CHAN* channels()
{
    static SIO_CHAN* c = [] {
        auto* made = new SIO_CHAN[kSerialChannels];
        made[0].farEnd = *consoleTerminal();
        return made;
    }();
    return c;
}

TtyFile& fileOf(void* value) { return *static_cast<TtyFile*>(value); }

void transmit(SIO_CHAN& chan, const char* data, size_t length)
{
    std::lock_guard<std::mutex> lock(chan.txMutex);
    if (chan.farEnd.transmit != nullptr) {
        chan.farEnd.transmit(chan.farEnd.context, data, length);
    }
}

size_t waiting(SIO_CHAN& chan)
{
    std::lock_guard<std::mutex> lock(chan.rxMutex);
    return chan.rx.size();
}

void discardInput(SIO_CHAN& chan)
{
    std::lock_guard<std::mutex> lock(chan.rxMutex);
    chan.rx.clear();
}

void* ttyOpen(DEV_HDR* dev, const char* name, int flags, int)
{
    if (name[0] != '\0') {
        errno = ENOENT;
        return drvOpenError();
    }
    return new TtyFile{reinterpret_cast<TtyDev*>(dev)->chan, (flags & O_NONBLOCK) != 0};
}

STATUS ttyClose(void* value)
{
    delete &fileOf(value);
    return OK;
}

ssize_t ttyRead(void* value, char* buffer, size_t maxBytes)
{
    TtyFile& file = fileOf(value);
    SIO_CHAN& chan = *file.chan;
    std::unique_lock<std::mutex> lock(chan.rxMutex);
    if (maxBytes == 0 || (chan.rx.empty() && file.nonBlocking)) {
        return 0;
    }
    {
        detail::BlockedWait blocked;
        chan.rxReady.wait(lock, [&chan] { return !chan.rx.empty(); });
    }
    size_t n = std::min(maxBytes, chan.rx.size());
    std::copy_n(chan.rx.begin(), n, buffer);
    chan.rx.erase(chan.rx.begin(), chan.rx.begin() + static_cast<long>(n));
    return static_cast<ssize_t>(n);
}

ssize_t ttyWrite(void* value, const char* buffer, size_t nBytes)
{
    transmit(*fileOf(value).chan, buffer, nBytes);
    return static_cast<ssize_t>(nBytes);
}

int sioResult(int result)
{
    if (result == OK) {
        return OK;
    }
    errno = result;
    return ERROR;
}

int ttyIoctl(void* value, int function, _Vx_ioctl_arg_t arg)
{
    TtyFile& file = fileOf(value);
    SIO_CHAN& chan = *file.chan;
    switch (function) {
    case FIONREAD:
        *reinterpret_cast<int*>(arg) = static_cast<int>(waiting(chan));
        return OK;
    case FIONWRITE:
        *reinterpret_cast<int*>(arg) = 0;
        return OK;
    case FIOFLUSH:
    case FIORFLUSH:
        discardInput(chan);
        return OK;
    case FIOWFLUSH:
        return OK; // output is never held back
    case FIOBAUDRATE:
        return sioResult(sioIoctl(&chan, SIO_BAUD_SET, reinterpret_cast<void*>(arg)));
    case FIOISATTY:
        return TRUE;
    case FIONBIO:
        file.nonBlocking = *reinterpret_cast<int*>(arg) != 0;
        return OK;
    case FIOFSTATGET: {
        auto* st = reinterpret_cast<struct stat*>(arg);
        memset(st, 0, sizeof(*st));
        st->st_mode = S_IFCHR | 0666;
        st->st_nlink = 1;
        return OK;
    }
    default:
        return sioResult(sioIoctl(&chan, function, reinterpret_cast<void*>(arg)));
    }
}

bool validChannel(int channel) { return channel >= 0 && channel < kSerialChannels; }

} // namespace

STATUS ttyLinesCreate()
{
    static const STATUS created = [] {
        int drvNum = iosDrvInstall(nullptr, nullptr, ttyOpen, ttyClose, ttyRead, ttyWrite, ttyIoctl);
        if (drvNum == ERROR) {
            return ERROR;
        }
        for (int n = 0; n < kSerialChannels; ++n) {
            char name[16];
            snprintf(name, sizeof(name), "/tyCo/%d", n);
            auto* dev = new TtyDev{{}, &channels()[n]};
            if (iosDevAdd(&dev->hdr, name, drvNum) != OK) {
                return ERROR;
            }
        }
        return OK;
    }();
    return created;
}

SIO_CHAN* sysSerialChanGet(int channel) { return validChannel(channel) ? &channels()[channel] : nullptr; }

int sioIoctl(SIO_CHAN* chan, int cmd, void* arg)
{
    if (chan == nullptr) {
        return EIO;
    }
    int value = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    switch (cmd) {
    case SIO_BAUD_SET:
        if (value <= 0) {
            return EIO;
        }
        chan->baud = value;
        return OK;
    case SIO_MODE_SET:
        if (value != SIO_MODE_POLL && value != SIO_MODE_INT) {
            return EIO;
        }
        chan->mode = value;
        return OK;
    case SIO_BAUD_GET:
    case SIO_MODE_GET:
    case SIO_AVAIL_MODES_GET:
        if (arg == nullptr) {
            return EIO;
        }
        *static_cast<int*>(arg) = cmd == SIO_BAUD_GET   ? chan->baud.load()
                                  : cmd == SIO_MODE_GET ? chan->mode.load()
                                                        : SIO_MODE_POLL | SIO_MODE_INT;
        return OK;
    default:
        return ENOSYS;
    }
}

int sioPollOutput(SIO_CHAN* chan, char c)
{
    if (chan == nullptr) {
        return EIO;
    }
    transmit(*chan, &c, 1);
    return OK;
}

int sioPollInput(SIO_CHAN* chan, char* c)
{
    if (chan == nullptr || c == nullptr) {
        return EIO;
    }
    std::lock_guard<std::mutex> lock(chan->rxMutex);
    if (chan->rx.empty()) {
        return EAGAIN;
    }
    *c = chan->rx.front();
    chan->rx.pop_front();
    return OK;
}

STATUS serialFarEndAttach(int channel, const SerialFarEnd* farEnd)
{
    SIO_CHAN* chan = sysSerialChanGet(channel);
    if (chan == nullptr) {
        errno = ENXIO;
        return ERROR;
    }
    std::lock_guard<std::mutex> lock(chan->txMutex);
    chan->farEnd = farEnd != nullptr ? *farEnd : SerialFarEnd{};
    return OK;
}

size_t serialFarEndSend(int channel, const char* data, size_t length)
{
    SIO_CHAN* chan = sysSerialChanGet(channel);
    if (chan == nullptr || data == nullptr) {
        return 0;
    }
    size_t accepted = 0;
    {
        std::lock_guard<std::mutex> lock(chan->rxMutex);
        accepted = std::min(length, kSerialRxBufferSize - chan->rx.size());
        chan->rx.insert(chan->rx.end(), data, data + accepted);
    }
    chan->rxReady.notify_all();
    return accepted;
}

} // namespace vx
