/*
 * Counts nested interrupt scopes per thread, so leaving an inner one keeps the outer.
 */
#include "platform/vx/IntContext.h"

namespace vx::detail {
namespace {
thread_local int tDepth = 0;
} // namespace

bool inInterruptContext() { return tDepth > 0; }

IntContextScope::IntContextScope() { ++tDepth; }

IntContextScope::~IntContextScope() { --tDepth; }

} // namespace vx::detail
