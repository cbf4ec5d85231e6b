/*
 * The self-contained libvantrel.so carries libstdc++ and libgcc. Built against
 * a newer glibc, their objects, libpng and the saver's file checks refer to
 * symbols that glibc added or versioned anew after its first release on the
 * architecture (GLIBC_2.2.5 on x86-64, GLIBC_2.17 on aarch64). The
 * definitions here satisfy those references inside the library, so that it
 * asks the system only for symbols of that first release (on x86-64 also
 * GLIBC_2.3 and 2.4, for __tls_get_addr and faccessat): it loads on glibc
 * 2.17 and later. The version script keeps all of them local.
 *
 * Each stand-in either calls the same function under its older version (the
 * behaviour is the same; only the symbol's version changed) or does the work
 * with a system call.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <locale.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

/* The first glibc version of the architecture, the one every old symbol
 * below is asked for, and the version of the stat layout that __xstat and
 * __lxstat take (glibc's _STAT_VER: 1 on x86-64, 0 on aarch64). A wrong
 * layout version makes every stat fail with EINVAL. */
#if defined(__x86_64__)
#define VANTREL_GLIBC_BASE "GLIBC_2.2.5"
enum { kStatLayoutVersion = 1 };
#elif defined(__aarch64__)
#define VANTREL_GLIBC_BASE "GLIBC_2.17"
enum { kStatLayoutVersion = 0 };
#else
#error "glibc_compat.c knows the glibc base version of x86-64 and aarch64 only"
#endif

#define VANTREL_OLD(local, name) __asm__(".symver " #local ", " #name "@" VANTREL_GLIBC_BASE)

/* glibc 2.34 gave the pthread functions new versions in libc; the old ones
 * remain, with the same behaviour, under their first version. */
extern int vantrel_old_pthread_once(pthread_once_t *, void (*)(void));
extern int vantrel_old_pthread_key_create(pthread_key_t *, void (*)(void *));
extern void *vantrel_old_pthread_getspecific(pthread_key_t);
extern int vantrel_old_pthread_setspecific(pthread_key_t, const void *);
VANTREL_OLD(vantrel_old_pthread_once, pthread_once);
VANTREL_OLD(vantrel_old_pthread_key_create, __pthread_key_create);
VANTREL_OLD(vantrel_old_pthread_getspecific, pthread_getspecific);
VANTREL_OLD(vantrel_old_pthread_setspecific, pthread_setspecific);

int pthread_once(pthread_once_t *once, void (*init)(void)) {
    return vantrel_old_pthread_once(once, init);
}

int __pthread_key_create(pthread_key_t *key, void (*destructor)(void *)) {
    return vantrel_old_pthread_key_create(key, destructor);
}

/* glibc 2.33 made stat and lstat functions of their own; before, the headers
 * turned them into calls of __xstat and __lxstat with the version of the stat
 * layout, which remain. */
extern int vantrel_old_xstat(int, const char *, struct stat *);
extern int vantrel_old_lxstat(int, const char *, struct stat *);
VANTREL_OLD(vantrel_old_xstat, __xstat);
VANTREL_OLD(vantrel_old_lxstat, __lxstat);
#if defined(__x86_64__)
/* __fxstatat came with glibc 2.4 on x86-64. */
extern int vantrel_old_fxstatat(int, int, const char *, struct stat *, int);
__asm__(".symver vantrel_old_fxstatat, __fxstatat@GLIBC_2.4");
#else
extern int vantrel_old_fxstatat(int, int, const char *, struct stat *, int);
VANTREL_OLD(vantrel_old_fxstatat, __fxstatat);
#endif

int stat(const char *path, struct stat *st) { return vantrel_old_xstat(kStatLayoutVersion, path, st); }

int lstat(const char *path, struct stat *st) { return vantrel_old_lxstat(kStatLayoutVersion, path, st); }

/* glibc 2.28: statx, the system call (Linux 4.11). On an older kernel it
 * fails with ENOSYS and, as glibc's own statx does then, the basic fields
 * come from fstatat. */
