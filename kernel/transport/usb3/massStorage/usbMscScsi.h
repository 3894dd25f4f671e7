// The SCSI commands the USB mass-storage function answers in the kernel,
// from per-LUN state (medium flags, sense data, mode parameter lists), the
// board's identity and the LUN sizes the storage process publishes. Each
// handler follows the command handler contract of the mass-storage records:
// OK or ERROR, the sense data left in the LUN, and for commands with a data
// phase the data (or the buffer to receive into) and its size.
#pragma once

#include "kernel/transport/usb3/massStorage/usbMsc.h"

// Sense keys and additional sense codes this target sets.
constexpr UINT8 kSenseNoSense = 0x00;
constexpr UINT8 kSenseNotReady = 0x02;
constexpr UINT8 kSenseMediumError = 0x03;
constexpr UINT8 kSenseIllegalRequest = 0x05;
constexpr UINT8 kSenseUnitAttention = 0x06;
constexpr UINT8 kAscLogicalUnitNotReady = 0x04;
constexpr UINT8 kAscParameterListLength = 0x1A;
constexpr UINT8 kAscInvalidOperationCode = 0x20;
constexpr UINT8 kAscInvalidFieldInCdb = 0x24;
constexpr UINT8 kAscNotReadyToReadyChange = 0x28;
constexpr UINT8 kAscCommandSequenceError = 0x2C;
constexpr UINT8 kAscFormatFailed = 0x31;
constexpr UINT8 kAscSavingNotSupported = 0x39;
constexpr UINT8 kAscMediumNotPresent = 0x3A;

// Sizes of the answers.
constexpr UINT32 kStdInquiryDataSize = 96;
constexpr UINT32 kCapacity10Size = 8;
constexpr UINT32 kCapacity16Size = 32;
constexpr UINT32 kFormatCapacitiesSize = 12;

// Clears the first 8 bytes and sets the response code and additional length.
void usbTgtMscSenseDataInit(senseData* pSenseData);
void usbTgtMscSenseDataForm(senseData* pSenseData, UINT8 senseKey, UINT8 asc, UINT8 ascq);

// Builds the four mode parameter lists of a LUN being attached.
void usbTgtMscModeParamListsInit(usb_tgt_msc_lun* pLun);
// The 96 bytes of standard INQUIRY data into a cleared buffer.
void usbTgtMscStdInquiryDataInit(const usb_tgt_msc_lun* pLun, UINT8* pData);

// No data.
STATUS usbTgtRbcTestUnitReady(usb_tgt_msc_lun* pLun);
STATUS usbTgtRbcFormat(usb_tgt_msc_lun* pLun);
STATUS usbTgtRbcReserve(usb_tgt_msc_lun* pLun);
STATUS usbTgtRbcRelease(usb_tgt_msc_lun* pLun);
STATUS usbTgtRbcStartStop(usb_tgt_msc_lun* pLun);
STATUS usbTgtRbcPreventAllowRemoval(usb_tgt_msc_lun* pLun);
STATUS usbTgtRbcVerify(usb_tgt_msc_lun* pLun);
// Asks the storage process to make its cached writes safe.
STATUS usbTgtRbcCacheSync(usb_tgt_msc_lun* pLun);

// Data to the host.
STATUS usbTgtRbcRequestSense(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
STATUS usbTgtRbcInquiry(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
STATUS usbTgtRbcModeSense(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
STATUS usbTgtRbcModeSense10(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
STATUS usbTgtRbcVendorSpecific(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
STATUS usbTgtRbcCapacityRead(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
STATUS usbTgtRbcPersistentReserveIn(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
// READ CAPACITY(16).
STATUS usbTargRbcServiceActionIn(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);

// Data from the host.
STATUS usbTgtRbcModeSelect(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
STATUS usbTgtRbcModeSelect10(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
STATUS usbTgtRbcBufferWrite(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
STATUS usbTgtRbcPersistentReserveOut(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
