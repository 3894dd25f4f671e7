// The file-system monitor: decides how each new block device is presented
// in the I/O system. Drives in the bays (devices named "/s...") carry the
// storage engine's own layout and are always raw volumes, never probed;
// other devices are offered to the installed file-system probes first. A
// name table gives each device its mount name, and unmount hooks let other
// components learn when a volume goes.
#pragma once

#include <cstddef>

#include "platform/vx/iosLib.h"
#include "platform/vx/vxTypes.h"
#include "platform/vx/xbdLib.h"

constexpr size_t kFsmMountNameChars = 20;
constexpr size_t kFsmDevNameChars = 10;
constexpr int kFsmUnmountHooks = 4;

// Probe: 0 when it recognises the device. Instantiate: 0 on success.
using FSM_PROBE_FUNC = int (*)(device_t dev);
using FSM_INST_FUNC = int (*)(device_t dev, char* mountName);
using FSM_UNMOUNT_HOOK = void (*)(DEV_HDR* pDevHdr);

// 0, or -1 / the failing registration's status.
[[nodiscard]] STATUS fsMonitorInit();
// XBD insertion handler: eventData is the device.
void fsmHandler(UINT16 category, UINT16 type, void* eventData, void* userData);

[[nodiscard]] STATUS fsmProbeInstall(FSM_PROBE_FUNC probe, FSM_INST_FUNC instantiate);
STATUS fsmProbeUninstall(FSM_PROBE_FUNC probe);
// 0 when a probe recognised and instantiated the device, else -1.
[[nodiscard]] STATUS fsmProbe(device_t dev, char* mountName);

[[nodiscard]] STATUS fsmNameInstall(const char* devName, const char* mountName);
STATUS fsmNameUninstall(const char* devName);
// mountName: kFsmMountNameChars + 1 bytes.
STATUS fsmNameMap(const char* devName, char* mountName);
// devName: kFsmDevNameChars + 1 bytes.
[[nodiscard]] STATUS fsmGetDriver(const char* mountName, char* devName);
[[nodiscard]] STATUS fsmGetVolume(const char* devName, char* mountName);

[[nodiscard]] STATUS fsmUnmountHookAdd(FSM_UNMOUNT_HOOK hook);
STATUS fsmUnmountHookDelete(FSM_UNMOUNT_HOOK hook);
void fsmUnmountHookRun(DEV_HDR* pDevHdr);

// Copies at most n - 1 characters and always ends the destination at n - 1.
void strncpy_z(char* destination, const char* source, size_t n);
