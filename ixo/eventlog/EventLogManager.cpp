#include "ixo/eventlog/EventLogManager.h"

#include <ctime>
#include <string_view>

#include "ixo/debug/Trace.h"

void EventLogManager::PostEvent(const char* text)
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y: ", &local);
    std::string_view event(text);
    coutTrace << "ELM: " << stamp << event.substr(0, kMaxTextLength) << std::endl;
}
