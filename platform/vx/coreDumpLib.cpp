/*
 * Both calls ignore the range, keep no state and return OK.
 */
#include "platform/vx/coreDumpLib.h"

namespace vx {

STATUS coreDumpMemFilterAdd(void*, size_t) { return OK; }

STATUS coreDumpMemFilterDelete(void*, size_t) { return OK; }

} // namespace vx
