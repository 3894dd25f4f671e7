/*
 * Gives names to shared memory regions and turns the partition ids carried by inter-core buffers
 * into region ids. The table and the name list are separate arrays, both indexed by the numeric
 * region id, so a new id needs an entry in each at the same position. The partition switch stands
 * apart from them and yields an id that can index either.
 */
#include "abi/sharedMemoryIds.h"

#include "abi/kernelRtpRecords.h"

// The array bound rejects surplus rows but not a shortage: a forgotten last row would be
// zero-filled, with null name and description.
const SharedRegionIdEntry sharedRegionIdTable[SM_ID_COUNT] = {
    {SM_ID_NOT_USED, "/Invalid", "Invalid Region ID"},
    {SM_ID_HEADER, "/HEAD", "Shared Memory Header"},
    {SM_ID_MGMTPOOL, "/mgmtpool", "Management transport packets"},
    {SM_ID_NV_DRAM_SIM, "/nvramDRAMSim", "NVRAM DRAM Sim"},
    {SM_ID_IC_SGL, "/SGLD", "Memory Pool for Allocating Inter-core IO SGLs"},
    {SM_ID_J1, "/SHJ1", "J1 Write Buffer Pool"},
    {SM_ID_J2, "/nvramPSRAM", "J2 Meta Data Journal"},
    {SM_ID_HLBAT, "/readbuffer", "Read Buffer Pool"},
    {SM_ID_ALLOC, "/allocator", "No idea what this is for"},
    {SM_ID_ZMDT, "/ZMDT", "Zone Meta Data Tracker Memory"},
    {SM_ID_SBFC, "/SBFC", "Shared Butt Flap Cache Memory"},
    {SM_ID_UNCACHED, "/UncachedPool", "Uncached Memory Pool"},
    {SM_ID_AMIT, "/AMIT", "Shared region for AMIT testing"},
    {SM_ID_SHMQ, "/SHMQ", "Shared region for intercore queues"},
    {SM_ID_SHLX, "/SHLX", "Shared region for Lx dynamic bufs"},
    {SM_ID_SHVX, "/SHVX", "Shared region for Vx dynamic bufs"},
    {SM_ID_CRO, "/crobuffer", "Cache Range Tracker Memory"},
    {SM_ID_CACHED, "/CMBP", "Cached MemoryBlock Buffer pool"},
    {SM_ID_DP, "/DPP", "DataPane ObjectPool"},
    {SM_ID_DBV, "/DBVP", "DataBlockValue ObjectPool"},
    {SM_ID_DS, "/DSP", "DataStore ObjectPool"},
    {SM_ID_LX_PANIC, "/LXPM", "Linux panic message buffer"},
};

const char* getSmIdAsString(int id)
{
    static const char* const kNames[SM_ID_COUNT] = {
        "SM_ID_NOT_USED", "SM_ID_HEADER", "SM_ID_MGMTPOOL", "SM_ID_NV_DRAM_SIM", "SM_ID_IC_SGL", "SM_ID_J1",
        "SM_ID_J2",       "SM_ID_HLBAT",  "SM_ID_ALLOC",    "SM_ID_ZMDT",        "SM_ID_SBFC",   "SM_ID_UNCACHED",
        "SM_ID_AMIT",     "SM_ID_SHMQ",   "SM_ID_SHLX",     "SM_ID_SHVX",        "SM_ID_CRO",    "SM_ID_CACHED",
        "SM_ID_DP",       "SM_ID_DBV",    "SM_ID_DS",       "SM_ID_LX_PANIC",
    };
    // The argument is a plain int, so both ends are checked: 5 gives "SM_ID_J1", while -1 and 22
    // give the fallback text. Callers can print the result without a null test.
    return id >= 0 && id < SM_ID_COUNT ? kNames[id] : "Undefined SM_ID";
}

SharedMemoryBufferId smGetSharedMemoryBufferIdFromIntercorePartitionId(UINT32 partitionId)
{
    // Just three partitions have a region behind them. The fallback is id 0, which tests as false
    // yet still selects a valid table row, "/Invalid".
    switch (partitionId) {
    case INTER_CORE_CMD_PARTITION_ID_J1:
        return SM_ID_J1;
    case INTER_CORE_CMD_PARTITION_ID_HLBAT_CACHE:
        return SM_ID_HLBAT;
    case INTER_CORE_CMD_PARTITION_ID_SGL_MEM:
        return SM_ID_IC_SGL;
    default:
        return SM_ID_NOT_USED;
    }
}
