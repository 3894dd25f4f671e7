/*
 * Measures and checks drives by sending requests through "/disk": latency by request size, a
 * fill-up run for SSDs, freeing of blocks, and a check of what reads back after a trim. Transfers
 * go through transferBlocks, which hands back -1 for a failed ioctl and otherwise the request's
 * status. Latency rates are not timed in the loops: a test resets the turn-time records, enables
 * the slot, runs its requests and converts the recorded latencies, and that order must be kept.
 * The write tests and the frees destroy what the drive holds.
 */
#include "kernel/disk/diskProfileDiagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "kernel/base/fastTicks.h"
#include "kernel/base/osShims.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/base/shellRoutine.h"
#include "kernel/disk/diskCmd.h"
#include "kernel/disk/diskDataCommands.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskQuickDiagnostics.h"
#include "kernel/disk/diskShow.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

using namespace zelko::abi;

namespace {

constexpr size_t kBufferAlignment = 32;
constexpr UINT32 kBlockBytes = 512;
// Room for 2048 blocks of 512 bytes, the largest request of a latency test with twelve sizes (1 <<
// 11). A longer list of sizes needs a larger buffer.
constexpr UINT32 kLatencyBufferBytes = 1024 * 1024;
constexpr UINT32 kMicrosecondsPerSecond = 1000000;
// The tests' random numbers run from 0 to this, as the board's rand() does.
constexpr UINT32 kRandomMax = 32767;

// Starting sizes for the two capability queries. When the answer names a larger size the query is
// sent again with that size, so these values need not match what the driver wants.
constexpr UINT32 kRequestedInterfaceSize = 64;
constexpr UINT32 kRequestedCapabilitySize = 72;
constexpr UINT32 kRequestedStringBytes = 23;
// A request grown beyond this by its answer is not retried.
constexpr UINT32 kRetrySizeMax = 64 * 1024;

constexpr UINT32 kFillBufferBlocks = 20480; // 10 MiB
// A phase grows by a fifteenth of the drive but there are twenty of them, so the limit reaches the
// capacity around phase 15 and the remaining phases rewrite the whole range.
constexpr UINT32 kFillPhases = 20;
constexpr UINT32 kFillPhaseDivisor = 15;
constexpr UINT32 kFillProgressEvery = 1000;
// The random writes after a phase: 2000 requests of 8 blocks, 4 KiB each.
constexpr UINT32 kFillRandomBlocks = 8;
constexpr UINT32 kFillRandomCycles = 2000;
constexpr UINT64 kFillPattern = 0xAA55AA55AA55AA55ull;

// Exactly the largest pass: 1024 blocks of 512 bytes are 524288 bytes. Raising kTrimLargestPass
// alone would make trimPass run past both of its buffers.
constexpr UINT32 kTrimBufferBytes = 512 * 1024;
constexpr UINT32 kTrimLargestPass = 1024;
constexpr UINT32 kTrimFailuresMax = 10;
constexpr UINT32 kTrimTraceCompares = 10;
constexpr UINT32 kTrimSettleSeconds = 2;

constexpr UINT32 kOpenCloseFirstSlot = 11;
constexpr int kOpenCloseRuns = 5;

// Carried in every read and write's transactionId.
UINT32 diskTestTransaction = 0;

bool tracing(UINT16 flags) { return (flags & DISK_COMMAND_FLAG_DEBUG_TRACE) != 0; }

// A direction other than kDiskTestRead is named a write, just as transferBlocks treats it.
const char* directionName(int readWrite) { return readWrite == kDiskTestRead ? "read" : "write"; }

const char* directionTitle(int readWrite) { return readWrite == kDiskTestRead ? "Read" : "Write"; }

UINT32 highWord(UINT64 value) { return UINT32(value >> 32); }

UINT32 lowWord(UINT64 value) { return UINT32(value); }

// Requests a second at the given time per request; a time too short to
// measure gives 0 rather than a division by zero.
UINT32 rateOf(UINT64 ticks)
{
    // Whole-number division: 250 microseconds give 4000 requests a second, 300 give 3333, and a
    // request longer than a second gives 0.
    UINT32 microseconds = fastTicksToMicroSecs(ticks);
    return microseconds == 0 ? 0 : kMicrosecondsPerSecond / microseconds;
}

// A start block from 0 to `range`: rand() is taken to 15 bits, so the block
// never passes the range whatever the host's RAND_MAX.
UINT64 randomBlock(UINT64 range) { return UINT64(UINT32(rand()) & kRandomMax) * range / kRandomMax; }

// Null when memory runs out, which the callers test for. The buffer is given back with plain
// free().
void* allocBuffer(size_t bytes) { return mallocAligned(bytes, kBufferAlignment); }

// Prints the outcome whether the open worked or not. A negative fd is passed on as it is; a good
// one is the caller's to close.
int openDisk(const char* caller)
{
    int fd = vx::open(kDiskVx2DeviceName, O_RDWR);
    OxaPrintf("%s: Opening \"/disk\", fd = %d\n", caller, fd);
    return fd;
}

// Clearing the whole record first means that fields a caller does not set reach the driver as
// zero. Request must be a plain record, since it is filled with memset.
template <typename Request>
Request requestFor(UINT16 command, UINT16 flags)
{
    Request request;
    memset(&request, 0, sizeof request);
    request.header.command.base = command;
    request.header.command.flags = flags;
    return request;
}

// The function code is 0 for each request: the command travels in the request's header. The answer
// is read from the same record, so OK here means that the ioctl worked, and statusOf tells whether
// the command did.
int sendRequest(int fd, void* request) { return vx::ioctl(fd, 0, reinterpret_cast<_Vx_ioctl_arg_t>(request)); }

DiskInterfaceReturnCode statusOf(const Disk2RequestHeader& header)
{
    return DiskInterfaceReturnCode(header.status.base);
}

void printTransactionFailed(const char* caller, DiskInterfaceReturnCode status)
{
    OxaPrintf("%s: Transaction failed with return value %s(0x%04X)\n", caller, getDiskReturnStatusAsString(status),
              unsigned(status));
}

// One read or write of `blocks` 512-byte units through one element; -1
// when the ioctl failed, else the request's status.
struct OneElementSgl {
    UINT32 count;
    DiskSglElement element;
};
// transferBlocks casts a OneElementSgl to Disk2Sgl, and this check keeps the element where that
// type has its first one. If the layout of Disk2Sgl changes, the build stops here instead of a
// wrong buffer address being sent.
static_assert(offsetof(OneElementSgl, element) == offsetof(Disk2Sgl, elements));

// `buffer` must hold blocks x 512 bytes. The element list lives in this stack frame and the
// request merely points to it, so the driver has to be finished with it when the ioctl returns.
int transferBlocks(int fd, UINT32 slot, int readWrite, UINT64 lba, UINT32 blocks, void* buffer, int trace)
{
    OneElementSgl sgl{1, {blocks, buffer}};
    auto request = requestFor<Disk2TransferRequest>(readWrite == kDiskTestRead ? DISK_2_READ_CMD : DISK_2_WRITE_CMD,
                                                    trace ? DISK_COMMAND_FLAG_OXA_SGL | DISK_COMMAND_FLAG_DEBUG_TRACE
                                                          : DISK_COMMAND_FLAG_OXA_SGL);
    // Stepped before use, so the first transfer carries 1. The flush in trimPass draws from the
    // same counter.
    request.header.transactionId = ++diskTestTransaction;
    request.slot = slot;
    request.startLba = lba;
    request.lengthInLba = blocks;
    request.sgl = reinterpret_cast<Disk2Sgl*>(&sgl);
    if (sendRequest(fd, &request) != OK) {
        return -1;
    }
    return int(statusOf(request.header));
}

// A transfer with the test's failure messages: true when it succeeded.
bool timedTransfer(int fd, UINT32 slot, int readWrite, UINT64 lba, UINT32 blocks, void* buffer, const char* caller)
{
    // The trailing 0 keeps the debug trace flag off the measured requests.
    int result = transferBlocks(fd, slot, readWrite, lba, blocks, buffer, 0);
    if (result < 0) {
        OxaPrintf("ioctl failed");
        return false;
    }
    if (result != DISK_OK) {
        printTransactionFailed(caller, DiskInterfaceReturnCode(result));
        return false;
    }
    return true;
}

// -1 when the ioctl failed, else the request's status.
int freeBlocks(int fd, UINT16 command, UINT32 slot, UINT64 lba, UINT32 blocks, UINT16 flags)
{
    // Serves both free commands: DISK_2_FREE_BLOCKS_CMD with a range, and DISK_2_FREE_DISK_CMD,
    // for which the callers pass 0 as start and length.
    auto request = requestFor<Disk2FreeRequest>(command, flags);
    request.slot = slot;
    request.startLba = lba;
    request.lengthInLba = blocks;
    if (sendRequest(fd, &request) != OK) {
        return -1;
    }
    return int(statusOf(request.header));
}

// `text` must have room for kDiskLatencySummaryBytes; a longer summary is cut there and still ends
// in a zero byte. The drive's strings are copied, so the text stays valid after the capability
// block is freed. A rotational speed of 1 is how drives report media that does not rotate.
void formatSummary(char* text, int readWrite, const char* driveType, UINT32 rotationalSpeed, const char* productId)
{
    snprintf(text, kDiskLatencySummaryBytes, "%s %s %s media %s", directionTitle(readWrite),
             driveType != nullptr ? driveType : "", rotationalSpeed == 1 ? "Non-Rotating" : "Rotating",
             productId != nullptr ? productId : "");
}

// The sizes halve from test to test: with twelve tests, test 0 uses 1 << 11 = 2048 blocks and test
// 11 uses 1. `test` must be below numberOfTests, or the unsigned subtraction wraps and the shift
// is undefined.
UINT32 sizeOfTest(UINT32 numberOfTests, UINT32 test) { return UINT32(1) << (numberOfTests - 1 - test); }

void initRow(DiskLatencyResultRow* row, UINT32 size)
{
    memset(row, 0, sizeof *row);
    row->lbaCount = size;
    // The largest value, so that the first distance replaces it. Starting from the memset's 0
    // would leave the minimum at 0 for good. A row with fewer than two requests keeps this value.
    row->minDistance = ~UINT64(0);
}

void addDistance(DiskLatencyResultRow* row, UINT64 previous, UINT64 current)
{
    // Block numbers are unsigned, so the smaller is taken from the larger: a move from 900 to 100
    // counts as 800, the same as one from 100 to 900.
    UINT64 distance = current > previous ? current - previous : previous - current;
    row->minDistance = std::min(row->minDistance, distance);
    row->maxDistance = std::max(row->maxDistance, distance);
    row->totalDistance += distance;
    row->distanceCount += 1;
}

// The measured size: rates from the slot's latencies, the mean distance.
void finishRow(DiskLatencyResultRow* row, UINT32 slot)
{
    // Starts out zeroed because the lookup's result is not checked: if it fills in nothing, the
    // rates come out as 0.
    DiskTurnTimeSlotRecord record{};
    (void)diskTurnTimeSlotGet(slot, &record);
    OxaPrintf("testCount = %u\n", unsigned(record.lat.number));
    row->averageRate = rateOf(record.lat.average);
    // With nothing recorded there is no quickest latency to convert, so the rate is 0. Otherwise
    // the shortest latency gives the highest rate: 100 microseconds are 10000 requests a second,
    // 1000 are 1000.
    row->quickestRate = record.lat.number != 0 ? rateOf(record.lat.quickest) : 0;
    row->slowestRate = rateOf(record.lat.slowest);
    // The sum becomes the mean here: distances of 100, 300 and 200 leave 200. A second call on the
    // same row would divide again, so a row is finished once.
    row->totalDistance = row->distanceCount != 0 ? row->totalDistance / row->distanceCount : 0;
}

// Without room below the capacity every request starts at block 0.
UINT64 startRange(UINT64 capacity, UINT32 size) { return capacity > size ? capacity - size : 0; }

// Steps of one request size: `repeatCount` random requests measured.
bool runLatencySize(int fd, UINT32 slot, int readWrite, UINT64 capacity, UINT32 repeatCount, UINT32 size, void* buffer,
                    DiskLatencyResultRow* row, const char* caller)
{
    (void)diskTurnTimeReset();
    // Recording comes on after the reset, so that the rates describe this size alone, and goes off
    // on both ways out, so that the slot is not left recording.
    diskTurnTimeEnableSlot(slot, 1);
    OxaPrintf("%s: Slot %u %s latency test with LBA size = %lu sectors and %lu transactions\n", caller, unsigned(slot),
              directionName(readWrite), static_cast<unsigned long>(size), static_cast<unsigned long>(repeatCount));
    initRow(row, size);
    UINT64 previous = 0;
    bool passed = true;
    for (UINT32 n = 0; n < repeatCount && passed; ++n) {
        // A capacity of 1000 and a size of 64 give starts from 0 to 936, so the furthest request
        // ends on block 999.
        UINT64 lba = randomBlock(startRange(capacity, size));
        // The first request has no predecessor: repeatCount requests give repeatCount - 1
        // distances.
        if (n != 0) {
            addDistance(row, previous, lba);
        }
        previous = lba;
        passed = timedTransfer(fd, slot, readWrite, lba, size, buffer, caller);
    }
    if (!passed) {
        diskTurnTimeEnableSlot(slot, 0);
        OxaPrintf("%s Test Failed!\n\n\n", caller);
        return false;
    }
    finishRow(row, slot);
    diskTurnTimeEnableSlot(slot, 0);
    OxaPrintf("\n\n");
    OxaPrintf("%s Test Done!\n\n\n", caller);
    return true;
}

void printErrno(const char* caller)
{
    // Copied first, because the calls below may change errno, and the number and the text must
    // describe the same error.
    int error = errno;
    OxaPrintf("%s: errno = 0x%08X: %s\n", caller, unsigned(error), strerror(error));
}

// Null is returned when the outer record cannot be allocated. In a returned record the table or
// the summary may still be null, so the callers check both before use and release the record
// through diskTestFreeLatencyResults.
DiskLatencyTestResults* allocResults(UINT32 rows)
{
    auto* results = static_cast<DiskLatencyTestResults*>(calloc(1, sizeof(DiskLatencyTestResults)));
    if (results == nullptr) {
        return nullptr;
    }
    results->table = static_cast<DiskLatencyResultRow*>(calloc(rows, sizeof(DiskLatencyResultRow)));
    results->testSummary = static_cast<char*>(calloc(1, kDiskLatencySummaryBytes));
    return results;
}

void printSummaryTable(UINT32 numberOfTests, int readWrite, const DiskLatencyTestResults* results)
{
    OxaPrintf("Drive test is %s:\n", results->testSummary);
    OxaPrintf("%5s  %10s  %10s  %10s  %10s  %10s\n", "Test", "Read/Write", "Size/LBAs", "Average IOPs", "LBA.IOP",
              "Average move/LBAs");
    for (UINT32 test = 0; test < numberOfTests; ++test) {
        const DiskLatencyResultRow& row = results->table[test];
        OxaPrintf("%5u  %10s  %10lu  %10lu    %10lu  %10llu(0x%08X%08X)\n", unsigned(test), directionTitle(readWrite),
                  static_cast<unsigned long>(row.lbaCount), static_cast<unsigned long>(row.averageRate),
                  static_cast<unsigned long>(row.lbaCount * row.averageRate),
                  static_cast<unsigned long long>(row.totalDistance), highWord(row.totalDistance),
                  lowWord(row.totalDistance));
    }
}

// Bytes a second, scaled for the table: the value and its unit letter.
struct ScaledRate {
    unsigned long value;
    char unit;
};

// The shifts drop the remainder, and the step to G comes late, above 0x4B400000 bytes (1204 MiB):
// 1204 MiB is shown as 1204 M, 1205 MiB as 1 G. At the lower end 1024 bytes stay unscaled and 1025
// become 1 k.
ScaledRate scaleBytes(UINT64 bytes)
{
    if (bytes > 0x4B400000ull) {
        return {static_cast<unsigned long>(bytes >> 30), 'G'};
    }
    if (bytes > 0x100000ull) {
        return {static_cast<unsigned long>(bytes >> 20), 'M'};
    }
    if (bytes > 1024) {
        return {static_cast<unsigned long>(bytes >> 10), 'k'};
    }
    return {static_cast<unsigned long>(bytes), ' '};
}

} // namespace

