// Planted: the VxWorks layer reaching the board it runs on.
#pragma once

#include "../board/regBus.h"
