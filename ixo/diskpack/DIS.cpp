#include "ixo/diskpack/DIS.h"

#include <string>

DIS::DIS()
{
    for (UINT32 ld = 0; ld < maxLogicalDisks; ++ld) {
        const std::string digits = std::to_string(ld);
        mErrorInjection.declareIOInjectionPoint(("updateDis." + digits).c_str(), ld,
                                                ("Cause DIS write to fail LD " + digits).c_str());
    }
}
