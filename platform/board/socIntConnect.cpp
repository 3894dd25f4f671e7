/*
 * Numbers the GPIO, IDMA and XOR causes in one vector space and forwards connect, enable and
 * disable requests to the interrupt library. The public calls first turn their pin or channel and
 * cause into a vector through causeVector. A result of -1 goes to refuse, so an invalid cause
 * never reaches the library.
 */
#include "platform/board/socIntConnect.h"

#include <cerrno>

#include "platform/vx/IntControl.h"

namespace vx {
namespace {

constexpr int kGppVectorBase = 256;
// GPIO has 128 numbers reserved and uses 256 to 322. More than 128 pins would run into the IDMA
// vectors, which the assertion below does not check.
constexpr int kIdmaVectorBase = kGppVectorBase + 128;
constexpr int kXorVectorBase = kIdmaVectorBase + kIdmaChannels * kIdmaCauses;
// IDMA takes 384 to 415 and XOR 416 to 479, so the table needs at least 480 entries.
static_assert(kXorVectorBase + kXorChannels * kXorCauses <= kIntVectorCount);

// Channel 2, cause 5 of the IDMA engine gives 384 + 2 * 8 + 5 = 405. The cause needs its own
// check, since cause 8 of channel 0 would otherwise land on cause 0 of channel 1.
int causeVector(int base, int channel, int channels, int cause, int causes)
{
    bool valid = channel >= 0 && channel < channels && cause >= 0 && cause < causes;
    return valid ? base + channel * causes + cause : -1;
}

STATUS refuse()
{
    errno = S_intLib_INVALID_VECTOR;
    return ERROR;
}

STATUS connect(int vector, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter, int cause)
{
    return vector < 0 ? refuse() : detail::intConnectCause(vector, routine, parameter, cause);
}

STATUS enable(int vector) { return vector < 0 ? refuse() : intEnable(vector); }
STATUS disable(int vector) { return vector < 0 ? refuse() : intDisable(vector); }

} // namespace

// The pins count as the causes of a single channel 0.
int gppIntVector(int gpio) { return causeVector(kGppVectorBase, 0, 1, gpio, kGppPins); }

int idmaIntVector(int channel, int cause)
{
    return causeVector(kIdmaVectorBase, channel, kIdmaChannels, cause, kIdmaCauses);
}

int xorIntVector(int channel, int cause)
{
    return causeVector(kXorVectorBase, channel, kXorChannels, cause, kXorCauses);
}

STATUS vxGppIntConnect(int gpio, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter)
{
    return connect(gppIntVector(gpio), routine, parameter, gpio);
}
STATUS vxGppIntEnable(int gpio) { return enable(gppIntVector(gpio)); }
STATUS vxGppIntDisable(int gpio) { return disable(gppIntVector(gpio)); }

STATUS vxIdmaIntConnect(int channel, int cause, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter)
{
    return connect(idmaIntVector(channel, cause), routine, parameter, cause);
}
STATUS vxIdmaIntEnable(int channel, int cause) { return enable(idmaIntVector(channel, cause)); }
STATUS vxIdmaIntDisable(int channel, int cause) { return disable(idmaIntVector(channel, cause)); }

STATUS vxXorIntConnect(int channel, int cause, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter)
{
    return connect(xorIntVector(channel, cause), routine, parameter, cause);
}
STATUS vxXorIntEnable(int channel, int cause) { return enable(xorIntVector(channel, cause)); }
STATUS vxXorIntDisable(int channel, int cause) { return disable(xorIntVector(channel, cause)); }

} // namespace vx
