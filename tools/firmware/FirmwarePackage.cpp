#include "tools/firmware/FirmwarePackage.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <zlib.h>

namespace zelko::fw {
namespace {

namespace fs = std::filesystem;
using namespace zelko::abi;

constexpr size_t kChunk = 64 * 1024;
constexpr UINT32 kBuildBase = 65536;

bool fail(std::string* error, const std::string& what)
{
    if (error != nullptr) {
        *error = what;
    }
    return false;
}

UINT32 crcUpdate(UINT32 crc, const void* data, size_t length)
{
    return UINT32(crc32(crc, static_cast<const Bytef*>(data), uInt(length)));
}

bool copyInto(std::ofstream& out, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    out << in.rdbuf();
    return in.good() || in.eof();
}

bool fileWrite(const fs::path& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return out.good();
}

} // namespace

std::optional<UINT32> fileCrc(const std::string& path, UINT32 length)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<char> buffer(kChunk);
    UINT32 crc = 0;
    UINT32 done = 0;
    while (done < length) {
        size_t want = std::min<size_t>(kChunk, length - done);
        in.read(buffer.data(), std::streamsize(want));
        if (size_t(in.gcount()) != want) {
            return std::nullopt;
        }
        crc = crcUpdate(crc, buffer.data(), want);
        done += UINT32(want);
    }
    return crc;
}

UINT32 headerCrc(const QV_IMAGE_H& header)
{
    QV_IMAGE_H copy = header;
    copy.hdrCrc32.set(0);
    size_t length = std::min<size_t>(copy.hdrLength.get(), sizeof(copy));
    return crcUpdate(0, &copy, length);
}

std::optional<QV_IMAGE_H> headerRead(const std::string& path)
{
    QV_IMAGE_H header{};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(&header), sizeof(header));
    if (size_t(in.gcount()) != sizeof(header)) {
        return std::nullopt;
    }
    return header;
}

bool headerValid(const QV_IMAGE_H& header)
{
    return header.magic.get() == kImageHeaderMagic && header.hdrVersion.get() >= kImageHeaderVersion &&
           header.hdrLength.get() == kImageHeaderSize && header.hdrCrc32.get() == headerCrc(header);
}

bool segmentMatches(const QV_IMAGE_H& header, const char* ident, const std::string& imagePath)
{
    const OXASegmentDesc* segment = imageSegmentFind(header, ident);
    if (segment == nullptr) {
        return false;
    }
    std::optional<UINT32> crc = fileCrc(imagePath, segment->segmentLength.get());
    return crc.has_value() && *crc == segment->segmentCrc32.get();
}

std::optional<QV_IMAGE_H> headerBuild(const std::vector<SegmentSource>& segments, const ReleaseInfo& info,
                                      std::string* error)
{
    if (segments.empty() || segments.size() > size_t(kImageMaxSegments)) {
        fail(error, "a release holds 1 to 8 images");
        return std::nullopt;
    }
    if (info.build < kBuildBase || info.release > 0xFFFF || info.build - kBuildBase > 0xFFFF ||
        info.target.size() >= kImageTargetNameLength) {
        fail(error, "release, build number or target name out of range");
        return std::nullopt;
    }
    QV_IMAGE_H header{};
    header.hdrLength.set(kImageHeaderSize);
    header.hdrVersion.set(kImageHeaderVersion);
    header.magic.set(kImageHeaderMagic);
    UINT32 version = info.release << 16 | (info.build - kBuildBase);
    header.imageVersion.set(version);
    memcpy(header.targetName, info.target.data(), info.target.size());
    snprintf(header.aboutString, sizeof(header.aboutString), "Zelko firmware %u.%u", info.release, info.build);
    header.imageVersionMajor.set(info.release);
    header.imageVersionBuild.set(info.build);
    header.numImageSegments.set(UINT32(segments.size()));
    UINT32 offset = 0;
    UINT32 imageCrc = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const SegmentSource& source = segments[i];
        std::error_code ec;
        std::uintmax_t size = fs::file_size(source.path, ec);
        if (ec || size > 0xFFFFFFFFu || source.ident.size() != size_t(kImageSegmentIdentLength)) {
            fail(error, "cannot use " + source.path + " as segment " + source.ident);
            return std::nullopt;
        }
        std::optional<UINT32> crc = fileCrc(source.path, UINT32(size));
        if (!crc) {
            fail(error, "cannot read " + source.path);
            return std::nullopt;
        }
        OXASegmentDesc& d = header.segments[i];
        memcpy(d.segmentIdent, source.ident.data(), kImageSegmentIdentLength);
        d.segmentOffset.set(offset);
        d.segmentLength.set(UINT32(size));
        d.segmentVersion.set(version);
        d.segmentCrc32.set(*crc);
        imageCrc = UINT32(crc32_combine(imageCrc, *crc, z_off_t(size)));
        offset += UINT32(size);
    }
    header.imageLength.set(offset);
    header.imageCrc32.set(imageCrc);
    header.hdrCrc32.set(headerCrc(header));
    return header;
}

bool packageWrite(const std::string& outDir, const std::string& kernelImage, const std::string& processImage,
                  const ReleaseInfo& info, std::string* error)
{
    std::vector<SegmentSource> segments = {{kImageSegmentVx, kernelImage}, {kImageSegmentRtp, processImage}};
    std::optional<QV_IMAGE_H> header = headerBuild(segments, info, error);
    if (!header) {
        return false;
    }
    fs::path out(outDir);
    std::error_code ec;
    fs::create_directories(out, ec);
    const auto copyOptions = fs::copy_options::overwrite_existing;
    if (!fs::copy_file(kernelImage, out / "vxWorks", copyOptions, ec) ||
        !fs::copy_file(processImage, out / "runixo.vxe", copyOptions, ec)) {
        return fail(error, "cannot copy the images into " + outDir + ": " + ec.message());
    }
    if (!fileWrite(out / "hdr", &*header, sizeof(*header)) || !fileWrite(out / "rtphdr", &*header, sizeof(*header))) {
        return fail(error, "cannot write the headers into " + outDir);
    }
    std::ofstream package(out / kPackageFileName, std::ios::binary | std::ios::trunc);
    Be32 total{};
    total.set(header->hdrLength.get() + header->imageLength.get());
    package.write(reinterpret_cast<const char*>(&total), sizeof(total));
    package.write(reinterpret_cast<const char*>(&*header), sizeof(*header));
    if (!copyInto(package, kernelImage) || !copyInto(package, processImage) || !package.good()) {
        return fail(error, "cannot write the package into " + outDir);
    }
    return true;
}

} // namespace zelko::fw
