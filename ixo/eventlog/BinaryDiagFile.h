// The base of the diagnostics upload files that code produces (the event
// logs, the performance log, the zone table). In place of a title line
// each upload starts with a 108-byte big-endian header that tells the host
// what follows and which firmware produced it; the subclasses produce the
// data.
#pragma once

#include <cstddef>

#include "ixo/eventlog/DiagnosticsUploadManager.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/vxTypes.h"

class DiagnosticsUploadManager::BinaryDiagFile : public DiagnosticsUploadManager::DiagFile {
public:
    // The kinds of data (type 1 is not used).
    enum Type : UINT32 {
        kFlashLog = 0,
        kEventLog = 2,
        kZoneTable = 3,
        kPerfLog = 4,
    };
    static constexpr UINT32 kDataVersion = 1;
    static constexpr size_t kHeaderSize = 108;

    // Created with a header, unscrambled, binary, not opened early.
    BinaryDiagFile(std::string name, UINT32 type, UINT32 dataVersion, UINT32 size);

    StatusCode Open() override;
    StatusCode Close() override;
    // Nothing in the base.
    int Read(void* buffer, int nbytes) override;
    // The header, built now, while one is pending; 0 otherwise.
    int AddHeader(char* buffer) override;
    std::ostream& Dump(std::ostream& os) override;
    int MinimumReadSize() const override;

    // Fills `header` for this moment.
    void CreateHeader();
    const UINT8* Header() const { return header; }

protected:
    UINT32 type;
    UINT32 dataVersion;
    UINT32 size;
    UINT8 header[kHeaderSize] = {};
    // The producer's position in its data.
    UINT32 readPtr = 0;
};

// The header's fields, each a big-endian 32-bit word unless noted.
namespace binarydiag {
constexpr size_t kFormatAt = 0;
constexpr size_t kTypeAt = 4;
constexpr size_t kDataVersionAt = 8;
constexpr size_t kPlatformTypeAt = 12;
constexpr size_t kSoftwareVersionAt = 24; // 32 bytes of text, zero-padded, not terminated when full
constexpr size_t kSoftwareVersionLength = 32;
constexpr size_t kReservedAt = 56;
constexpr size_t kBuiltAt = 92; // seconds since 1970
constexpr size_t kSizeAt = 104;
constexpr UINT32 kHeaderFormat = 1;
static_assert(kSoftwareVersionAt + kSoftwareVersionLength == kReservedAt);
static_assert(kSizeAt + 4 == DiagnosticsUploadManager::BinaryDiagFile::kHeaderSize);
} // namespace binarydiag

extern Trace BDDiagnosticsErrorFlow;
extern Trace BDDiagnosticsVRBLFlow;
extern Trace BDDiagnosticsVRBMFlow;
