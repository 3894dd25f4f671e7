// The start-up check of a known pattern in "/AMIT" that tells whether the
// journal memory can be trusted: the result of the last run.
// TODO(amit): the run at start-up and its history file.
#pragma once

// The last run's result character; 'o' (the memory was not preserved, so
// there was nothing to test) until a run sets it.
extern char amitResult;

// True unless the last result is '.' (all good) or 'o'.
int amitFailed();
