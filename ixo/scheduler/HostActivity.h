// Whether the host is doing I/O, which decides whether the job scheduler
// throttles its non-CRITICAL jobs. The host request layer registers its
// answer at its start-up (Registered<HostActivity>); without it the host
// counts as idle and nothing is throttled for it.
#pragma once

#include "ixo/foundation/Registered.h"

class HostActivity {
public:
    virtual ~HostActivity() = default;
    virtual bool Busy() { return false; }
};
