#include "platform/board/journalBattery.h"

#include "platform/board/gpioPins.h"
#include "platform/vx/nvram.h"

namespace vx::detail {

void journalBatteryAttach()
{
    // A journal memory that cannot be reached has no battery state to keep.
    gpioOutputWatch(kJournalBatteryGpio, [](bool on) { (void)nvramBatterySet(on); });
}

} // namespace vx::detail
