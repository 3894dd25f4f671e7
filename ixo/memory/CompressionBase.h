// Cluster compressors: each turns the contents of one data block into
// another block and back, names itself by a compression ID so that stored
// data can say how it was compressed, and estimates the compressed size.
// The base class compresses nothing: it copies a block that fills the
// destination exactly. Compressors keep no state.
#pragma once

#include "ixo/memory/VariableDataBlock.h"

class CompressionBase {
public:
    virtual ~CompressionBase() = default;
    // Called before destruction.
    virtual void destructor() {}
    // True when the destination now holds the output and its used length
    // says how long it is; on false the used length is unchanged.
    [[nodiscard]] virtual bool compressCluster(VariableDataBlock& source, VariableDataBlock& destination);
    [[nodiscard]] virtual bool decompressCluster(VariableDataBlock& source, VariableDataBlock& destination);
    virtual unsigned long getCompressionID() = 0;
    virtual unsigned long estimateCompressedSize(VariableDataBlock& source);

private:
    [[nodiscard]] static bool CopyCluster(VariableDataBlock& source, VariableDataBlock& destination);
};
