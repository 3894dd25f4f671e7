// Block devices by name and the events that announce them: a device that
// appears (primary insert), a volume on it (secondary insert), one announced
// again (soft insert), changed media, a file system instantiated on it, and
// its removal. Events are raised in the XBD event category and carry the
// device as their event data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vx/vxTypes.h"

using device_t = UINT32;
constexpr device_t NULLDEV = 0;

constexpr UINT16 xbdEventCategory = 0x20;
constexpr UINT16 xbdEventPrimaryInsert = 1;
constexpr UINT16 xbdEventSecondaryInsert = 2;
constexpr UINT16 xbdEventSoftInsert = 3;
constexpr UINT16 xbdEventRemove = 4;
constexpr UINT16 xbdEventMediaChanged = 5;
constexpr UINT16 xbdEventInstantiated = 6;

constexpr size_t MAX_DEVNAME = 32;

namespace vx {

inline device_t xbdEventDevice(void* eventData) { return static_cast<device_t>(reinterpret_cast<uintptr_t>(eventData)); }

// Names a new device (announces nothing by itself); NULLDEV when the name
// is empty or longer than MAX_DEVNAME - 1.
device_t xbdDevAdd(const char* name);
// Copies the device's name into a buffer of MAX_DEVNAME bytes.
STATUS devName(device_t dev, char* name);
// Raises an event of the XBD category for the device, on the event task.
STATUS xbdEventRaise(UINT16 type, device_t dev);
// Raises xbdEventRemove; the device's name stays readable until every
// handler has seen the removal.
STATUS xbdDevRemove(device_t dev);

} // namespace vx
