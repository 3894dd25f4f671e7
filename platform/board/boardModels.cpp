#include "platform/board/boardModels.h"

#include "platform/board/boardDescription.h"
#include "platform/board/cpuReset.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/hwSemaphore.h"
#include "platform/board/idmaEngine.h"
#include "platform/board/realTimeClock.h"
#include "platform/board/seeprom.h"
#include "platform/board/socRegisterFile.h"
#include "platform/board/socUart.h"
#include "platform/board/xorEngine.h"

namespace vx::detail {

void boardRegisterModelsAttach()
{
    socRegisterFileAttach();
    cpuTimersAttach();
    hwRevisionRegisterAttach();
    hwSemaphoreAttach();
    socUartsAttach();
    cpuResetAttach();
    idmaEngineAttach();
    xorEnginesAttach();
    realTimeClockAttach();
}

void boardTwsiDevicesAttach() { seepromAttach(); }

} // namespace vx::detail