// --- "/disk" requests ---

int diskTestGetInterfaceCapabilities(int fd, Disk2InterfaceCapabilitiesRequest** interfaceCaps, UINT16 diskCommandFlags)
{
    // Sends the query with a small record and grows it until the answer fits. On success the
    // result is 0 and the caller must free *interfaceCaps. If that copy cannot be allocated the
    // pointer is null, and earlier failures leave it as the caller set it.
    const char* caller = __func__;
    if (tracing(diskCommandFlags)) {
        OxaPrintf("%s: Entering\n", caller);
    }
    int result = -1;
    UINT32 size = kRequestedInterfaceSize;
    for (;;) {
        // Not smaller than the structure, whatever `size` says, because the header is written here
        // and the whole structure is copied out below.
        auto* tempRequest = static_cast<Disk2InterfaceCapabilitiesRequest*>(
            calloc(1, std::max<size_t>(size, sizeof(Disk2InterfaceCapabilitiesRequest))));
        if (tempRequest == nullptr) {
            OxaPrintf("%s: Allocation error while allocating tempRequest\n", caller);
            break;
        }
        tempRequest->header.command.base = DISK_2_GET_INTERFACE_CAPABILITIES_CMD;
        tempRequest->header.command.flags = diskCommandFlags;
        tempRequest->header.status.base = 1;
        tempRequest->requestSize = size;
        if (sendRequest(fd, tempRequest) != OK) {
            OxaPrintf("%s: ioctl failed with errno: 0x%08X\n", caller, unsigned(errno));
            free(tempRequest);
            break;
        }
        DiskInterfaceReturnCode status = statusOf(tempRequest->header);
        UINT32 needed = tempRequest->requestSize;
        // A retry needs a size strictly above the last one and within kRetrySizeMax, so the loop
        // must end. An answer that asks for no more than it was given falls through to the failure
        // below.
        if (status == DISK_ERROR_COMMAND_BAD_PARAMS && needed > size && needed <= kRetrySizeMax) {
            OxaPrintf("%s: Disk Request Failed with return value of DISK_ERROR_COMMAND_BAD_PARAMS\n", caller);
            OxaPrintf("%s: Request buffer too small to hold available data; allocated %u bytes, need %u bytes\n",
                      caller, unsigned(size), unsigned(needed));
            OxaPrintf("Retrying with buffer of size %u bytes\n", unsigned(needed));
            // Turned into a number before the free, since the pointer's value may not be used
            // afterwards, not even to print it.
            const unsigned freedAt = unsigned(diskPrintAddress(tempRequest));
            free(tempRequest);
            OxaPrintf("buffer post free 0x%08X\n", freedAt);
            size = needed;
            continue;
        }
        if (status != DISK_OK) {
            OxaPrintf("%s: Disk Request Failed with return value of %s (0x%04X)\n", caller,
                      getDiskReturnStatusAsString(status), unsigned(status));
            free(tempRequest);
            break;
        }
        if (tracing(diskCommandFlags)) {
            dumpDisk2Request(&tempRequest->header);
        }
        *interfaceCaps =
            static_cast<Disk2InterfaceCapabilitiesRequest*>(malloc(sizeof(Disk2InterfaceCapabilitiesRequest)));
        if (*interfaceCaps == nullptr) {
            OxaPrintf("%s: Failed to allocate interfaceCaps\n", caller);
        } else {
            // Copies the fixed structure alone; whatever a grown request returned behind it goes
            // away with tempRequest.
            memcpy(*interfaceCaps, tempRequest, sizeof(Disk2InterfaceCapabilitiesRequest));
            result = 0;
        }
        free(tempRequest);
        break;
    }
    if (tracing(diskCommandFlags)) {
        OxaPrintf("%s: Leaving\n", caller);
    }
    return result;
}

