// An allocation that cannot be had yields null under the address sanitizer
// too, as it does without it, so that the code's answer to it can be seen
// (an exhausted heap, a count too large to allocate).
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
