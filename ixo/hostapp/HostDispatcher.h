// The management thread "tMgmt": takes the host's management requests one
// at a time from the request manager's management queue, has the host
// application's manager process each, and hands it back to be answered.
#pragma once

// The thread's entry; never returns.
int HostDispatcher();
