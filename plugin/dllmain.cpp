// The DLL's entry point on Windows. The loader calls it on process and thread
// attach and detach; the module has nothing to set up or tear down, so it
// acknowledges every notification with TRUE and does nothing else. Declared
// from what the loader passes (module handle, reason, reserved pointer), in
// the standard-call convention, so no platform header is needed.
extern "C" int __stdcall DllMain(void *instance, unsigned long reason, void *reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}
