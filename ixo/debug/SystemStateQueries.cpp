#include "ixo/debug/SystemStateQueries.h"

#include "ixo/foundation/Assert.h"

namespace {

bool no() { return false; }

// Constant-initialised, so that it answers before any file-scope object is built.
constinit SystemStateQueries answers{no, no, no};

} // namespace

SystemStateQueries SetSystemStateQueries(const SystemStateQueries& queries)
{
    QV_ASSERT(queries.diskPackLoaded != nullptr && queries.readOnlyMode != nullptr &&
              queries.hostReadOnlyMode != nullptr);
    const SystemStateQueries replaced = answers;
    answers = queries;
    return replaced;
}

bool systemDiskPackLoaded() { return answers.diskPackLoaded(); }

bool systemReadOnlyMode() { return answers.readOnlyMode(); }

bool systemHostReadOnlyMode() { return answers.hostReadOnlyMode(); }
