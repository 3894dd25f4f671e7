#include "ixo/diskpack/GlobalErrorTracker.h"

#include <cstring>
#include <vector>

#include "ixo/diskpack/ErrorPolicyTrace.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/CRC32.h"

namespace {

constexpr size_t kChecksumOffset = offsetof(GlobalErrorTracker::Metadata, checksum);

// The checksum of the entry, its checksum field counted as zero.
UINT32 entryChecksum(const UINT8* entry)
{
    std::vector<UINT8> copy(entry, entry + GlobalErrorTracker::Metadata::kEntryBytes);
    memset(copy.data() + kChecksumOffset, 0, sizeof(UINT32));
    return GetCRC(copy.data(), GlobalErrorTracker::Metadata::kEntryBytes);
}

UINT32 wordAt(const UINT8* bytes, size_t offset)
{
    UINT32 word;
    memcpy(&word, bytes + offset, sizeof word);
    return word;
}

} // namespace

const char* const GlobalErrorTracker::globalErrorNames[NUM_ERROR_TYPES] = {
    "INVALID_CLT_ENTRY_ZONE_NUMBER",    "UNUSED_CLT_ENTRY_ZONE_NUMBER",
    "USER_WRITE_TO_METADATA_ZONE",      "META_WRITE_TO_USERDATA_ZONE",
    "ZONE_WITH_UNKNOWN_CLUSTER_POOL",   "CLT_ENTRY_BAD_HASH",
    "CLUSTER_ALREADY_DEALLOCATED",      "USER_DATA_ZEROED",
    "INVALID_CLT_ENTRY_CLUSTER_NUMBER",
};

GlobalError::GlobalError(GlobalErrorTracker::errorType t) : type(t)
{
    IXO_ASSERT("type < GlobalErrorTracker::NUM_ERROR_TYPES", t < GlobalErrorTracker::NUM_ERROR_TYPES);
}

GlobalErrorTracker::Metadata::Metadata()
{
    memset(static_cast<void*>(this), 0, sizeof *this);
    std::vector<UINT8> entry(kEntryBytes);
    fillEntry(entry.data());
    memcpy(static_cast<void*>(this), entry.data(), sizeof *this);
}

void GlobalErrorTracker::Metadata::recordError(errorType type)
{
    IXO_ASSERT("type < GlobalErrorTracker::NUM_ERROR_TYPES", type < NUM_ERROR_TYPES);
    timespec now{};
    const int read = clock_gettime(CLOCK_REALTIME, &now);
    IXO_ASSERT("clock_gettime", read == 0);
    Kind& kind = kinds[type];
    ++kind.count;
    kind.seconds = static_cast<UINT32>(now.tv_sec);
    kind.nanoseconds = static_cast<UINT32>(now.tv_nsec);
}

void GlobalErrorTracker::Metadata::fillEntry(UINT8* entry) const
{
    memset(entry, 0, kEntryBytes);
    memcpy(entry, this, sizeof *this);
    memcpy(entry, &kSignature, sizeof kSignature);
    const UINT32 sum = entryChecksum(entry);
    memcpy(entry + kChecksumOffset, &sum, sizeof sum);
}

void GlobalErrorTracker::Metadata::load(const UINT8* entry)
{
    const UINT32 found = wordAt(entry, 0);
    if (found != kSignature) {
        epTraceAllError << "EPM::"
                        << "load"
                        << ": signature is invalid; expected " << kSignature << ", got " << found << std::endl;
        return;
    }
    const UINT32 computed = entryChecksum(entry);
    const UINT32 stored = wordAt(entry, kChecksumOffset);
    if (computed != stored) {
        epTraceAllError << "EPM::"
                        << "load"
                        << ": checksum is invalid; expected " << computed << ", got " << stored << std::endl;
        return;
    }
    epTraceVrmbFlow << "EPM::"
                    << "load"
                    << ": found zone0 global metadata with expected CRC" << std::endl;
    memcpy(static_cast<void*>(this), entry, sizeof *this);
}

std::ostream& GlobalErrorTracker::Metadata::Dump(std::ostream& os, bool, bool) const
{
    for (UINT32 t = 0; t < NUM_ERROR_TYPES; ++t) {
        if (kinds[t].count == 0) {
            continue;
        }
        os << "Errors of type " << t << " (" << globalErrorNames[t] << "): " << kinds[t].count << " (most recent at ";
        DumpTimespec(os, {static_cast<time_t>(kinds[t].seconds), static_cast<long>(kinds[t].nanoseconds)});
        os << ")" << std::endl;
    }
    return os;
}

void GlobalErrorTracker::Metadata::DumpTimespec(std::ostream& os, const timespec& time)
{
    tm local{};
    localtime_r(&time.tv_sec, &local);
    char text[80];
    const size_t timeStringLength = strftime(text, sizeof text, "%F,%T", &local);
    IXO_ASSERT("timeStringLength", timeStringLength > 0 && timeStringLength < sizeof text);
    os << text;
}
