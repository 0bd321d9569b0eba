// Built only with the address sanitizer: the leak check of the window tests'
// own process is off (see src/app/deps.cmake). The program they start keeps it.
extern "C" int __lsan_is_turned_off();
extern "C" int __lsan_is_turned_off() { return 1; }
