#include "ixo/eventlog/UserEventLogManager.h"

std::string uel::createEventString(int id, const EventArgs* args)
{
    std::string text = std::to_string(id) + ":";
    if (args == nullptr) {
        return text;
    }
    const char* separator = "";
    for (const auto& [key, value] : *args) {
        text += separator + key + "=\"" + value + "\"";
        separator = ",";
    }
    return text;
}

// A user event is posted as its event string.
// TODO(eventlog): the templates, translation and the log's own dumps and commands.
StatusCode UserEventLogManager::PostEvent(int id, const uel::EventArgs* args)
{
    EventLogManager::PostEvent(uel::createEventString(id, args).c_str());
    return StatusCode::Success;
}
