// The "dhrystone" console command: the Dhrystone 2.1 integer benchmark run
// a fixed number of times on the controller's processor, its report
// written to the process's standard output.
#pragma once

#include <ostream>

// Announces the run on the time-stamped console and runs dhrymain; always 0.
int DhrystoneCommandhandler(int argc, char** argv, std::ostream& out);

// The benchmark's main program: sets up its data, times the runs and reports.
void dhrymain();

// The report of a measured run that took `microseconds`: the results, or
// the warning that the time is too short to mean anything.
void dhryReport(unsigned long long microseconds);
