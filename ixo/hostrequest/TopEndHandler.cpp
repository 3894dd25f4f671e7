// The host request handler threads: one per LUN group, each sorting its
// group's requests by kind.
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/hostrequest/TopEnd.h"

TopEnd::HRHThreadState::WorkerContext::ThreadLocals::ThreadLocals()
    : deprioritizer(250, timebase_us() * 500000, kHandlerPriority, 1), topEnd(TopEnd::GetInstance())
{
}

StatusCode TopEnd::HRHThreadState::Initialize(UINT32 group)
{
    lunGroup = group;
    zeroCounters();
    // TODO(hostrequest): the group's pool, once the worker pools exist.
    return StatusCode::Success;
}

void TopEnd::HRHThreadState::Uninitialize(UINT32) {}

int TopEnd::HRHThreadState::getCurQueueDepth() const { return 0; }

void TopEnd::HRHThreadState::Dump(std::ostream& os) const
{
    os << "Mobile HRH thread state for LUN group " << lunGroup << ":" << std::endl;
}

void TopEnd::HRHThreadState::zeroCounters()
{
    bytesRead = bytesWritten = reads = writes = transReads = transWrites = 0;
    bytesUnmapped = unmaps = bytesZeroed = zeroings = bytesCopied = copies = 0;
}
