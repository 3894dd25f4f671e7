// The routines of the custom system-call group, one a slot: transport and
// interface control, LUN geometry, reboot and reboot reason, debug and
// logging modes, journal buffer release, PMU commands, hibernation control,
// the kernel information store, time and priority queries, and raw disk
// I/O. Every routine receives the caller's argument record; pointers in it
// are the process's and are checked before the kernel reads or writes
// through them, counts and indices are bounded, and a bad one fails the
// call.
#pragma once

#include "abi/systemCallArgs.h"
#include "platform/vx/vxTypes.h"

using zelko::abi::controlWVLoggingScArgs;
using zelko::abi::diskIOScArgs;
using zelko::abi::enableIoScArgs;
using zelko::abi::freeWJBufferScArgs;
using zelko::abi::getBattBootStateScArgs;
using zelko::abi::getCpuIdScArgs;
using zelko::abi::getDebugModeScArgs;
using zelko::abi::getHwRevisionScArgs;
using zelko::abi::getLxShutdownStatusScArgs;
using zelko::abi::getPlatformScArgs;
using zelko::abi::getPrioritySelfScArgs;
using zelko::abi::getRebootRequiredStateScArgs;
using zelko::abi::getSerialNumScArgs;
using zelko::abi::getTimebaseScArgs;
using zelko::abi::hibernateScArgs;
using zelko::abi::kernelInfoScArgs;
using zelko::abi::PMUCommsScArgs;
using zelko::abi::rebootReasonScArgs;
using zelko::abi::rebootScArgs;
using zelko::abi::setDebugModeScArgs;
using zelko::abi::setMaxLbaScArgs;
using zelko::abi::setMaxLunsScArgs;
using zelko::abi::setPCIBurstScArgs;
using zelko::abi::setPrioritySelfScArgs;
using zelko::abi::setTransportStateScArgs;
using zelko::abi::tickGetScArgs;

// Kernel words the process reads; no kernel code changes them.
extern UINT32 qv_platform;
extern UINT32 lxShutdownStatus;

// The routines, by slot.
int setMaxLunsSc(setMaxLunsScArgs* args);
int enableIoSc(enableIoScArgs* args);
// Does not return while the bring-down takes the unit.
int rebootHandler(rebootScArgs* args);
int setDebugMode(setDebugModeScArgs* args);
int controlWVLogging(controlWVLoggingScArgs* args);
int freeWJBuffer(freeWJBufferScArgs* args);
int printWJInfo();
int setTransportStateSc(setTransportStateScArgs* args);
int getSerialNumSc(getSerialNumScArgs* args);
int setMaxLbaSc(setMaxLbaScArgs* args);
int setRebootReasonSc(rebootReasonScArgs* args);
int getRebootReasonSc(rebootReasonScArgs* args);
int getBattBootStateSc(getBattBootStateScArgs* args);
int setPCIBurstSc(setPCIBurstScArgs* args);
int getPlatformSc(getPlatformScArgs* args);
int getDebugMode(getDebugModeScArgs* args);
int setRTCTimeSc();
int PMUCommsSc(PMUCommsScArgs* args);
int DiskDetectSc(getBattBootStateScArgs* args);
int HibernateSc(hibernateScArgs* args);
int kernelInfoSc(kernelInfoScArgs* args);
int tickGetSc(tickGetScArgs* args);
int getCpuIdSc(getCpuIdScArgs* args);
int getTimebaseSc(getTimebaseScArgs* args);
// Raw disk I/O on a slot's device; the disk stack above the services
// implements it.
int diskIOSc(diskIOScArgs* args);
int getPrioritySelfSc(getPrioritySelfScArgs* args);
int setPrioritySelfSc(setPrioritySelfScArgs* args);
int getRebootRequiredStateSc(getRebootRequiredStateScArgs* args);
int getHwRevisionSc(getHwRevisionScArgs* args);
int getLxShutdownStatusSc(getLxShutdownStatusScArgs* args);
