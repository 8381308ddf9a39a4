// The address sanitizer's defaults for a program of the native sanitizer
// build: included by exactly one file of each program (its entry), empty in
// every other build.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
// GCC 12's leak checker guesses the bounds of a thread's dynamic TLS block (a
// library loaded with dlopen, such as the GL driver, has one) from the 16
// bytes in front of the block whenever it starts 16 bytes into a page: the
// layout of old glibc versions. With today's glibc those bytes are the
// allocator's own chunk header, the guessed range starts near address 0, and
// the checker's thread dies on it at the leak check ("Tracer caught signal
// 11"), about once in a few hundred runs, depending only on where the block
// landed. Without the interception of __tls_get_addr the blocks are found by
// the heap scan instead: they are heap chunks that the thread's DTV points to.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif
