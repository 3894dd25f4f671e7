#include "kernel/disk/diskAtaPassThrough.h"

#include "kernel/disk/diskByteOrder.h"

namespace {

// The 28-bit form's LBA: bytes 5, 6 and 7, low byte first.
constexpr int kLba12Bytes = 3;
// The 48-bit form's LBA words, low word first.
constexpr int kLba16Words = 3;

void encode12(const AtaPassThroughFields& f, UINT8* cdb)
{
    cdb[0] = SCSI_CMD_ATA_PASS_THROUGH_12;
    cdb[3] = UINT8(f.feature);
    cdb[4] = UINT8(f.count);
    for (int i = 0; i < kLba12Bytes; ++i) {
        cdb[5 + i] = UINT8(f.lba >> (8 * i));
    }
    cdb[8] = f.device;
    cdb[9] = f.command;
}

void encode16(const AtaPassThroughFields& f, UINT8* cdb)
{
    cdb[0] = SCSI_CMD_ATA_PASS_THROUGH_16;
    putBe16(&cdb[3], f.feature);
    putBe16(&cdb[5], f.count);
    for (int i = 0; i < kLba16Words; ++i) {
        putBe16(&cdb[7 + 2 * i], UINT32(f.lba >> (16 * i)) & 0xFFFF);
    }
    cdb[13] = f.device;
    cdb[14] = f.command;
}

void decode12(const UINT8* cdb, AtaPassThroughFields* f)
{
    f->feature = cdb[3];
    f->count = cdb[4];
    f->lba = 0;
    for (int i = 0; i < kLba12Bytes; ++i) {
        f->lba |= UINT64(cdb[5 + i]) << (8 * i);
    }
    f->device = cdb[8];
    f->command = cdb[9];
}

void decode16(const UINT8* cdb, AtaPassThroughFields* f)
{
    f->feature = UINT16(getBe16(&cdb[3]));
    f->count = UINT16(getBe16(&cdb[5]));
    f->lba = 0;
    for (int i = 0; i < kLba16Words; ++i) {
        f->lba |= UINT64(getBe16(&cdb[7 + 2 * i])) << (16 * i);
    }
    f->device = cdb[13];
    f->command = cdb[14];
}

} // namespace

void diskAtaPassThroughEncode(const AtaPassThroughFields& fields, UINT8 cdbLength, UINT8* cdb)
{
    cdb[1] = fields.protocol;
    cdb[2] = fields.flags;
    if (cdbLength == kAtaPassThrough16Length) {
        encode16(fields, cdb);
    } else {
        encode12(fields, cdb);
    }
}

bool diskAtaPassThroughDecode(const UINT8* cdb, UINT8 cdbLength, AtaPassThroughFields* fields)
{
    if (cdbLength != kAtaPassThrough12Length && cdbLength != kAtaPassThrough16Length) {
        return false;
    }
    fields->protocol = cdb[1];
    fields->flags = cdb[2];
    if (cdbLength == kAtaPassThrough16Length) {
        decode16(cdb, fields);
    } else {
        decode12(cdb, fields);
    }
    return true;
}
