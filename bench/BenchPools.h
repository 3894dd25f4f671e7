// The data-buffer pools of the benchmarks, as the tests have them: a
// benchmark without them ends the run.
#pragma once

#include <cstdlib>

#include "tests/support/DataBufferPools.h"

namespace benchpools {

inline void poolsReady()
{
    if (!databufferpools::poolsReady()) {
        abort();
    }
}

} // namespace benchpools
