// The performance log's samples of the host request manager's state: the
// depth of the handler threads' queues and the host I/Os and resource
// releases in flight, each taken as it is at the tick, and the machine's
// use of its processors.
#pragma once

#include "ixo/debug/PerfLog.h"
#include "ixo/foundation/IdleMonitor.h"

// The messages waiting in the host request handler threads' queues.
class PerfLog::HRMQSample final : public Statistic {
public:
    HRMQSample(const std::string& name, const std::string& description, bool inactive, PerfLog& log)
        : Statistic(name, description, inactive, log)
    {
        List();
    }
    ~HRMQSample() override { Unlist(); }
    UINT64 tick(UINT64 elapsedUs) override;
};

// The host request manager's host I/Os in flight.
class PerfLog::InflightIOSample final : public Statistic {
public:
    InflightIOSample(const std::string& name, const std::string& description, bool inactive, PerfLog& log)
        : Statistic(name, description, inactive, log)
    {
        List();
    }
    ~InflightIOSample() override { Unlist(); }
    UINT64 tick(UINT64 elapsedUs) override;
};

// The host request manager's resource releases in flight.
class PerfLog::InflightResRelSample final : public Statistic {
public:
    InflightResRelSample(const std::string& name, const std::string& description, bool inactive, PerfLog& log)
        : Statistic(name, description, inactive, log)
    {
        List();
    }
    ~InflightResRelSample() override { Unlist(); }
    UINT64 tick(UINT64 elapsedUs) override;
};

// The percentage of the machine's time not idle since the previous sample;
// the first sample only starts the measure and is 0.
class PerfLog::CPUStat final : public Statistic {
public:
    CPUStat(const std::string& name, const std::string& description, bool inactive, PerfLog& log)
        : Statistic(name, description, inactive, log)
    {
        List();
    }
    ~CPUStat() override { Unlist(); }
    UINT64 tick(UINT64 now) override;

private:
    bool mStarted = false;
    IdleMonitor::ValueSnapshot mSnapshot{};
};
