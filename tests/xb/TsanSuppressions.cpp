// libstdc++ counts the references of an exception_ptr in its own library, which
// ThreadSanitizer does not see: a future's error freed on the worker after the caller
// read it then looks like a race.
extern "C" const char* __tsan_default_suppressions() {
  return "race:std::__exception_ptr::exception_ptr::_M_release\n";
}
