// The storage process's handler of the processor faults and of abort: it
// names the signal and hands it to the exception report.
#pragma once

void SystemSignalHandler(int signal);
// The operating system's name of a signal number, "UNKNOWN" for one it
// does not name.
const char* SystemSignalName(int signal);
// Installs the handler for the fault signals of the process.
void InstallSystemSignalHandler();
