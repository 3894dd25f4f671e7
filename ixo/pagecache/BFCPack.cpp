#include "ixo/pagecache/BFCPack.h"

BFCPack<BFCProductionParams>* BFCPackProduction::GetInstance()
{
    // Never destroyed: the power-off path may still stop it while the process exits.
    static BFCPack<BFCProductionParams>* instance = new BFCPack<BFCProductionParams>;
    return instance;
}
