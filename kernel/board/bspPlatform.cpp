/*
 * Answers which platform this is, and under which names it presents itself, by asking the board
 * identification each time; nothing is cached here. The classes overlap, so callers that choose
 * between them must test the narrower one first.
 */
#include "kernel/board/bspPlatform.h"

#include <cstdio>

#include "kernel/board/boardIdentification.h"

namespace {

BOOL typeIs(int type) { return getOXBoardType() == type ? TRUE : FALSE; }

struct UsbProduct {
    int boardType;
    UINT16 productId;
    const char* name;
};

// The board family's own USB product identifiers.
constexpr UsbProduct kUsbProducts[] = {
    {ZELKO_DURAKO, 0x0A01, "Zelko Nubo"},   {ZELKO_PARVOLINE, 0x0A02, "Zelko Parvoline"},
    {ZELKO_MIROSK, 0x0A03, "Zelko Mirosk"}, {ZELKO_TUL, 0x0A04, "Zelko Tul"},
    {ZELKO_TOLVEN, 0x0A05, "Zelko Tolven"},
};

} // namespace

BOOL bspCheckPlatformIs5Slot()
{
    return opTypeIsParvoLine() || opTypeIsGlimmerto() || opTypeIsTul() || opTypeIsTolven() ? TRUE : FALSE;
}

// Includes Pixol, although that platform has a back slot as well; code that cares about it must
// ask bspCheckPlatformIsPixol before this.
BOOL bspCheckPlatformIs8Slot() { return opTypeIsBalosk() || opTypeIsCindralo() || opTypeIsPixol() ? TRUE : FALSE; }

BOOL bspCheckPlatformIsNubo() { return opTypeIsDurako(); }
BOOL bspCheckPlatformIsBalosk() { return opTypeIsBalosk(); }
BOOL bspCheckPlatformIsCindralo() { return opTypeIsCindralo(); }
BOOL bspCheckPlatformIsParvoline() { return opTypeIsParvoLine(); }
BOOL bspCheckPlatformIsGlimmerto() { return opTypeIsGlimmerto(); }
BOOL bspCheckPlatformIsQuento() { return typeIs(ZELKO_QUENTO); }
BOOL bspCheckPlatformIsMirosk() { return opTypeIsMirosk(); }
BOOL bspCheckPlatformIsTul() { return opTypeIsTul(); }
BOOL bspCheckPlatformIsPixol() { return opTypeIsPixol(); }
BOOL bspCheckPlatformIsTolven() { return opTypeIsTolven(); }

const char* bspVendorID() { return opVendorName(getOXBoardType()); }
const char* bspProductID() { return opProductOnlyName(getOXBoardType()); }
const char* bspProductFullName() { return opProductName(getOXBoardType()); }
const char* bspProjectName() { return opProjectName(getOXBoardType()); }

// On a match productId is written without a null check, whereas name may be null or have length 0.
// A longer name is cut to fit: a length of 6 leaves "Zelko". As a type without an entry writes
// nothing, callers should preset both outputs.
void bspUsbProductNameAndIDGet(UINT16* productId, char* name, size_t nameLength)
{
    int type = getOXBoardType();
    for (const UsbProduct& p : kUsbProducts) {
        if (p.boardType != type) {
            continue;
        }
        *productId = p.productId;
        if (name != nullptr && nameLength > 0) {
            snprintf(name, nameLength, "%s", p.name);
        }
        return;
    }
}
