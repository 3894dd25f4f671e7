// The idle monitor: measures each core's load and knows which core runs the
// caller. Until its calibration has mapped the cores, every thread is on
// core 0.
#pragma once

// The board's cores; per-core arrays of the process have this many entries.
constexpr unsigned kNumCores = 4;

class IdleMonitor {
public:
    static IdleMonitor* GetInstance();

    // The logical core, 0 to kNumCores - 1, of the calling thread.
    unsigned GetCallingCoreId() const;

private:
    IdleMonitor() = default;
};
