// CMPIBrokerExtFT (threads, keys, mutexes, conditions on pthreads) and CMPIBrokerMemFT.
#include "broker_tables.h"

#include <malloc.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace cimhost::detail {

namespace {

char *x_resolve(const char *filename)
{
    if (!filename)
        return nullptr;
    std::string name = std::string("lib") + filename + ".so";
    return strdup(name.c_str());
}

CMPI_THREAD_TYPE x_new_thread(CMPI_THREAD_RETURN(CMPI_THREAD_CDECL *start)(void *), void *parm,
                              int detached)
{
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (detached)
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int err = pthread_create(&t, &attr, start, parm);
    pthread_attr_destroy(&attr);
    if (err != 0)
        return nullptr;
    return reinterpret_cast<CMPI_THREAD_TYPE>(t);
}

int x_join(CMPI_THREAD_TYPE thread, CMPI_THREAD_RETURN *retval)
{
    return pthread_join(reinterpret_cast<pthread_t>(thread), retval);
}

int x_exit(CMPI_THREAD_RETURN code)
{
    pthread_exit(code);
}

int x_cancel(CMPI_THREAD_TYPE thread)
{
    return pthread_cancel(reinterpret_cast<pthread_t>(thread));
}

int x_sleep(CMPIUint32 msec)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(msec));
    return 0;
}

int x_once(int *once, void (*init)(void))
{
    static_assert(sizeof(pthread_once_t) == sizeof(int), "pthread_once_t must be an int here");
    return pthread_once(reinterpret_cast<pthread_once_t *>(once), init);
}

int x_create_key(CMPI_THREAD_KEY_TYPE *key, void (*cleanup)(void *))
{
    return pthread_key_create(key, cleanup);
}
int x_destroy_key(CMPI_THREAD_KEY_TYPE key)
{
    return pthread_key_delete(key);
}
void *x_get_specific(CMPI_THREAD_KEY_TYPE key)
{
    return pthread_getspecific(key);
}
int x_set_specific(CMPI_THREAD_KEY_TYPE key, void *value)
{
    return pthread_setspecific(key, value);
}

CMPI_MUTEX_TYPE x_new_mutex(int)
{
    auto *m = new pthread_mutex_t;
    pthread_mutex_init(m, nullptr);
    return m;
}
void x_destroy_mutex(CMPI_MUTEX_TYPE m)
{
    if (!m)
        return;
    pthread_mutex_destroy(static_cast<pthread_mutex_t *>(m));
    delete static_cast<pthread_mutex_t *>(m);
}
void x_lock(CMPI_MUTEX_TYPE m)
{
    if (m)
        pthread_mutex_lock(static_cast<pthread_mutex_t *>(m));
}
void x_unlock(CMPI_MUTEX_TYPE m)
{
    if (m)
        pthread_mutex_unlock(static_cast<pthread_mutex_t *>(m));
}

CMPI_COND_TYPE x_new_cond(int)
{
    auto *c = new pthread_cond_t;
    pthread_cond_init(c, nullptr);
    return c;
}
void x_destroy_cond(CMPI_COND_TYPE c)
{
    if (!c)
        return;
    pthread_cond_destroy(static_cast<pthread_cond_t *>(c));
    delete static_cast<pthread_cond_t *>(c);
}
int x_cond_wait(CMPI_COND_TYPE c, CMPI_MUTEX_TYPE m)
{
    if (!c || !m)
        return EINVAL;
    return pthread_cond_wait(static_cast<pthread_cond_t *>(c), static_cast<pthread_mutex_t *>(m));
}
// `wait` is an absolute CLOCK_REALTIME time, as pthread_cond_timedwait takes it.
int x_timed_wait(CMPI_COND_TYPE c, CMPI_MUTEX_TYPE m, struct timespec *wait)
{
    if (!c || !m || !wait)
        return EINVAL;
    return pthread_cond_timedwait(static_cast<pthread_cond_t *>(c),
                                  static_cast<pthread_mutex_t *>(m), wait);
}
int x_signal(CMPI_COND_TYPE c)
{
    if (!c)
        return EINVAL;
    return pthread_cond_signal(static_cast<pthread_cond_t *>(c));
}

// ---- CMPIBrokerMemFT: objects already end with their call; memory from cmpiMalloc too.

CMPIGcStat *m_mark(const CMPIBroker *, CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_OK);
    static int token;
    return reinterpret_cast<CMPIGcStat *>(&token);
}
CMPIStatus m_release(const CMPIBroker *, const CMPIGcStat *)
{
    return make_status(CMPI_RC_OK);
}

void *m_malloc(const CMPIBroker *, size_t size)
{
    void *p = malloc(size ? size : 1);
    if (p)
        current_arena().adopt(p, free);
    return p;
}
void *m_calloc(const CMPIBroker *, size_t n, size_t size)
{
    void *p = calloc(n ? n : 1, size ? size : 1);
    if (p)
        current_arena().adopt(p, free);
    return p;
}
void *m_realloc(const CMPIBroker *, void *ptr, size_t size)
{
    if (!ptr)
        return m_malloc(nullptr, size);
    void *p = malloc(size ? size : 1);
    if (!p)
        return nullptr;
    // The old block stays with the arena until the call ends.
    size_t old = malloc_usable_size(ptr);
    memcpy(p, ptr, old < size ? old : size);
    current_arena().adopt(p, free);
    return p;
}
char *m_strdup(const CMPIBroker *, const char *s)
{
    if (!s)
        return nullptr;
    char *p = strdup(s);
    if (p)
        current_arena().adopt(p, free);
    return p;
}
void m_free(const CMPIBroker *, void *) {}
void m_free_instance(const CMPIBroker *, CMPIInstance *) {}
void m_free_path(const CMPIBroker *, CMPIObjectPath *) {}
void m_free_args(const CMPIBroker *, CMPIArgs *) {}
void m_free_string(const CMPIBroker *, CMPIString *) {}
void m_free_array(const CMPIBroker *, CMPIArray *) {}
void m_free_datetime(const CMPIBroker *, CMPIDateTime *) {}
void m_free_select(const CMPIBroker *, CMPISelectExp *) {}

} // namespace

CMPIBrokerExtFT broker_ext_ft = {
    .ftVersion = 200,
    .resolveFileName = x_resolve,
    .newThread = x_new_thread,
    .joinThread = x_join,
    .exitThread = x_exit,
    .cancelThread = x_cancel,
    .threadSleep = x_sleep,
    .threadOnce = x_once,
    .createThreadKey = x_create_key,
    .destroyThreadKey = x_destroy_key,
    .getThreadSpecific = x_get_specific,
    .setThreadSpecific = x_set_specific,
    .newMutex = x_new_mutex,
    .destroyMutex = x_destroy_mutex,
    .lockMutex = x_lock,
    .unlockMutex = x_unlock,
    .newCondition = x_new_cond,
    .destroyCondition = x_destroy_cond,
    .condWait = x_cond_wait,
    .timedCondWait = x_timed_wait,
    .signalCondition = x_signal,
};

CMPIBrokerMemFT broker_mem_ft = {
    200,         m_mark,        m_release,    m_malloc,        m_calloc,
    m_realloc,   m_strdup,      m_free,       m_free_instance, m_free_path,
    m_free_args, m_free_string, m_free_array, m_free_datetime, m_free_select,
};

} // namespace cimhost::detail
