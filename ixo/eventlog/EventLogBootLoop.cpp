// The event log's boot record, the unclean-boot accounting at pack load and
// boot-loop protection. Here only their least behaviour, so that the log
// links: nothing is recorded and nothing is held back.
#include "ixo/eventlog/EventLogManager.h"

QV_ATOMIC32 EventLogManager::delayELMwrites = 0;
QV_ATOMIC32 EventLogManager::uncleanShutdown = 0;

// TODO(eventlog): the boot record.
void EventLogManager::PostBootRecord() {}

// TODO(eventlog): count unclean boots, then arm the protection or write the
// pending records (ProcessEvents).
std::string EventLogManager::AccountUnsafeBoots() { return {}; }

// TODO(eventlog): release the protection when its alarm has expired.
void EventLogManager::enableELMwriting(EVENT_TYPE, void*, unsigned long, void*) {}

// TODO(eventlog): switch the protection off and write all three logs.
void EventLogManager::DisableBootloopProtection() {}

// TODO(eventlog): clear the count before standby.
void EventLogManager::CleanUnsafeBootCount() {}
