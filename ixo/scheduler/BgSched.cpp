#include "ixo/scheduler/BgSched.h"

BgSched* BgSched::GetInstance()
{
    // Never destroyed: threads may still ask for it while the process exits.
    static BgSched* instance = new BgSched;
    return instance;
}

// No background process runs yet, so none has used any time.
UINT64 BgSched::getTotalBackgroundRunTime() const { return 0; }
