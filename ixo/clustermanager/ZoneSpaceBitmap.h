// A pool's zone bitmap (zones it owns) and space bitmap (zones with free
// space), kept in the cluster manager's Zone-0 section.
// TODO(clustermanager): the bitmaps.
#pragma once

class ZoneSpaceBitmap {};
