// Planted: a kernel folder that has no place among the layers.
#pragma once

#include "kernel/base/oxaPrintf.h"
