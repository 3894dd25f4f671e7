#include "ixo/eventlog/UserEventLogManager.h"

// A user event is posted as its event string.
// TODO(eventlog): the templates, translation and the log's own dumps and commands.
StatusCode UserEventLogManager::PostEvent(int id, const uel::EventArgs* args)
{
    EventLogManager::PostEvent(uel::createEventString(id, args).c_str());
    return StatusCode::Success;
}
