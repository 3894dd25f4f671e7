/*
 * Identifies the board from a hardware revision register and answers questions about it: names,
 * platform code, disk slot types and fixed bus addresses. hwRevRead caches the register and the
 * field getters cut their values out of it. getOXBoardType derives the board type from those
 * fields once and caches it separately, and the opTypeIs tests compare against that. The name and
 * slot functions take the type as an argument and touch no hardware.
 */
#include "kernel/board/boardIdentification.h"

#include <atomic>
#include <cstdio>

#include "platform/board/regBus.h"

namespace {

// A 16-bit register value cannot equal this, so it can mark the cache as empty.
constexpr UINT32 kNotRead = 0xFFFFFFFF;
// Register fields are masked, non-negative values, so -1 cannot collide with a real type.
constexpr int kTypeUnknown = -1;
constexpr int kBoardTypes = 13;

std::atomic<UINT32> hwRevRegStashed{kNotRead};
std::atomic<int> hwBdType{kTypeUnknown};

struct ProductNames {
    const char* project;
    const char* product;
    const char* productOnly;
    const char* tagline;
};

// Indexed by board type, so the row order matters. A row missing at the end would leave null names
// while knownType still accepted its index.
constexpr ProductNames kProducts[kBoardTypes] = {
    {"ParvoLine", "Zelko T2", "T2", "Desktop array, 5 bays + mSATA"},
    {"Durako", "Zelko Nubo", "Nubo", "Compact array, 4 bays + cache"},
    {"Glimmerto", "Zelko T3", "T3", "Desktop array, 5 bays + mSATA"},
    {"Balosk", "Zelko R440k", "R440k", "Rack array, 8 bays"},
    {"Cindralo", "Zelko R440j", "R440j", "Rack array, 8 bays"},
    {"Mirosk", "Zelko Lyr3", "Lyr3", "Desktop array, 4 bays"},
    {"Tul", "Zelko T1", "T1", "Single-bay desktop unit"},
    {"Pixol", "Zelko W2", "W2", "Workstation array, 9 bays"},
    {"Quento", "Zelko T3Y", "T3Y", "Desktop array, 5 bays + mSATA"},
    {"Tolven", "Zelko T2Y", "T2Y", "Desktop array, 5 bays + mSATA"},
    {"Osk", "Zelko W3", "W3", "Workstation array"},
    {"Vorump", "Zelko R450k", "R450k", "Rack array"},
    {"FENN_O", "Zelko W6", "W6", "Workstation array, 6 bays"},
};
constexpr ProductNames kUnknownProduct = {"Unknown Project", "Unknown Zelko", "Incognito", "Unknown platform"};
constexpr const char* kVendor = "Zelko";
constexpr const char* kUnknownVendor = "Zelko (I guess!)";

constexpr const char* kRevNames[] = {"EVT", "DVT", "MVT", "MP"};
constexpr const char* kStuffDescr[] = {"EthDebug", "No EthDebug"};

bool knownType(int boardType) { return boardType >= 0 && boardType < kBoardTypes; }

// Returns a reference to static data, so the name pointers handed out stay valid for good.
const ProductNames& productOf(int boardType) { return knownType(boardType) ? kProducts[boardType] : kUnknownProduct; }

template <size_t N>
const char* nameOf(const char* const (&names)[N], int n, const char* other)
{
    return n >= 0 && static_cast<size_t>(n) < N ? names[n] : other;
}

// The 5-slot board carries board type field 0 and says so in the stuffing
// and spin fields.
int boardTypeOfRegister()
{
    UINT32 type = hwBoardType();
    UINT32 stuffing = hwBoardStuff();
    UINT32 spin = hwBoardSpin();
    // For type 0, stuffing 3 with spin 2 selects ZELKO_TOLVEN, while stuffing 3 with spin 1 stays
    // type 0. From stuffing 5 up the spin no longer matters.
    if (type == 0 && ((stuffing > 2 && spin > 1) || stuffing >= 5)) {
        return ZELKO_TOLVEN;
    }
    return static_cast<int>(type);
}

BOOL boardTypeIs(int boardType) { return getOXBoardType() == boardType ? TRUE : FALSE; }

} // namespace

UINT32 hwRevRead()
{
    // Callers racing on the first read may each read the register and print the banner; later ones
    // get the stored value.
    UINT32 stashed = hwRevRegStashed.load();
    if (stashed != kNotRead) {
        return stashed;
    }
    UINT32 value = vx::read16(kHwRevisionRegisterAddress);
    printf("\n\n=======================> HW Revision Register == 0x%08x\n\n", value);
    hwRevRegStashed.store(value);
    return value;
}

// Shifts before masking, so the mask is given in low bits: for register 0x1234, shift 4 and mask
// 0xF give 0x3.
UINT32 hwRevReadField(UINT32 shift, UINT32 mask) { return (hwRevRead() >> shift) & mask; }

// Makes the next hwRevRead go to the hardware again. A board type already cached by getOXBoardType
// is not cleared.
void hwRevStashErase() { hwRevRegStashed.store(kNotRead); }

