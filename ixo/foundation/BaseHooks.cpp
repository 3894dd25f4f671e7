#include "ixo/foundation/BaseHooks.h"

namespace {

// Constant-initialised: set by a static initialiser of another file, read
// from any static initialiser.
constinit BaseHooks hooks{};

} // namespace

const BaseHooks& baseHooks() { return hooks; }

void setBaseHooks(const BaseHooks& table) { hooks = table; }
