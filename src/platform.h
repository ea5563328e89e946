#pragma once
// Compiler and target mapped once. Portable code includes this, never a
// Windows header.

#if !defined(__x86_64__)
#error "Quillmoor targets x86-64 only"
#endif

#if defined(_WIN32)
#define QM_WINDOWS 1
// The host's own convention is the platform default.
#define QM_HOSTCALL
#elif defined(__GNUC__) || defined(__clang__)
#define QM_WINDOWS 0
// Native tests call the replacements exactly as the host does.
#define QM_HOSTCALL __attribute__((ms_abi))
#else
#error "unsupported compiler"
#endif
