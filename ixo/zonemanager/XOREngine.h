// The storage process's calls into the kernel's driver of the XOR engines,
// which XOR and fill memory by DMA while the caller waits. The process only
// fills the request records, brackets each call for accounting and
// priority, and reports failures; the kernel translates addresses, keeps
// the caches coherent and drives the engine.
#pragma once

#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/StatusCode.h"

// Limits of one engine request: elements of a chained request, and sources
// of one element (the slots per element of a chained source table).
constexpr unsigned long kXorElementsMax = 32;
constexpr unsigned long kXorSourcesPerElement = 8;
// An engine call runs at least this urgent.
constexpr int kXorEngineCallPriority = 103;

using XorEngineSampler = ManualPerfSamplerForcedGeneric<PerfAccumulator>;

// The bracket of one engine call: the thread shows "XOR/PQ-wait"
// (XorWaitMarker), runs at the engine call's priority, and the call's time
// goes to xorHwTimings. The three are the caller's storage for the pair;
// the start sets them (`previous` to the thread's state before).
void xorEngineCallStart(int* priority, XorEngineSampler& sampler, INT32& previous);
void xorEngineCallEnd(int* priority, XorEngineSampler& sampler, INT32& previous);

// dest = XOR of the count sources over length bytes, on the engine.
StatusCode admaXor(unsigned long count, unsigned char** sources, unsigned char* dest, unsigned long length);
// For every element k: dests[k] = XOR of sources[8k] .. sources[8k +
// sourceCounts[k] - 1] over lengths[k] bytes, in one engine request. A
// destination may be one of its element's sources.
StatusCode chainedXor(unsigned long elements, unsigned long* sourceCounts, unsigned char** sources,
                      unsigned char** dests, unsigned long* lengths);
// Fills length bytes with the repeated 8-byte pattern on the engine; dest.
void* hwMemset64(void* dest, unsigned long long pattern, unsigned long length);
// Fills with the byte value: on the engine when the fill is large and
// 32-byte aligned, else in software; dest.
void* hwMemset(void* dest, unsigned char value, unsigned long length);
StatusCode admaXorList(unsigned char** sources, unsigned long count, unsigned char* dest, unsigned long length);
// b ^= a on the engine.
StatusCode admaXorPair(unsigned char* a, unsigned char* b, unsigned long length);
