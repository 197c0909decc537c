// Fontconfig keeps its caches for the life of the process; LeakSanitizer
// would otherwise report them at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
