// The launch of the storage process at the end of kernel start-up: the
// process list from the boot line, and the check of the process image on
// /bd0 against its firmware image header and the running kernel's header.
// A failed check reverts the kernel and process files to the previous
// copies that the firmware upgrade keeps, and reboots; it is the last line
// of defence of an upgrade.
#pragma once

#include <cstddef>

#include "platform/vx/rtpLib.h"
#include "platform/vx/vxTypes.h"

// The launch files on /bd0. (In a namespace of their own: the fatal-error
// policy's rtpName is a routine.)
namespace rtpLaunchFiles {
extern const char* rtpName;
extern const char* hdrName;
extern const char* vxName;
extern const char* vxHdrName;
extern const char* rtpPrevName;
extern const char* hdrPrevName;
extern const char* vxPrevName;
extern const char* vxHdrPrevName;
} // namespace rtpLaunchFiles

// Launch defaults of a list entry.
constexpr int kRtpLaunchPriority = 220;
constexpr size_t kRtpLaunchStackSize = 204800;
constexpr int kRtpLaunchOptions = 3;
constexpr int kRtpLaunchTaskOptions = 0x1000000; // floating-point context

constexpr int kRtpLaunchMaxEntries = 80;
constexpr int kRtpLaunchArgSlots = 80; // the last one always null
// The image is read for its CRC in pieces of this size.
constexpr size_t kRtpCrcBufferSize = 32 * 1024;

// Launches every entry of the list ("#"-separated entries, each a path,
// its arguments and "%p=", "%s=", "%o=", "%t=" options, cut at "^" or
// blanks). Null does nothing.
void rtpLaunchFromList(const char* list);

// Spawns the image. "/bd0/runixo.vxe" is checked first; a failed check
// with previous files to revert to reverts them and reboots (no return).
// Previous process files are reverted to only when they pass the same
// check; otherwise nothing is reverted and the image is spawned. A revert
// that cannot be copied through (a full flash disk) keeps the current
// files, and the image is spawned too.
// The process id, or RTP_ID_ERROR with errno set.
RTP_ID rtpValidateAndSpawn(const char* path, const char* argv[], int priority, size_t stackSize, int options,
                           int taskOptions);
