// The register device's driver, its set-up, the board identity it reports
// and the board information buffer.
#include "kernel/board/ixoRegisterDevice.h"

#include <cstdio>
#include <cstring>

#include "abi/objectNames.h"
#include "kernel/board/boardIdentification.h"
#include "kernel/board/boardLeds.h"

using namespace zelko::abi;

IxoRegisterRoutine ixoRegisterFunctionTable[kIxoRegisterFunctionCount];
int lastFunction = 0;
int gbClearDiskButtonStatus1 = 0;
int gbClearDiskButtonTick1 = 0;
BoardInformationType informationTypes[BOARD_INFO_ID_NUMBEROFIDS];

namespace {

constexpr UINT32 kDefaultSlots = 4;
constexpr UINT8 kInitialLedColour = 3;
constexpr UINT8 kInitialDrivePower = 1;

uintptr_t text(const char* s) { return reinterpret_cast<uintptr_t>(s); }

// Every board version and stuffing option reports the same list.
constexpr const char* kEmpty = "";
const BoardInfoEntry kBoardList[] = {
    {BOARD_INFO_ID_OS_NAME, text("VXWORKS")},
    {BOARD_INFO_ID_OS_TYPE, text("None")},
    {BOARD_INFO_ID_OSVERSION, text("6.8.3")},
    {BOARD_INFO_ID_CPUTYPE, text("None")},
    {BOARD_INFO_ID_NUMBEROFSLOTS, 6},
    {BOARD_INFO_ID_PERSISTCACHESTART, 0},
    {BOARD_INFO_ID_PERSISTCACHESIZE, 0},
    {BOARD_INFO_ID_NUMOFLAN, 1},
    {BOARD_INFO_ID_PUBLICKEY, text(kEmpty)},
    {BOARD_INFO_ID_SERIALNUMBER, text(kEmpty)},
    {BOARD_INFO_ID_BASEMACADDRESS, text(kEmpty)},
    {BOARD_INFO_ID_MAXSTUFFINGOPTION, 1},
    {BOARD_INFO_ID_UNKNOWN, 0},
};
const BoardInfoEntry* const kStuffingOptions[] = {kBoardList, kBoardList};

IxoRegisterDevice* gDevice = nullptr;
int ixoDeviceDeviceNumber = 0;

void fillInformationTypes()
{
    for (UINT32 id = 0; id < BOARD_INFO_ID_NUMBEROFIDS; ++id) {
        bool isString = (id >= 1 && id <= 4) || (id >= 16 && id <= 18);
        bool isValue = (id >= 5 && id <= 15) || id == 26 || id == 27;
        informationTypes[id] = isString  ? BOARD_INFO_TYPE_STRING
                               : isValue ? BOARD_INFO_TYPE_UINT32
                                         : BOARD_INFO_TYPE_UNKNOWN;
    }
}

BoardInformationType typeOf(UINT32 id)
{
    return id < BOARD_INFO_ID_NUMBEROFIDS ? informationTypes[id] : BOARD_INFO_TYPE_UNKNOWN;
}

// The value length of a known entry: 4, the string's length, or the buffer's own.
UINT32 valueLength(const BoardInfoEntry& e)
{
    switch (typeOf(e.id)) {
    case BOARD_INFO_TYPE_UINT32:
        return 4;
    case BOARD_INFO_TYPE_STRING:
        return static_cast<UINT32>(strlen(reinterpret_cast<const char*>(e.data)));
    case BOARD_INFO_TYPE_BUFFER: {
        UINT32 length = 0;
        memcpy(&length, reinterpret_cast<const void*>(e.data), sizeof(length));
        return length;
    }
    default:
        return 0;
    }
}

bool known(const BoardInfoEntry& e) { return typeOf(e.id) != BOARD_INFO_TYPE_UNKNOWN; }

UINT8* put32(UINT8* at, UINT32 value)
{
    memcpy(at, &value, sizeof(value));
    return at + sizeof(value);
}

UINT8* putEntry(UINT8* at, const BoardInfoEntry& e)
{
    at = put32(at, e.id);
    UINT32 length = valueLength(e);
    switch (typeOf(e.id)) {
    case BOARD_INFO_TYPE_UINT32:
        at = put32(at, 4);
        return put32(at, static_cast<UINT32>(e.data));
    case BOARD_INFO_TYPE_STRING:
        at = put32(at, length);
        memcpy(at, reinterpret_cast<const void*>(e.data), length);
        return at + length;
    default:
        memcpy(at, reinterpret_cast<const void*>(e.data), length);
        return at + length;
    }
}

// An entry's id and length words before its value.
constexpr UINT32 kEntryHeaderSize = 8;
// The three records that close every information buffer, each a word long.
constexpr UINT32 kClosingRecords = 3;
constexpr UINT32 kClosingRecordSize = kEntryHeaderSize + 4;

void closingRecords(const IxoRegisterInternalStatus& status, BoardInfoEntry (&records)[kClosingRecords])
{
    records[0] = {BOARD_INFO_ID_DBGMODEEN, status.debugModeEnabled};
    records[1] = {BOARD_INFO_ID_BOARDVER, status.boardVersionNumber};
    records[2] = {BOARD_INFO_ID_BOARDSTUFFOPTION, status.boardStuffingOption};
}

const BoardInfoEntry* listOf(UINT32 version, UINT32 stuffing, bool& supported)
{
    supported = version < NUMBER_OF_BOARD_VERSIONS;
    if (!supported) {
        return nullptr;
    }
    const StuffingOptionList& row = boardInformation[version];
    return row.stuffingOptions[stuffing < row.numberOfEntries ? stuffing : 0];
}

const BoardInfoEntry* findEntry(const BoardInfoEntry* list, UINT32 id)
{
    for (const BoardInfoEntry* e = list; e != nullptr && e->id != BOARD_INFO_ID_UNKNOWN; ++e) {
        if (e->id == id) {
            return e;
        }
    }
    return nullptr;
}

void setInitialValues(IxoRegisterInternalStatus& status)
{
    memset(status.driveLEDs, kInitialLedColour, sizeof(status.driveLEDs));
    memset(status.drivePower, kInitialDrivePower, sizeof(status.drivePower));
    status.powerWaitLED = kInitialLedColour;
    status.powerLED = kInitialLedColour;
}

} // namespace

