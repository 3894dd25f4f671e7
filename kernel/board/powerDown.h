// Bringing the unit down on request: the forced system shutdown that the
// storage process asks for.
#pragma once

// The power-down request interrupt's cause.
constexpr int kPowerDownRequestCause = 40;

// Disables the power-down request interrupt and hands a forced bring-down to
// the hibernation task; 0.
int bspForceSystemShutdown();

// Tells the storage process that the unit is over temperature (process
// event 2); 0 when posted, else -1 with gOverTempNotReported set for a
// later re-send.
// TODO(events): post the event through rtpEventNotifySimple.
int reportOverTempToRtp();
