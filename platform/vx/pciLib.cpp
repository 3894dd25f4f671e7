#include "platform/vx/pciLib.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace vx {
namespace {

struct Function {
    PciFunctionDesc desc;
    std::vector<UINT8> config;
    std::vector<UINT8> writable;  // per byte, the bits a write sets
    std::vector<UINT8> clearable; // per byte, the bits a written one clears
};

UINT32 configSize(const PciFunctionDesc& desc) { return desc.express ? kPciExpressConfigSize : kPciConfigSize; }

struct Bus {
    std::mutex mutex;
    std::vector<Function> functions; // in location order
};

Bus& bus()
{
    static Bus* b = new Bus;
    return *b;
}

UINT32 key(PciLocation at) { return (UINT32(at.bus) << 16) | (UINT32(at.device) << 8) | at.function; }

Function* find(Bus& b, PciLocation at)
{
    for (Function& f : b.functions) {
        if (key(f.desc.location) == key(at)) {
            return &f;
        }
    }
    return nullptr;
}

bool powerOfTwo(UINT32 v) { return v != 0 && (v & (v - 1)) == 0; }

bool barValid(const PciBarDesc& bar)
{
    if (bar.kind == PciBarKind::None) {
        return true;
    }
    UINT32 least = bar.kind == PciBarKind::Io ? 4 : 16;
    return powerOfTwo(bar.size) && bar.size >= least && (bar.base & (bar.size - 1)) == 0;
}

void put(std::vector<UINT8>& bytes, UINT32 offset, UINT32 width, UINT32 value)
{
    for (UINT32 i = 0; i < width; ++i) {
        bytes[offset + i] = UINT8(value >> (8 * i));
    }
}

UINT32 get(const std::vector<UINT8>& bytes, UINT32 offset, UINT32 width)
{
    UINT32 value = 0;
    for (UINT32 i = 0; i < width; ++i) {
        value |= UINT32(bytes[offset + i]) << (8 * i);
    }
    return value;
}

// The header as the function comes out of reset, and which of its bits
// software may change.
Function build(const PciFunctionDesc& desc)
{
    const UINT32 size = configSize(desc);
    Function f{desc, std::vector<UINT8>(size), std::vector<UINT8>(size), std::vector<UINT8>(size)};
    put(f.config, PCI_CFG_VENDOR_ID, 2, desc.vendorId);
    put(f.config, PCI_CFG_DEVICE_ID, 2, desc.deviceId);
    put(f.config, PCI_CFG_REVISION, 1, desc.revisionId);
    put(f.config, PCI_CFG_PROGRAMMING_IF, 3, desc.classCode);
    put(f.config, PCI_CFG_DEV_INT_LINE, 1, UINT32(desc.intVector) & 0xFF);
    put(f.config, PCI_CFG_DEV_INT_PIN, 1, 1);
    put(f.writable, PCI_CFG_COMMAND, 2, PCI_CMD_IO_ENABLE | PCI_CMD_MEM_ENABLE | PCI_CMD_MASTER_ENABLE);
    put(f.clearable, PCI_CFG_STATUS, 2, kPciStatusErrorBits);
    put(f.writable, PCI_CFG_DEV_INT_LINE, 1, 0xFF);
    for (int i = 0; i < kPciBarCount; ++i) {
        const PciBarDesc& bar = desc.bars[i];
        if (bar.kind == PciBarKind::None) {
            continue;
        }
        UINT32 offset = PCI_CFG_BASE_ADDRESS_0 + 4 * UINT32(i);
        put(f.config, offset, 4, bar.base | (bar.kind == PciBarKind::Io ? 1u : 0u));
        put(f.writable, offset, 4, ~(bar.size - 1));
    }
    for (const PciConfigWord& word : desc.words) {
        if (word.offset != 0) {
            put(f.config, word.offset, 4, word.value);
            put(f.writable, word.offset, 4, word.writable);
        }
    }
    return f;
}

bool accessValid(UINT32 offset, UINT32 width, UINT32 size)
{
    return (width == 1 || width == 2 || width == 4) && offset % width == 0 && offset + width <= size;
}

// The function's own words lie past the type 0 header's fixed fields.
constexpr UINT32 kHeaderEnd = 0x40;
bool wordValid(const PciConfigWord& word, UINT32 size)
{
    return word.offset == 0 || (word.offset >= kHeaderEnd && accessValid(word.offset, 4, size));
}

} // namespace

STATUS pciFunctionAdd(const PciFunctionDesc& desc)
{
    if (!std::all_of(std::begin(desc.bars), std::end(desc.bars), barValid) ||
        !std::all_of(std::begin(desc.words), std::end(desc.words),
                     [&](const PciConfigWord& w) { return wordValid(w, configSize(desc)); })) {
        return ERROR;
    }
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (find(b, desc.location) != nullptr) {
        return ERROR;
    }
    auto at = std::find_if(b.functions.begin(), b.functions.end(),
                           [&](const Function& f) { return key(f.desc.location) > key(desc.location); });
    b.functions.insert(at, build(desc));
    return OK;
}

int pciFunctionList(PciLocation* list, int max)
{
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    int count = static_cast<int>(b.functions.size());
    for (int i = 0; i < count && i < max; ++i) {
        list[i] = b.functions[i].desc.location;
    }
    return count;
}

STATUS pciConfigRead(PciLocation at, UINT32 offset, UINT32 width, UINT32* value)
{
    *value = 0xFFFFFFFF;
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    const Function* f = find(b, at);
    if (f == nullptr || !accessValid(offset, width, configSize(f->desc))) {
        return ERROR;
    }
    *value = get(f->config, offset, width);
    return OK;
}

STATUS pciConfigWrite(PciLocation at, UINT32 offset, UINT32 width, UINT32 value)
{
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    Function* f = find(b, at);
    if (f == nullptr || !accessValid(offset, width, configSize(f->desc))) {
        return ERROR;
    }
    for (UINT32 i = 0; i < width; ++i) {
        UINT32 o = offset + i;
        UINT8 byte = UINT8(value >> (8 * i));
        UINT8 kept = f->config[o] & UINT8(~f->writable[o]);
        f->config[o] = UINT8((kept | (byte & f->writable[o])) & ~(byte & f->clearable[o]));
    }
    return OK;
}

STATUS pciFunctionDescGet(PciLocation at, PciFunctionDesc* desc)
{
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    const Function* f = find(b, at);
    if (f == nullptr) {
        return ERROR;
    }
    *desc = f->desc;
    return OK;
}

namespace detail {

void pciBusReset()
{
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.functions.clear();
}

STATUS pciStatusErrorSet(PciLocation at, UINT16 bits)
{
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    Function* f = find(b, at);
    if (f == nullptr) {
        return ERROR;
    }
    put(f->config, PCI_CFG_STATUS, 2, get(f->config, PCI_CFG_STATUS, 2) | (bits & kPciStatusErrorBits));
    return OK;
}

} // namespace detail

} // namespace vx
