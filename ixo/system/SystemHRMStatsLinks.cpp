// The system manager's answer to the host request statistics below it,
// registered when the process image loads.
#include "ixo/foundation/Registration.h"
#include "ixo/hostrequest/HRMStatsNeighbours.h"
#include "ixo/system/SystemManager.h"

namespace {

class SystemHRMStatsNeighbours : public Registration<HRMStatsNeighbours> {
public:
    void RecordLatency(unsigned long milliseconds) override
    {
        SystemManager::GetInstance()->RecordLatency(milliseconds);
    }
};

// Never destroyed: host reads are answered for the life of the process.
SystemHRMStatsNeighbours* const neighbours = new SystemHRMStatsNeighbours;

} // namespace
