// The loader's entry point: the library does no work when it is loaded or
// unloaded, so every reason reports success.
extern "C" int __stdcall DllMain(void*, unsigned long, void*) { return 1; }
