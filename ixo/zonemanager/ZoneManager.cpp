#include "ixo/zonemanager/ZoneManager.h"

ZoneManager* ZoneManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static ZoneManager* instance = new ZoneManager;
    return instance;
}

ZoneManager::ZoneManager()
{
    mErrorInjection.declareAPIInjectionPoint("LoadDiskPack.BadMetadata", 0, "LDP fails with BadMetadata");
}

StatusCode ZoneManager::enableZoneTableAPIInjectionPoint(const char* module, int argc, char** argv,
                                                         std::ostream& os)
{
    return m_zone_table.GetErrorInjection().enableAPIInjectionPoint(module, argc, argv, os);
}