UINT32 hwBoardStuff() { return hwRevReadField(kHwRevStuffShift, kHwRevFieldMask); }
UINT32 hwBoardSpin() { return hwRevReadField(kHwRevSpinShift, kHwRevFieldMask); }
UINT32 hwBoardRev() { return hwRevReadField(kHwRevRevShift, kHwRevFieldMask); }
UINT32 hwBoardType() { return hwRevReadField(kHwRevTypeShift, kHwRevFieldMask); }
UINT32 hwDebugBits() { return hwRevReadField(kHwRevDebugShift, kHwRevDebugMask); }

int getBoardStuffingNumber() { return static_cast<int>(hwBoardStuff()); }
int getOXBoardStuffingNumber() { return getBoardStuffingNumber(); }
int getBoardVersionNumber() { return static_cast<int>(hwBoardRev()); }
int getOXBoardVersionNumber() { return getBoardVersionNumber(); }
int getBoardDebugBits() { return static_cast<int>(hwDebugBits()); }

int getOXBoardType()
{
    int type = hwBdType.load();
    if (type != kTypeUnknown) {
        return type;
    }
    int expected = kTypeUnknown;
    // Stores the type only if none is there yet, so racing callers agree on the first one stored.
    // A type beyond the product table is kept as it is and gets the unknown names.
    hwBdType.compare_exchange_strong(expected, boardTypeOfRegister());
    return hwBdType.load();
}

int getBoardDebugModeEnabled() { return 0; }

void bspInitialiseBoardInformationStructures() {}

BOOL opTypeIsParvoLine() { return boardTypeIs(ZELKO_PARVOLINE); }
BOOL opTypeIsDurako() { return boardTypeIs(ZELKO_DURAKO); }
BOOL opTypeIsGlimmerto() { return boardTypeIs(ZELKO_GLIMMERTO); }
BOOL opTypeIsBalosk() { return boardTypeIs(ZELKO_BALOSK); }
BOOL opTypeIsCindralo() { return boardTypeIs(ZELKO_CINDRALO); }
BOOL opTypeIsMirosk() { return boardTypeIs(ZELKO_MIROSK); }
BOOL opTypeIsTul() { return boardTypeIs(ZELKO_TUL); }
BOOL opTypeIsPixol() { return boardTypeIs(ZELKO_PIXOL); }
BOOL opTypeIsTolven() { return boardTypeIs(ZELKO_TOLVEN); }

const char* opProjectName(int boardType) { return productOf(boardType).project; }
const char* opProductName(int boardType) { return productOf(boardType).product; }
const char* opProductOnlyName(int boardType) { return productOf(boardType).productOnly; }
const char* opVendorName(int boardType) { return knownType(boardType) ? kVendor : kUnknownVendor; }
const char* opProjectTagline(int boardType) { return productOf(boardType).tagline; }
const char* opRevName(int boardVersion) { return nameOf(kRevNames, boardVersion, "Rev??"); }
const char* opStuffDescr(int stuffing) { return nameOf(kStuffDescr, stuffing, "Stuff??"); }

// The code is the board type plus one, so a coded type 3 gives 4. Types outside the condition give
// kPlatformCodeUnknown.
UINT32 opPlatformCode(int boardType)
{
    // Type 8 has no code of its own.
    bool coded = (boardType >= ZELKO_PARVOLINE && boardType <= ZELKO_PIXOL) || boardType == ZELKO_TOLVEN;
    return coded ? static_cast<UINT32>(boardType) + 1 : kPlatformCodeUnknown;
}

// Looks at the two lowest bits alone: 1 means revision 1, and 0, 2 and 3 all report revision 2.
int getCpuRevision() { return (vx::read32(kSocDeviceIdRegister) & 0x3) == 1 ? 1 : 2; }

// The caller's array must hold kDiskSlotTypeSlots entries; the bound in the parameter is not
// enforced by the language.
void diskSlotTypesGet(int boardType, UINT32 types[kDiskSlotTypeSlots])
{
    // Every entry is written first, so the switch only has to mark the exceptions and an unlisted
    // board has ordinary slots throughout.
    for (int slot = 0; slot < kDiskSlotTypeSlots; ++slot) {
        types[slot] = kDiskSlotOrdinary;
    }
    switch (boardType) {
    case ZELKO_PARVOLINE:
    case ZELKO_TOLVEN:
    case ZELKO_GLIMMERTO:
        // Slots count from 0, so on these five-bay boards the cache is the sixth entry, after bays
        // 0 to 4.
        types[5] = kDiskSlotCache;
        break;
    case ZELKO_DURAKO:
        types[4] = kDiskSlotCache;
        break;
    default:
        break;
    }
}

// These getters return constants whatever the board type. Each address is paired with an address
// type, which is 0 for all three.
int mvBoardRedGrnLedTwsiAddrGet() { return 0x20; }
int mvBoardRedGrnLedTwsiAddrTypeGet() { return 0; }
int mvBoardBlueLedTwsiAddrGet() { return 0x21; }
int mvBoardBlueLedTwsiAddrTypeGet() { return 0; }
int mvBoardDrivePwrTwsiAddrGet() { return 0x23; }
int mvBoardDrivePwrTwsiAddrTypeGet() { return 0; }
