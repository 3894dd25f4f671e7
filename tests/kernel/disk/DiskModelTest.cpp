// The drive model table and the conversion of SMART attribute entries.
#include "kernel/disk/diskModel.h"

#include <cstring>
#include <gtest/gtest.h>

#include "tests/support/ConsoleOutput.h"

namespace {

// One lookup: the product text, the length passed with it and the model expected back.
struct ModelCase {
    const char* productId;
    UINT32 length;
    DiskModelId id;
};

// A row matches when its text is a case-sensitive prefix of the product id. Where several rows
// fit, the earlier one wins, so the order of the table matters.
TEST(DiskModel, ProductIdsResolveToTheFirstMatchingRow)
{
    const ModelCase cases[] = {
        {"Samsung SSD 850 EVO 250GB", 41, DISK_MODEL_SAMSUNG_SSD},
        {"SAMSUNG MZ7LN256", 41, DISK_MODEL_SAMSUNG_SSD2},
        {"samsung ssd 850", 41, DISK_MODEL_UNKNOWN},      // case-sensitive
        {"SanDisk SDSSDHII240G", 41, DISK_MODEL_SANDISK}, // row 10 comes first
        {"SanDisk SD6SB1M1", 41, DISK_MODEL_SANDISK},
        {"INTEL SSDSC2BW240A4", 41, DISK_MODEL_INTEL_SSD},
        {"OCZ-SABER1000", 41, DISK_MODEL_OCZ_SABER1000_SSD},
        {"MKNSSDCR120GB", 41, DISK_MODEL_MUSHKIN_SSD},
        {"ZELKO HD7200", 41, DISK_MODEL_UNKNOWN},
        {"TALOS", 5, DISK_MODEL_UNKNOWN}, // the prefix must be shorter than the length
        {"TALOS", 6, DISK_MODEL_TALOS_SSD},
        {"", 41, DISK_MODEL_UNKNOWN},
    };
    for (const ModelCase& c : cases) {
        EXPECT_EQ(diskModelGetId(c.productId, c.length), c.id) << c.productId << " length " << c.length;
    }
}

TEST(DiskModel, TableHasEveryModelButTwoOnce)
{
    ASSERT_EQ(driveTranslationTableEntryCount, 26u);
    EXPECT_EQ(driveTranslationTables[0].id, DISK_MODEL_UNKNOWN);
    for (UINT32 i = 0; i < driveTranslationTableEntryCount; ++i) {
        EXPECT_NE(driveTranslationTables[i].id, DISK_MODEL_SAMSUNG);
        EXPECT_NE(driveTranslationTables[i].id, DISK_MODEL_CHRONOS_SSD);
        // Compares each row with those after it, so a model id entered twice fails and reports
        // both indexes.
        for (UINT32 j = i + 1; j < driveTranslationTableEntryCount; ++j) {
            EXPECT_NE(driveTranslationTables[i].id, driveTranslationTables[j].id) << i << " " << j;
        }
    }
}

DiskSmartAttributeEntry entry(UINT8 normalised, UINT64 raw)
{
    DiskSmartAttributeEntry e{};
    e.id = 241;
    e.normalised = normalised;
    for (int i = 0; i < 6; ++i) {
        // Stores the raw value lowest byte first: 0x123456 becomes 0x56, 0x34, 0x12 and three
        // zeros. Bits above 48 are dropped.
        e.raw[i] = UINT8(raw >> (8 * i));
    }
    return e;
}

// Size is the number of raw bytes to read, set the expected return value, and value the expected
// output.
struct ConversionCase {
    DiskAttribAccessMode mode;
    UINT32 size;
    UINT8 normalised;
    UINT64 raw;
    int set;
    INT64 value;
};

TEST(DiskModel, SmartEntriesConvertByMode)
{
    // The delta modes subtract the normalised value from 100 or 150, so 120 gives -20 and the
    // result must be signed. Raw mode keeps the low bytes: four bytes of 0xAB12345678 leave
    // 0x12345678. The scaled modes shift the raw number left by 21 or 16 bits.
    const ConversionCase cases[] = {
        {DISK_ATTRIB_ACCESS_MODE_DIRECT, 1, 97, 0x1234, 1, 97},
        {DISK_ATTRIB_ACCESS_MODE_DELTA_100, 1, 65, 0, 1, 35},
        {DISK_ATTRIB_ACCESS_MODE_DELTA_100, 1, 120, 0, 1, -20},
        {DISK_ATTRIB_ACCESS_MODE_DELTA_150, 1, 115, 0, 1, 35},
        {DISK_ATTRIB_ACCESS_MODE_RAW, 1, 0, 0x123456, 1, 0x56},
        {DISK_ATTRIB_ACCESS_MODE_RAW, 2, 0, 0x123456, 1, 0x3456},
        {DISK_ATTRIB_ACCESS_MODE_RAW, 4, 0, 0xAB12345678ull, 1, 0x12345678},
        {DISK_ATTRIB_ACCESS_MODE_RAW_1G, 4, 0, 3, 1, 3ll << 21},
        {DISK_ATTRIB_ACCESS_MODE_RAW_64K, 4, 0, 5, 1, 5ll << 16},
        {DISK_ATTRIB_ACCESS_MODE_RETURN_TRUE, 1, 0, 0, 1, 1},
        {DISK_ATTRIB_ACCESS_MODE_RAW, 3, 0, 7, 0, -99},
    };
    for (const ConversionCase& c : cases) {
        DiskSmartAttributeEntry e = entry(c.normalised, c.raw);
        // The marker -99 is also the expected value for the unsupported size 3, which shows that a
        // refused conversion leaves the output alone.
        INT64 value = -99;
        std::string out = testconsole::consoleOf(
            [&] { EXPECT_EQ(diskSmartAttribToZelkoAttrib(c.mode, c.size, &e, &value), c.set) << c.mode; });
        EXPECT_EQ(value, c.value) << "mode " << c.mode << " size " << c.size;
        if (!c.set) {
            EXPECT_NE(out.find("Invalid filed size 3"), std::string::npos) << out;
        }
    }
}

// A SMART READ DATA page with the given entries.
DiskSataSmartData smartPage(std::initializer_list<DiskSmartAttributeEntry> entries)
{
    DiskSataSmartData page{};
    UINT32 at = kSmartAttributeTableOffset;
    for (const DiskSmartAttributeEntry& e : entries) {
        // Entries are copied back to back from the table offset, so the structure's memory layout
        // must equal the layout on the page. The rest of the page stays zero.
        memcpy(page.data + at, &e, sizeof e);
        at += sizeof e;
    }
    return page;
}

DiskSmartAttributeEntry withId(UINT8 id, UINT8 normalised, UINT64 raw)
{
    DiskSmartAttributeEntry e = entry(normalised, raw);
    // Replaces the fixed id 241 that entry() gives every record.
    e.id = id;
    return e;
}

TEST(DiskModel, AttributesComeFromTheModelsOwnSmartEntries)
{
    // Entries 194 and 190 give different temperatures, 41 raw and 100 - 65 = 35, so the result
    // shows which one the model's row chose.
    DiskSataSmartData page =
        smartPage({withId(194, 60, 41), withId(190, 65, 30), withId(177, 97, 0), withId(241, 99, 123456789)});
    INT64 value = 0;
    // The Samsung SSD row: temperature from 190 as 100 - normalised.
    ASSERT_EQ(diskModelGetAttribFromSmartBuffer(DISK_MODEL_SAMSUNG_SSD, ZELKO_ATTRIB_TEMPERATURE, &page, &value), 1);
    EXPECT_EQ(value, 35);
    ASSERT_EQ(diskModelGetAttribFromSmartBuffer(DISK_MODEL_SAMSUNG_SSD, ZELKO_ATTRIB_LBAS_WRITTEN, &page, &value), 1);
    EXPECT_EQ(value, 123456789);
    // An unknown model: 194's first raw byte.
    ASSERT_EQ(diskModelGetAttribFromSmartBuffer(DISK_MODEL_UNKNOWN, ZELKO_ATTRIB_TEMPERATURE, &page, &value), 1);
    EXPECT_EQ(value, 41);
    // Not in the model's row, not in the page, or a model with no row.
    value = -1;
    EXPECT_EQ(diskModelGetAttribFromSmartBuffer(DISK_MODEL_UNKNOWN, ZELKO_ATTRIB_SSD_LIFE_REMAINING, &page, &value), 0);
    EXPECT_EQ(diskModelGetAttribFromSmartBuffer(DISK_MODEL_INTEL_SSD, ZELKO_ATTRIB_SSD_LIFE_REMAINING, &page, &value),
              0);
    EXPECT_EQ(diskModelGetAttribFromSmartBuffer(DISK_MODEL_CHRONOS_SSD, ZELKO_ATTRIB_TEMPERATURE, &page, &value), 0);
    // None of the three failed lookups wrote to the output, so a caller must test the return value
    // before using it.
    EXPECT_EQ(value, -1);
}

} // namespace
