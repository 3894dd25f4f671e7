// A data block with the number of its bytes that hold data, as the
// cluster compressors read and fill it.
#pragma once

#include "ixo/memory/DataBlock.h"

class VariableDataBlock : public DataBlock {
public:
    // Adopts the value's reference, as a DataBlock does.
    VariableDataBlock(DataBlockValue* value, UINT32 usedLength) : DataBlock(value), mUsedLength(usedLength) {}

    // Never more than the block's size.
    UINT32 mUsedLength;
};
