#include "kernel/board/flashLayout.h"

int getFlashLayout(UINT32*, UINT32*, UBOOT_INFO*) { return ERROR; }
