// The flash layout that the boot loader publishes on boards that boot from
// NOR flash: where the two firmware images, their headers and boot counts,
// the boot loader's own information and the board information sector lie.
// This board has no NOR flash and its boot loader publishes none.
#pragma once

#include <cstddef>

#include "abi/firmwareImageHeader.h"
#include "platform/vx/vxTypes.h"

struct UBOOT_INFO_STRUCT {
    zelko::abi::Be32 magic;
    zelko::abi::Be32 version; // major << 16 | minor
    zelko::abi::Be32 header1Address;
    zelko::abi::Be32 header2Address;
    zelko::abi::Be32 headerSectorSize;
    zelko::abi::Be32 bootCount1Address;
    zelko::abi::Be32 bootCount2Address;
    zelko::abi::Be32 ubootInfoAddress;
    zelko::abi::Be32 imageRegionAddress;
    zelko::abi::Be32 imageRegionSize;
    zelko::abi::Be32 imageSectorSize;
    zelko::abi::Be32 tffsAddress;
    zelko::abi::Be32 tffsSize;
    zelko::abi::Be32 crc;
    zelko::abi::Be32 length;
    zelko::abi::Be32 boardInfoAddress;
};
using UBOOT_INFO = UBOOT_INFO_STRUCT;
static_assert(sizeof(UBOOT_INFO_STRUCT) == 64 && offsetof(UBOOT_INFO_STRUCT, imageRegionAddress) == 32 &&
              offsetof(UBOOT_INFO_STRUCT, boardInfoAddress) == 60);

// Boards whose flash starts here carry 16 MiB.
constexpr UINT32 kFlash16MiBBase = 0xFF000000;
// What a board without NOR flash says when the layout is asked for.
constexpr const char* kNoNorFlashLayoutText =
    "Failed to get flash layout...this is expected for Castellandro, which does not have NOR Flash.\n";

inline UINT32 flashLayoutMajor(const UBOOT_INFO& layout) { return layout.version.get() >> 16; }
inline UINT32 flashLayoutMinor(const UBOOT_INFO& layout) { return layout.version.get() & 0xFFFF; }

// The flash's base address, its sector size and the layout; always -1 on
// this board, which has no NOR flash.
[[nodiscard]] int getFlashLayout(UINT32* flashBase, UINT32* sectorSize, UBOOT_INFO* layout);
