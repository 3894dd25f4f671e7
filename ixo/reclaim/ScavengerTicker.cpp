#include "ixo/reclaim/ScavengerTicker.h"

ScavengerTicker* ScavengerTicker::GetInstance()
{
    // Never destroyed: transport events may still arrive while the process exits.
    static ScavengerTicker* instance = new ScavengerTicker;
    return instance;
}