// Fetches the drive's capabilities into one allocation, the record first and the string buffer
// right behind it. The caller receives the start of that block, so a single free() releases both,
// and strings that point into the buffer end with it. On failure the result is -1 and
// *slotCapability is left untouched.
int diskTestGetDiskCapabilities(int fd, UINT32 slot, UINT16 diskCommandFlags,
                                Disk2DiskCapabilitesRequest** slotCapability)
{
    const char* caller = __func__;
    if (tracing(diskCommandFlags)) {
        OxaPrintf("%s: Entering\n", caller);
    }
    int result = -1;
    UINT32 requestSize = kRequestedCapabilitySize;
    UINT32 bufferSize = kRequestedStringBytes;
    for (;;) {
        // The record is read and written whole, whatever size it claims.
        size_t recordBytes = std::max<size_t>(requestSize, sizeof(Disk2DiskCapabilitesRequest));
        auto* block = static_cast<UINT8*>(calloc(1, recordBytes + bufferSize));
        if (block == nullptr) {
            OxaPrintf("%s: Allocation error while allocating tempRequest\n", caller);
            break;
        }
        auto* request = reinterpret_cast<Disk2DiskCapabilitesRequest*>(block);
        request->header.command.base = DISK_2_GET_DRIVE_CAPABILITIES_CMD;
        request->header.command.flags = diskCommandFlags;
        request->header.status.base = 1;
        request->slot = slot;
        request->requestSize = requestSize;
        request->bufferSize = bufferSize;
        // Placed behind recordBytes rather than requestSize, so that a claimed size below the
        // structure's cannot make the strings overlap the record.
        request->bufferPtr = reinterpret_cast<char*>(block + recordBytes);
        if (sendRequest(fd, request) != OK) {
            OxaPrintf("%s: ioctl failed with errno: 0x%08X\n", caller, unsigned(errno));
            free(block);
            break;
        }
        DiskInterfaceReturnCode status = statusOf(request->header);
        // Both wanted sizes are read before the block is freed. The record's size is settled
        // first, and the string buffer grows in a round where the record already fits. If the
        // answers ask for 80 and then 40 bytes, the rounds go out with 72 and 23, 80 and 23, then
        // 80 and 40.
        if (status == DISK_ERROR_COMMAND_BAD_PARAMS) {
            UINT32 neededRequest = request->requestSize;
            UINT32 neededBuffer = request->bufferSize;
            free(block);
            if (neededRequest > requestSize && neededRequest <= kRetrySizeMax) {
                OxaPrintf("Retrying with request buffer of size %u bytes\n", unsigned(neededRequest));
                requestSize = neededRequest;
            } else if (neededRequest == requestSize && neededBuffer > bufferSize && neededBuffer <= kRetrySizeMax) {
                OxaPrintf("%s: Return buffer too small to hold available data; allocated %u bytes, need %u bytes\n",
                          caller, unsigned(bufferSize), unsigned(neededBuffer));
                OxaPrintf("Retrying with data buffer of size %u bytes\n", unsigned(neededBuffer));
                bufferSize = neededBuffer;
            } else {
                OxaPrintf("%s: Disk Request Failed with return value of %s(0x%02X)\n", caller,
                          getDiskReturnStatusAsString(status), unsigned(status));
                break;
            }
            OxaPrintf("Was I deallocated?");
            continue;
        }
        if (status != DISK_OK) {
            OxaPrintf("%s: Disk Request Failed with return value of %s(0x%02X)\n", caller,
                      getDiskReturnStatusAsString(status), unsigned(status));
            free(block);
            break;
        }
        if (tracing(diskCommandFlags)) {
            dumpDisk2Request(&request->header);
        }
        *slotCapability = request;
        // The block is not freed on this path: it now belongs to the caller.
        result = 0;
        break;
    }
    if (tracing(diskCommandFlags)) {
        OxaPrintf("%s: Leaving\n", caller);
    }
    return result;
}

