/*
 * Pins the fixed values the PCIe board stubs hand back: a configuration table filled in place, and
 * one DRAM target for whichever address is asked.
 */
#include <gtest/gtest.h>
#include <string>

#include "kernel/transport/pcieBoardStubs.h"
#include "tests/support/ConsoleOutput.h"

namespace {

TEST(PcieBoardStubs, PcieConfigurationFieldsOfTheBoard)
{
    PcieCsConfig config{};
    // Set before the call, so that the last check can tell a field left alone from one the stub
    // cleared to 0.
    config.zelkoPortBar = 1;
    EXPECT_EQ(testconsole::consoleOf([&] { pcieStubInitialiseConfigTable(&config); }),
              "pcieStubInitialiseConfigTable: \n");
    EXPECT_EQ(config.chipsetRegisterBase, 0xD0000000u);
    EXPECT_EQ(config.pexRegisterBase, 0xD0040000u);
    EXPECT_EQ(config.pcieTargetId, 4u);
    EXPECT_EQ(config.pcieTargetAttribute, 0xE8u);
    EXPECT_EQ(config.defaultTargetId, 0u);
    EXPECT_EQ(config.defaultTargetAttribute, 7u);
    EXPECT_EQ(config.busMasterMappingWindow, 0u);
    EXPECT_EQ(config.busMasterMappingAddress, 0x20000u);
    EXPECT_EQ(config.busMasterLocalAddressPhys, 0xB8000000u);
    EXPECT_EQ(config.busMasterLocalAddressVirt, 0x70000000u);
    EXPECT_EQ(config.zelkoPortBar, 1u) << "the transport's own fields stay";
}

TEST(PcieBoardStubs, EveryAddressDecodesToDramChipSelect0)
{
    for (UINT32 address : {0u, 0x40000000u, 0xB8000000u}) {
        // Seeded with 9, which neither expected value equals, so a stub that left a field
        // unwritten would fail.
        PcieStubTarget target{9, 9};
        EXPECT_EQ(pcieStubGetTargetAttributeFromAddress(address, &target), 0);
        EXPECT_EQ(target.unitId, 0u);
        EXPECT_EQ(target.attribute, 0x0Eu);
    }
}

} // namespace
