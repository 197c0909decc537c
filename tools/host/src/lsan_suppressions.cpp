// Only in sanitizer builds. Fontconfig (under the text measurer) keeps its
// caches for the life of the process, and OpenSSL keeps a random generator
// per thread until that thread ends, while the URL sessions' threads are
// still running when the program exits; their frames carry no names that a
// narrower pattern could match. LeakSanitizer would report both at exit.
// The libraries' own tests check this code for leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n"
         "leak:libcrypto.so\n";
}
