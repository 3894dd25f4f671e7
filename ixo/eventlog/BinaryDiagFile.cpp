/*
 * Puts a fixed-size binary header in front of a diagnostic file's data. The header is built only
 * when AddHeader first hands it out, and headerPending makes sure it goes out once; until then
 * MinimumReadSize tells the caller how much room it needs.
 */
#include "ixo/eventlog/BinaryDiagFile.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "ixo/eventlog/EventLogHost.h"
#include "ixo/eventlog/SoftwareVersion.h"
#include "ixo/foundation/Trace.h"

Trace BDDiagnosticsErrorFlow("binarydiaginfo", "error", "flow", true);
Trace BDDiagnosticsVRBLFlow("binarydiaginfo", "vrbl", "flow", true);
Trace BDDiagnosticsVRBMFlow("binarydiaginfo", "vrbm", "flow", false);

namespace {

// Writes byte by byte, so the header reads the same whatever the host's byte order and `at` needs
// no alignment.
void putBigEndian(UINT8* at, UINT32 value)
{
    at[0] = static_cast<UINT8>(value >> 24);
    at[1] = static_cast<UINT8>(value >> 16);
    at[2] = static_cast<UINT8>(value >> 8);
    at[3] = static_cast<UINT8>(value);
}

} // namespace

DiagnosticsUploadManager::BinaryDiagFile::BinaryDiagFile(std::string name, UINT32 type, UINT32 dataVersion, UINT32 size)
    : DiagFile(std::move(name), true, false, true, false), type(type), dataVersion(dataVersion), size(size)
{
}

StatusCode DiagnosticsUploadManager::BinaryDiagFile::Open()
{
    (void)DiagFile::Open(); // always succeeds
    readPtr = 0;
    return StatusCode::Success;
}

StatusCode DiagnosticsUploadManager::BinaryDiagFile::Close() { return DiagFile::Close(); }

int DiagnosticsUploadManager::BinaryDiagFile::Read(void*, int) { return 0; }

void DiagnosticsUploadManager::BinaryDiagFile::CreateHeader()
{
    using namespace binarydiag;
    memset(header, 0, sizeof header);
    putBigEndian(header + kFormatAt, kHeaderFormat);
    unsigned long platform = 0;
    if (eventLogHost().GetPlatformType(platform).failed()) {
        BDDiagnosticsErrorFlow << "BDM: Cannot find our platform type " << platform << std::endl;
        // The failed call may have left a value behind; the header then carries 0.
        platform = 0;
    }
    putBigEndian(header + kPlatformTypeAt, static_cast<UINT32>(platform));
    const std::string software = version::rawSoftwareVersion();
    // A longer version is cut off without a terminator; a shorter one is padded by the zeros of
    // the memset above.
    memcpy(header + kSoftwareVersionAt, software.data(), std::min(software.size(), kSoftwareVersionLength));
    putBigEndian(header + kTypeAt, type);
    putBigEndian(header + kDataVersionAt, dataVersion);
    putBigEndian(header + kReservedAt, 0);
    putBigEndian(header + kBuiltAt, static_cast<UINT32>(time(nullptr)));
    putBigEndian(header + kSizeAt, size);
}

// The buffer must hold kHeaderSize bytes, as no length is passed to check. Returns the bytes
// written, 0 once the header is out, so a caller can add the result to its offset each time.
int DiagnosticsUploadManager::BinaryDiagFile::AddHeader(char* buffer)
{
    if (!headerPending) {
        return 0;
    }
    headerPending = false;
    CreateHeader();
    memcpy(buffer, header, kHeaderSize);
    BDDiagnosticsVRBLFlow << "Added binary header for " << name << std::endl;
    return static_cast<int>(kHeaderSize);
}

int DiagnosticsUploadManager::BinaryDiagFile::MinimumReadSize() const
{
    return headerPending ? static_cast<int>(kHeaderSize) : 0;
}

std::ostream& DiagnosticsUploadManager::BinaryDiagFile::Dump(std::ostream& os)
{
    DiagFile::Dump(os);
    return os << "  Binary file type " << type << " Version " << dataVersion << " Size " << size << " ReadPtr "
              << readPtr << std::endl;
}
