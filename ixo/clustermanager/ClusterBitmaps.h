// The per-zone cluster bitmaps in their bitmap segment zones, and windows
// of their sectors locked and loaded through the zone-metadata cache.
// TODO(clustermanager): the segment zones and the windows.
#pragma once

class CMClusterBitmapManager {};
class BitmapSegmentLoader;
