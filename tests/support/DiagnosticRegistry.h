// The registered diagnostic dumps as the base's tests reach them: without
// the diagnostics report above the base, a test finds a handler by its
// name and runs its dump and the live contexts of every core.
#pragma once

#include <cstring>
#include <sstream>
#include <string>

#include "ixo/foundation/DiagnosticHandler.h"

namespace diagtest {

// Null when no handler of that name is registered.
inline DiagnosticHandler* registered(const char* name)
{
    for (DiagnosticHandler* h = DiagnosticHandler::Newest(); h != nullptr; h = h->Next()) {
        if (strcmp(h->Name(), name) == 0) {
            return h;
        }
    }
    return nullptr;
}

// The dump, then each core's contexts; empty when no handler of that name
// is registered.
inline std::string dump(const char* name)
{
    DiagnosticHandler* handler = registered(name);
    std::ostringstream out;
    if (handler == nullptr) {
        return out.str();
    }
    handler->Dump(out);
    for (unsigned core = 0; core < kNumCores; ++core) {
        handler->VisitContexts(core, [&out](DiagnosticContext& context) { context.DisplayContext(out); });
    }
    return out.str();
}

} // namespace diagtest