int statx(int dir, const char *path, int flags, unsigned int mask, struct statx *out) {
    long status = syscall(SYS_statx, dir, path, flags, mask, out);
    if (status == 0 || errno != ENOSYS) return (int)status;
    const int known = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_EMPTY_PATH | AT_STATX_SYNC_TYPE;
    if ((flags & ~known) != 0) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (vantrel_old_fxstatat(kStatLayoutVersion, dir, path, &st, flags & ~AT_STATX_SYNC_TYPE) != 0) return -1;
    memset(out, 0, sizeof *out);
    out->stx_mask = STATX_BASIC_STATS;
    out->stx_blksize = (uint32_t)st.st_blksize;
    out->stx_nlink = (uint32_t)st.st_nlink;
    out->stx_uid = st.st_uid;
    out->stx_gid = st.st_gid;
    out->stx_mode = (uint16_t)st.st_mode;
    out->stx_ino = st.st_ino;
    out->stx_size = (uint64_t)st.st_size;
    out->stx_blocks = (uint64_t)st.st_blocks;
    out->stx_atime.tv_sec = st.st_atim.tv_sec;
    out->stx_atime.tv_nsec = (uint32_t)st.st_atim.tv_nsec;
    out->stx_mtime.tv_sec = st.st_mtim.tv_sec;
    out->stx_mtime.tv_nsec = (uint32_t)st.st_mtim.tv_nsec;
    out->stx_ctime.tv_sec = st.st_ctim.tv_sec;
    out->stx_ctime.tv_nsec = (uint32_t)st.st_ctim.tv_nsec;
    out->stx_rdev_major = major(st.st_rdev);
    out->stx_rdev_minor = minor(st.st_rdev);
    out->stx_dev_major = major(st.st_dev);
    out->stx_dev_minor = minor(st.st_dev);
    return 0;
}

/* glibc 2.29 versioned pow anew when it dropped the SVID error handling; the
 * old version computes the same values and sets errno the same way. libpng
 * uses it for gamma tables. */
extern double vantrel_old_pow(double, double);
VANTREL_OLD(vantrel_old_pow, pow);

double pow(double x, double y) { return vantrel_old_pow(x, y); }

#if defined(__x86_64__)
/* glibc 2.14 versioned memcpy anew on x86-64; the old version is memmove,
 * which is a correct memcpy. */
extern void *vantrel_old_memcpy(void *, const void *, size_t);
VANTREL_OLD(vantrel_old_memcpy, memcpy);

void *memcpy(void *to, const void *from, size_t size) { return vantrel_old_memcpy(to, from, size); }

/* fallocate came with glibc 2.10 on x86-64 (with 2.17 on aarch64): the
 * system call itself, as glibc's is. */
int fallocate(int fd, int mode, off_t offset, off_t length) {
    return (int)syscall(SYS_fallocate, fd, mode, offset, length);
}

/* strerror_l came with glibc 2.6 on x86-64 (with 2.17 on aarch64). The
 * codec asks for the C locale's text, so that a failure's cause reads the
 * same whatever the host's locale: the GNU strerror_r under that locale,
 * into a buffer of the calling thread's, gives the same text. */
char *strerror_l(int error, locale_t locale) {
    static __thread char text[256];
    const locale_t previous = uselocale(locale);
    char *message = strerror_r(error, text, sizeof text);
    uselocale(previous);
    return message;
}
#endif

/* glibc 2.32: libstdc++ skips atomic reference counting when this says the
 * process has one thread. Zero ("maybe several") is always correct. */
char __libc_single_threaded = 0;

/* getrandom and getentropy came with glibc 2.25, the system call they wrap
 * with Linux 3.17. On an older kernel (the glibc 2.17 systems' 3.10) the
 * call fails with ENOSYS; the bytes then come from /dev/urandom, the same
 * source, so that the saver's temporary names stay unpredictable there. */
static ssize_t read_urandom(void *buffer, size_t length) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n;
    do n = read(fd, buffer, length);
    while (n < 0 && errno == EINTR);
    int saved = errno;
    close(fd);
    errno = saved;
    return n;
}

ssize_t getrandom(void *buffer, size_t length, unsigned int flags) {
    long n = syscall(SYS_getrandom, buffer, length, flags);
    if (n < 0 && errno == ENOSYS) return read_urandom(buffer, length);
    return (ssize_t)n;
}

