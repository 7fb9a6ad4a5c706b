// Linked into the tests of sanitizer builds only. Modules loaded at run time
// (ALSA's device plugins and the sound-server clients they bring in) stay in
// memory until the process ends: a module unloaded before the leak check takes
// its static data with it, so whatever that data still pointed to looks
// leaked, and the report can only say "<unknown module>". Kept loaded, what a
// module holds stays reachable, and a real leak inside one is reported with
// the module's name.
#include <dlfcn.h>

extern "C" int dlclose(void*) {
    return 0;
}
