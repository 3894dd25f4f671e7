// The answers of the scavenger ticker, the host request manager and the
// system manager to the CAT below them, registered when the process image
// loads.
#include "ixo/cat/CatNeighbours.h"
#include "ixo/foundation/Registration.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/reclaim/ScavengerTicker.h"
#include "ixo/system/SystemManager.h"

namespace {

class SystemCatNeighbours : public Registration<CatNeighbours> {
public:
    UINT8 ScavengerTick() override { return ScavengerTicker::GetInstance()->tick8(); }
    UINT32 HighestLun() override { return HRManager::GetInstance()->maxLun; }
    UINT32 MaxLuns() override { return SystemManager::GetInstance()->mMaxLuns; }
};

// Never destroyed: host threads may still ask while the process exits.
SystemCatNeighbours* const neighbours = new SystemCatNeighbours;

} // namespace
