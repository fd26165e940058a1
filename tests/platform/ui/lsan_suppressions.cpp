// Libraries that keep process-wide state we cannot free: fontconfig's caches (Pango loads it
// once for text drawing) and the D-Bus connection SDL's video system opens under X.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}
