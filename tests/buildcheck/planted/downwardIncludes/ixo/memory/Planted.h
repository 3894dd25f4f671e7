// Planted: memory includes foundation, its partner in the bottom layer.
#pragma once

#include "ixo/foundation/Planted.h"
