// The performance log's samples of the host request manager's state: the
// depth of the handler threads' queues and the host I/Os and resource
// releases in flight, each taken as it is at the tick.
#pragma once

#include "ixo/debug/PerfLog.h"

// The messages waiting in the host request handler threads' queues.
class PerfLog::HRMQSample : public Statistic {
public:
    using Statistic::Statistic;
    UINT64 tick(UINT64 elapsedUs) override;
};

// The host request manager's host I/Os in flight.
class PerfLog::InflightIOSample : public Statistic {
public:
    using Statistic::Statistic;
    UINT64 tick(UINT64 elapsedUs) override;
};

// The host request manager's resource releases in flight.
class PerfLog::InflightResRelSample : public Statistic {
public:
    using Statistic::Statistic;
    UINT64 tick(UINT64 elapsedUs) override;
};
