/*
 * Implements the fallback compressor, whose two directions share one plain copy that succeeds only
 * when the source's used length equals the destination's size.
 */
#include "ixo/memory/CompressionBase.h"

#include <cstring>

bool CompressionBase::CopyCluster(VariableDataBlock& source, VariableDataBlock& destination)
{
    // Tested before anything is written, so a refusal leaves the destination untouched; 4000 used
    // bytes are refused by a 4096-byte block although they would fit.
    if (source.mUsedLength != destination.Size()) {
        return false;
    }
    memcpy(destination.Data(), source.Data(), source.mUsedLength);
    destination.mUsedLength = source.mUsedLength;
    return true;
}

bool CompressionBase::compressCluster(VariableDataBlock& source, VariableDataBlock& destination)
{
    return CopyCluster(source, destination);
}

bool CompressionBase::decompressCluster(VariableDataBlock& source, VariableDataBlock& destination)
{
    return CopyCluster(source, destination);
}

unsigned long CompressionBase::estimateCompressedSize(VariableDataBlock& source) { return source.mUsedLength; }