// Returns the ioctl's result, not the drive's answer. The request's status merely decides whether
// the answer is dumped, which also needs the trace flag.
int diskTestGetDiskStatus(int fd, UINT32 slot, UINT16 diskCommandFlags)
{
    const char* caller = __func__;
    if (tracing(diskCommandFlags)) {
        OxaPrintf("%s: Entering\n", caller);
    }
    auto request = requestFor<Disk2DriveStatusRequest>(DISK_2_GET_DRIVE_STATUS_CMD, diskCommandFlags);
    request.header.status.base = 1;
    request.slot = slot;
    int result = sendRequest(fd, &request);
    if (result == OK && statusOf(request.header) == DISK_OK && tracing(diskCommandFlags)) {
        dumpDisk2Request(&request.header);
    }
    if (tracing(diskCommandFlags)) {
        OxaPrintf("%s: Leaving\n", caller);
    }
    return result;
}

// --- Latency ---

void diskTestFreeLatencyResults(DiskLatencyTestResults* results)
{
    // Takes null and half-built results alike, since free() ignores a null pointer; the callers'
    // failure paths rely on this.
    if (results != nullptr) {
        free(results->table);
        free(results->testSummary);
        free(results);
    }
}

// Measures one size per row into returnResults->table, which the caller provides with at least
// numberOfTests rows. The first size that fails ends the run, and the rows after it keep their old
// contents. With kDiskTestWrite the requests overwrite random blocks across the drive.
int disk2LatencyProfileTest(int fd, UINT32 slot, int readWrite, UINT64 diskSize, UINT32 numberOfTests,
                            UINT32 repeatCount, DiskLatencyTestResults* returnResults)
{
    const char* caller = __func__;
    // Zero would pass as a success with nothing measured, and more than kDiskLatencyTestSizes
    // would run past a table allocated for that many rows.
    if (numberOfTests == 0 || numberOfTests > kDiskLatencyTestSizes) {
        OxaPrintf("%s: %u tests is outside 1 - %u\n", caller, unsigned(numberOfTests), unsigned(kDiskLatencyTestSizes));
        return -1;
    }
    void* buffer = allocBuffer(kLatencyBufferBytes);
    if (buffer == nullptr) {
        OxaPrintf("%s: Failed while allocating buffer[]\n", caller);
        return -1;
    }
    int result = 0;
    for (UINT32 test = 0; test < numberOfTests && result == 0; ++test) {
        if (!runLatencySize(fd, slot, readWrite, diskSize, repeatCount, sizeOfTest(numberOfTests, test), buffer,
                            &returnResults->table[test], caller)) {
            result = -1;
        }
    }
    free(buffer);
    return result;
}

// On success the caller owns *returnResults and releases it with diskTestFreeLatencyResults. On
// failure the results are freed here and *returnResults is not set. `cap` stays the caller's in
// both cases.
int disk2LatencyTest(int fd, UINT32 slot, int readWrite, const Disk2DiskCapabilitesRequest* cap,
                     DiskLatencyTestResults** returnResults)
{
    const char* caller = __func__;
    OxaPrintf("%s: %u %s tests on slot %u\n", caller, unsigned(kDiskLatencyTestSizes), directionName(readWrite),
              unsigned(slot));
    DiskLatencyTestResults* results = allocResults(kDiskLatencyTestSizes);
    int result = -1;
    if (results == nullptr) {
        OxaPrintf("%s: Failed while allocating testResults\n", caller);
    } else if (results->table == nullptr || results->testSummary == nullptr) {
        OxaPrintf("%s: Failed while allocating results[]\n", caller);
    } else {
        UINT64 capacity = cap->size;
        OxaPrintf("%s: Testing Slot %u of size 0x%08X%08X\n\n", caller, unsigned(slot), highWord(capacity),
                  lowWord(capacity));
        result = disk2LatencyProfileTest(fd, slot, readWrite, capacity, kDiskLatencyTestSizes, kDiskLatencyTestRequests,
                                         results);
    }
    if (result == 0) {
        OxaPrintf("%s: Summary of Test Results for slot %u:\n", caller, unsigned(slot));
        formatSummary(results->testSummary, readWrite, cap->driveType, cap->rotationalSpeed, cap->productId);
        printSummaryTable(kDiskLatencyTestSizes, readWrite, results);
    }
    OxaPrintf("%s: Leaving with return value of %s (%d)\n", caller, result == 0 ? "OK" : "ERROR", result);
    if (result != 0) {
        printErrno(caller);
        diskTestFreeLatencyResults(results);
        return -1;
    }
    *returnResults = results;
    return 0;
}

// Shows the rows of printSummaryTable with a throughput column added. The summary is built on the
// stack from the arguments, so results->testSummary need not be filled, and profileDirection does
// not fill it.
void showLatResults(UINT32 slot, UINT32 numberOfTests, int readWrite, const char* driveType, UINT32 rotationalSpeed,
                    const char* productId, const DiskLatencyTestResults* results)
{
    (void)slot;
    char summary[kDiskLatencySummaryBytes];
    formatSummary(summary, readWrite, driveType, rotationalSpeed, productId);
    OxaPrintf("Drive test is %s:\n", summary);
    OxaPrintf("%5s  %10s  %10s  %10s  %10s  %10s  %10s\n", "Test", "Read/Write", "Size/LBAs", "Average IOPs", "LBA.IOP",
              "TX/s", "Average move/LBAs");
    for (UINT32 test = 0; test < numberOfTests; ++test) {
        const DiskLatencyResultRow& row = results->table[test];
        // Widened before the multiplication so that a product above 32 bits survives. A row of
        // 2048 blocks at 500 requests a second is 1024000 blocks or 524288000 bytes a second,
        // shown as 500M.
        UINT64 blocksPerSecond = UINT64(row.lbaCount) * row.averageRate;
        ScaledRate bytes = scaleBytes(blocksPerSecond * kBlockBytes);
        OxaPrintf("%5u  %10s  %10lu  %10lu    %10lu  %9lu%c  %10llu(0x%08X%08X)\n", unsigned(test),
                  directionTitle(readWrite), static_cast<unsigned long>(row.lbaCount),
                  static_cast<unsigned long>(row.averageRate), static_cast<unsigned long>(blocksPerSecond), bytes.value,
                  bytes.unit, static_cast<unsigned long long>(row.totalDistance), highWord(row.totalDistance),
                  lowWord(row.totalDistance));
    }
}

namespace {

// One direction of a profile: measured, then shown.
bool profileDirection(int fd, UINT32 slot, int readWrite, const Disk2DiskCapabilitesRequest* cap,
                      DiskLatencyTestResults* results)
{
    if (disk2LatencyProfileTest(fd, slot, readWrite, cap->size, kDiskLatencyTestSizes, kDiskLatencyTestRequests,
                                results) != 0) {
        return false;
    }
    showLatResults(slot, kDiskLatencyTestSizes, readWrite, cap->driveType, cap->rotationalSpeed, cap->productId,
                   results);
    return true;
}

// One read and one write profile of a slot. The capabilities come first because they give the
// drive's size, and they are freed last because the printing still uses their strings.
bool profileOnce(int fd, UINT32 slot, const char* caller)
{
    Disk2DiskCapabilitesRequest* cap = nullptr;
    int got = diskTestGetDiskCapabilities(fd, slot, 0, &cap);
    if (got != 0 || cap == nullptr) {
        // The message is joined from two parts: " F" or " Allocation f" goes in front of "ailed".
        // The second stands for a query that returned 0 but left cap null.
        OxaPrintf("%s:%sailed while getting capabilities\n", caller, got != 0 ? " F" : " Allocation f");
        return false;
    }
    DiskLatencyTestResults* readResults = allocResults(kDiskLatencyTestSizes);
    DiskLatencyTestResults* writeResults = allocResults(kDiskLatencyTestSizes);
    bool passed = false;
    if (readResults == nullptr || writeResults == nullptr) {
        OxaPrintf("%s: Allocation Failed for readResults and writeResults\n", caller);
    } else if (readResults->table == nullptr || readResults->testSummary == nullptr || writeResults->table == nullptr ||
               writeResults->testSummary == nullptr) {
        OxaPrintf("%s: Allocation Failed for results->table and results->testSummary\n", caller);
    } else {
        // The && keeps a slot whose read profile failed from being written to.
        passed = profileDirection(fd, slot, kDiskTestRead, cap, readResults) &&
                 profileDirection(fd, slot, kDiskTestWrite, cap, writeResults);
    }
    diskTestFreeLatencyResults(readResults);
    diskTestFreeLatencyResults(writeResults);
    free(cap);
    return passed;
}

} // namespace

