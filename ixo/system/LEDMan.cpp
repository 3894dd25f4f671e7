#include "ixo/system/LEDMan.h"

#include <fcntl.h>

#include "abi/ixoRegisterRecords.h"
#include "abi/objectNames.h"
#include "ixo/debug/Trace.h"
#include "platform/vx/ioLib.h"

namespace {

Trace ledmanTraceErrorFlow("ledman", "error", "flow", true);

} // namespace

LEDMan* LEDMan::GetInstance()
{
    // Never destroyed: the shutdown paths may still show patterns while the process exits.
    static LEDMan* instance = new LEDMan;
    return instance;
}

StatusCode LEDMan::Initialize()
{
    if (mInitialized) {
        return StatusCode::Success;
    }
    mFd = vx::open(zelko::abi::kIxoRegisterDeviceName, O_RDWR);
    if (mFd < 0) {
        ledmanTraceErrorFlow << __FILE__ << ":" << __LINE__ << " " << "ERROR: Open LED port failed" << "\n"
                             << std::flush;
        return StatusCode::DDM_OpenLEDPortFailed;
    }
    mInitialized = true;
    return StatusCode::Success;
}

void LEDMan::SetLEDSeq(UINT32 id, INT32 loops, INT32 state1, INT32 duration1, INT32 state2, INT32 duration2)
{
    sendSequence(id, loops, {state1, duration1, state2, duration2});
}

void LEDMan::SetLEDSeq(UINT32 id, INT32 loops, INT32 state1, INT32 duration1, INT32 state2, INT32 duration2,
                       INT32 state3, INT32 duration3)
{
    sendSequence(id, loops, {state1, duration1, state2, duration2, state3, duration3});
}

void LEDMan::SetLEDSeq(UINT32 id, INT32 loops, INT32 state1, INT32 duration1, INT32 state2, INT32 duration2,
                       INT32 state3, INT32 duration3, INT32 state4, INT32 duration4)
{
    sendSequence(id, loops, {state1, duration1, state2, duration2, state3, duration3, state4, duration4});
}

void LEDMan::sendSequence(UINT32 id, INT32 loops, const INT32 (&steps)[8])
{
    using namespace zelko::abi;
    IxoLedSequenceRecord record{};
    record.id = id;
    record.Seq.numloops = loops;
    // The sequencer counts the leading steps that last; the rest stay zero.
    for (int n = 0; n < 4 && steps[2 * n + 1] > 0; ++n) {
        record.Seq.step[n] = {steps[2 * n], steps[2 * n + 1]};
        record.Seq.numsteps = n + 1;
    }
    // The device serialises requests; a refused one changes nothing.
    (void)vx::ioctl(mFd, IXO_REGISTER_LED_SEQUENCE, &record);
}