const StuffingOptionList boardInformation[NUMBER_OF_BOARD_VERSIONS] = {
    {2, kStuffingOptions}, {2, kStuffingOptions}, {2, kStuffingOptions}, {2, kStuffingOptions}};

UINT32 ixoRegisterBoardInformationSize(const IxoRegisterInternalStatus& status)
{
    UINT32 size = 0;
    for (const BoardInfoEntry* e = status.boardInformation; e != nullptr && e->id != BOARD_INFO_ID_UNKNOWN; ++e) {
        size += known(*e) ? kEntryHeaderSize + valueLength(*e) : 0;
    }
    return size + kClosingRecords * kClosingRecordSize;
}

void ixoRegisterWriteBoardInformation(const IxoRegisterInternalStatus& status, UINT8* buffer)
{
    UINT8* at = buffer;
    for (const BoardInfoEntry* e = status.boardInformation; e != nullptr && e->id != BOARD_INFO_ID_UNKNOWN; ++e) {
        if (known(*e)) {
            at = putEntry(at, *e);
        }
    }
    BoardInfoEntry closing[kClosingRecords];
    closingRecords(status, closing);
    for (const BoardInfoEntry& e : closing) {
        at = putEntry(at, e);
    }
}

void ixoRegisterReadBoardIdentity(IxoRegisterInternalStatus& status)
{
    status.boardVersionNumber = static_cast<UINT32>(getBoardVersionNumber());
    status.boardStuffingOption = static_cast<UINT32>(getBoardStuffingNumber());
    status.debugModeEnabled = static_cast<UINT32>(getBoardDebugModeEnabled());
    printf("IXO Register Driver Found Board version %d, stuffing option %d\n",
           static_cast<int>(status.boardVersionNumber), static_cast<int>(status.boardStuffingOption));
    bool supported = false;
    status.boardInformation = listOf(status.boardVersionNumber, status.boardStuffingOption, supported);
    status.supportedBoard = supported ? 1 : 0;
    if (!supported) {
        printf("Board version %d, stuffing option %d, not supported by ixoRegisterDriver - update boardVersionData\n",
               static_cast<int>(status.boardVersionNumber), static_cast<int>(status.boardStuffingOption));
    }
    const BoardInfoEntry* slots = findEntry(status.boardInformation, BOARD_INFO_ID_NUMBEROFSLOTS);
    status.numberOfSlots = slots != nullptr ? static_cast<UINT32>(slots->data) : kDefaultSlots;
}

