// The event log's text dumps, ClearLog, console commands and upload files.
// Here only their least behaviour, so that the log links; the dumps and
// readers replace it.
#include "ixo/eventlog/EventLogManager.h"

// TODO(eventlog): the dump of the flash file.
std::ostream& EventLogManager::DumpFlashLog(std::ostream& os) { return os; }

// TODO(eventlog): the dump of the ring and the pending records.
std::ostream& EventLogManager::DumpCachedLog(std::ostream& os) { return os; }

// TODO(eventlog): the dump of the on-disk area.
std::ostream& EventLogManager::DumpLog(std::ostream& os, bool) { return os; }

// TODO(eventlog): empty the on-disk log.
StatusCode EventLogManager::ClearLog() { return StatusCode::Success; }

void EventLogManager::SaveEventLog(std::ostream&) {}

// TODO(eventlog): EventLog.bin, FlashLog.bin, UserFlashLog.bin, DiskLog.bin.
void EventLogManager::CreateUploadFiles() {}
