// Clang's thread-safety attributes, so that the compiler checks which lock guards what and which
// lock a function needs (-Wthread-safety: the thread-safety preset). Every other compiler sees
// nothing. Use them on the types of base/mutex.h.
#pragma once

#if defined(__clang__)
#define VELMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMORA_THREAD_ANNOTATION(x)
#endif

// A type that is a lock, and a type whose objects hold one for their lifetime.
#define CAPABILITY(name) VELMORA_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY VELMORA_THREAD_ANNOTATION(scoped_lockable)

// A member read or written only with the lock held.
#define GUARDED_BY(lock) VELMORA_THREAD_ANNOTATION(guarded_by(lock))

// The lock order: this lock is never taken while one of those named is held (checked by the
// analysis' beta group, -Wthread-safety-beta).
#define ACQUIRED_BEFORE(...) VELMORA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// A function that needs the lock held by its caller, or not held.
#define REQUIRES(...) VELMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VELMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes or lets go of the lock (without arguments: of `this`).
#define ACQUIRE(...) VELMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VELMORA_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VELMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VELMORA_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
