#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"

namespace {

constexpr const char* kNoHandler = "none";

} // namespace

// TODO(transport): set at controller connection, read by the interrupt task.
int gIgnoreInterrupts = 0;
// TODO(transport): read from the controller at its creation.
UINT8 CurrentPciRevisionId = 0;

// TODO(transport): the interrupt enable of the controller, and on disable
// the detach and device reset.
STATUS usbPlxTcdEnable(usbtgt_tcd*, int) { return OK; }

// TODO(transport): the controller's VBUS sense bit. Answering "absent" leaves
// the interface enabled until the host's first bus reset brings it up.
int usbPlxTcdVbusPresent(usbtgt_tcd*) { return 0; }

// TODO(transport): the interrupt task's records, kept as it handles each
// interrupt.
UINT64 getCurrentPlxTcdInterruptSeqno() { return 0; }
UINT32 getCurrentPlxTcdInterruptStat0() { return 0; }
UINT32 getCurrentPlxTcdInterruptStat1() { return 0; }
const char* getCurrentPlxTcdInterruptHandler() { return kNoHandler; }
UINT64 getPreviousPlxTcdInterruptSeqno() { return 0; }
UINT32 getPreviousPlxTcdInterruptStat0() { return 0; }
UINT32 getPreviousPlxTcdInterruptStat1() { return 0; }
const char* getPreviousPlxTcdInterruptHandler() { return kNoHandler; }
// TODO(transport): kept by the data endpoint and DMA interrupt handlers.
UINT64 getLastTxEpIrqSeqno() { return 0; }
UINT64 getLastRxEpIrqSeqno() { return 0; }
UINT64 getLastTxDmaIrqSeqno() { return 0; }
UINT64 getLastRxDmaIrqSeqno() { return 0; }
void* getLastTxEpIrqCallback() { return nullptr; }
void* getLastTxDmaIrqCallback() { return nullptr; }
void* getLastRxEpIrqCallback() { return nullptr; }
void* getLastRxDmaIrqCallback() { return nullptr; }
