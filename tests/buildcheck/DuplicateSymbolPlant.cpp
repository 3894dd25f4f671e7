// Defines a function and an object that the kernel defines too, as no
// process code may.
void smShow() {}
int kernelDiagMode = 0;
