#include "ixo/clustermanager/ZoneSpaceBitmap.h"

ZoneSpaceBitmap::~ZoneSpaceBitmap() { Free(); }

void ZoneSpaceBitmap::Free()
{
    delete[] m_zone_bitmap;
    delete[] m_space_bitmap;
    m_zone_bitmap = nullptr;
    m_space_bitmap = nullptr;
    m_bitmap_length = 0;
}
