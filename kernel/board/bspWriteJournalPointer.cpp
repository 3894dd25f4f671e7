#include "kernel/board/bspWriteJournalPointer.h"

std::atomic<BspPointerTestFunc> bspIsPointerInWriteJournalFunc{nullptr};

void bspSetIsPointerInWriteJournalFunc(BspPointerTestFunc routine) { bspIsPointerInWriteJournalFunc = routine; }

bool bspIsPointerInWriteJournal(const void* address)
{
    BspPointerTestFunc test = bspIsPointerInWriteJournalFunc;
    return test != nullptr && test(address);
}
