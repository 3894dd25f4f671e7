#include "kernel/board/flashUpgrade.h"

UINT8 fwActiveImageNum = 1;
int gEnableImageDuplication = 0;

int flClearBootCount(int) { return -1; }

bool FlashImageDuplicationEnabled() { return gEnableImageDuplication != 0; }

int flDecideOnDupImage() { return -1; }

int flDupImage() { return -1; }
