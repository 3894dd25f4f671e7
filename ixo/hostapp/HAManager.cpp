#include "ixo/hostapp/HAManager.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/hostapp/HostDispatcher.h"
#include "ixo/rangecache/ClientRequest.h"

namespace {

struct FirmwareTarget {
    unsigned long platformType;
    const char* name;
};

// TODO(hostapp): the whole table of firmware targets that the firmware install checks packages against.
constexpr FirmwareTarget FirmwareTargets[] = {
    {HAManager::kPlatformType, "Tolven"},
};

} // namespace

HAManager* HAManager::GetInstance()
{
    // Never destroyed: the failure reports may still ask for it at exit.
    static HAManager* instance = new HAManager;
    return instance;
}

StatusCode HAManager::Initialize()
{
    if (mStarted.exchange(true)) {
        return StatusCode::Success;
    }
    int tid = 0;
    if (vxworks_thread_create(&tid, "tMgmt", reinterpret_cast<FUNCPTR>(HostDispatcher), 0, kMgmtThreadPriority) != 0) {
        mStarted = false;
        return StatusCode::InitFailed;
    }
    return StatusCode::Success;
}

StatusCode HAManager::ProcessMgmtReq(ClientRequest& request)
{
    request.resid = 0;
    request.status = StatusCode::UnknownScsiRequest;
    return request.status;
}

void HAManager::PrintGMTOffset() const
{
    int magnitude = std::abs(static_cast<int>(mGMTOffset));
    printf("%s%dh%um", mGMTOffset >= 0 ? "+" : "-", magnitude / 60, static_cast<unsigned>(magnitude % 60));
}

StatusCode HAManager::GetPlatformType(unsigned long& type) const
{
    type = kPlatformType;
    return StatusCode::Success;
}

StatusCode HAManager::GetPlatformName(const char** name) const
{
    unsigned long type = 0;
    (void)GetPlatformType(type); // always succeeds
    for (const FirmwareTarget& target : FirmwareTargets) {
        if (target.platformType == type) {
            *name = target.name;
            return StatusCode::Success;
        }
    }
    return StatusCode::NotFound;
}

void HAManager::HamCache::setSingleInitiator(unsigned long lun, unsigned char flag)
{
    if (lun >= kLuns) {
        if (InLabMode() != 0) {
            IXO_ASSERT_CMP("lun", lun, <, "HAM_MAX_LUNS", kLuns);
        }
        return;
    }
    mEnforceSingleInitiator[lun].store(flag != 0);
    std::cout << "HAManager::HamCache::setSingleInitiator: lun " << lun
              << " enforceSingleInitiator = " << static_cast<unsigned>(flag) << std::endl;
}

bool HAManager::HamCache::EnforceSingleInitiator(unsigned long lun) const
{
    return lun < kLuns && mEnforceSingleInitiator[lun].load();
}

void HAManager::HamCache::createLun(unsigned long lun, UINT64 maxLba)
{
    if (lun < kLuns) {
        mMaxLba[lun].store(maxLba);
    }
}

void HAManager::HamCache::deleteLun(unsigned long lun) { createLun(lun, 0); }

UINT64 HAManager::HamCache::maxLBA(unsigned long lun) const { return lun < kLuns ? mMaxLba[lun].load() : 0; }

void HAManager::HamCache::login(unsigned long lun)
{
    if (lun >= kLuns) {
        return;
    }
    mLoggedIn[lun].store(true);
    long highest = mMaxLunUsed.load();
    while (static_cast<long>(lun) > highest && !mMaxLunUsed.compare_exchange_weak(highest, static_cast<long>(lun))) {}
}

void HAManager::HamCache::logout(unsigned long lun)
{
    if (lun < kLuns) {
        mLoggedIn[lun].store(false);
    }
}

bool HAManager::HamCache::loggedIn(unsigned long lun) const { return lun < kLuns && mLoggedIn[lun].load(); }
