/* A module that lacks one of the six exports (decrypt): a host must refuse
 * it with a clear message instead of crashing on a missing function. */
#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

EXPORT void setup(const unsigned char *key) { (void)key; }
EXPORT void crypt(unsigned char *buffer) { (void)buffer; }
EXPORT int getblocksize(void) { return 128; }
EXPORT int getkeysize(void) { return 256; }
EXPORT char *getciphername(char *buffer) { return buffer; }
