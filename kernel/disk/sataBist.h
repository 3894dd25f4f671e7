// The SATA PHY's built-in self-test, spread-spectrum and out-of-band
// settings of one slot's controller, for signal-integrity work on the
// bench (kernel shell). An AHCI slot's controller (88SE9120/9122 or
// 88SE9170) is reached through its vendor index/data registers, a slot on
// the SoC's SATA unit through its port registers. Every register write is
// printed. The self-test commands leave the drive-detect interrupt and the
// controller's interrupt off.
#pragma once

#include "platform/vx/vxTypes.h"

// 1 once the disk tables are set up.
extern int sataBist;

void sataBistInit();

// Register writes, each printed: the value; (old AND mask) OR val; old AND
// NOT val.
void writeBistReg(UINT32 addr, UINT32 val);
void updateBistReg(UINT32 addr, UINT32 val, UINT32 mask);
void clearBistReg(UINT32 addr, UINT32 val);

// Puts the slot's PHY into self-test: transmit mode 1 transmits, the
// pattern definition and pattern select the compliance pattern, loopback
// the internal loop-back.
void sataBistEnable(int slot, int transmitMode, UINT32 patternDef, UINT32 pattern, int loopback);

// The compliance patterns.
void sataBistLftp(int slot);
void sataBistMftp(int slot);
void sataBistHftp(int slot);
void sataBistLbp(int slot);
void sataBistInternHftp(int slot);
void sataBistInternMftp(int slot);
void sataBistInternLfp5(int slot);
void sataBistInternLfp10(int slot);
void sataBistInternPrbs7(int slot);
void sataBistInternLtdp(int slot);
void sataBistInternHtdp(int slot);
void sataBistInternLfscp(int slot);
void sataBistInternSsop(int slot);

// Spread-spectrum clocking bits of the SoC SATA unit's interface (gen 1, or
// any other value for gen 2).
void sataSSCConfig(int slot, int gen, int enable);
// One OOB signalling parameter of an AHCI controller's interface.
void sataOOBSettings(int slot, UINT32 oobOffset, UINT32 setting);
