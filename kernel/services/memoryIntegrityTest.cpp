/*
 * Keeps the last result character and derives the failure answer from it.
 */
#include "kernel/services/memoryIntegrityTest.h"

char amitResult = 'o';

int amitFailed() { return amitResult != '.' && amitResult != 'o'; }
