// The manager's state dump and the diagnostics' share of it.
#include <ostream>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/eventlog/DiagnosticsManager.h"

namespace {

void ClusterManagerDiags(std::ostream& os)
{
    os << "These are the diags for the ClusterManager" << std::endl << std::endl;
    ClusterManager::GetInstance()->Dump(os, false) << std::endl;
}

} // namespace

DiagnosticHandler ClusterManagerDiagnosticsHandler(ClusterManagerDiags, "ClusterManager", 50);

// TODO(clustermanager): the pools' state, the free-zone flag and the
// header after the first line.
std::ostream& ClusterManager::Dump(std::ostream& os, bool) const
{
    if (!m_disk_pack_loaded) {
        return os << "ClusterManager state unavailable - DiskPack not loaded" << std::endl;
    }
    return os << "Host throttling ticks requested   = " << m_throttle_ticks << std::endl << std::endl;
}

std::ostream& operator<<(std::ostream& os, const ClusterManager& manager) { return manager.Dump(os, false); }

// TODO(clustermanager): the pool's state.
std::ostream& ClusterManager::ClusterPool::Dump(std::ostream& os, bool) const { return os; }

// TODO(clustermanager): the operation log and the run-list trace; nothing
// records operations yet.
std::ostream& ClusterManager::ClusterPool::DumpCmLog(std::ostream& os, bool) const { return os; }

void ClusterManager::ClusterPool::DumpRunListInfo(const char*, int, dList<ClusterRunIndex>&, const char*,
                                                  const ClusterRun*, unsigned long, unsigned long)
{
}
