/*
 * Wraps zlib's one-shot calls so that each direction either fills the destination and sets its
 * used length, or reports failure.
 */
#include "ixo/memory/CompressionZIP.h"

#include <zlib.h>

bool CompressionZIP::compressCluster(VariableDataBlock& source, VariableDataBlock& destination)
{
    // zlib takes room as the capacity and rewrites it as the bytes produced, which is why it
    // becomes the used length only after Z_OK.
    uLongf room = destination.Size();
    if (compress(destination.Data(), &room, source.Data(), source.mUsedLength) != Z_OK) {
        return false;
    }
    destination.mUsedLength = static_cast<UINT32>(room);
    return true;
}

bool CompressionZIP::decompressCluster(VariableDataBlock& source, VariableDataBlock& destination)
{
    if (source.mUsedLength > destination.Size()) {
        return false;
    }
    uLongf room = destination.Size();
    if (uncompress(destination.Data(), &room, source.Data(), source.Size()) != Z_OK) {
        return false;
    }
    destination.mUsedLength = static_cast<UINT32>(room);
    return true;
}
