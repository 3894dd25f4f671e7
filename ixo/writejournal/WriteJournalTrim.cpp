// Host unmaps into the journal: journalled as writes of their trim store.
#include <ostream>

#include "ixo/rangecache/ClientRequest.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"

StatusCode WriteJournal::ProcessHostTrim(ClientRequest& request)
{
    TRACE(J1TraceUnmapFlow) << "ProcessHostTrim req=" << static_cast<const void*>(&request) << std::hex
                            << " LUN = " << request.lun << " LBA = 0x" << request.lba << " length = 0x"
                            << request.length << " pWrite = 0x" << reinterpret_cast<uintptr_t>(request.writeStore)
                            << std::dec << std::endl;
    // An unmap leaves the read-ahead windows alone.
    return journalRequest(request, false);
}
