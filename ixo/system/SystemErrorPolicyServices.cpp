// The answers to the error policy below: the calendar, the region manager's
// block-to-region mapping, and the Zone-0 info table with the system's
// zone-metadata cache. Registered when the process image loads.
#include <cstring>

#include "ixo/diskpack/ErrorPolicyServices.h"
#include "ixo/foundation/Registration.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace {

class SystemErrorPolicyServices : public Registration<ErrorPolicyServices> {
public:
    StatusCode calendarTime(UINT32& seconds) override
    {
        seconds = static_cast<UINT32>(CalServ::getTime());
        return StatusCode::Success;
    }

    StatusCode regionNumber(UINT16 ld, UINT64 lba, UINT32& region, IOTracker& iot) override
    {
        UINT32 sectorOffset = 0;
        return RegionManager::GetInstance()->getRegionNumber(ld, lba, region, sectorOffset, &iot);
    }

    PolicyZone0Entry lookupEntry(UINT32 index) override
    {
        const Zone0UserInfo* info = Zone0InfoTable::GetInstance().GetEntry(index);
        PolicyZone0Entry entry;
        if (info->length == 0) {
            return entry;
        }
        memcpy(entry.signature, info->userSignature, sizeof entry.signature);
        entry.version = info->version;
        entry.zone = info->zone;
        entry.offset = info->startOffset;
        return entry;
    }

    StatusCode createEntry(UINT32 index, UINT32 version, UINT32 length, const char* signature, IOTracker& iot) override
    {
        // An entry left unused: zone 0 has no room for it, or the table write failed.
        return Zone0InfoTable::GetInstance().CreateEntry(index, version, length, signature, iot)->length != 0
                   ? StatusCode::Success
                   : StatusCode::OutOfSpace;
    }

    StatusCode eraseEntry(UINT32 index, IOTracker& iot) override
    {
        return Zone0InfoTable::GetInstance().EraseEntry(index, iot);
    }

    StatusCode readEntry(const PolicyZone0Entry& entry, void* buffer, unsigned long sectors, IOTracker& iot) override
    {
        ZoneMetaDataTracker* cache = zoneCache();
        return cache == nullptr ? StatusCode::NotExecuted
                                : cache->ReadThroughCache(buffer, sectors, entry.zone, entry.offset, iot);
    }

    StatusCode writeEntry(const PolicyZone0Entry& entry, const void* buffer, unsigned long sectors,
                          IOTracker& iot) override
    {
        ZoneMetaDataTracker* cache = zoneCache();
        return cache == nullptr ? StatusCode::NotExecuted
                                : cache->WriteThroughCache(buffer, sectors, entry.zone, entry.offset, iot);
    }

private:
    static ZoneMetaDataTracker* zoneCache() { return SystemManager::GetInstance()->pMetaDataTracker; }
};

// Never destroyed: the layers below may still ask while the process exits.
SystemErrorPolicyServices* const services = new SystemErrorPolicyServices;

} // namespace