int disk2Profile(UINT32 slot, UINT32 repeats)
{
    const char* caller = __func__;
    int fd = openDisk(caller);
    if (fd < 0) {
        return -1;
    }
    bool passed = true;
    // A repeat count of 0 still gives one run, and the first failing run ends the loop.
    for (UINT32 run = 0; run < std::max<UINT32>(repeats, 1) && passed; ++run) {
        passed = profileOnce(fd, slot, caller);
    }
    (void)vx::close(fd);
    return passed ? 0 : -1;
}

void diskProfileAll(UINT32 repeats)
{
    // Slot results are dropped, so a slot that cannot be profiled does not keep the later ones
    // from their turn.
    for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
        (void)disk2Profile(slot, repeats);
    }
}

// `maxLba` is the highest start block, not the drive's size, so the caller takes the request
// length off first. Turn-time recording is not reset or enabled here either; randomWritePhase does
// that around the call. `results` is filled in after the whole run has succeeded and is left alone
// otherwise.
int disk2RandomTest(int fd, UINT32 slot, int readWrite, UINT32 lbaCount, UINT64 maxLba, UINT32 testCycles,
                    DiskTurnTimeSlotRecord* results)
{
    const char* caller = __func__;
    OxaPrintf("%s: %s test on slot %u with packet size %u sectors\n", caller, directionTitle(readWrite), unsigned(slot),
              unsigned(lbaCount));
    void* buffer = allocBuffer(size_t(lbaCount) * kBlockBytes);
    if (buffer == nullptr) {
        OxaPrintf("%s: Failed while allocating buffer[]\n", caller);
        return -1;
    }
    bool passed = true;
    for (UINT32 n = 0; n < testCycles && passed; ++n) {
        passed = timedTransfer(fd, slot, readWrite, randomBlock(maxLba), lbaCount, buffer, caller);
    }
    free(buffer);
    if (!passed) {
        OxaPrintf("%s Test Failed!\n\n\n", caller);
        return -1;
    }
    (void)diskTurnTimeSlotGet(slot, results);
    OxaPrintf("\n\n");
    OxaPrintf("%s Test Done!\n\n\n", caller);
    return 0;
}

// Both arrays hold one entry per slot, each with a full table and a summary. The output is
// tab-separated: a heading line, then a line per size with a read and a write rate for each slot.
void diskTestDumpLatencyForExcel(UINT32 slots, const DiskLatencyTestResults* latResultsReads,
                                 const DiskLatencyTestResults* latResultsWrites)
{
    // The size column is taken from entry 0, which does not exist when `slots` is 0.
    if (slots == 0) {
        return;
    }
    OxaPrintf("\n\n\n");
    OxaPrintf("Size/LBAs");
    for (UINT32 slot = 0; slot < slots; ++slot) {
        OxaPrintf("\t%s", latResultsReads[slot].testSummary);
        OxaPrintf("\t%s", latResultsWrites[slot].testSummary);
    }
    OxaPrintf("\n");
    for (UINT32 test = 0; test < kDiskLatencyTestSizes; ++test) {
        OxaPrintf("%lu", static_cast<unsigned long>(latResultsReads[0].table[test].lbaCount));
        for (UINT32 slot = 0; slot < slots; ++slot) {
            OxaPrintf("\t%lu", static_cast<unsigned long>(latResultsReads[slot].table[test].averageRate));
            OxaPrintf("\t%lu", static_cast<unsigned long>(latResultsWrites[slot].table[test].averageRate));
        }
        OxaPrintf("\n");
    }
    OxaPrintf("\n\n\n");
}

// --- Freeing ---

void diskTestFree(UINT32 slot)
{
    const char* caller = __func__;
    int fd = vx::open(kDiskVx2DeviceName, O_RDWR);
    if (fd < 0) {
        OxaPrintf("Driver \"/disk\" failed to open: errno: 0x%08X\n", unsigned(errno));
        return;
    }
    OxaPrintf("Freeing all LBAs on slot %u\n", unsigned(slot));
    UINT64 start = getFastTicks();
    // The command covers the whole drive, so start and length are 0. The clock runs around this
    // call alone, and its reading is printed when the free succeeded.
    int result = freeBlocks(fd, DISK_2_FREE_DISK_CMD, slot, 0, 0, 0);
    UINT64 elapsed = getFastTicks() - start;
    if (result < 0) {
        OxaPrintf("ioctl failed");
    } else if (result != DISK_OK) {
        printTransactionFailed(caller, DiskInterfaceReturnCode(result));
    } else {
        char text[kEngineeringStringSize];
        OxaPrintf("FreeAll of slot %u completed in %s\n\n", unsigned(slot),
                  fastTicksToEngineeringModeString(text, elapsed));
    }
    (void)vx::close(fd);
}

void diskTestFreeAll()
{
    for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
        diskTestFree(slot);
    }
}

// --- SSD fill-up ---

namespace {

// The figures of one phase, with fills and limits in 512-byte blocks. `writtenSoFar` adds up
// across the phases, while `ticks` covers this phase's sequential writes without the random ones
// that follow.
struct FillPhaseResult {
    UINT64 ticks;
    UINT32 startFill;
    UINT32 writtenSoFar;
    UINT32 fillLimit;
    UINT32 randomRate;
};

// Every 64-bit word of the buffer takes the next value of the pattern.
void refillBuffer(UINT64* words, size_t count, UINT64* pattern)
{
    for (size_t i = 0; i < count; ++i) {
        words[i] = (*pattern)++;
    }
}

// `part` is 64 bits wide so that multiplying a 32-bit block count by 100 cannot overflow. The
// result is rounded down: 40 of 1500 gives 2.
UINT32 percentOf(UINT64 part, UINT32 whole) { return whole == 0 ? 0 : UINT32(part * 100 / whole); }

// Fills blocks 0 to the phase's limit; false when a write failed.
bool fillPhase(int fd, UINT32 slot, UINT64* buffer, UINT64* pattern, FillPhaseResult* phase, const char* caller)
{
    // Each phase starts over at block 0, so the blocks of earlier phases are written again with
    // new data.
    UINT32 written = 0;
    for (UINT32 write = 0; written < phase->fillLimit; ++write) {
        if (write % kFillProgressEvery == 0) {
            OxaPrintf("Filling at LBA 0x%08X%08X (Phase %lu%% complete)\n", 0u, unsigned(written),
                      static_cast<unsigned long>(percentOf(written, phase->fillLimit)));
        }
        // The last write is cut to what is left: a limit of 50000 blocks is written as 20480,
        // 20480 and 9040. Uncut, it would run past the phase's limit and, in the late phases, past
        // the capacity.
        UINT32 blocks = std::min(kFillBufferBlocks, phase->fillLimit - written);
        refillBuffer(buffer, size_t(blocks) * kBlockBytes / sizeof(UINT64), pattern);
        // The clock starts after the buffer is refilled, so the time spent generating data is not
        // charged to the drive.
        UINT64 start = getFastTicks();
        bool passed = timedTransfer(fd, slot, kDiskTestWrite, written, blocks, buffer, caller);
        phase->ticks += getFastTicks() - start;
        if (!passed) {
            return false;
        }
        written += blocks;
    }
    return true;
}

// Measures random writes after a fill phase and returns requests a second, or 0 when the test
// failed. The starts are drawn over the whole capacity, not just the part filled so far. Recording
// must be on before disk2RandomTest runs, since that function reads the slot's record itself.
UINT32 randomWritePhase(int fd, UINT32 slot, UINT32 capacity)
{
    DiskTurnTimeSlotRecord record{};
    (void)diskTurnTimeReset();
    diskTurnTimeEnableSlot(slot, 1);
    // The last start that leaves room for the whole request.
    UINT64 range = capacity > kFillRandomBlocks ? capacity - kFillRandomBlocks : 0;
    int result = disk2RandomTest(fd, slot, kDiskTestWrite, kFillRandomBlocks, range, kFillRandomCycles, &record);
    diskTurnTimeEnableSlot(slot, 0);
    showDiskTurnTime(slot);
    return result == 0 ? rateOf(record.lat.average) : 0;
}

void printFillSummary(const FillPhaseResult* phases, UINT32 slot, UINT32 capacity, const char* caller)
{
    OxaPrintf("%s: Summary of results for slot %u:\n", caller, unsigned(slot));
    OxaPrintf("%s:  Phase  Ticks  Seconds  %%Full  %%Written Average MB/s  IOPs/s\n", caller);
    for (UINT32 n = 0; n < kFillPhases; ++n) {
        const FillPhaseResult& phase = phases[n];
        UINT32 seconds = fastTicksToSecs(phase.ticks);
        // 2048 blocks of 512 bytes make one MiB. A phase of less than a second shows a rate of 0
        // rather than dividing by zero.
        UINT32 megabytes = phase.fillLimit / 2048;
        OxaPrintf("%s:  %u  %lu  %lu %lu  %lu  %lu  %lu\n", caller, unsigned(n),
                  static_cast<unsigned long>(lowWord(phase.ticks)), static_cast<unsigned long>(seconds),
                  static_cast<unsigned long>(percentOf(phase.startFill, capacity)),
                  static_cast<unsigned long>(percentOf(phase.writtenSoFar, capacity)),
                  static_cast<unsigned long>(seconds == 0 ? 0 : megabytes / seconds),
                  static_cast<unsigned long>(phase.randomRate));
    }
    OxaPrintf("\n\n");
}

} // namespace

