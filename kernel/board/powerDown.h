// Bringing the unit down on request: the forced system shutdown that the
// storage process asks for.
#pragma once

// The power-down request interrupt's cause.
constexpr int kPowerDownRequestCause = 40;

// Disables the power-down request interrupt and hands a forced bring-down to
// the hibernation task; 0.
int bspForceSystemShutdown();
