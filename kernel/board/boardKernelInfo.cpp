/*
 * Publishes the board's identity as "/HW/..." entries of one kernel information object. koInit
 * creates the object over a fixed array of slots and then adds the rows of kBoardEntries. Each row
 * names an updater, which works out its value when called, from the board type or the CPU
 * revision, and the row's last column tells the shared getProductInfo which text is wanted.
 * Updaters take the size of the caller's area in *length.
 */
#include "kernel/board/boardKernelInfo.h"

#include <atomic>
#include <cstring>

#include "kernel/board/boardIdentification.h"

kiObj kernelInfoObj;
kiObj* pKernelInfoObject = &kernelInfoObj;

namespace {

// Backing slots for the object: the table fills 8 of the 16, so 8 more rows fit before the
// constant must grow.
kstor_entry kernelInfoEntries[kKernelInfoEntries];

constexpr UINT32 kProductVendor = 0;
constexpr UINT32 kProductFull = 1;
constexpr UINT32 kProductProject = 2;
constexpr UINT32 kProductTagline = 3;
constexpr UINT32 kProductOnly = 4;

constexpr kiEntryRow kBoardEntries[] = {
    {"/HW/BoardType", KSTOR_TYPE_SCALAR_DEC, 4, KSTOR_EXPIRY_NEVER, nullptr, getBoardType, 0},
    {"/HW/CpuRevision", KSTOR_TYPE_SCALAR_DEC, 4, KSTOR_EXPIRY_NEVER, nullptr, getCpuRevisionInfo, 0},
    // Holds 24 bytes: its updater reports them.
    {"/HW/GetDiskSlotType", KSTOR_TYPE_SCALAR_DEC, 4, KSTOR_EXPIRY_NEVER, nullptr, getDiskSlotType, 0},
    {"/HW/VendorID", KSTOR_TYPE_STRING, 32, KSTOR_EXPIRY_NEVER, nullptr, getProductInfo, kProductVendor},
    {"/HW/ProductID", KSTOR_TYPE_STRING, 32, KSTOR_EXPIRY_NEVER, nullptr, getProductInfo, kProductOnly},
    {"/HW/FullProductID", KSTOR_TYPE_STRING, 32, KSTOR_EXPIRY_NEVER, nullptr, getProductInfo, kProductFull},
    {"/HW/ProjectName", KSTOR_TYPE_STRING, 32, KSTOR_EXPIRY_NEVER, nullptr, getProductInfo, kProductProject},
    {"/HW/ProjectTagline", KSTOR_TYPE_STRING, 32, KSTOR_EXPIRY_NEVER, nullptr, getProductInfo, kProductTagline},
};

std::atomic<UINT32> platformCode{kPlatformCodeUnknown};

// *length is the capacity on entry and the bytes written on return; on ERROR neither it nor the
// area is touched.
int writeWord(UINT32 word, void* value, UINT32* length)
{
    if (*length < sizeof(word)) {
        return ERROR;
    }
    memcpy(value, &word, sizeof(word));
    *length = sizeof(word);
    return OK;
}

const char* productText(UINT32 which)
{
    int type = getOXBoardType();
    switch (which) {
    case kProductVendor:
        return opVendorName(type);
    case kProductFull:
        return opProductName(type);
    case kProductProject:
        return opProjectName(type);
    case kProductTagline:
        return opProjectTagline(type);
    case kProductOnly:
        return opProductOnlyName(type);
    default:
        return "";
    }
}

} // namespace

int koInit()
{
    // The object must exist before rows are added, so a failed creation returns at once.
    int result = kiInit(pKernelInfoObject, kernelInfoEntries, kKernelInfoEntries);
    if (result != OK) {
        return result;
    }
    return kiPopulate(pKernelInfoObject, kBoardEntries, sizeof(kBoardEntries) / sizeof(kBoardEntries[0]));
}

void koShow(const char* filter) { kiShowTable(pKernelInfoObject, filter); }

int getBoardType(UINT32, void* value, UINT32* length)
{
    // Once matched, the code stays.
    if (platformCode.load() == kPlatformCodeUnknown) {
        // An unknown code is stored as unknown, so the next read looks it up again.
        platformCode.store(opPlatformCode(getOXBoardType()));
    }
    return writeWord(platformCode.load(), value, length);
}

int getCpuRevisionInfo(UINT32, void* value, UINT32* length)
{
    return writeWord(static_cast<UINT32>(getCpuRevision()), value, length);
}

int getDiskSlotType(UINT32, void* value, UINT32* length)
{
    UINT32 types[kDiskSlotTypeSlots];
    if (*length < sizeof(types)) {
        return ERROR;
    }
    diskSlotTypesGet(getOXBoardType(), types);
    memcpy(value, types, sizeof(types));
    *length = sizeof(types);
    return OK;
}

int getProductInfo(UINT32 param, void* value, UINT32* length)
{
    if (*length == 0) {
        return OK;
    }
    auto* text = static_cast<char*>(value);
    // strncpy leaves a text that fills the area unterminated, hence the forced last byte: with a
    // length of 4, "ABCDE" becomes "ABC". *length keeps its value.
    strncpy(text, productText(param), *length);
    text[*length - 1] = '\0';
    return OK;
}
