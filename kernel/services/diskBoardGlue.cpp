#include "kernel/services/diskBoardGlue.h"
