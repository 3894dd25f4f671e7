// A task's register set as error reports and exception records carry it:
// the registers of the processor the firmware runs on (32-bit x86 here).
#pragma once

#include "platform/vx/vxTypes.h"

struct REG_SET {
    UINT32 edi;
    UINT32 esi;
    UINT32 ebp;
    UINT32 esp;
    UINT32 ebx;
    UINT32 edx;
    UINT32 ecx;
    UINT32 eax;
    UINT32 eflags;
    UINT32 pc;
};
