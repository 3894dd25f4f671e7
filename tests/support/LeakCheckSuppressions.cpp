// What the sanitizer build's leak check leaves out in the test programs:
// Google Test's per-thread trace stack of a worker thread that is still
// ending as the program ends. A test sees its worker's job done before
// the thread's own end frees that stack.
extern "C" const char* __lsan_default_suppressions() { return "leak:testing::internal::ThreadLocal\n"; }
