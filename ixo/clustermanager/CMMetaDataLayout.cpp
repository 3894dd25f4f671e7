/*
 * Converts the cluster manager's header between the in-memory CMMetaData::Cis and its stored
 * records, field by field, so that byte order is settled in the Get and Set of the LE32 members.
 * Encode produces version 2 alone, while the two Decode overloads share one template for the
 * fields both versions hold. Checksum, signature and version are carried over unexamined, so a
 * caller has to judge them itself.
 */
#include "ixo/clustermanager/CMMetaDataLayout.h"

#include <algorithm>
#include <cstring>

namespace cmlayout {

namespace {

// Never more segments than the record has slots, whatever the count says.
UINT32 storedSegments(UINT32 count) { return std::min(count, CMMetaData::MAX_BITMAP_SEGMENT_COUNT); }

void decodeSegments(const SegmentRecord* records, CMMetaData::Cis& cis)
{
    for (UINT32 i = 0; i < storedSegments(cis.zoneBitmapSegmentCount); ++i) {
        cis.zoneBitmapSegments[i] = {records[i].zone.Get(), records[i].offset.Get(), records[i].bitmapCount.Get()};
    }
}

void decodeCommon(const CisCommon& common, CMMetaData::Cis& cis)
{
    memcpy(cis.cisSignature, common.cisSignature, sizeof cis.cisSignature);
    cis.cisChecksum = common.cisChecksum.Get();
    cis.cisSize = common.cisSize.Get();
    cis.cisVersion = common.cisVersion.Get();
}

// The fields both versions have, under the same names.
template <class Record>
CMMetaData::Cis decodeFields(const Record& record)
{
    CMMetaData::Cis cis;
    decodeCommon(record.common, cis);
    cis.zoneSpaceBitmapSize = record.zoneSpaceBitmapSize.Get();
    cis.clusterBitmapSize = record.clusterBitmapSize.Get();
    cis.zoneBitmapSegmentCount = record.zoneBitmapSegmentCount.Get();
    // Comes after the count is set, because the loop in decodeSegments takes its bound from cis
    // and not from the record.
    decodeSegments(record.zoneBitmapSegments, cis);
    return cis;
}

} // namespace

CisV2 Encode(const CMMetaData::Cis& cis)
{
    // Value-initialised so that segment slots past the count do not carry leftovers of the stack
    // into the stored record.
    CisV2 record{};
    memcpy(record.common.cisSignature, cis.cisSignature, sizeof cis.cisSignature);
    record.common.cisChecksum.Set(cis.cisChecksum);
    record.common.cisSize.Set(cis.cisSize);
    record.common.cisVersion.Set(cis.cisVersion);
    record.cisSecondVersion.Set(cis.cisSecondVersion);
    record.zoneSpaceBitmapSize.Set(cis.zoneSpaceBitmapSize);
    record.clusterBitmapSize.Set(cis.clusterBitmapSize);
    record.zoneBitmapSegmentCount.Set(cis.zoneBitmapSegmentCount);
    for (UINT32 i = 0; i < storedSegments(cis.zoneBitmapSegmentCount); ++i) {
        const CMMetaData::Segment& segment = cis.zoneBitmapSegments[i];
        record.zoneBitmapSegments[i].zone.Set(segment.zone);
        record.zoneBitmapSegments[i].offset.Set(segment.offset);
        record.zoneBitmapSegments[i].bitmapCount.Set(segment.bitmapCount);
    }
    return record;
}

CMMetaData::Cis Decode(const CisV2& record)
{
    CMMetaData::Cis cis = decodeFields(record);
    cis.cisSecondVersion = record.cisSecondVersion.Get();
    return cis;
}

// Version 1 has no second version field, so cisSecondVersion keeps what a new Cis holds.
CMMetaData::Cis Decode(const CisV1& record) { return decodeFields(record); }

} // namespace cmlayout
