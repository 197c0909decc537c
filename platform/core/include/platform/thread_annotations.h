#pragma once
// Thread-safety annotations: clang checks which lock guards a field and which
// functions expect it held (-Wthread-safety); other compilers ignore them.

#if defined(__clang__)
#define PK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PK_THREAD_ANNOTATION(x)
#endif

#define PK_CAPABILITY(name) PK_THREAD_ANNOTATION(capability(name))
#define PK_SCOPED_CAPABILITY PK_THREAD_ANNOTATION(scoped_lockable)
#define PK_GUARDED_BY(lock) PK_THREAD_ANNOTATION(guarded_by(lock))
#define PK_REQUIRES(...) PK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define PK_EXCLUDES(...) PK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define PK_ACQUIRE(...) PK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define PK_RELEASE(...) PK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define PK_TRY_ACQUIRE(...) PK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define PK_RETURN_CAPABILITY(x) PK_THREAD_ANNOTATION(lock_returned(x))
