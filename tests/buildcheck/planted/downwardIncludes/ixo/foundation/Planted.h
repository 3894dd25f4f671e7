// Planted: foundation and memory share a layer and include each other.
#pragma once

#include "ixo/memory/SlabAllocator.h"
