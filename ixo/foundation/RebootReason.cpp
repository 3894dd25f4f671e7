/*
 * Writes the local time as 15 characters, 16 bytes with the terminator.
 */
#include "ixo/foundation/RebootReason.h"

#include <ctime>

size_t StampRebootReason(char* buffer)
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return strftime(buffer, kRebootReasonStampLength + 1, "%Y%m%d %H:%M ", &local);
}
