// The manager's and the pools' performance figures.
#include <ostream>

#include "ixo/clustermanager/ClusterManager.h"

// These are static members, so one set of figures covers the whole manager rather than a pool, and
// each needs its single definition here. A new one also needs a row in the table of
// ClusterManager::PerfInfo, or it is neither printed nor reset.
PerfAccumulator ClusterManager::m_dealloc_perf;
PerfAccumulator ClusterManager::m_realloc_getrun_perf;
PerfAccumulator ClusterManager::m_alloc_sameruns_perf;
PerfAccumulator ClusterManager::m_realloc_lockbitmap_perf;
PerfAccumulator ClusterManager::m_realloc_markbitmap_perf;
PerfAccumulator ClusterManager::m_setclusterstate_load_perf;
PerfAccumulator ClusterManager::m_setclusterstate_mod_perf;
PerfAccumulator ClusterManager::m_setclusterstate_save_perf;
PerfAccumulator ClusterManager::m_realloc_markzonespace_perf;
PerfAccumulator ClusterManager::m_realloc_returnruns_perf;
PerfAccumulator ClusterManager::m_realloc_lastpart_perf;
PerfAccumulator ClusterManager::m_zone_scan_bitmap_onproc_perf;
PerfAccumulator ClusterManager::m_zone_scan_bitmap_wall_perf;
// Zones visited by one scan.
LinearAccumulator ClusterManager::m_zone_scan_bitmap_bits{1};
// Bytes found free by one scan; 32 buckets of 128 MiB cover 32 bits.
LinearAccumulator ClusterManager::m_zone_scan_bytes_added{128U << 20};
PerfAccumulator ClusterManager::m_add_run;
PerfAccumulator ClusterManager::m_evict_clusters;

namespace {

// A figure as the table of a report holds it: either kind, under its label.
struct Figure {
    const char* label;
    // Exactly one of the two pointers is set in a row. The printing and resetting code tests only
    // this one and takes the other for granted when it is null, so a row with neither would
    // dereference a null pointer.
    PerfAccumulator* timing;
    LinearAccumulator* linear;
};

// The accumulators' Dump takes the opposite sense of the flag, hence the negation: a summary
// request passes false.
void PrintFigure(std::ostream& os, const Figure& figure, bool summary)
{
    os << figure.label << std::endl;
    if (figure.timing != nullptr) {
        figure.timing->Dump(os, !summary, 2);
    } else {
        figure.linear->Dump(os, !summary);
    }
}

// The row is const but the accumulator it points to is not, so a table of const rows is enough to
// clear the figures.
void ResetFigure(const Figure& figure)
{
    if (figure.timing != nullptr) {
        figure.timing->Reset();
    } else {
        figure.linear->Reset();
    }
}

// N is deduced from the table, so rows can be added or removed without keeping a count in step.
// The rows are handled in table order, which is the order of the printed report.
template <std::size_t N>
void Report(std::ostream& os, const Figure (&figures)[N], bool summary, bool reset)
{
    for (const Figure& figure : figures) {
        if (reset) {
            ResetFigure(figure);
        } else {
            PrintFigure(os, figure, summary);
        }
    }
}

} // namespace

// A reset clears the manager's figures and both pools' and writes nothing to the stream, while a
// report prints the manager's figures first and then each pool under its own heading.
void ClusterManager::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    const Figure figures[] = {
        {"Cluster deallocation timings:", &m_dealloc_perf, nullptr},
        {"Cluster reallocation timings for getting a run:", &m_realloc_getrun_perf, nullptr},
        {"Cluster reallocation timings for returning same runs:", &m_alloc_sameruns_perf, nullptr},
        {"Cluster reallocation timings for locking the bitmap:", &m_realloc_lockbitmap_perf, nullptr},
        {"Cluster reallocation timings for updating the bitmap:", &m_realloc_markbitmap_perf, nullptr},
        {"Set cluster state timings for loading the bitmap:", &m_setclusterstate_load_perf, nullptr},
        {"Set cluster state timings for altering the bitmap:", &m_setclusterstate_mod_perf, nullptr},
        {"Set cluster state timings for saving the bitmap:", &m_setclusterstate_save_perf, nullptr},
        {"Cluster reallocation timings for updating the zone space bitmap:", &m_realloc_markzonespace_perf, nullptr},
        {"Cluster reallocation timings for returning runs:", &m_realloc_returnruns_perf, nullptr},
        {"Cluster reallocation timings for last part:", &m_realloc_lastpart_perf, nullptr},
        {"Scanning/parsing run onproc timings:", &m_zone_scan_bitmap_onproc_perf, nullptr},
        {"Scanning/parsing run wall clock timings:", &m_zone_scan_bitmap_wall_perf, nullptr},
        {"Scanning/parsing run zonespace bit counts:", nullptr, &m_zone_scan_bitmap_bits},
        {"Scanning/parsing run parsed space (in bytes):", nullptr, &m_zone_scan_bytes_added},
        {"Add free run to pool timings:", &m_add_run, nullptr},
        {"Evict Zone Clusters from pool timings:", &m_evict_clusters, nullptr},
    };
    Report(os, figures, summary, reset);
    if (reset) {
        // The pools are reset apart from the loop below, because that loop writes a heading before
        // each pool.
        m_pools[CM_BULK_POOL].PerfInfo(os, summary, true);
        m_pools[CM_TRANS_POOL].PerfInfo(os, summary, true);
        return;
    }
    for (const CM_POOL pool : {CM_BULK_POOL, CM_TRANS_POOL}) {
        os << "Pool = " << pool << std::endl << std::string(29, '=') << std::endl;
        m_pools[pool].PerfInfo(os, summary, false);
    }
}

// Called by the manager's PerfInfo once for each pool, after the pool's heading when printing. It
// shares the table form and the Report helper with the manager.
void ClusterManager::ClusterPool::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    const Figure figures[] = {
        {"Cluster allocation timings:", &m_alloc_perf, nullptr},
        {"Cluster reallocation timings:", &m_realloc_perf, nullptr},
        {"Single Zone bitmap parsing timings:", &m_zone_parse_perf, nullptr},
        {"Numbers of clusters reused by same-clusters optimization calls:", nullptr, &m_same_clusters_reused_perf},
        {"Numbers of clusters allocated or reallocated instead of using same-clusters optimization:", nullptr,
         &m_same_clusters_missed_perf},
        {"Number of runs in set with high number of runs:", nullptr, &m_high_run_count_perf},
    };
    Report(os, figures, summary, reset);
    // The blank line sets one pool's figures off from the next heading; a reset stays silent.
    if (!reset) {
        os << std::endl;
    }
}
