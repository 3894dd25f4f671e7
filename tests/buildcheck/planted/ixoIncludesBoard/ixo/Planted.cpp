// Planted: the process reaching the simulated board.
#pragma once

#include <platform/board/regBus.h>
