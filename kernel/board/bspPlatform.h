// The platform classes every per-platform choice of the board support keys
// on, from the board type, and the names the transports answer with.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

BOOL bspCheckPlatformIs5Slot(); // Parvoline, Glimmerto, Tul, Tolven
BOOL bspCheckPlatformIs8Slot(); // Balosk, Cindralo, Pixol
BOOL bspCheckPlatformIsNubo();  // the Durako board
BOOL bspCheckPlatformIsBalosk();
BOOL bspCheckPlatformIsCindralo();
BOOL bspCheckPlatformIsParvoline();
BOOL bspCheckPlatformIsGlimmerto();
BOOL bspCheckPlatformIsQuento();
BOOL bspCheckPlatformIsMirosk();
BOOL bspCheckPlatformIsTul();
BOOL bspCheckPlatformIsPixol();
BOOL bspCheckPlatformIsTolven();

const char* bspVendorID();
const char* bspProductID();
const char* bspProductFullName();
const char* bspProjectName();

// The platform's USB product id and name (at most `nameLength` bytes, with
// the terminator); platforms without an entry leave both untouched.
void bspUsbProductNameAndIDGet(UINT16* productId, char* name, size_t nameLength);
