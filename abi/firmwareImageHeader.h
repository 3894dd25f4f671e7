// The firmware image header: the one format that the storage process (which
// receives and installs firmware packages), the kernel (which checks the
// installed process image before it launches it) and the boot loader share.
// A package is a big-endian length word, this header, then the images of
// the release ("segments") back to back in descriptor order. Every stored
// header file is a byte copy of the package's header.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/vx/vxTypes.h"

namespace zelko::abi {

// A big-endian 32-bit field at any alignment.
struct Be32 {
    UINT8 bytes[4];

    constexpr UINT32 get() const
    {
        return UINT32(bytes[0]) << 24 | UINT32(bytes[1]) << 16 | UINT32(bytes[2]) << 8 | UINT32(bytes[3]);
    }
    constexpr void set(UINT32 value)
    {
        for (int i = 0; i < 4; ++i) {
            bytes[i] = UINT8(value >> (24 - 8 * i));
        }
    }
};
static_assert(sizeof(Be32) == 4 && alignof(Be32) == 1);

constexpr int kImageSegmentIdentLength = 4;
constexpr int kImageMaxSegments = 8;
constexpr size_t kImageTargetNameLength = 16;
constexpr size_t kImageAboutStringLength = 256;
constexpr size_t kImageDigestLength = 32;

} // namespace zelko::abi

struct OXASegmentDesc_ {
    char segmentIdent[zelko::abi::kImageSegmentIdentLength]; // four characters, no terminator
    zelko::abi::Be32 segmentOffset;
    zelko::abi::Be32 segmentLength;
    zelko::abi::Be32 segmentFlags;
    zelko::abi::Be32 segmentVersion;
    zelko::abi::Be32 segmentCrc32; // CRC-32 of the segmentLength image bytes
};
typedef OXASegmentDesc_ OXASegmentDesc;
static_assert(sizeof(OXASegmentDesc) == 24);
static_assert(offsetof(OXASegmentDesc, segmentLength) == 8);
static_assert(offsetof(OXASegmentDesc, segmentCrc32) == 20);

struct QuillonVastImageHeader_ {
    zelko::abi::Be32 hdrLength; // bytes the header CRC covers
    zelko::abi::Be32 hdrVersion;
    zelko::abi::Be32 magic;
    zelko::abi::Be32 imageVersion; // release << 16 | (build number - 65536)
    char targetName[zelko::abi::kImageTargetNameLength];
    zelko::abi::Be32 sequenceNum;
    zelko::abi::Be32 bootFailureCount;
    zelko::abi::Be32 imageFlashAddress;
    zelko::abi::Be32 imageLength;
    zelko::abi::Be32 imageCrc32;
    char aboutString[zelko::abi::kImageAboutStringLength];
    zelko::abi::Be32 hdrCrc32; // computed with this field zero
    UINT8 digest[zelko::abi::kImageDigestLength];
    zelko::abi::Be32 imageVersionMajor;
    zelko::abi::Be32 imageVersionMinor;
    zelko::abi::Be32 imageVersionBuild;
    zelko::abi::Be32 supportAllFlashSizes;
    zelko::abi::Be32 numImageSegments; // valid descriptors, 1 to 8
    OXASegmentDesc segments[zelko::abi::kImageMaxSegments];
};
typedef QuillonVastImageHeader_ QV_IMAGE_H;

static_assert(sizeof(QV_IMAGE_H) == 556);
static_assert(offsetof(QV_IMAGE_H, magic) == 8);
static_assert(offsetof(QV_IMAGE_H, targetName) == 16);
static_assert(offsetof(QV_IMAGE_H, imageLength) == 44);
static_assert(offsetof(QV_IMAGE_H, aboutString) == 52);
static_assert(offsetof(QV_IMAGE_H, hdrCrc32) == 308);
static_assert(offsetof(QV_IMAGE_H, digest) == 312);
static_assert(offsetof(QV_IMAGE_H, imageVersionMajor) == 344);
static_assert(offsetof(QV_IMAGE_H, numImageSegments) == 360);
static_assert(offsetof(QV_IMAGE_H, segments) == 364);

namespace zelko::abi {

constexpr size_t kImageHeaderSize = sizeof(QV_IMAGE_H);
// "QVIH".
constexpr UINT32 kImageHeaderMagic = 0x51564948;
// Headers of this version and later are accepted.
constexpr UINT32 kImageHeaderVersion = 5;

// Segment identifiers.
constexpr const char* kImageSegmentRtp = "RTPI";    // storage process image
constexpr const char* kImageSegmentVx = "VXIM";     // kernel image
constexpr const char* kImageSegmentVxOnly = "VXI2"; // kernel image, stored as "VXIM"

// The first of the counted descriptors with `ident`; null when there is none
// or the count is beyond the header's room.
inline const OXASegmentDesc* imageSegmentFind(const QV_IMAGE_H& header, const char* ident)
{
    UINT32 count = header.numImageSegments.get();
    if (count > kImageMaxSegments) {
        return nullptr;
    }
    for (UINT32 i = 0; i < count; ++i) {
        if (memcmp(header.segments[i].segmentIdent, ident, kImageSegmentIdentLength) == 0) {
            return &header.segments[i];
        }
    }
    return nullptr;
}

// The installed firmware on the USB flash disk, and the previous copies
// that the upgrade keeps for a revert.
constexpr const char* kBd0RtpImage = "/bd0/runixo.vxe";
constexpr const char* kBd0RtpHeader = "/bd0/rtphdr";
constexpr const char* kBd0VxImage = "/bd0/vxWorks";
constexpr const char* kBd0VxHeader = "/bd0/hdr";
constexpr const char* kBd0RtpPrevImage = "/bd0/runixo_prev.vxe";
constexpr const char* kBd0RtpPrevHeader = "/bd0/rtphdr_prev";
constexpr const char* kBd0VxPrevImage = "/bd0/vxWorks_prev";
constexpr const char* kBd0VxPrevHeader = "/bd0/hdr_prev";
// The package header while an upload is in progress.
constexpr const char* kBd0UploadHeader = "/bd0/hdr1";
// Boot-loader commands asking for a boot-loader upgrade.
constexpr const char* kBd0BootLoaderRequest = "/bd0/ROZU.bin";

} // namespace zelko::abi
