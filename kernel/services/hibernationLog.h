// The text log of the hibernation start-up analysis, "/bd0/hibLog":
// made afresh at every start-up and closed when the analysis ends.
#pragma once

constexpr const char* kHibLogFile = "/bd0/hibLog";

// With `fresh` 1 creates the log anew, with 0 opens it for appending; 0 or
// -1 (then nothing is logged).
int hibInitializeLog(int fresh);
// Prints the text and appends it to the open log.
void writeToLog(const char* text);
// writeToLog of a formatted text.
void hibLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Syncs and closes the log.
void hibLogClose();
