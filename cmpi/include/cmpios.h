/*
 * Platform layer of the CMPI 2.0 interface: thread, mutex and condition
 * handle types and the export decoration for MI factory functions.
 * Only the Linux / GNU toolchain case is provided; the handle types stay
 * opaque pointers so that their size follows the data model (4 or 8 bytes).
 */
#ifndef CMPIOS_H
#define CMPIOS_H

#include <stddef.h>
/* CMPI_NO_OS_HEADERS lets the layout checks compile for foreign targets
 * that have no C library headers installed. */
#ifndef CMPI_NO_OS_HEADERS
#include <pthread.h>
#include <time.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif
struct timespec; /* only ever used through a pointer */
#ifdef __cplusplus
}
#endif

#ifndef CMPI_PLATFORM_LINUX_GENERIC_GNU
#define CMPI_PLATFORM_LINUX_GENERIC_GNU 1
#endif

/* Return type and calling convention of a thread start routine. */
#define CMPI_THREAD_RETURN void *
#define CMPI_THREAD_CDECL

/* Opaque handles handed out by the broker's OS-encapsulation table. */
#define CMPI_THREAD_TYPE void *
#define CMPI_MUTEX_TYPE  void *
#define CMPI_COND_TYPE   void *

/* The thread-key slots carry the native key (pthread_key_t), which is a
 * 4-byte unsigned int on Linux for both data models. */
#define CMPI_THREAD_KEY_TYPE unsigned int

#if defined(__GNUC__) && __GNUC__ >= 4
#define CMPI_EXPORT __attribute__((visibility("default")))
#else
#define CMPI_EXPORT
#endif

#ifdef __cplusplus
#define CMPI_EXTERN_C extern "C" CMPI_EXPORT
#else
#define CMPI_EXTERN_C CMPI_EXPORT
#endif

#endif /* CMPIOS_H */
