/*
 * Builds, checks, writes and reads the block that ties a disk to its journal. Building and
 * checking share one CRC helper, so both compute it over the same bytes. The two J2Manager methods
 * work in the one buffer mIdentBuffer, so their calls must not overlap; hotAdd() makes them under
 * the hot plug interlock.
 */
#include "ixo/metajournal/J2IdentBlock.h"

#include <cstring>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Traces.h"

namespace {

// The field is zeroed in place and put back, so the block must be writable and not in use
// elsewhere during the call.
UINT32 crcWithFieldZero(J2IdentBlock& block)
{
    const UINT32 stored = block.crc;
    block.crc = 0;
    const UINT32 crc = GetCRC(&block, sizeof block);
    block.crc = stored;
    return crc;
}

} // namespace

void buildJ2IdentBlock(J2IdentBlock& block, const DiskIdentifier& id)
{
    // The CRC covers the reserved bytes too, so they must not keep old buffer contents.
    memset(static_cast<void*>(&block), 0, sizeof block);
    block.signature = kJ2IdentSignature;
    block.diskId = id;
    block.crc = crcWithFieldZero(block);
}

// `computed` is left unset when the signature is wrong, so callers give it a value beforehand.
J2IdentCheck checkJ2IdentBlock(J2IdentBlock& block, UINT32& computed)
{
    if (block.signature != kJ2IdentSignature) {
        return J2IdentCheck::BadSignature;
    }
    computed = crcWithFieldZero(block);
    return computed == block.crc ? J2IdentCheck::Good : J2IdentCheck::BadCrc;
}

StatusCode J2Manager::writeIdentBlock(unsigned short slot, DiskIdentifier const& id) const
{
    J2IdentBlock& block = *static_cast<J2IdentBlock*>(mIdentBuffer);
    buildJ2IdentBlock(block, id);
    DiskManager* dm = DiskManager::GetInstance();
    const StatusCode status = dm->WriteData(slot, &block, kJ2IdentLba, kJ2IdentSectors);
    (void)dm->FlushOneDrive(slot); // the write's status is the answer
    return status;
}

// `out` is written only on Success. A wrong signature and a wrong CRC both give NotFound, which
// hotAdd() takes as leave to write a new block; a failed read returns its own status.
StatusCode J2Manager::readIdentBlock(unsigned short slot, DiskIdentifier& out) const
{
    J2IdentBlock& block = *static_cast<J2IdentBlock*>(mIdentBuffer);
    // Clears what an earlier call left in the shared buffer, so an old block cannot pass for this
    // disk's.
    memset(static_cast<void*>(&block), 0, sizeof block);
    const StatusCode status = DiskManager::GetInstance()->ReadData(slot, &block, kJ2IdentLba, kJ2IdentSectors);
    if (status.failed()) {
        TRACE(j2TraceAllError) << "J2::readIdentBlock: ERROR reading ident "
                               << "block from slot " << slot << " " << status << std::endl;
        return status;
    }
    UINT32 computed = 0;
    switch (checkJ2IdentBlock(block, computed)) {
    case J2IdentCheck::BadSignature:
        TRACE(j2TraceAllWarn) << "J2::readIdentBlock: ident block sig not "
                              << "found, got [" << HexPrint{block.signature, 2} << "] expected [42313043]" << std::endl;
        return StatusCode::NotFound;
    case J2IdentCheck::BadCrc:
        TRACE(j2TraceAllWarn) << "J2::readIdentBlock: ident block CRC BAD "
                              << ", on-disk [" << HexPrint{block.crc, 2} << "] computed [" << HexPrint{computed, 2}
                              << "]" << std::endl;
        return StatusCode::NotFound;
    case J2IdentCheck::Good:
        break;
    }
    out = block.diskId;
    return StatusCode::Success;
}
