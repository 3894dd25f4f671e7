// The in-memory zone table of the loaded disk pack. Here it holds the
// error-injection points of the table's writers.
// TODO(zonetable): the entries and their on-disk copies.
#pragma once

#include "ixo/debug/ErrorInjection.h"

class ZoneTable {
public:
    ZoneTable();
    ZoneTable(const ZoneTable&) = delete;
    ZoneTable& operator=(const ZoneTable&) = delete;

    ErrorInjection& GetErrorInjection() { return mErrorInjection; }

private:
    ErrorInjection mErrorInjection;
};
