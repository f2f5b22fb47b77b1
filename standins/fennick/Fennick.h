/* Fennick.dll: the one codec lock of the process.
 *
 * Calling convention: __stdcall (FENNICK_API), exported under undecorated names.
 *
 * The lock exists from the moment the library is loaded; KJ_InitLock need not be called before
 * KJ_Lock, and calling it again at any time (also while another thread holds the lock) changes
 * nothing. KJ_Lock returns once the calling thread holds the lock; a thread that already holds
 * it may take it again and must then release it as often. KJ_Unlock from a thread that does not
 * hold the lock is refused and leaves the lock as it was.
 */
#ifndef FENNICK_H
#define FENNICK_H

#ifdef __cplusplus
extern "C" {
#endif

#define FENNICK_API __stdcall

#ifdef FENNICK_BUILD
#define FENNICK_DECL
#else
#define FENNICK_DECL __declspec(dllimport)
#endif

/* Always 1: the lock is ready. */
FENNICK_DECL int FENNICK_API KJ_InitLock(void);
/* Blocks until the calling thread holds the lock; 1. */
FENNICK_DECL int FENNICK_API KJ_Lock(void);
/* 1 when the calling thread held the lock (one level is released), 0 when it did not. */
FENNICK_DECL int FENNICK_API KJ_Unlock(void);
/* Ours, for checks: 1 when the calling thread holds the lock, 0 otherwise. */
FENNICK_DECL int FENNICK_API KJ_IsHeldByCaller(void);

#ifdef __cplusplus
}
#endif

#endif
