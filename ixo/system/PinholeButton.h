// The clear-configuration (pinhole) button on the back panel, read through
// the kernel's register device until its state settles.
#pragma once

// Non-zero while the button is held; 0 when it is not, when the register
// device does not open, or when the state does not settle.
int GetStablePinholeButtonStatus();
