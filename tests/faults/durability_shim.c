/* Loaded into a child process with LD_PRELOAD, this records which bytes of which files were written and
 * which of them were made durable (fsync, fdatasync, syncfs, sync), in a log the test reads after the
 * child is cut off. The test then does to the files what a power cut does: every byte written since the
 * file's last flush reads back as zero, while the size and the modification time stay as they were (the
 * worst a file system may do, and the case that fools a cache keyed on size and time).
 *
 * ZARVEK_SHIM_LOG    the log file (appended to; one line per event)
 * ZARVEK_SHIM_CUT_AT cut the process off (SIGKILL) instead of performing the Nth recorded event
 *
 * Log lines: "W dev ino offset length", "F dev ino", "S" (everything flushed), "R" (a rename), "U" (an
 * unlink), "K n kind" (cut before event n). */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static int log_fd = -1;
static long cut_at = 0;
static atomic_long events;

__attribute__((constructor)) static void shim_init(void) {
    const char* path = getenv("ZARVEK_SHIM_LOG");
    if (path != NULL && *path != '\0') {
        log_fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    const char* cut = getenv("ZARVEK_SHIM_CUT_AT");
    if (cut != NULL) {
        cut_at = strtol(cut, NULL, 10);
    }
}

static void put(const char* line, size_t length) {
    if (log_fd >= 0) {
        (void)syscall(SYS_write, log_fd, line, length);
    }
}

/* Counts the event and cuts the process off when its turn has come; called before the real call. */
static void count(const char* kind) {
    long n = atomic_fetch_add(&events, 1) + 1;
    if (cut_at > 0 && n >= cut_at) {
        char line[64];
        int length = snprintf(line, sizeof line, "K %ld %s\n", n, kind);
        put(line, (size_t)length);
        syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
    }
}

static int regular(int fd, struct stat* st) {
    return fd >= 0 && syscall(SYS_fstat, fd, st) == 0 && S_ISREG(st->st_mode);
}

static void wrote(int fd, off_t offset, size_t length) {
    struct stat st;
    if (log_fd < 0 || length == 0 || !regular(fd, &st)) {
        return;
    }
    count("write");
    char line[128];
    int n = snprintf(line, sizeof line, "W %llu %llu %lld %llu\n", (unsigned long long)st.st_dev,
                     (unsigned long long)st.st_ino, (long long)offset, (unsigned long long)length);
    put(line, (size_t)n);
}

static void flushed(int fd) {
    struct stat st;
    if (log_fd < 0 || !regular(fd, &st)) {
        return;
    }
    count("flush");
    char line[96];
    int n = snprintf(line, sizeof line, "F %llu %llu\n", (unsigned long long)st.st_dev,
                     (unsigned long long)st.st_ino);
    put(line, (size_t)n);
}

static void simple(const char* kind, const char* line) {
    if (log_fd < 0) {
        return;
    }
    count(kind);
    put(line, strlen(line));
}

#define REAL(name)                        \
    static __typeof__(&name) real_##name; \
    if (real_##name == NULL)              \
    real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

ssize_t write(int fd, const void* buffer, size_t length) {
    REAL(write);
    struct stat st;
    if (log_fd >= 0 && regular(fd, &st)) {
        int flags = fcntl(fd, F_GETFL);
        off_t at = (flags >= 0 && (flags & O_APPEND)) ? st.st_size : lseek(fd, 0, SEEK_CUR);
        wrote(fd, at, length);
    }
    return real_write(fd, buffer, length);
}

ssize_t pwrite(int fd, const void* buffer, size_t length, off_t offset) {
    REAL(pwrite);
    wrote(fd, offset, length);
    return real_pwrite(fd, buffer, length, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t length, off_t offset) {
    REAL(pwrite64);
    wrote(fd, offset, length);
    return real_pwrite64(fd, buffer, length, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count_) {
    REAL(writev);
    struct stat st;
    if (log_fd >= 0 && regular(fd, &st)) {
        size_t total = 0;
        for (int i = 0; i < count_; ++i) {
            total += parts[i].iov_len;
        }
        int flags = fcntl(fd, F_GETFL);
        wrote(fd, (flags >= 0 && (flags & O_APPEND)) ? st.st_size : lseek(fd, 0, SEEK_CUR), total);
    }
    return real_writev(fd, parts, count_);
}

int fsync(int fd) {
    REAL(fsync);
    flushed(fd);
    /* Durability is what the log models; the disk itself need not wait. */
    return log_fd >= 0 ? 0 : real_fsync(fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    flushed(fd);
    /* Durability is what the log models; the disk itself need not wait. */
    return log_fd >= 0 ? 0 : real_fdatasync(fd);
}

int syncfs(int fd) {
    REAL(syncfs);
    simple("syncfs", "S\n");
    /* Durability is what the log models; the disk itself need not wait. */
    return log_fd >= 0 ? 0 : real_syncfs(fd);
}

void sync(void) {
    REAL(sync);
    simple("sync", "S\n");
    if (log_fd < 0) {
        real_sync();
    }
}

int rename(const char* from, const char* to) {
    REAL(rename);
    simple("rename", "R\n");
    return real_rename(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    REAL(renameat);
    simple("rename", "R\n");
    return real_renameat(fromDir, from, toDir, to);
}

int unlink(const char* path) {
    REAL(unlink);
    simple("unlink", "U\n");
    return real_unlink(path);
}

int unlinkat(int dir, const char* path, int flags) {
    REAL(unlinkat);
    simple("unlink", "U\n");
    return real_unlinkat(dir, path, flags);
}
