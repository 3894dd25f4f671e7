// A PLX USB 3382 device controller on the register bus, with a host on
// the other side of its cable (usbCable.h). The register window
// (usb3382Regs.h) holds the device, endpoint, DMA and indexed registers;
// status registers are write-one-to-clear; the interrupt line is up while
// (IRQSTAT & enables) is non-zero and PCIIRQENB1's master enable is set.
//
// The bus side follows the host's messages: a connected host is VBUS
// (USBCTL bit 10); the soft connection (USBCTL bit 3) with VBUS is an
// attach the host sees; a bus reset brings the link up at the slower of
// the host's speed and SuperSpeed (USBSTAT's speed bits 0 until then);
// USBCTL bit 9 drops and re-makes the link. A SETUP lands in SETUP0123/4567
// with IRQSTAT0 bit 7. Each endpoint takes at most one host transfer at a
// time; OUT packets wait in the endpoint's FIFO (EP_AVAIL) and IN packets
// go to the host as the FIFO words or a DMA step end them.
//
// DMA moves on the thread whose register access or host message lets a
// step go on (the start, a FIFO packet taken or given): a copy between
// board memory at the programmed addresses (plain pointers) and the
// endpoint's FIFO, single buffer or a descriptor chain; DMACOUNT counts
// down and the end sets DMASTAT's done bit and IRQSTAT1 bit 8 + c.
#pragma once

#include <functional>
#include <string>

#include "platform/vx/vxTypes.h"

namespace vx {

struct Usb3382Config {
    const char* name;
    UINT32 base; // the register window (kPlxWindowSize bytes)
    UINT16 deviceId;
    UINT8 revision;
};

class Usb3382;

// Attaches the model at config.base; nullptr when the window overlaps
// another model.
Usb3382* usb3382Create(const Usb3382Config& config);
// Detaches it, unplugs the host and closes its socket.
void usb3382Destroy(Usb3382* chip);

// The INTA line: called with the new level each time it changes, outside
// the model's lock (the handler may use the registers).
void usb3382InterruptHook(Usb3382* chip, std::function<void(bool asserted)> hook);

// The cable. The unit's socket at `path` (a stale one replaced), a host
// accepted at a time; ERROR when it cannot be made.
STATUS usb3382CableListen(Usb3382* chip, const std::string& path);
// The unit going away (reboot, power-off, a cut): the host's connection
// and the socket closed, the host sees the cable pulled.
void usb3382CableClose(Usb3382* chip);
// A host already connected on `fd` (the model owns it from here): the
// path an accepted connection takes. ERROR while another host is plugged.
STATUS usb3382HostPlug(Usb3382* chip, int fd);
// In-process join: a socket pair whose device end is plugged; returns the
// host's end (the caller closes it to pull the cable), -1 on failure.
int usb3382HostPair(Usb3382* chip);
bool usb3382HostPresent(Usb3382* chip);
// Hosts dropped for malformed messages since creation.
unsigned usb3382HostsDropped(Usb3382* chip);

// Observers for driver tests: every register write (offset from the
// window's base, value, width 1, 2 or 4) after the model has acted on it,
// and every IN packet as it is ended (endpoint, bytes), in order, called
// outside the model's lock; an empty function removes one.
void usb3382WriteHook(Usb3382* chip, std::function<void(UINT32 offset, UINT32 value, unsigned width)> hook);
void usb3382InPacketHook(Usb3382* chip, std::function<void(unsigned endpoint, UINT32 bytes)> hook);

// Back to the state after power-on (registers, FIFOs, DMA idle), as a
// warm reboot's PCI reset finds the chip; the host stays plugged.
void usb3382Reset(Usb3382* chip);

} // namespace vx
