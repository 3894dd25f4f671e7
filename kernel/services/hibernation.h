// Hibernation of the journal memory to /bd0 across power loss. For now:
// whether this start-up restored the journals from their files.
#pragma once

// 1 when this start-up restored the journals from their hibernation files.
extern int hibernationDone;

void setHibernationDone(int done);
int getHibernationDone();
