// The partitions of the journal memory by id, as the NVRAM service
// (ixo/writejournal/nvram.h) hands them out. The service lies above the
// metadata journal and registers itself when it is made
// (Registered<NvramPartitions>); until then no partition exists.
#pragma once

#include "ixo/foundation/Registered.h"

class NvramPartitions {
public:
    static constexpr unsigned long J1PARTITIONID = 0x10012001;
    static constexpr unsigned long J1TAGPARTITIONID = 0x10013001;
    static constexpr unsigned long J2PARTITIONID = 0x10011001;

    virtual ~NvramPartitions() = default;
    // The partition's address; null when no region holds the id.
    virtual void* GetBuffer(unsigned long) { return nullptr; }
    // The partition's size in bytes; 0 when no region holds the id.
    virtual unsigned long GetBufferSize(unsigned long) { return 0; }
};
