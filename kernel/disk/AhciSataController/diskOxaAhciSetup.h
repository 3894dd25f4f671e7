// The AHCI driver's registration with the bus layer and the set-up of each
// controller: the vendor PHY settings, the controller record, the HBA
// reset, the ports, the driver's service tasks and the bring-up of the
// drives present at boot; then the connect step that gives the drives their
// slots and block devices.
#pragma once

#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"

extern vx::vxbPciRegister diskOxaAhciStorageRegistration;

void diskOxaAhciStorageRegister();
void diskOxaAhciInstInit(vx::VXB_DEVICE_ID pDev);
void diskOxaAhciInstInit2(vx::VXB_DEVICE_ID pDev);
void diskOxaAhciInstConnect(vx::VXB_DEVICE_ID pDev);
[[nodiscard]] STATUS diskOxaAhciDrv(diskOxaAhciDrvCtrl* pCtrl);
void ahciPerformPhyConfig(void* bar, UINT16 devId, UINT8 revisionId);
void ahciConfigPhyRegs(void* bar, const ahciConfigInfo* table, int count);
