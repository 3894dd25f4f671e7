// The flash upgrade device's services that the register device calls. This
// board has no NOR flash: the boot loader publishes no flash layout, so
// the boot count cannot be cleared and no image is ever duplicated.
// TODO(flash): the flash upgrade device and the layout it would use.
#pragma once

#include "platform/vx/vxTypes.h"

// The image the board started from.
extern UINT8 fwActiveImageNum;
// Set when the flash upgrade device is installed with duplication on.
extern int gEnableImageDuplication;

// 0, or -1 without a flash layout.
int flClearBootCount(int image);
bool FlashImageDuplicationEnabled();
// 0, or -1 when no duplication is due.
int flDecideOnDupImage();
int flDupImage();
