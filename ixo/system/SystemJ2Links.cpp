// The disk-LBA metadata cache's answers to the metadata journal below them, registered when
// the process image loads.
#include "ixo/foundation/Registration.h"
#include "ixo/metajournal/J2Neighbours.h"
#include "ixo/regionmanager/DiskLBAMetaDataTracker.h"
#include "ixo/system/SystemManager.h"

namespace {

class SystemJ2Neighbours : public Registration<J2Neighbours> {
public:
    void ClearDiskLbaSet(unsigned short slot) override
    {
        if (DiskLBAMetaDataTracker* cache = SystemManager::GetInstance()->pDiskLBAMetaDataTracker; cache != nullptr) {
            cache->ClearSet(slot);
        }
    }
};

// Never destroyed: replays run for the life of the process.
SystemJ2Neighbours* const neighbours = new SystemJ2Neighbours;

} // namespace
