// The host library: what a program needs to use a cipher module with the
// six exports safely. Load and check a module (a module file is outside
// input, as hostile as a file from the network), run the modes of GOST R
// 34.13-2015 over streams with their padding, compute the MAC, read key
// files, write output files that appear whole or not at all, and spread the
// work over a pool of threads. Sealed files are in <kuznechik/sealed.h>.
//
// Nothing here prints or exits, and the library keeps no global state but
// one registry, the fault guard's (guardprocess): the output files being
// written, whose temporaries a dying process removes, the count of running
// jobs and the loaded module's address range (and, for its own tests, the
// table of the files layer's system calls and a rewriter of messages).
// Every operation that can fail returns a status, which says what kind of
// failure it was and its cause, for the caller to decide on, and gives one
// line for a person. Paths are UTF-8 on every system.
#ifndef KUZNECHIK_HOST_H
#define KUZNECHIK_HOST_H

// The library in its layers, each header built only on those above it here.
#include <kuznechik/host/system.h>
#include <kuznechik/host/files.h>
#include <kuznechik/host/module.h>
#include <kuznechik/host/modes.h>
#include <kuznechik/host/curve.h>

#endif
