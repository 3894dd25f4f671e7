#include "ixo/foundation/SaveRegs.h"

#include <cstddef>

static_assert(offsetof(REG_SET, edi) == 0 && offsetof(REG_SET, esi) == 4 && offsetof(REG_SET, ebp) == 8 &&
              offsetof(REG_SET, esp) == 12 && offsetof(REG_SET, ebx) == 16 && offsetof(REG_SET, edx) == 20 &&
              offsetof(REG_SET, ecx) == 24 && offsetof(REG_SET, eax) == 28 && offsetof(REG_SET, eflags) == 32 &&
              offsetof(REG_SET, pc) == 36);

STATUS saveRegs(REG_SET* regs)
{
    if (regs == nullptr) {
        return ERROR;
    }
    // The flags and the program counter pass through the stack; the set's
    // address is never in esp, which the sequence moves.
    asm volatile("movl %%edi, 0(%0)\n\t"
                 "movl %%esi, 4(%0)\n\t"
                 "movl %%ebp, 8(%0)\n\t"
                 "movl %%esp, 12(%0)\n\t"
                 "movl %%ebx, 16(%0)\n\t"
                 "movl %%edx, 20(%0)\n\t"
                 "movl %%ecx, 24(%0)\n\t"
                 "movl %%eax, 28(%0)\n\t"
                 "pushfl\n\t"
                 "popl 32(%0)\n\t"
                 "call 1f\n"
                 "1:\n\t"
                 "popl 36(%0)"
                 :
                 : "r"(regs)
                 : "memory");
    return OK;
}
