/*
 * Gives each client interface a default that does nothing or permits, so the disk manager can run
 * with no layer above it: disks may spin down, an added disk may join, and a journaled write is
 * refused. Only RebootUnit shows anything outside: it prints the reason and returns, after which
 * Reboot aborts the process.
 */
#include "ixo/diskmanager/DiskManagerClients.h"

#include <cstdio>

void DiskErrorReporter::blockError(errorType, StatusCode, unsigned short, unsigned long long, unsigned long,
                                   unsigned long, bool)
{
}

StatusCode DiskJournal::writeData(unsigned short, DataWindow&, UINT64, IOTracker&)
{
    return StatusCode::UnknownTransaction;
}

void DiskJournal::startSoft() {}

void DiskJournal::hotPlug(unsigned short, int) {}

bool DiskPackMembership::isDiskUsable(unsigned short) { return true; }

void DiskPackMembership::hotPlug(unsigned short, int) {}

bool DiskHotPlugService::Initialize() { return true; }

void DiskHotPlugService::Shutdown() {}

INT32 DiskWaitMarker::BeginDiskWait() { return 0; }

void DiskWaitMarker::EndDiskWait(INT32) {}

bool DiskSystem::StandbyAllowed() { return true; }

bool DiskSystem::RelayoutInProgress() { return false; }

bool DiskSystem::OverTemperature() { return false; }

void DiskSystem::RebootUnit(const char* reason) { std::printf("No system to reboot: %s\n", reason); }

void DiskSystem::DiskFail(unsigned short) {}

void DiskSystem::RemoveDisk(unsigned short) {}

void DiskSystem::SetLEDOverTemp(bool) {}
