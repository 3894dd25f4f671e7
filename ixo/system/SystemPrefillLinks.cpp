// The CAT manager's and the dispatcher's answers to the host LBA cache's
// prefill workers below them, registered when the process image loads.
#include "ixo/cat/CATManager.h"
#include "ixo/foundation/Registration.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/rangecache/HlbatPrefill.h"

namespace {

class SystemPrefillNeighbours : public Registration<PrefillNeighbours> {
public:
    void ReadAhead(_readahead_element& element, IOTracker& iot) override
    {
        CATManager::GetInstance()->ReadAhead(element, iot);
    }
    void AddToWorkerList(unsigned long core, int priority, long budget) override
    {
        Dispatcher::GetInstance()->mWorkerList.AddToWorkerList(core, priority, budget);
    }
    void RemoveFromWorkerList(unsigned long core, int priority) override
    {
        Dispatcher::GetInstance()->mWorkerList.RemoveFromWorkerList(core, priority);
    }
};

// Never destroyed: the workers run for the life of the process.
SystemPrefillNeighbours* const neighbours = new SystemPrefillNeighbours;

} // namespace
