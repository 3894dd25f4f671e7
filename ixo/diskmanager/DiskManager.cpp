#include "ixo/diskmanager/DiskManager.h"

#include <string>

namespace {

// Each point is declared once per slot, the slot's number ending its name
// and its description.
struct SlotPoint {
    const char* name;
    const char* description;
};

constexpr SlotPoint kSlotPoints[] = {
    {"WriteData.", "writes to disk "},           {"ReadData.", "reads from disk "},
    {"WriteData.FT.", "FULL_TIMEOUT disk "},     {"ReadData.FT.", "FULL_TIMEOUT disk "},
    {"WriteData.RT.", "RECOVERED_TIMEOUT disk "}, {"ReadData.RT.", "RECOVERED_TIMEOUT disk "},
    {"Flush.Error.", "Cache Flush disk "},
};

} // namespace

DiskManager* DiskManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static DiskManager* instance = new DiskManager;
    return instance;
}

DiskManager::DiskManager() : mLock("rDMLock", 0), mPhysicalDisks(&mLock)
{
    UINT32 num = 0;
    for (const SlotPoint& point : kSlotPoints) {
        for (UINT32 slot = 0; slot < kSlotCount; ++slot) {
            const std::string digit = std::to_string(slot);
            mErrorInjection.declareAPIInjectionPoint((point.name + digit).c_str(), num++,
                                                     (point.description + digit).c_str());
        }
    }
}

DiskManager::~DiskManager() = default;

StatusCode DiskManager::Initialize() { return StatusCode::Success; }
StatusCode DiskManager::UnloadDiskPack() { return StatusCode::Success; }
StatusCode DiskManager::LoadDiskPack(bool) { return StatusCode::Success; }
void DiskManager::FlushAllDisksBypassQueue() {}
