/*
 * Fills a scan-position record and seals it with a CRC, which ComputeCRC can work out again later
 * for comparison.
 */
#include "ixo/cat/CatmScanRecord.h"

#include <algorithm>

#include "ixo/foundation/CRC32.h"

CatmScanRecord CatmScanRecord::Make(UINT32 lun, UINT64 hlba, UINT32 policy, bool periodic)
{
    CatmScanRecord record{};
    record.signature[0] = kSignatureLow;
    record.signature[1] = kSignatureHigh;
    record.length = sizeof(CatmScanRecord);
    record.version = kVersion;
    record.currentLUN = lun;
    record.currentHLBA = hlba;
    record.policy = policy;
    record.periodicCATMScan = periodic ? 1 : 0;
    // Must come last: the CRC covers all 40 bytes, so a field set after it would no longer match.
    record.crc = record.ComputeCRC();
    return record;
}

UINT32 CatmScanRecord::ComputeCRC() const
{
    CatmScanRecord copy = *this;
    copy.crc = 0;
    // A length beyond the record covers only the record.
    return GetGPTCRC(&copy, std::min<UINT32>(length, sizeof copy));
}
