// Copies between the kernel and the calling process's memory. Each range is
// checked against the process's mappings first, so that a bad pointer of
// the process fails the copy instead of faulting the kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/vx/scMemVal.h"

constexpr int kRtpMemReadable = vx::SC_PROT_READ;
constexpr int kRtpMemWritable = vx::SC_PROT_READ | vx::SC_PROT_WRITE;

// An address a process handed over in a 32-bit record field.
inline void* rtpMemPointer(UINT32 address) { return reinterpret_cast<void*>(uintptr_t(address)); }

// Whether the process may access `bytes` at `address` as `access` asks.
bool rtpMemAccessible(const void* address, size_t bytes, int access);

// Each false when the process's side may not be written or read. Inline,
// so that a record of a fixed size is copied with a few moves.
inline bool rtpMemBytesOut(void* to, const void* from, size_t bytes)
{
    if (!rtpMemAccessible(to, bytes, kRtpMemWritable)) {
        return false;
    }
    memcpy(to, from, bytes);
    return true;
}

inline bool rtpMemBytesIn(void* to, const void* from, size_t bytes)
{
    if (!rtpMemAccessible(from, bytes, kRtpMemReadable)) {
        return false;
    }
    memcpy(to, from, bytes);
    return true;
}

// Copies the process's text, at most size - 1 characters, terminated; a
// page at a time, so that only the pages the text lies on need be mapped.
bool rtpMemTextIn(char* to, const char* from, size_t size);

// A value out to the process.
template <typename T>
bool rtpMemPutOut(T* to, const T& value)
{
    return rtpMemBytesOut(to, &value, sizeof(T));
}

// A value in from the process.
template <typename T>
bool rtpMemTakeIn(const T* from, T& value)
{
    return rtpMemBytesIn(&value, from, sizeof(T));
}
