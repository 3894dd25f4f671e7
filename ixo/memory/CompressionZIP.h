// The zlib compressor (compression ID 2): one-shot zlib streams at the
// default level, written straight into the destination block.
#pragma once

#include "ixo/memory/CompressionBase.h"

class CompressionZIP : public CompressionBase {
public:
    static constexpr unsigned long kCompressionID = 2;

    [[nodiscard]] bool compressCluster(VariableDataBlock& source, VariableDataBlock& destination) override;
    // The whole source block goes to zlib: the stream marks its own end.
    [[nodiscard]] bool decompressCluster(VariableDataBlock& source, VariableDataBlock& destination) override;
    unsigned long getCompressionID() override { return kCompressionID; }
    // Plans for half the input.
    unsigned long estimateCompressedSize(VariableDataBlock& source) override { return source.mUsedLength / 2; }
};
