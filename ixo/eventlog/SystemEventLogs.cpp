/*
 * Forwards each lookup to a replaceable finder function.
 */
#include "ixo/eventlog/SystemEventLogs.h"

namespace {

SystemEventLogs none() { return {}; }

using Finder = SystemEventLogs (*)();
// Set before any dynamic initialization, so a finder given during it is not overwritten.
constinit Finder found = none;

} // namespace

void SetSystemEventLogsFinder(SystemEventLogs (*finder)()) { found = finder != nullptr ? finder : none; }

SystemEventLogs systemEventLogs() { return found(); }
