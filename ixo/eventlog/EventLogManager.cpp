#include "ixo/eventlog/EventLogManager.h"

#include <algorithm>
#include <cstring>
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

StatusCode EventLogManager::Initialize(unsigned long zone0Entry, const char* areaSignature, const char* path)
{
    constexpr size_t kSignatureLength = 8;
    zone0EntryId = zone0Entry;
    signature.assign(areaSignature, std::min(strlen(areaSignature), kSignatureLength));
    flashPath = path;
    return StatusCode::Success;
}
