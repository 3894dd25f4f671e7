#include "ixo/layout/LayoutManager.h"

LayoutManager* LayoutManager::GetInstance()
{
    static LayoutManager instance;
    return &instance;
}
