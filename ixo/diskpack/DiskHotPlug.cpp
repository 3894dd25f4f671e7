#include "ixo/diskpack/DiskHotPlug.h"

DiskHotPlug* DiskHotPlug::GetInstance()
{
    static DiskHotPlug instance;
    return &instance;
}
