// How the disk pack reports to the system's logs: a line to the system
// event log, a user event by number with its named arguments. Either is
// lost, silently, before the start-up has made its log.
#pragma once

#include <string>

#include "ixo/eventlog/UserEventString.h"

void postPackEvent(const std::string& text);
void postPackUserEvent(int id, const uel::EventArgs* args = nullptr);
