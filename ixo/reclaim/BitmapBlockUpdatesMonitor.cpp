#include "ixo/reclaim/BitmapBlockUpdatesMonitor.h"

BitmapBlockUpdatesMonitor* BitmapBlockUpdatesMonitor::GetInstance()
{
    // Never destroyed: host writes may still be checked while the process exits.
    static BitmapBlockUpdatesMonitor* instance = new BitmapBlockUpdatesMonitor;
    return instance;
}
