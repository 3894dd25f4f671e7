// A failed heap yields null under the address sanitizer too, as it does
// without it, so the pools' answer to an exhausted heap can be seen.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
