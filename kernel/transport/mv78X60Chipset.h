// The MV78x60 chipset layer of the PCIe transport: the endpoint towards the
// host over the Thunderbolt link.
// TODO(transport): the chipset method table, the cable, host-sleep and
// reset pins, and the endpoint's enabling and disabling themselves.
#pragma once

// Enables (non-zero) or disables (0) the PCIe endpoint; 1 when the link
// ended up in the wanted state (up after enabling, down after disabling).
int mv78X60EnableTransport(int enable);
