// What the PCIe units' links have trained to; no link has trained.
// TODO(transport): the PCIe link model.
#pragma once

// The PCIe unit of the endpoint towards the host.
constexpr int kPcieEndpointUnit = 0;

// The lanes PCIe unit `unit` has trained at; 0 while it has no link.
int pcieLinkWidth(int unit);
