/*
 * Answers every unit number with width 0, whatever is passed.
 */
#include "kernel/transport/pcieLinkStatus.h"

int pcieLinkWidth(int) { return 0; }