// Destroys the drive's contents: the drive is freed, then filled. A phase writes from block 0 up
// to its limit and is followed by random writes, so the table sets both rates against how full the
// drive is. `cap` stays the caller's.
int diskSSDFillupPerformance(int fd, UINT32 slot, const Disk2DiskCapabilitesRequest* cap)
{
    const char* caller = __func__;
    // Recording is off during the sequential fill, which is timed with fast ticks;
    // randomWritePhase switches it on for its own requests and off again.
    diskTurnTimeEnableSlot(slot, 0);
    (void)diskTurnTimeReset();
    OxaPrintf("%s: Slot %u\n", caller, unsigned(slot));
    // A failed ioctl (-1) and a refused command both end the test here, before anything is
    // written.
    if (freeBlocks(fd, DISK_2_FREE_DISK_CMD, slot, 0, 0, DISK_COMMAND_FLAG_DEBUG_TRACE) != DISK_OK) {
        OxaPrintf("%s: LBA Free failed!", caller);
        return -1;
    }
    OxaPrintf("%s: Free succeeded on slot %u\n", caller, unsigned(slot));
    auto* buffer = static_cast<UINT64*>(allocBuffer(size_t(kFillBufferBlocks) * kBlockBytes));
    if (buffer == nullptr) {
        OxaPrintf("%s: Buffer Allocation failed for 'buffer'\n", caller);
        return -1;
    }
    OxaPrintf("%s: Starting Fill Test on slot %u\n", caller, unsigned(slot));
    const UINT32 capacity = lowWord(cap->size);
    const UINT32 phaseSize = capacity / kFillPhaseDivisor;
    FillPhaseResult phases[kFillPhases] = {};
    // Kept outside the loop so that the pattern runs on from phase to phase and a rewritten block
    // gets different contents each time.
    UINT64 pattern = kFillPattern;
    UINT32 writtenSoFar = 0;
    bool failed = false;
    for (UINT32 p = 1; p <= kFillPhases; ++p) {
        FillPhaseResult& phase = phases[p - 1];
        // With a capacity of 1500 blocks phaseSize is 100: phase 1 ends at 100, phase 15 at 1500,
        // and the minimum holds phases 16 to 20 at 1500. The product is taken in 64 bits because
        // twenty fifteenths of a large capacity can exceed 32.
        phase.fillLimit = UINT32(std::min<UINT64>(capacity, UINT64(p) * phaseSize));
        phase.startFill = phaseSize * (p - 1);
        OxaPrintf("\n%s: Starting Phase %u on slot %u - 0x%08X%08X LBAs to fill\n", caller, unsigned(p), unsigned(slot),
                  0u, unsigned(phase.fillLimit));
        if (!fillPhase(fd, slot, buffer, &pattern, &phase, caller)) {
            failed = true;
        }
        writtenSoFar += phase.fillLimit;
        phase.writtenSoFar = writtenSoFar;
        phase.randomRate = randomWritePhase(fd, slot, capacity);
    }
    free(buffer);
    if (failed) {
        OxaPrintf("%s: Test failed - Aborting early!\n", caller);
        return -1;
    }
    printFillSummary(phases, slot, capacity, caller);
    return 0;
}

// --- Open, profile and close ---

namespace {

// Five rounds of a read and a write test, ten tests in all. disk2LatencyTest prints its own
// summary, so the results are released at once.
bool latencyRuns(int fd, UINT32 slot, const Disk2DiskCapabilitesRequest* cap)
{
    for (int run = 0; run < kOpenCloseRuns; ++run) {
        for (int readWrite : {kDiskTestRead, kDiskTestWrite}) {
            DiskLatencyTestResults* results = nullptr;
            if (disk2LatencyTest(fd, slot, readWrite, cap, &results) != 0) {
                return false;
            }
            diskTestFreeLatencyResults(results);
        }
    }
    return true;
}

// The latency loop over slots 11 and up; false when the test must end.
bool openCloseLatency(int fd, UINT32 slotCount, UINT16 flags)
{
    // With a slotCount of 11 or less the loop has nothing to do and the function returns true, so
    // the fill-up still follows.
    for (UINT32 slot = kOpenCloseFirstSlot; slot < slotCount; ++slot) {
        OxaPrintf("PROCESSING SLOT %u\n", unsigned(slot));
        Disk2DiskCapabilitesRequest* cap = nullptr;
        if (diskTestGetDiskCapabilities(fd, slot, flags, &cap) != 0) {
            OxaPrintf("Error returned from  diskTestGetDiskCapabilities: Aborting\n");
            return false;
        }
        (void)diskTestGetDiskStatus(fd, slot, flags);
        bool passed = latencyRuns(fd, slot, cap);
        // Freed before the verdict is looked at, so that both ways on release it.
        free(cap);
        if (!passed) {
            return false;
        }
    }
    return true;
}

// Every slot's capabilities are fetched here: the latency loop has them
// only for slots 11 and up. A slot whose query fails is skipped.
void openCloseFillUp(int fd, UINT32 slotCount, UINT16 flags)
{
    for (UINT32 slot = 0; slot < slotCount; ++slot) {
        Disk2DiskCapabilitesRequest* cap = nullptr;
        // The presence check comes first, so an empty slot is sent no query. When the query fails,
        // cap is still null and there is nothing to free.
        if (!diskCheckDrivePresent(slot) || diskTestGetDiskCapabilities(fd, slot, flags, &cap) != 0) {
            continue;
        }
        // Rotating drives are passed over. The fill-up's result is dropped, so one failed drive
        // does not keep the next from being tested.
        if (cap->rotationalSpeed == 1) {
            OxaPrintf("\n\n\n");
            (void)diskSSDFillupPerformance(fd, slot, cap);
            OxaPrintf("\n\n\n");
        }
        free(cap);
    }
}

} // namespace

