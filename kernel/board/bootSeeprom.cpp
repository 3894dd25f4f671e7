/*
 * Keeps the register list in the boot serial EEPROM equal to the one in memory. bootSEEPROMInit
 * first patches the entries that depend on this software, then allocates the EEPROM region,
 * compares it byte by byte with the list and rewrites the whole list on the first difference. The
 * region id in bootSEEPROMParams is what the read and write helpers use, so they work only after
 * the allocation. A rewrite is signalled through rebootRequired.
 */
#include "kernel/board/bootSeeprom.h"

#include <cstdio>

#include "kernel/board/ixoRegisterSeeprom.h"

using namespace zelko::abi;

// Position matters as well as content, because entry n is compared with the 8 bytes at offset 8n.
// The closing marker is compared and written like any other entry.
BootRegisterEntry bootRegisterList[kBootRegisterEntries] = {
    {0xD0040000, kBootPcieDeviceVendorId},
    {0xD0040008, 0x01000108},
    {0xD0040010, 0xD0000004},
    {0xD0040014, 0},
    {0xD0041804, 1},
    {0xD0040018, 4},
    {0xD004001C, 0},
    {0xD0041808, 0},
    {0xD0040020, 4},
    {0xD0040024, 0},
    {0xD0020858, 0x101},
    {0xD0018010, 0x11111141},
    {0xD0001400, 0x7200C400},
    {kBootRegisterEndOfList, kBootRegisterEndOfList},
};

// The region is sized for 512 entries, 4096 bytes, while 14 are in use.
BootSEEPROMDefinition bootSEEPROMDefinition = {0, 512, 0, kBootRegisterEntries};

BootSEEPROMParams bootSEEPROMParams = {0, 0, bootRegisterList, &bootSEEPROMDefinition, 0};

namespace {

constexpr UINT32 kPcieRevisionRegister = 0xD0040008;
constexpr UINT32 kRevisionVersionMask = 0xFF00;
constexpr unsigned kRevisionVersionShift = 8;
constexpr UINT32 kForcedOneRegister = 0xD0041804;

// Returns a pointer into the list itself, so callers change the entry in place; null when the
// address isn't listed.
BootRegisterEntry* entryFor(UINT32 address)
{
    for (BootRegisterEntry& entry : bootRegisterList) {
        if (entry.address == address) {
            return &entry;
        }
    }
    return nullptr;
}

// A word at the byte offset of the region, most significant byte first.
bool readWord(UINT32 offset, UINT32& word)
{
    word = 0;
    for (UINT32 i = 0; i < 4; ++i) {
        UINT8 byte = 0;
        if (SEEPROMReadRegionByte(bootSEEPROMParams.bootRegRegionID, offset + i, &byte) != IXO_SEEPROM_OK) {
            return false;
        }
        // Bytes D0 04 00 08 build up to 0xD0040008.
        word = word << 8 | byte;
    }
    return true;
}

bool entryMatches(UINT32 index)
{
    const BootRegisterEntry& entry = bootRegisterList[index];
    UINT32 offset = index * kBootRegisterEntryBytes;
    UINT32 address = 0;
    UINT32 data = 0;
    // Entry 4 has its address at offset 32 and its data at 36. A failed read counts as a
    // difference and so leads to a rewrite.
    if (!readWord(offset, address) || !readWord(offset + 4, data)) {
        printf("Access to EEPROM Failed\n");
        return false;
    }
    return address == entry.address && data == entry.data;
}

bool listMatches()
{
    printf("Checking boot register values in serialEEPROM ...\n");
    for (UINT32 i = 0; i < bootSEEPROMDefinition.bootSEEPROMEntryCount; ++i) {
        if (!entryMatches(i)) {
            return false;
        }
    }
    return true;
}

// The label is used as a printf format and must take exactly one 32-bit value. A failure stops at
// that byte, leaving the earlier ones written.
bool writeWord(UINT32 offset, UINT32 word, const char* label)
{
    for (UINT32 i = 0; i < 4; ++i) {
        printf(label, word);
        UINT8 byte = UINT8(word >> (24 - 8 * i));
        if (SEEPROMWriteRegionByte(bootSEEPROMParams.bootRegRegionID, offset + i, byte) != IXO_SEEPROM_OK) {
            return false;
        }
    }
    return true;
}

void writeEntry(UINT32 index)
{
    const BootRegisterEntry& entry = bootRegisterList[index];
    UINT32 offset = index * kBootRegisterEntryBytes;
    // The data is not written if the address failed. The failure is printed and the caller goes on
    // with the next entry.
    if (!writeWord(offset, entry.address, "reg addr: 0x%08X\n") ||
        !writeWord(offset + 4, entry.data, "reg data: 0x%08X\n")) {
        printf("SEEPROM write failed at offset 0x%08X (byte offset 0x%08X); Reg Address = 0x%08X; Reg data = "
               "0x%08X;\n",
               index, offset, entry.address, entry.data);
    }
}

} // namespace

void bootSEEPROMInitStub()
{
    BootRegisterEntry* revision = entryFor(kPcieRevisionRegister);
    if (revision != nullptr) {
        // Replaces bits 8 to 15 alone: version 3 turns 0x01000108 into 0x01000308. The mask drops
        // version bits above the low eight.
        revision->data = (revision->data & ~kRevisionVersionMask) |
                         ((pcieTransportVersion() << kRevisionVersionShift) & kRevisionVersionMask);
    }
    BootRegisterEntry* forced = entryFor(kForcedOneRegister);
    if (forced != nullptr) {
        forced->data = 1;
    }
}

void bootSEEPROMInit()
{
    printf("Initialising boot SEEPROM handler\n");
    // Must come before the comparison, or a new transport version would go unnoticed in the
    // EEPROM.
    bootSEEPROMInitStub();
    const BootSEEPROMDefinition& definition = bootSEEPROMDefinition;
    bootSEEPROMParams.bootRegRegionID = SEEPROMRegionAllocate(
        definition.seepromID, definition.regOffset, definition.maxNumberOfRegisterEntries * kBootRegisterEntryBytes);
    // Region id 0 means no region; rebootRequired then keeps its former value.
    if (bootSEEPROMParams.bootRegRegionID == 0) {
        printf("Can not create boot ROM Register Region\n");
        return;
    }
    bootSEEPROMParams.rebootRequired = 0;
    if (listMatches()) {
        return;
    }
    printf("Rewriting boot register data to serialEEPROM...\n");
    for (UINT32 i = 0; i < definition.bootSEEPROMEntryCount; ++i) {
        writeEntry(i);
    }
    bootSEEPROMParams.rebootRequired = 1;
    printf("Register Update Occurred - Please reboot system to load new boot registers\n");
}
