// Host-side firmware packages: building the image header of a release and
// its package, and checking an installed image against its header, as the
// boot loader and the packaging step of the build do.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "abi/firmwareImageHeader.h"

namespace zelko::fw {

// One image of a release: its segment identifier and its file.
struct SegmentSource {
    std::string ident;
    std::string path;
};

struct ReleaseInfo {
    UINT32 release = 1;   // 0 = none
    UINT32 build = 65536; // counted from 65536
    std::string target = "Tolven";
};

// The standard CRC-32 of the first `length` bytes of a file; nothing when
// the file cannot be read or is shorter.
std::optional<UINT32> fileCrc(const std::string& path, UINT32 length);

// The CRC-32 of the header's first hdrLength bytes with hdrCrc32 taken as 0.
UINT32 headerCrc(const QV_IMAGE_H& header);
std::optional<QV_IMAGE_H> headerRead(const std::string& path);
// Signature, version, length and header CRC.
bool headerValid(const QV_IMAGE_H& header);
// The header's segment `ident` describes the image file.
bool segmentMatches(const QV_IMAGE_H& header, const char* ident, const std::string& imagePath);

// The header of a release of these images (at most eight), in this order.
std::optional<QV_IMAGE_H> headerBuild(const std::vector<SegmentSource>& segments, const ReleaseInfo& info,
                                      std::string* error);

// Writes a release into `outDir`: the installed files as a factory-fresh
// unit has them ("vxWorks" with "hdr", "runixo.vxe" with "rtphdr") and the
// package as the management protocol uploads it ("firmware.pkg").
bool packageWrite(const std::string& outDir, const std::string& kernelImage, const std::string& processImage,
                  const ReleaseInfo& info, std::string* error);

constexpr const char* kPackageFileName = "firmware.pkg";

} // namespace zelko::fw
