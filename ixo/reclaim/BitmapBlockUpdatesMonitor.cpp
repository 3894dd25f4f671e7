#include "ixo/reclaim/BitmapBlockUpdatesMonitor.h"

#include "ixo/alignment/AlignmentManager.h"
#include "ixo/rangecache/ClientRequest.h"

BitmapBlockUpdatesMonitor* BitmapBlockUpdatesMonitor::GetInstance()
{
    // Never destroyed: host writes may still be checked while the process exits.
    static BitmapBlockUpdatesMonitor* instance = new BitmapBlockUpdatesMonitor;
    return instance;
}

StatusCode BitmapBlockUpdatesMonitor::LoadDiskPack() { return AlignmentManager::GetInstance()->LoadDiskPack(); }

void BitmapBlockUpdatesMonitor::Adjust(ClientRequest& request)
{
    request.lba = AlignmentManager::GetInstance()->GetAdjustedLba(request.lun, request.lba);
}
