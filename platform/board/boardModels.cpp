/*
 * Gathers the attach calls of the built-in hardware models into two lists, one for the register
 * bus and one for the TWSI buses. No state is kept here. A model attached from these lists has to
 * register through the builtin attach functions, because it is itself part of the set that an
 * ordinary attach would wait for.
 */
#include "platform/board/boardModels.h"

#include "platform/board/boardDescription.h"
#include "platform/board/capacityLedController.h"
#include "platform/board/cpuReset.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/driveBays.h"
#include "platform/board/gpioPins.h"
#include "platform/board/hwSemaphore.h"
#include "platform/board/i2cExpander.h"
#include "platform/board/idmaEngine.h"
#include "platform/board/journalBattery.h"
#include "platform/board/mvSataCore.h"
#include "platform/board/pmuModel.h"
#include "platform/board/realTimeClock.h"
#include "platform/board/seeprom.h"
#include "platform/board/socRegisterFile.h"
#include "platform/board/socThermal.h"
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
    socThermalAttach();
    cpuResetAttach();
    idmaEngineAttach();
    xorEnginesAttach();
    gpioPinsAttach();
    driveBaysAttach();
    mvSataCoreAttach();
    journalBatteryAttach();
    pmuModelAttach();
    realTimeClockAttach();
}

void boardTwsiDevicesAttach()
{
    seepromAttach();
    capacityLedControllerAttach();
    i2cExpandersAttach();
    // The bays stand in the register list as well, so this routine is called from both lists,
    // whichever bus is used first.
    driveBaysAttach();
}

} // namespace vx::detail
