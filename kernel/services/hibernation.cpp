#include "kernel/services/hibernation.h"

int hibernationDone = 0;

void setHibernationDone(int done) { __atomic_store_n(&hibernationDone, done, __ATOMIC_SEQ_CST); }

int getHibernationDone() { return __atomic_load_n(&hibernationDone, __ATOMIC_SEQ_CST); }
