#include "ixo/hostapp/HAManager.h"

#include <cstdio>
#include <cstdlib>

HAManager* HAManager::GetInstance()
{
    // Never destroyed: the failure reports may still ask for it at exit.
    static HAManager* instance = new HAManager;
    return instance;
}

void HAManager::PrintGMTOffset() const
{
    int magnitude = std::abs(static_cast<int>(mGMTOffset));
    printf("%s%dh%um", mGMTOffset >= 0 ? "+" : "-", magnitude / 60, static_cast<unsigned>(magnitude % 60));
}
