// The 512-byte SMART pages of a simulated disk: READ DATA (revision, 30
// attribute entries of 12 bytes from byte 2, capabilities, checksum) and
// READ THRESHOLDS (the same entries with each attribute's threshold), and
// the SMART log directory.
#pragma once

#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/vxTypes.h"

namespace vx {

constexpr UINT32 kSataSmartPageBytes = 512;
constexpr int kSataSmartEntries = 30;
constexpr int kSataSmartEntryBytes = 12;
constexpr int kSataSmartEntriesOffset = 2;

void sataSmartDataBuild(const SataDiskIdentity& identity, UINT8 (&page)[kSataSmartPageBytes]);
void sataSmartThresholdsBuild(const SataDiskIdentity& identity, UINT8 (&page)[kSataSmartPageBytes]);
// Version 1, and one page of the summary error log (log 1).
void sataSmartLogDirectoryBuild(UINT8 (&page)[kSataSmartPageBytes]);
// A threshold is exceeded (SMART RETURN STATUS reports a failing drive).
bool sataSmartThresholdExceeded(const SataDiskIdentity& identity);

} // namespace vx
