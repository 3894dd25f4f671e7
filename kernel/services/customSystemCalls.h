// The custom system-call group through which the storage process reaches
// kernel services. For now: the preferred interface and the stored reboot
// reason, which kernel code also sets before it reboots.
#pragma once

#include "abi/systemCallArgs.h"

// The interface type the process prefers: 99, which no interface has.
constexpr UINT16 kNoPreferredInterface = 99;
UINT16 sysCallsGetPreferredInterface();

// Stores the text (at most 256 characters with its terminator); 0 or -1.
int setRebootReasonSc(rebootReasonScArgs* args);
// Reads the stored text into args->buf (terminated); 0 or -1.
int getRebootReasonSc(rebootReasonScArgs* args);

// The same for kernel callers.
int setRebootReason(const char* text);
int getRebootReason(char* text);
// Adds `suffix` to the stored reason.
int appendRebootReason(const char* suffix);
