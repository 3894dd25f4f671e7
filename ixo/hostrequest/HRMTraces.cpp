/*
 * Defines the switches as global objects; the last argument is the state at start, and switches of
 * one level are told apart by their third name, as "vrbl" is for flow, sizes and mgmt.
 */
#include "ixo/hostrequest/HRMTraces.h"

Trace HRMTraceVRBLFlow("hrm", "vrbl", "flow", false);
Trace HRMTraceVRBMFlow("hrm", "vrbm", "flow", false);
Trace HRMTraceVRBHFlow("hrm", "vrbh", "flow", false);
Trace HRMTraceFlushFlow("hrm", "flush", "flow", true);
Trace HRMTraceSuperHigh("hrm", "superhigh", "flow", false);
Trace HRMTraceAllWarn("hrm", "warn", "flow", true);
Trace HRMTraceErrorFlow("hrm", "error", "flow", true);
Trace HRMTraceAllInfo("hrm", "info", "flow", true);
Trace HRMTraceVRBLSizes("hrm", "vrbl", "sizes", false);
Trace HRMTraceVRBLMgmt("hrm", "vrbl", "mgmt", false);
Trace HRMTraceUnmapFlow("hrm", "unmap", "flow", false);
