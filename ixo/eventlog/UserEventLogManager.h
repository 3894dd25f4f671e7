// The user event log: the events meant for the appliance's owner. An event
// log like the system one (the same records, ring, flash file and on-disk
// area), whose events are posted as an id with named arguments, stored as
// event strings, and translated into English by its dumps. It owns the
// user event log's console commands.
#pragma once

#include <ostream>
#include <string>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventString.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Trace.h"

class UserEventLogManager : public EventLogManager {
public:
    UserEventLogManager() = default;
    ~UserEventLogManager() override = default;

    // The translated dumps: each event's time stamp, ": " and its English text.
    std::ostream& DumpFlashLog(std::ostream& os) override;
    std::ostream& DumpCachedLog(std::ostream& os) override;
    std::ostream& DumpLog(std::ostream& os, bool readAnyway) override;

    // Posts event `id` with its arguments (`args` may be null); records
    // keep the event string's first 119 characters.
    StatusCode PostEvent(int id, const uel::EventArgs* args = nullptr);
    // Posts a host's event string unchanged; the caller validates it.
    StatusCode PostEventRaw(char* event);

    // The untranslated dumps, as the host receives them.
    std::string GetRawLog(bool readAnyway);
    std::string GetRawCachedLog();
    std::string GetRawFlashLog();

    // The record limits of the next on-disk dump (kAllRecords for none).
    void SetDumpLimits(UINT32 tail, UINT32 head);

private:
    // Writes the translated events of an untranslated dump.
    static std::ostream& WriteTranslated(std::ostream& os, const std::string& raw);
};

// The user event log's trace switches ("usereventlog" group).
extern Trace UELTraceVRBHFlow;
extern Trace UELTraceVRBMFlow;
extern Trace UELTraceVRBLFlow;
extern Trace UELTraceErrorFlow;
