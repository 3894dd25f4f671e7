// The PLX driver's life on the bus: its registration with the bus layer,
// the PCI function's preparation, the controller record, the chip's
// initialisation, the interrupt's connection, the TCD instance (the target
// layer's controller and the interrupt task) and its enable, the reboot
// hook, and removal, each undone in reverse on failure.
#pragma once

#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"

// The target layer's table of this driver's operations.
extern usbtgt_tcd_funcs gUsbPlxTcdDriver;
extern int gUsbPlxTcdRegistered;
extern STATUS (*gpUsbPlxTcdLoad)(usb_plx_ctrl* pPlxCtrl);
extern STATUS (*gpUsbPlxTcdUnLoad)(usb_plx_ctrl* pPlxCtrl);
extern STATUS (*gpUsbPlxTcdEnable)(usb_plx_ctrl* pPlxCtrl);
extern STATUS (*gpUsbPlxTcdDisable)(usb_plx_ctrl* pPlxCtrl);

// Kernel start-up: the product id and name from the board, the vendor id
// from board.conf, then the driver's registration.
STATUS usrUsbPlxTcdInit();
STATUS usrUsbPlxTcdUnInit();
void usrUsbTgtParameterSet(UINT32 type, UINT8 subtype, UINT8 index, void* pValue);
UINT16 usbPlxTcdVidGet(UINT8 unit);
UINT16 usbPlxTcdVidSet(UINT8 unit);

STATUS usbPlxTcdVxbRegister();
STATUS usbPlxTcdVxbDeregister();

// The bus layer's phases for a matched function.
void usbPlxTcdVxbPciInit(vx::VXB_DEVICE_ID pDev);
void usbPlxTcdVxbNullFunction(vx::VXB_DEVICE_ID pDev);
void usbPlxTcdVxbDeviceConnect(vx::VXB_DEVICE_ID pDev);
STATUS usbPlxTcdVxbDeviceRemove(vx::VXB_DEVICE_ID pDev);

usb_plx_ctrl* usbPlxTcdCtrlDataInit(vx::VXB_DEVICE_ID pDev);
STATUS usbPlxTcdCtrlDataUnInit(usb_plx_ctrl* pPlxCtrl);
STATUS usbPlxTcdHardwareInit(usb_plx_ctrl* pPlxCtrl);
STATUS usbPlxTcdHardwareUnInit(usb_plx_ctrl* pPlxCtrl);
STATUS usbPlxTcdInstanceLoad(usb_plx_ctrl* pPlxCtrl);
STATUS usbPlxTcdInstanceUnLoad(usb_plx_ctrl* pPlxCtrl);
STATUS usbPlxTcdInstanceEnable(usb_plx_ctrl* pPlxCtrl);
STATUS usbPlxTcdInstanceDisable(usb_plx_ctrl* pPlxCtrl);
STATUS usbPlxTcdDataInit(usb_plx_tcd_data* pTCDData);
STATUS usbPlxTcdDataUnInit(usb_plx_tcd_data* pTCDData);
STATUS usbPlxTcdRebootHook(int startType);
