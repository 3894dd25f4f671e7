// The PMU firmware the kernel downloads into a PMU that needs it, as
// Motorola S-record text lines ended by a null entry.
#pragma once

extern const char* const Pmu_DVT_Firmware[];
extern const char* const Pmu_Kick[];
extern const char* const Pmu_Erase[];