static int fill_random(void *buffer, size_t length) {
    unsigned char *p = buffer;
    while (length > 0) {
        ssize_t n = getrandom(p, length, 0);
        if (n > 0) {
            p += n;
            length -= (size_t)n;
        } else if (n == 0 || errno != EINTR) {
            if (n == 0) errno = EIO;
            return -1;
        }
    }
    return 0;
}

/* libstdc++'s std::random_device, which this library does not use; it is
 * linked in with the string code all the same. */
int getentropy(void *buffer, size_t length) {
    if (length > 256) {
        errno = EIO;
        return -1;
    }
    return fill_random(buffer, length);
}

/* glibc 2.36: likewise used only by std::random_device. */
uint32_t arc4random(void) {
    uint32_t value = 0;
    (void)fill_random(&value, sizeof value);
    return value;
}

/* glibc 2.18: libstdc++ registers the destructor of each thread_local object
 * here (the codec's per-thread pending image). The stand-in keeps a list per
 * thread in a pthread key whose destructor runs the list, newest first, when
 * the thread ends. Unlike glibc's, it does not run the main thread's list
 * when the process exits (the process is ending; nothing is left to release)
 * and does not keep the library loaded while a list refers to it: the library
 * is linked with -z nodelete, so it is never unloaded. */
struct thread_dtor {
    void (*run)(void *);
    void *object;
    struct thread_dtor *next;
};

static pthread_once_t dtor_key_once = PTHREAD_ONCE_INIT;
static pthread_key_t dtor_key;
static int dtor_key_made;

static void run_thread_dtors(void *list) {
    /* Destructors may construct other thread_local objects, whose
     * destructors join a new list: run until none is left. */
    while (list != NULL) {
        vantrel_old_pthread_setspecific(dtor_key, NULL);
        struct thread_dtor *d = list;
        while (d != NULL) {
            struct thread_dtor *next = d->next;
            d->run(d->object);
            free(d);
            d = next;
        }
        list = vantrel_old_pthread_getspecific(dtor_key);
    }
}

static void make_dtor_key(void) {
    dtor_key_made = vantrel_old_pthread_key_create(&dtor_key, run_thread_dtors) == 0;
}

int __cxa_thread_atexit_impl(void (*run)(void *), void *object, void *dso) {
    (void)dso;
    vantrel_old_pthread_once(&dtor_key_once, make_dtor_key);
    struct thread_dtor *d = dtor_key_made ? malloc(sizeof *d) : NULL;
    if (d == NULL) return -1;
    d->run = run;
    d->object = object;
    d->next = vantrel_old_pthread_getspecific(dtor_key);
    if (vantrel_old_pthread_setspecific(dtor_key, d) != 0) {
        free(d);
        return -1;
    }
    return 0;
}

/* glibc 2.35: the unwinder finds the exception tables of the object holding
 * an address. The same answer from dl_iterate_phdr, as older unwinders did. */
struct find_request {
    uintptr_t address;
    struct dl_find_object *result;
};

static int find_in_object(struct dl_phdr_info *info, size_t size, void *data) {
    (void)size;
    struct find_request *request = data;
    uintptr_t start = UINTPTR_MAX, end = 0;
    void *eh_frame = NULL;
    int contains = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
        uintptr_t from = info->dlpi_addr + ph->p_vaddr;
        if (ph->p_type == PT_LOAD) {
            if (from < start) start = from;
            if (from + ph->p_memsz > end) end = from + ph->p_memsz;
            if (request->address >= from && request->address < from + ph->p_memsz) contains = 1;
        } else if (ph->p_type == PT_GNU_EH_FRAME) {
            eh_frame = (void *)from;
        }
    }
    if (!contains) return 0;
    memset(request->result, 0, sizeof *request->result);
    request->result->dlfo_map_start = (void *)start;
    request->result->dlfo_map_end = (void *)end;
    request->result->dlfo_eh_frame = eh_frame;
    return 1;
}

int _dl_find_object(void *address, struct dl_find_object *result) {
    struct find_request request = {(uintptr_t)address, result};
    return dl_iterate_phdr(find_in_object, &request) ? 0 : -1;
}
