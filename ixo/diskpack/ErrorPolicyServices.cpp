/*
 * Supplies the answers the error policy gets when no other services are registered: queries fail
 * with NotExecuted and leave their output arguments untouched, and the repair notices do nothing.
 * The entry returned by lookupEntry matches neither of the policy's signatures, so its loads stop
 * early with Success, while a save of the tracker list that gets as far as zone 0 ends in
 * NotExecuted.
 */
#include "ixo/diskpack/ErrorPolicyServices.h"

StatusCode ErrorPolicyServices::calendarTime(UINT32&) { return StatusCode::NotExecuted; }

StatusCode ErrorPolicyServices::regionNumber(UINT16, UINT64, UINT32&, IOTracker&) { return StatusCode::NotExecuted; }

StatusCode ErrorPolicyServices::regionOwner(UINT16, UINT32, UINT8&) { return StatusCode::NotExecuted; }

void ErrorPolicyServices::zoneOutOfBandError(UINT16, UINT32, DiskErrorReporter::errorType, StatusCode) {}

void ErrorPolicyServices::regionOutOfBandError(UINT16, UINT32, UINT64, DiskErrorReporter::errorType, StatusCode) {}

void ErrorPolicyServices::pageCacheOutOfBandError(UINT16, UINT32, DiskErrorReporter::errorType, StatusCode) {}

bool ErrorPolicyServices::isCriticalDisk(UINT16, bool) { return false; }

PolicyZone0Entry ErrorPolicyServices::lookupEntry(UINT32) { return {}; }

StatusCode ErrorPolicyServices::createEntry(UINT32, UINT32, UINT32, const char*, IOTracker&)
{
    return StatusCode::NotExecuted;
}

StatusCode ErrorPolicyServices::eraseEntry(UINT32, IOTracker&) { return StatusCode::NotExecuted; }

StatusCode ErrorPolicyServices::readEntry(const PolicyZone0Entry&, void*, unsigned long, IOTracker&)
{
    return StatusCode::NotExecuted;
}

StatusCode ErrorPolicyServices::writeEntry(const PolicyZone0Entry&, const void*, unsigned long, IOTracker&)
{
    return StatusCode::NotExecuted;
}
