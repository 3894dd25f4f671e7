// The bitmap windows of one allocation or reallocation, sorted and merged.
// TODO(clustermanager): the windows and their list.
#pragma once

class BitmapRange;
class BitmapRangeList;
