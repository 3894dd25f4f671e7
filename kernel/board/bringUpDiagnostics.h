// Hardware exercise routines for board bring-up, run by hand from the kernel
// shell (topic "bsp"): the I2C EEPROM, the debug LEDs, the SPI flash, the
// Ethernet PHY's management bus, the XOR engines copying between DRAM, the
// SPI flash window and PCIe space, the CPU's control register and
// unaligned accesses, and the L2 cache's performance counter. Each prints
// its verdict and stops at its first failure; the checks return 0 or -1.
// The routines that never return (eternal_print_loop and the eternal copy
// tests) are not on the shell, where they would hold the console for good.
#pragma once

#include "platform/vx/vxTypes.h"

// The EEPROM that the I2C checks use, on TWSI controller 0.
constexpr UINT32 kBringUpEepromAddress = 0x50;
// The SPI flash check rewrites the sectors from here up to the last one.
constexpr UINT32 kSpiTestFirstOffset = 0x340000;
constexpr UINT32 kSpiTestEndOffset = 0x7F0000;
constexpr UINT32 kXorTestLength = 0x100000;

int kwTest();
int basicTests();
int mvAdvancedTests();

int debugLedTest();
int twsiTest();
int twsiWriteEprom();
int twsiReadEprom();
int spiTest();
int smiTest();

int xorTest();
int xorDram2DramTest();
int xorDram2DramTestChan(UINT32 channel, UINT32* destination, const UINT32* source, UINT32 length);
int xor_waiton_eng(UINT32 channel);
int xorDram2DramSrcBurstLimitTest(UINT32 limit);
int xorSetSrcBurtLimit(UINT32 channel, UINT32 limit);
int xorSpi2DramTest();
// One copy of `length` bytes from `flashOffset` of the SPI flash window on
// `channel`, with the source burst limit code `burst` (0 keeps the
// channel's), into `buffer` (0: a new buffer), `count` times; with bit 0 of
// `flags` each run is reported.
int xorSpi2DramSmartTest(UINT32 channel, UINT32 flashOffset, UINT32 length, UINT32 burst, UINT32* buffer, UINT32 count,
                         UINT32 flags);
int xorSpi2DramSmartSimpleTest();
int xorSpi2DramSrcBurstLimitTest(UINT32 limit);
int xorSpi2DramSrcBurstLimitTotalTest();
int xorSpi2DramTotalTest();
int xorSpi2DramLimitedTest(UINT32 length);
[[noreturn]] void xorSpi2DramEternalTest();
[[noreturn]] void xorSpi2DramEternalSrcBurstLimitTest(UINT32 limit);
// A copy of the start of PCIe port 0's memory window, as the SoC's address
// decoding opens it, into DRAM.
int xorPex2DramTest(UINT32 length);

UINT32 read_CP15_regR1();
UINT32 read_CP15_extraFeatures();
void enableAlignmentFaultChecking_CP15_regR1();
void disableAlignmentFaultChecking_CP15_regR1();
void enableAlignmentFaultChecking_CP15_regR1_silent();
void getCacheDetails_Control_Reg_R1();

UINT32 alignment_read_4_bytes_with_1_byte_align_test();
UINT32 alignment_read_4_bytes_with_2_byte_align_test();
UINT32 alignment_read_4_bytes_with_3_byte_align_test();
UINT32 alignment_write_4_bytes_with_1_byte_align_test();
UINT32 alignment_write_4_bytes_with_2_byte_align_test();
UINT32 alignment_write_4_bytes_with_3_byte_align_test();
// Each value written as a word at byte offsets 1 to 3 and read back; the
// number of words that did not read back.
int unaligned_test(UINT32 a, UINT32 b, UINT32 c, UINT32 d);
int unaligned_test_caller();

UINT32 mv_sheeva_event_select_read_cp15_0_r9_c13_1();
void mv_sheeva_event_select_set_cp15_0_r9_c13_1(UINT32 value);
UINT32 L2_PERF_READ_COUNTER_CNTRL0();
void L2_PERF_WRITE_COUNTER_CNTRL0(UINT32 value);
UINT32 L2_PERF_READ_COUNTER0_LOW();
void L2_PERF_WRITE_COUNTER0_LOW(UINT32 value);
UINT32 L2_PERF_READ_COUNTER0_HIGH();
void L2_PERF_WRITE_COUNTER0_HIGH(UINT32 value);
void mv_uniL2Cache_perf_cnt0_reg_set(UINT32 value);
void mv_uniL2Cache_perf_test(UINT32 value);

[[noreturn]] void eternal_print_loop();
