// The management pass-through: 0xEA, 0xEB, MODE SENSE(10) of page 0x3A and
// MODE SELECT(10) with PF 0 and SP 1 go whole to the storage process over
// the management queues (kernel/services/managementExchange, one exchange
// at a time under toRtpQSem); the kernel reads only the CDB's direction and
// length. The tunnel through a WRITE at LBA 32 stages its answer for a
// READ(12) at LBA 32.
#pragma once

#include "kernel/services/managementExchange.h"
#include "platform/vx/vxTypes.h"

struct usb_tgt_msc_lun;

// The CDB the process is given.
constexpr UINT32 kUsbMscMgmtCdbBytes = 10;
// The management base sector of the tunnel.
constexpr UINT64 IXOAtaMgmtCmdTypeMgmtBaseSector = 0x20;
constexpr UINT32 IXOAtaMgmtCmdTypeCmdDataOut = 0;
constexpr UINT32 IXOAtaMgmtCmdTypeRespSignature = 0xBEEFFEED;
constexpr UINT32 IXOAtaMgmtCmdTypeVersion = 1;
// The staged tunnel answer's buffer.
constexpr UINT32 kUsbMscMgmtBufferBytes = 0x40000;

// The tunnel's headers, big-endian on the wire.
struct AtaMgmtCmdHeader_ {
    UINT32 signature;
    UINT32 version;
    UINT32 direction; // IXOAtaMgmtCmdTypeCmdDataOut: data from the host
    UINT32 dataLength;
    UINT32 cdbLength;
};
static_assert(sizeof(AtaMgmtCmdHeader_) == 20);

struct AtaMgmtRespHeader_ {
    UINT32 signature;
    UINT32 version;
    UINT32 dataLength;
};
static_assert(sizeof(AtaMgmtRespHeader_) == 12);

extern int usbMgmtDebug;
// The wait states of the tunnel's exchanges.
extern _interfaceErrorDelayCondition usbErrStat;
// The staged tunnel answer: its response header, then its data.
extern UINT8* g_mgmtBfr;

// 0xEA and 0xEB (handler contract of the bulk-only transport). A command
// that returns data, or none, is exchanged here; one that carries a
// payload only reserves `pBuf` for it. ERROR with the sense set.
STATUS usbRbcIxoVendorUnique(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
// MODE SENSE(10) of page 0x3A, exchanged here.
STATUS usbMscModeSense10Mgmt(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
// MODE SELECT(10) with PF 0 and SP 1: reserves `pBuf` for the payload.
STATUS usbMscModeSelect10Mgmt(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize);
// From the data-out completion, once the payload is in `pBuf`.
STATUS usbVendorUniquePayloadToRtp(usb_tgt_msc_lun* pLun);
STATUS usbModeSelect10PayloadToRtp(usb_tgt_msc_lun* pLun);

// The tunnel: the management command in the LUN's journal buffer (a WRITE
// at LBA 32) is run; an answer is staged in g_mgmtBfr.
STATUS usbTunneledMgmtCmd(usb_tgt_msc_lun* pLun);
// A READ(12) at LBA 32 on a LUN with a staged answer: the answer's bytes go
// to the host in place of the blocks. OK once submitted.
STATUS usbMscSendStagedMgmt(usb_tgt_msc_lun* pLun);
