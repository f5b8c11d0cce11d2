/*
 * The six functions of the Kuznechik cipher module (GOST R 34.12-2015,
 * 128-bit block, 256-bit key), for a host that links against the module or
 * loads it at run time. Compiles as C and as C++.
 *
 * Keys and blocks are byte arrays, byte 0 the most significant, any alignment.
 * The module keeps one key schedule for the whole process: setup replaces it
 * for every caller. setup must not overlap any other call; crypt, decrypt and
 * the queries may run at the same time on any threads. A null pointer makes
 * setup, crypt and decrypt return without doing anything, and getciphername
 * return a null pointer.
 *
 * On 32-bit Windows every function uses the C calling convention (cdecl).
 *
 * A host that also includes a C library header declaring its own crypt()
 * (<unistd.h>, <crypt.h>) can define KUZNECHIK_NO_PROTOTYPES before including
 * this file and use only the pointer types, as a host loading the module does.
 */
#ifndef KUZNECHIK_PLUGIN_EXPORTS_H
#define KUZNECHIK_PLUGIN_EXPORTS_H

#include <stdint.h>

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define KUZNECHIKCALL __cdecl
#else
#define KUZNECHIKCALL
#endif

#if defined(KUZNECHIK_BUILDING_MODULE) && !defined(_WIN32)
#define KUZNECHIKEXPORT __attribute__((visibility("default")))
#else
#define KUZNECHIKEXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Pointer types for GetProcAddress / dlsym. */
typedef void(KUZNECHIKCALL *setupfunction)(const unsigned char *key);
typedef void(KUZNECHIKCALL *blockfunction)(unsigned char *buffer);
typedef int32_t(KUZNECHIKCALL *sizefunction)(void);
typedef char *(KUZNECHIKCALL *namefunction)(char *buffer);

#ifndef KUZNECHIK_NO_PROTOTYPES

/* Expands the 32-byte key into the process-wide schedule. The key is read,
 * never written, and not referred to after the call. About 64 linear
 * transforms of work. */
KUZNECHIKEXPORT void KUZNECHIKCALL setup(const unsigned char *key);

/* Encrypts the 16 bytes at buffer in place with the current schedule (all
 * round keys zero before the first setup). */
KUZNECHIKEXPORT void KUZNECHIKCALL crypt(unsigned char *buffer);

/* Decrypts the 16 bytes at buffer in place with the current schedule. */
KUZNECHIKEXPORT void KUZNECHIKCALL decrypt(unsigned char *buffer);

/* The block size in bits: 128. */
KUZNECHIKEXPORT int32_t KUZNECHIKCALL getblocksize(void);

/* The key size in bits: 256. */
KUZNECHIKEXPORT int32_t KUZNECHIKCALL getkeysize(void);

/* Writes the 10 bytes "Kuznechik\0" to buffer[0..9], reads nothing of it and
 * returns buffer. */
KUZNECHIKEXPORT char *KUZNECHIKCALL getciphername(char *buffer);

#endif

#ifdef __cplusplus
}
#endif

#endif
