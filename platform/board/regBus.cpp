#include "platform/board/regBus.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "platform/board/boardModels.h"

namespace vx {
namespace {

using Map = std::vector<RegModel>;

// The models by address, innermost (smallest) range first; null while none
// is attached. Constant-initialised, so that an access reaches it without
// a guard.
constinit std::atomic<const Map*> gMap{nullptr};

struct Bus {
    std::mutex mutex;                // serialises attach and detach
    std::vector<const Map*> retired; // still read by whoever loaded them
    std::mutex errorMutex;
    std::set<UINT32> reported;
    std::atomic<UINT32> errors{0};
    std::atomic<UINT32> lastError{0};
};

Bus& bus()
{
    static Bus* b = new Bus;
    return *b;
}

UINT64 endOf(const RegModel& m) { return static_cast<UINT64>(m.base) + m.size; }

bool contains(const RegModel& outer, const RegModel& inner)
{
    return outer.base <= inner.base && endOf(inner) <= endOf(outer);
}

bool overlaps(const RegModel& a, const RegModel& b) { return a.base < endOf(b) && b.base < endOf(a); }

bool conflicts(const RegModel& a, const RegModel& b)
{
    if (!overlaps(a, b)) {
        return false;
    }
    bool same = a.base == b.base && a.size == b.size;
    return same || !(contains(a, b) || contains(b, a));
}

// A copy of the models attached so far.
Map currentMap()
{
    const Map* map = gMap.load(std::memory_order_acquire);
    return map != nullptr ? *map : Map{};
}

// Readers keep using the map they loaded: replaced maps are kept.
void publish(Map next)
{
    std::stable_sort(next.begin(), next.end(), [](const RegModel& a, const RegModel& b) { return a.size < b.size; });
    bus().retired.push_back(gMap.exchange(new Map(std::move(next)), std::memory_order_acq_rel));
}

STATUS attach(const RegModel& model)
{
    if (model.size == 0 || endOf(model) > 0x100000000ull || model.read == nullptr || model.write == nullptr) {
        return ERROR;
    }
    std::lock_guard<std::mutex> lock(bus().mutex);
    Map next = currentMap();
    for (const RegModel& other : next) {
        if (conflicts(model, other)) {
            return ERROR;
        }
    }
    next.push_back(model);
    publish(std::move(next));
    return OK;
}

void attachBuiltins()
{
    // Not call_once: it costs a thread-local store on every access.
    static const bool attached = (detail::boardRegisterModelsAttach(), true);
    (void)attached;
}

const Map* mapWithBuiltins()
{
    attachBuiltins();
    return gMap.load(std::memory_order_acquire);
}

const RegModel* owner(const Map& map, UINT32 address)
{
    for (const RegModel& m : map) {
        if (address >= m.base && address - m.base < m.size) {
            return &m;
        }
    }
    return nullptr;
}

void busError(const char* what, UINT32 address, unsigned width)
{
    Bus& b = bus();
    b.errors.fetch_add(1);
    b.lastError.store(address);
    std::lock_guard<std::mutex> lock(b.errorMutex);
    if (b.reported.insert(address).second) {
        fprintf(stderr, "regBus: %s %u-bit access at 0x%08X\n", what, width * 8, address);
    }
}

// A driver mostly reads one register again and again (a status it polls,
// a timer): each thread keeps the owner of the address it reached last.
struct LastRoute {
    const Map* map;
    UINT32 address;
    const RegModel* model;
};
__attribute__((tls_model("initial-exec"))) __thread LastRoute tLastRoute = {nullptr, 0, nullptr};

// A thread's last route was taken with the built-in models attached: while
// the map is the same, it needs no look at them.
const RegModel* ownerOnce(UINT32 address)
{
    LastRoute& last = tLastRoute;
    if (last.address == address && last.map != nullptr && last.map == gMap.load(std::memory_order_acquire)) {
        return last.model;
    }
    const Map* map = mapWithBuiltins();
    const RegModel* m = map != nullptr ? owner(*map, address) : nullptr;
    last = {map, address, m};
    return m;
}

const RegModel* route(UINT32 address, unsigned width)
{
    if ((address & (width - 1)) != 0) {
        busError("misaligned", address, width);
        return nullptr;
    }
    const RegModel* m = ownerOnce(address);
    if (m == nullptr || address + width - 1 - m->base >= m->size) {
        busError("unmapped", address, width);
        return nullptr;
    }
    return m;
}

UINT32 readWidth(UINT32 address, unsigned width)
{
    const RegModel* m = route(address, width);
    if (m == nullptr) {
        return 0xFFFFFFFFu;
    }
    return m->read(m->context, address - m->base, width);
}

void writeWidth(UINT32 address, UINT32 value, unsigned width)
{
    const RegModel* m = route(address, width);
    if (m != nullptr) {
        m->write(m->context, address - m->base, value, width);
    }
}

} // namespace

UINT8 read8(UINT32 address) { return static_cast<UINT8>(readWidth(address, 1)); }
UINT16 read16(UINT32 address) { return static_cast<UINT16>(readWidth(address, 2)); }
UINT32 read32(UINT32 address) { return readWidth(address, 4); }
void write8(UINT32 address, UINT8 value) { writeWidth(address, value, 1); }
void write16(UINT32 address, UINT16 value) { writeWidth(address, value, 2); }
void write32(UINT32 address, UINT32 value) { writeWidth(address, value, 4); }

STATUS regBusAttach(const RegModel& model)
{
    attachBuiltins();
    return attach(model);
}

namespace detail {
STATUS regBusAttachBuiltin(const RegModel& model) { return attach(model); }
} // namespace detail

STATUS regBusDetach(UINT32 base)
{
    attachBuiltins();
    std::lock_guard<std::mutex> lock(bus().mutex);
    Map next = currentMap();
    auto it = std::find_if(next.begin(), next.end(), [base](const RegModel& m) { return m.base == base; });
    if (it == next.end()) {
        return ERROR;
    }
    // Of two models at one base, the innermost is the one to go.
    next.erase(it);
    publish(std::move(next));
    return OK;
}

bool regBusReadOwned(UINT32 address, UINT32* value)
{
    const RegModel* m = (address & 3) == 0 ? ownerOnce(address) : nullptr;
    if (m == nullptr || address + 3 - m->base >= m->size) {
        return false;
    }
    *value = m->read(m->context, address - m->base, 4);
    return true;
}

UINT32 regBusErrorCount() { return bus().errors.load(); }
UINT32 regBusLastErrorAddress() { return bus().lastError.load(); }

} // namespace vx
