// Built into every program that links the relay layers, in ThreadSanitizer builds only.
//
// libzmq is not instrumented: its lock-free pipes hand frames from its I/O threads to ours
// without anything the sanitizer can see, so the buffers it fills (recv) and frees would read
// as races with our threads that read them. Calls made from inside libzmq are therefore not
// checked, nor those made from libsodium, into which CURVE hands the decryption of a frame on
// an I/O thread; our own code still is, and never relies on libzmq to order its own accesses
// (what our threads share goes through our own mutexes).
#if defined(__SANITIZE_THREAD__)
#define PEX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PEX_TSAN 1
#endif
#endif

#ifdef PEX_TSAN
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libzmq.so\ncalled_from_lib:libsodium.so\n";
}
#endif
