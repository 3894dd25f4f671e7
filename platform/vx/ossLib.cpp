#include "platform/vx/ossLib.h"

namespace vx {

STATUS ossInitialize() { return OK; }

} // namespace vx
