// fontconfig keeps a few caches for the life of the process (Pango loads it once for text
// drawing); they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
