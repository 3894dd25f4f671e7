#include "kernel/disk/sataBist.h"

// TODO(disk II): the BIST, spread-spectrum and OOB shell commands.
int sataBist = 0;

void sataBistInit() { sataBist = 1; }
