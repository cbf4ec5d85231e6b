/*
 * The self-contained libvantrel.so carries libstdc++ and libgcc. Built against
 * a newer glibc, their objects (and the saver's file checks) refer to symbols that glibc added after
 * 2.29 (the oldest glibc the library is to run on, set by libpng's use of
 * pow). The definitions here satisfy those references inside the library, so
 * it asks the system only for symbols of glibc 2.29 or older. The version
 * script keeps all of them local.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>

/* glibc 2.34 gave the pthread functions new versions in libc; the old ones
 * remain, with the same behaviour, under their first version. */
extern int vantrel_pthread_once_2_2_5(pthread_once_t *, void (*)(void));
extern int vantrel_pthread_key_create_2_2_5(pthread_key_t *, void (*)(void *));
__asm__(".symver vantrel_pthread_once_2_2_5, pthread_once@GLIBC_2.2.5");
__asm__(".symver vantrel_pthread_key_create_2_2_5, __pthread_key_create@GLIBC_2.2.5");

int pthread_once(pthread_once_t *once, void (*init)(void)) {
    return vantrel_pthread_once_2_2_5(once, init);
}

int __pthread_key_create(pthread_key_t *key, void (*destructor)(void *)) {
    return vantrel_pthread_key_create_2_2_5(key, destructor);
}

/* glibc 2.33 made stat and lstat functions of their own; before, the headers
 * turned them into calls of __xstat and __lxstat with the version of the stat
 * layout (1 on x86-64), which remain. */
extern int vantrel_xstat_2_2_5(int, const char *, struct stat *);
extern int vantrel_lxstat_2_2_5(int, const char *, struct stat *);
__asm__(".symver vantrel_xstat_2_2_5, __xstat@GLIBC_2.2.5");
__asm__(".symver vantrel_lxstat_2_2_5, __lxstat@GLIBC_2.2.5");
enum { kStatLayoutVersion = 1 };

int stat(const char *path, struct stat *st) { return vantrel_xstat_2_2_5(kStatLayoutVersion, path, st); }

int lstat(const char *path, struct stat *st) { return vantrel_lxstat_2_2_5(kStatLayoutVersion, path, st); }

/* glibc 2.32: libstdc++ skips atomic reference counting when this says the
 * process has one thread. Zero ("maybe several") is always correct. */
char __libc_single_threaded = 0;

/* glibc 2.36: only std::random_device uses it, which this library does not;
 * it is linked in with the string code all the same. */
uint32_t arc4random(void) {
    uint32_t value = 0;
    unsigned char *p = (unsigned char *)&value;
    size_t got = 0;
    while (got < sizeof value) {
        ssize_t n = getrandom(p + got, sizeof value - got, 0);
        if (n > 0) got += (size_t)n;
        else if (n < 0 && errno != EINTR) break;
    }
    return value;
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