// The latency tests come first, and the fill-up starts when they have passed. The result is 0 once
// both stages have run, whatever the single fill-ups returned.
int diskTestOpenCloseTest(UINT32 flags)
{
    const char* caller = __func__;
    int fd = openDisk(caller);
    if (fd < 0) {
        int error = errno;
        OxaPrintf("Driver \"/disk\" failed to open: errno: 0x%08X\n%s\n", unsigned(error), strerror(error));
        return -1;
    }
    OxaPrintf("Driver \"/disk\" opened OK with handle %d\n", fd);
    // The flags in a request header are 16 bits wide, so the upper half of the shell's argument is
    // discarded.
    const UINT16 commandFlags = UINT16(flags);
    Disk2InterfaceCapabilitiesRequest* interfaceCaps = nullptr;
    int result = -1;
    if (diskTestGetInterfaceCapabilities(fd, &interfaceCaps, commandFlags) == 0) {
        // Read out before the record is freed, because both stages need it.
        UINT32 slotCount = interfaceCaps->slotCount;
        free(interfaceCaps);
        if (openCloseLatency(fd, slotCount, commandFlags)) {
            openCloseFillUp(fd, slotCount, commandFlags);
            result = 0;
        }
    }
    OxaPrintf("Closing \"/disk\"\n");
    (void)vx::close(fd);
    return result;
}

// The same test under a shorter shell name.
int dt(UINT32 flags) { return diskTestOpenCloseTest(flags); }

// --- UNMAP/TRIM ---

