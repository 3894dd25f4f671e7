/*
 * Starts readers off in locking mode, until the flag is cleared.
 */
#include "ixo/foundation/LocalReadMutex.h"

volatile bool BootOnlyLocalReadMutex::readAcquisitionsActive = true;