int ixoRegisterDummyRoutine(void*)
{
    printf("******** Call Made To ixoRegisterDummyRoutine function = %d ***************\n", lastFunction);
    return 0;
}

int ixoRegisterCallFunction(IxoRegisterFunction entry, void* argument)
{
    IxoRegisterRoutine routine = ixoRegisterFunctionTable[entry];
    return routine != nullptr ? routine(argument) : ixoRegisterDummyRoutine(argument);
}

void ixoRegisterDriverEarlyInit()
{
    fillInformationTypes();
    for (IxoRegisterRoutine& entry : ixoRegisterFunctionTable) {
        entry = ixoRegisterDummyRoutine;
    }
}

void ixoRegisterEarlyInit()
{
    fillInformationTypes();
    bspSetCapacity(0);
}

int ixoRegisterGetNumberOfDriveSlots()
{
    return static_cast<int>(ixoRegisterGetBoardInformationEntry(1, BOARD_INFO_ID_NUMBEROFSLOTS));
}

uintptr_t ixoRegisterGetBoardInformationEntry(int refresh, UINT32 id)
{
    static IxoRegisterInternalStatus identity{};
    if (refresh != 0 || identity.boardInformation == nullptr) {
        ixoRegisterReadBoardIdentity(identity);
    }
    const BoardInfoEntry* e = findEntry(identity.boardInformation, id);
    return e != nullptr && known(*e) ? e->data : 0;
}

IxoRegisterDevice* ixoRegisterDeviceGet() { return gDevice; }

void* ixoRegisterDeviceOpen(DEV_HDR* device, const char*, int, int) { return device; }

STATUS ixoRegisterDeviceClose(void*) { return OK; }

int ixoRegisterDeviceIoctl(void* value, int code, _Vx_ioctl_arg_t argument)
{
    auto* device = static_cast<IxoRegisterDevice*>(value);
    lastFunction = code;
    (void)vx::semTake(device->getAccess, WAIT_FOREVER); // never deleted: a wait without limit cannot fail
    int result = ixoRegisterCommand(*device, static_cast<UINT32>(code), argument);
    vx::semGive(device->getAccess);
    return result;
}

int ixoRegisterSetupDevice(int)
{
    // The board's operating system debug agent, which the argument would
    // suspend first, is not part of this kernel.
    int driver = vx::iosDrvInstall(nullptr, nullptr, ixoRegisterDeviceOpen, ixoRegisterDeviceClose, nullptr, nullptr,
                                   ixoRegisterDeviceIoctl);
    if (driver == ERROR) {
        return -1;
    }
    ixoDeviceDeviceNumber = driver;
    auto* device = new IxoRegisterDevice{};
    device->getAccess = vx::semMCreate(vx::SEM_Q_PRIORITY);
    if (device->getAccess == nullptr) {
        delete device;
        return -1;
    }
    bspInitialiseBoardInformationStructures();
    ixoRegisterReadBoardIdentity(device->ixoStatus);
    setInitialValues(device->ixoStatus);
    ixoRegisterCallFunction(kIxoRegistersSetLEDs, device);
    bspSetHDActivity(0);
    if (vx::iosDevAdd(&device->deviceHeader, kIxoRegisterDeviceName, driver) != OK) {
        vx::semDelete(device->getAccess);
        delete device;
        return -1;
    }
    gDevice = device;
    return 0;
}