namespace {

// Works and Fails are verdicts on what reads back after the free. Skipped means that no verdict
// was reached, because an earlier step failed or the test data did not read back. Ended means that
// a transfer's ioctl failed, which stops the whole run. trimPasses counts Skipped as a failure
// too.
enum class TrimPass { Works, Fails, Skipped, Ended };

// What each pass needs, filled in once by diskTestUnmapTrim, which keeps ownership of the fd and
// both buffers. `written` is the reference the reads are compared with, and either buffer must
// hold kTrimLargestPass blocks.
struct TrimTest {
    int fd;
    UINT32 slot;
    UINT32 offset;
    int trace;
    DiskCapabilities capable;
    UINT8* written;
    UINT8* readBack;
};

// For drives that report zeroes after a trim: a single non-zero byte in the range fails the pass.
bool judgeZero(const TrimTest& t, UINT32 bytes)
{
    for (UINT32 i = 0; i < bytes; ++i) {
        if (t.trace && i < kTrimTraceCompares) {
            OxaPrintf("%u - Compare with 0x%02X, got 0x%02X (was 0x%02X)\n", unsigned(i), 0u, unsigned(t.readBack[i]),
                      unsigned(t.written[i]));
        }
        if (t.readBack[i] != 0) {
            if (t.trace) {
                OxaPrintf("%s: Unexpected value at offset %u - Expected 0x00, got 0x%02X\n", "diskTestUnmapTrim",
                          unsigned(i), unsigned(t.readBack[i]));
            }
            return false;
        }
    }
    return true;
}

// Each block must have changed somewhere.
bool judgeDeterministic(const TrimTest& t, UINT32 blocks)
{
    // One differing byte is enough for a block, while reaching i == 512 means that the block still
    // holds the old data. An unchanged block does not end the loop, so the trace covers the blocks
    // after it as well.
    bool passed = true;
    for (UINT32 block = 0; block < blocks; ++block) {
        const UINT8* was = t.written + size_t(block) * kBlockBytes;
        const UINT8* now = t.readBack + size_t(block) * kBlockBytes;
        UINT32 i = 0;
        while (i < kBlockBytes && was[i] == now[i]) {
            ++i;
        }
        if (i == kBlockBytes) {
            passed = false;
        } else if (t.trace) {
            OxaPrintf("%s: Unexpected value at offset %u (block %u) - Unexpected 0x%02X, got 0x%02X\n",
                      "diskTestUnmapTrim", unsigned(block * kBlockBytes + i), unsigned(block), unsigned(was[i]),
                      unsigned(now[i]));
        }
    }
    return passed;
}

// A drive that says nothing of what reads after a trim must still hold the
// data.
bool judgeUnchanged(const TrimTest& t, UINT32 bytes)
{
    if (t.trace) {
        OxaPrintf("%s: Not really sure how to tell!\n", "diskTestUnmapTrim");
    }
    for (UINT32 i = 0; i < bytes; ++i) {
        if (t.trace && i < kTrimTraceCompares) {
            OxaPrintf("%u - Compare with 0x%02X, got 0x%02X\n", unsigned(i), unsigned(t.written[i]),
                      unsigned(t.readBack[i]));
        }
        if (t.readBack[i] != t.written[i]) {
            if (t.trace) {
                OxaPrintf("%s: Unexpected value at offset %u - Unexpected 0x%02X, got 0x%02X\n", "diskTestUnmapTrim",
                          unsigned(i), unsigned(t.written[i]), unsigned(t.readBack[i]));
            }
            return false;
        }
    }
    return true;
}

bool judgeAfterFree(const TrimTest& t, UINT32 blocks)
{
    const UINT32 bytes = blocks * kBlockBytes;
    // The strongest promise is tested first: a drive that reports both zeroes and deterministic
    // reads must return zeroes, not just changed data.
    if ((t.capable & (DISK_CAPABLE_ATA_TRIM_TO_ZERO | DISK_CAPABLE_SCSI_UNMAP_TO_ZERO)) != 0) {
        return judgeZero(t, bytes);
    }
    if ((t.capable & DISK_CAPABLE_ATA_TRIM_DETERMINISTIC) != 0) {
        return judgeDeterministic(t, blocks);
    }
    return judgeUnchanged(t, bytes);
}

// Shows that the data reached the drive before the free. Without this step, data that was never
// stored could later pass for a working trim.
bool readBackMatches(const TrimTest& t, UINT32 bytes)
{
    for (UINT32 i = 0; i < bytes; ++i) {
        if (t.readBack[i] != t.written[i]) {
            if (t.trace) {
                OxaPrintf("%s: Miscompare at offset %u - Expected 0x%02X, got 0x%02X\n", "diskTestUnmapTrim",
                          unsigned(i), unsigned(t.written[i]), unsigned(t.readBack[i]));
            }
            return false;
        }
    }
    return true;
}

// One pass writes, flushes, waits, reads, frees and reads again. The first read has to match
// before the free is sent, or the second read would prove nothing about the trim.
TrimPass trimPass(const TrimTest& t, UINT32 blocks)
{
    const UINT32 bytes = blocks * kBlockBytes;
    // The passes use separate blocks: with offset 0 they cover block 1, then 2 to 3, then 4 to 7,
    // up to 1024 to 2047. An earlier trim therefore does not touch the blocks of a later pass.
    const UINT64 lba = UINT64(blocks) + t.offset;
    // One block is filled with 0xAB, two with 0xA8, and sizes from 256 up with 0xAA. For powers of
    // two the byte is never 0, which judgeZero depends on, nor 0x55, the value the read buffer is
    // preset to.
    memset(t.written, int((blocks ^ 0xAA) & 0xFF), bytes);
    OxaPrintf("Writing test data\n");
    int result = transferBlocks(t.fd, t.slot, kDiskTestWrite, lba, blocks, t.written, t.trace);
    if (result < 0) {
        OxaPrintf("DISK_2_WRITE_CMD #1 ioctl failed");
        return TrimPass::Ended;
    }
    if (result != DISK_OK) {
        return TrimPass::Skipped;
    }
    // What reads back judges the drive, whether the flush took or not.
    (void)diskFlushCacheBySlot(t.slot, ++diskTestTransaction, t.trace, DISK_QUEUE_ID_UNSPECIFIED, 0);
    (void)vx::taskDelay(int(kTrimSettleSeconds) * vx::sysClkRateGet());

    OxaPrintf("Reading test data\n");
    // Differs from the test data, so a read that reports success without filling the buffer fails
    // the comparison below.
    memset(t.readBack, 0x55, bytes);
    result = transferBlocks(t.fd, t.slot, kDiskTestRead, lba, blocks, t.readBack, t.trace);
    if (result < 0) {
        OxaPrintf("DISK_2_READ_CMD #1 ioctl failed");
        return TrimPass::Ended;
    }
    if (result != DISK_OK || !readBackMatches(t, bytes)) {
        return TrimPass::Skipped;
    }
    OxaPrintf("Test Data read back OK\n");
    if (t.trace) {
        OxaPrintf("Free Blocks at LBA %u for %u blocks\n", unsigned(lba), unsigned(blocks));
    }
    // Frees exactly the range just checked. A failed ioctl prints its message and then leaves as
    // Skipped through the status test, whereas a failed transfer ioctl ends the run.
    result = freeBlocks(t.fd, DISK_2_FREE_BLOCKS_CMD, t.slot, lba, blocks, t.trace ? DISK_COMMAND_FLAG_DEBUG_TRACE : 0);
    if (result < 0) {
        OxaPrintf("DISK_2_FREE_DISK_CMD ioctl failed");
    }
    if (result != DISK_OK) {
        return TrimPass::Skipped;
    }
    OxaPrintf("Reading back after free\n");
    // Wipes out the first read's data, so that it cannot be mistaken for the result of the second
    // read.
    memset(t.readBack, 0x55, bytes);
    result = transferBlocks(t.fd, t.slot, kDiskTestRead, lba, blocks, t.readBack, t.trace);
    if (result < 0) {
        OxaPrintf("DISK_2_READ_CMD #2 ioctl failed");
        return TrimPass::Ended;
    }
    // A read that the drive refuses after the free counts as Fails, not as Skipped.
    return result == DISK_OK && judgeAfterFree(t, blocks) ? TrimPass::Works : TrimPass::Fails;
}

// The passes; false when any did not show a working trim.
bool trimPasses(const TrimTest& t)
{
    UINT32 failures = 0;
    UINT32 loop = 0;
    // Without trace the size doubles from 1 to 1024 blocks, eleven passes. With trace the loop
    // starts at 1024, so a single pass runs.
    for (UINT32 blocks = t.trace ? kTrimLargestPass : 1; blocks <= kTrimLargestPass; blocks *= 2, ++loop) {
        if (t.trace) {
            OxaPrintf("******************\n%s; Test Loop %u\n********************\n", "diskTestUnmapTrim",
                      unsigned(loop));
        }
        TrimPass pass = trimPass(t, blocks);
        if (pass == TrimPass::Ended) {
            return false;
        }
        if (pass == TrimPass::Works) {
            OxaPrintf("UNMAP/TRIM Works!!!!\n\n");
            continue;
        }
        if (pass == TrimPass::Fails) {
            OxaPrintf("UNMAP/TRIM Fails!!!!\n\n");
        }
        // Fails and Skipped both arrive here. One of them is enough for a false result at the end,
        // but the loop still goes on to the larger sizes.
        if (++failures > kTrimFailuresMax) {
            return false;
        }
    }
    return failures == 0;
}

// "/disk" open and the slot inside its slot count: the fd, or -1.
int openTrimDevice(UINT32 slot, int trace, const char* caller)
{
    int fd = vx::open(kDiskVx2DeviceName, O_RDWR);
    if (trace) {
        OxaPrintf("%s: Opening \"/disk\", fd = %d\n", caller, fd);
    }
    if (fd < 0) {
        OxaPrintf("Driver \"/disk\" failed to open: errno: 0x%08X\n", unsigned(errno));
        return -1;
    }
    if (trace) {
        OxaPrintf("Driver \"/disk\" opened OK with handle %d\n", fd);
    }
    Disk2InterfaceCapabilitiesRequest* interfaceCaps = nullptr;
    bool inRange = false;
    if (diskTestGetInterfaceCapabilities(fd, &interfaceCaps, trace ? DISK_COMMAND_FLAG_DEBUG_TRACE : 0) != 0) {
        OxaPrintf("Bad slot number\n");
    } else {
        inRange = slot < interfaceCaps->slotCount;
        free(interfaceCaps);
    }
    // A refused slot has its fd closed here, so the caller closes just the fd it gets back.
    if (!inRange) {
        (void)vx::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int diskTestUnmapTrim(UINT32 slot, UINT32 offset, int trace)
{
    const char* caller = __func__;
    // The range is tested first, so a slot number past the count reaches neither the presence
    // check nor diskGetDriveInfo below, whose result is used without a null check.
    if (slot >= diskSlotTotalCount || !diskCheckDrivePresent(slot)) {
        OxaPrintf("%s: No disk in slot %u\n\n", caller, unsigned(slot));
        return -1;
    }
    const DiskCapabilities capable = diskGetDriveInfo(slot, 0)->driveConfig.capable;
    if ((capable & (DISK_CAPABLE_HAS_ATA_TRIM | DISK_CAPABLE_HAS_SCSI_UNMAP)) == 0) {
        OxaPrintf("%s: Disk in slot %u does not support UNMAP or TRIM\n\n", caller, unsigned(slot));
        return -1;
    }
    auto* written = static_cast<UINT8*>(allocBuffer(kTrimBufferBytes));
    auto* readBack = static_cast<UINT8*>(allocBuffer(kTrimBufferBytes));
    int result = -1;
    // Either allocation can fail alone. Both buffers are freed at the end in each case, as free()
    // accepts null.
    if (written == nullptr || readBack == nullptr) {
        OxaPrintf("%s: Command failed due of bad allocation\n", caller);
    } else {
        OxaPrintf("%s: Testing UNMAP/TRIM on slot %u   capable: 0x%x\n", caller, unsigned(slot), unsigned(capable));
        int fd = openTrimDevice(slot, trace, caller);
        if (fd >= 0) {
            result = trimPasses({fd, slot, offset, trace, capable, written, readBack}) ? 0 : -1;
            if (trace) {
                OxaPrintf("Closing \"/disk\"\n");
            }
            (void)vx::close(fd);
        }
    }
    free(written);
    free(readBack);
    return result;
}

// --- Kernel shell ---

namespace {

// Destructive tests: registered on the kernel shell only, which the host
// does not reach.
const bool registered = [] {
    // The third field has one "i" per parameter: "iii" for the slot, offset and trace of
    // diskTestUnmapTrim, null for diskTestFreeAll, which takes none. Changing a test's parameters
    // means changing this string and the usage text with it.
    const vx::SHELL_CMD commands[] = {
        {"disk2Profile", shellRoutine(disk2Profile), "ii", "Latency profile",
         "Read and write latency over twelve sizes through /disk.", "%s slot, repeats"},
        {"diskProfileAll", shellRoutine(diskProfileAll), "i", "Latency profiles", "disk2Profile on every slot.",
         "%s repeats"},
        {"diskTestFree", shellRoutine(diskTestFree), "i", "Free a drive", "Unmaps or trims every block.", "%s slot"},
        {"diskTestFreeAll", shellRoutine(diskTestFreeAll), nullptr, "Free every drive",
         "Unmaps or trims every block of every drive.", "%s"},
        {"diskTestOpenCloseTest", shellRoutine(diskTestOpenCloseTest), "i", "Latency and fill-up tests",
         "Latency tests of slots 11 and up, then the SSD fill-up test.", "%s flags"},
        {"dt", shellRoutine(dt), "i", "Latency and fill-up tests", "diskTestOpenCloseTest.", "%s flags"},
        {"diskTestUnmapTrim", shellRoutine(diskTestUnmapTrim), "iii", "UNMAP/TRIM check",
         "Writes, frees and reads back blocks n to 2n - 1 past the offset.", "%s slot, offset, trace"},
    };
    // Runs once, while the file's static objects are initialised, so the commands are added
    // without a call from elsewhere.
    shellCommandsAdd(kDiskTestShellTopic, kDiskTestShellTopicDescription, commands);
    return true;
}();

} // namespace
