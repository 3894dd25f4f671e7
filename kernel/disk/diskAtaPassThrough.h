// ATA PASS-THROUGH: the 12- and 16-byte SCSI CDBs an ATA task file travels
// in to a drive behind a SCSI layer. The request path writes them and the
// AHCI adapter reads them back, both through this one layout. The 12-byte
// form carries 8-bit feature and count registers and LBA bits 23-0; the
// 16-byte form carries the 16-bit registers of a 48-bit command and the LBA
// as three big-endian 16-bit words, bits 15-0 first (bytes 7-8, 9-10,
// 11-12).
#pragma once

#include "kernel/disk/diskTypes.h"

constexpr UINT8 SCSI_CMD_ATA_PASS_THROUGH_12 = 0xA1;
constexpr UINT8 SCSI_CMD_ATA_PASS_THROUGH_16 = 0x85;
constexpr UINT8 kAtaPassThrough12Length = 12;
constexpr UINT8 kAtaPassThrough16Length = 16;
// Byte 2's T_DIR bit: the data moves from the drive.
constexpr UINT8 kAtaPassThroughTDir = 0x08;

// What a pass-through CDB carries.
struct AtaPassThroughFields {
    UINT8 protocol; // byte 1
    UINT8 flags;    // byte 2, T_DIR among them
    UINT16 feature;
    UINT16 count;
    UINT64 lba;
    UINT8 device;
    UINT8 command;

    bool operator==(const AtaPassThroughFields&) const = default;
};

// Writes the fields as a CDB of `cdbLength` bytes (12 or 16) into `cdb`,
// each field cut to the width its form gives it; the bytes the form does
// not use stay as they are.
void diskAtaPassThroughEncode(const AtaPassThroughFields& fields, UINT8 cdbLength, UINT8* cdb);
// The fields of a 12- or 16-byte CDB; false for any other length.
bool diskAtaPassThroughDecode(const UINT8* cdb, UINT8 cdbLength, AtaPassThroughFields* fields);
