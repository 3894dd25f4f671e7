#include "platform/vx/wvLib.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/vx/IntContext.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/tickLib.h"

namespace vx {
namespace {

struct Ring {
    std::mutex mutex;
    bool on = false;
    WV_EVENT_RECORD* slots = new WV_EVENT_RECORD[WV_EVENT_RING_SIZE];
    int next = 0; // the slot the next event goes into
    int count = 0;
};

Ring& ring()
{
    static Ring* r = new Ring;
    return *r;
}

void stampCaller(WV_EVENT_RECORD& e)
{
    e.timeBase = timeBaseGet();
    e.taskId = 0;
    e.taskName[0] = '\0';
    if (detail::inInterruptContext()) {
        return;
    }
    detail::Tcb& self = detail::tcbSelf();
    e.taskId = self.id;
    snprintf(e.taskName, sizeof(e.taskName), "%s", self.name.c_str());
}

// Text (up to its first NUL) is printed as text, anything else in hex.
void printData(const WV_EVENT_RECORD& e)
{
    const char* data = reinterpret_cast<const char*>(e.data);
    size_t length = strnlen(data, e.stored);
    bool text = std::all_of(data, data + length, [](char c) {
        return isprint(static_cast<unsigned char>(c)) || isspace(static_cast<unsigned char>(c));
    });
    if (text && std::all_of(data + length, data + e.stored, [](char c) { return c == '\0'; })) {
        while (length > 0 && isspace(static_cast<unsigned char>(data[length - 1]))) {
            --length;
        }
        printf("  \"%.*s\"", static_cast<int>(length), data);
        return;
    }
    for (UINT32 i = 0; i < e.stored; ++i) {
        printf(" %02x", e.data[i]);
    }
}

} // namespace

void wvOn()
{
    std::lock_guard<std::mutex> lock(ring().mutex);
    ring().next = 0;
    ring().count = 0;
    ring().on = true;
}

void wvOff()
{
    std::lock_guard<std::mutex> lock(ring().mutex);
    ring().on = false;
}

BOOL wvIsOn()
{
    std::lock_guard<std::mutex> lock(ring().mutex);
    return ring().on ? TRUE : FALSE;
}

STATUS wvEvent(UINT32 eventId, const char* buffer, size_t bufSize)
{
    if (buffer == nullptr) {
        bufSize = 0;
    }
    Ring& r = ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.on) {
        return OK;
    }
    WV_EVENT_RECORD& e = r.slots[r.next];
    e.eventId = eventId;
    stampCaller(e);
    e.size = static_cast<UINT32>(bufSize);
    e.stored = static_cast<UINT32>(std::min(bufSize, WV_EVENT_DATA_MAX));
    if (e.stored > 0) {
        memcpy(e.data, buffer, e.stored);
    }
    r.next = (r.next + 1) % WV_EVENT_RING_SIZE;
    r.count = std::min(r.count + 1, WV_EVENT_RING_SIZE);
    return OK;
}

int wvEventsGet(WV_EVENT_RECORD* events, int max)
{
    if (events == nullptr || max <= 0) {
        return 0;
    }
    Ring& r = ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    int n = std::min(max, r.count);
    int oldest = (r.next - r.count + WV_EVENT_RING_SIZE) % WV_EVENT_RING_SIZE;
    for (int i = 0; i < n; ++i) {
        events[i] = r.slots[(oldest + i) % WV_EVENT_RING_SIZE];
    }
    return n;
}

void wvLogShow()
{
    std::vector<WV_EVENT_RECORD> events(WV_EVENT_RING_SIZE);
    int n = wvEventsGet(events.data(), WV_EVENT_RING_SIZE);
    printf("event log: %d event(s), logging %s\n", n, wvIsOn() ? "on" : "off");
    for (int i = 0; i < n; ++i) {
        const WV_EVENT_RECORD& e = events[i];
        printf("%14llu ns  event %5u  task 0x%x (%s)  %u bytes", static_cast<unsigned long long>(e.timeBase), e.eventId,
               static_cast<unsigned>(e.taskId), e.taskName, e.size);
        printData(e);
        printf("\n");
    }
    fflush(stdout);
}

} // namespace vx
