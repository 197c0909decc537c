// Fontconfig, Pango and the X11 client libraries keep caches for the life of
// the process that LeakSanitizer would otherwise report at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n"
         "leak:libpango\n"
         "leak:libharfbuzz\n"
         "leak:libglib\n"
         "leak:libgobject\n"
         "leak:libX11\n"
         "leak:libSDL2\n"
         "leak:libdbus\n";
}
