// The simulated SATA disks in the drive bays: one command entry for every
// initiator (a test adapter, the controller models). A command is an ATA
// task file with its data in a list of buffers; it runs on the bay's own
// thread, which calls the completion with the status, error and result
// registers. A bay answers while it holds a drive (its presence pin), has
// power (its power pin) and its link is up; the drive's image is
// disks/slotNN.img (board.conf) with its identity beside it in
// disks/slotNN.meta. Faults are set here, by tests and by the console's
// "sataDisk" command.
#pragma once

#include <functional>

#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/vxTypes.h"

namespace vx {

// ATA commands the disks answer; any other aborts.
constexpr UINT8 kAtaDataSetManagement = 0x06;
constexpr UINT8 kAtaReadDmaExt = 0x25;
constexpr UINT8 kAtaReadLogExt = 0x2F;
constexpr UINT8 kAtaWriteDmaExt = 0x35;
constexpr UINT8 kAtaReadLogDmaExt = 0x47;
constexpr UINT8 kAtaReadFpdmaQueued = 0x60;
constexpr UINT8 kAtaWriteFpdmaQueued = 0x61;
constexpr UINT8 kAtaExecuteDeviceDiagnostic = 0x90;
constexpr UINT8 kAtaDownloadMicrocode = 0x92;
constexpr UINT8 kAtaDownloadMicrocodeDma = 0x93;
constexpr UINT8 kAtaSmart = 0xB0;
constexpr UINT8 kAtaSetMultipleMode = 0xC6;
constexpr UINT8 kAtaReadDma = 0xC8;
constexpr UINT8 kAtaWriteDma = 0xCA;
constexpr UINT8 kAtaStandbyImmediate = 0xE0;
constexpr UINT8 kAtaIdleImmediate = 0xE1;
constexpr UINT8 kAtaCheckPowerMode = 0xE5;
constexpr UINT8 kAtaSleep = 0xE6;
constexpr UINT8 kAtaFlushCache = 0xE7;
constexpr UINT8 kAtaFlushCacheExt = 0xEA;
constexpr UINT8 kAtaIdentifyDevice = 0xEC;
constexpr UINT8 kAtaSetFeatures = 0xEF;

// Status register bits.
constexpr UINT8 kAtaStatusErr = 0x01;
constexpr UINT8 kAtaStatusDsc = 0x10;
constexpr UINT8 kAtaStatusDf = 0x20;
constexpr UINT8 kAtaStatusDrdy = 0x40;
constexpr UINT8 kAtaStatusOk = kAtaStatusDrdy | kAtaStatusDsc;
// Error register bits.
constexpr UINT8 kAtaErrorAbrt = 0x04;
constexpr UINT8 kAtaErrorIdnf = 0x10;
constexpr UINT8 kAtaErrorUnc = 0x40;

// The device register's bit that asks a queued write for forced unit
// access: on the medium before it completes, whatever the write cache.
constexpr UINT8 kAtaDeviceFua = 0x80;

// CHECK POWER MODE's answer in the count register.
constexpr UINT16 kAtaPowerStandby = 0x00;
constexpr UINT16 kAtaPowerIdle = 0x80;
constexpr UINT16 kAtaPowerActive = 0xFF;

// The SMART signature in LBA bits 8-23, sent with every SMART command and
// returned by RETURN STATUS for a drive within its thresholds (0x2CF4 when
// one is exceeded).
constexpr UINT32 kAtaSmartSignature = 0xC24F;
constexpr UINT32 kAtaSmartFailing = 0x2CF4;

struct SataTaskFile {
    UINT8 command;
    UINT16 features;
    UINT16 count;
    UINT64 lba; // 48 bits
    UINT8 device;
};

struct SataBuffer {
    void* data;
    UINT32 bytes;
};

struct SataCommand {
    SataTaskFile taskFile;
    const SataBuffer* buffers; // copied at submission; the memory must last until completion
    UINT32 bufferCount;
};

struct SataResult {
    UINT8 status;
    UINT8 error;
    UINT16 count;
    UINT64 lba;
    UINT8 device;
    UINT32 bytes; // data moved
    // The drive went away (pulled, power cut) before it answered: no
    // registers came back.
    bool lost;
};

using SataCompletion = std::function<void(const SataResult& result)>;

// Queues a command for the bay's thread, which calls `done` once. ERROR
// (and no call) when the bay's link is not up.
[[nodiscard]] STATUS sataDiskSubmit(int slot, const SataCommand& command, SataCompletion done);
// Submits and waits for the completion (so never from a completion of the
// same bay, whose thread would wait on itself).
[[nodiscard]] STATUS sataDiskExecute(int slot, const SataCommand& command, SataResult* result);
// Runs the command on the calling thread when the bay's link is up and
// nothing is queued or running and no latency or stall would hold it: an
// initiator that must not wait. False, running nothing, otherwise.
[[nodiscard]] bool sataDiskRunIfIdle(int slot, const SataCommand& command, SataResult* result);

// The controller stopped its command engine: the bay's commands not yet
// run complete as lost without touching their buffers, and a command
// already on the drive ends before this returns. Never from a completion.
STATUS sataDiskWithdraw(int slot);
// Commands submitted to the bay and not yet answered.
UINT32 sataDiskCommandsPending(int slot);

// The bay holds a powered drive whose link is up (a controller sees the
// device: PHY ready).
BOOL sataDiskLinkUp(int slot);
// Calls `watcher` with the bay each time its link may have changed (a
// drive pulled or inserted, bay power switched, the link forced down or
// released), outside the disks' locks; the watcher asks sataDiskLinkUp.
void sataDiskLinkWatch(std::function<void(int slot)> watcher);
// The identity of the drive in the bay (ERROR when there is none).
STATUS sataDiskIdentityGet(int slot, SataDiskIdentity* identity);
// Bytes written to the drive's cache and not yet on its image.
UINT64 sataDiskCachedBytes(int slot);

// Faults.
STATUS sataDiskMediaErrorAdd(int slot, UINT64 firstLba, UINT64 lastLba);
STATUS sataDiskMediaErrorsClear(int slot);
STATUS sataDiskLatencySet(int slot, UINT32 microseconds);
STATUS sataDiskStallSet(int slot, BOOL stall);
STATUS sataDiskLinkDownSet(int slot, BOOL down);
// The next command the drive runs fails with `error` in its error register.
STATUS sataDiskCommandErrorSet(int slot, UINT8 error);
// What a power cut lets through of the unflushed cache: each sector with
// probability keepPercent / 100, drawn reproducibly from `seed`.
STATUS sataDiskPowerCutLossSet(int slot, UINT64 seed, unsigned keepPercent);
// The drive loses power for a moment (as when its bay's power pin drops):
// the unflushed cache is lost, commands in flight never answer.
STATUS sataDiskPowerCut(int slot);
// A COMRESET or software reset reached the drive: one asleep wakes to
// standby, as only a reset wakes it.
STATUS sataDiskDeviceReset(int slot);
// The drive pulled from its bay (losing its cache) or put back.
STATUS sataDiskPull(int slot);
STATUS sataDiskInsert(int slot);

// A board power-up of the disks: caches dropped, faults cleared, images
// reopened at their next use (also after the state folder changed).
void sataDisksReset();

namespace detail {
void sataDisksAttach();
} // namespace detail

} // namespace vx
