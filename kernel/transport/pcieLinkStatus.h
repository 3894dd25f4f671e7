// What the PCIe units' links have trained to. The link model comes with the
// PCIe transport; until then no link has trained.
#pragma once

// The lanes PCIe unit `unit` has trained at; 0 while it has no link.
int pcieLinkWidth(int unit);
