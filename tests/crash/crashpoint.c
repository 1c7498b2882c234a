/* A power cut on demand, loaded into the kestrix binary with LD_PRELOAD.
 *
 * It counts the file-system steps that change or make durable something
 * under one directory tree: each open, creat, write, copy_file_range,
 * ftruncate, fsync, fdatasync, syncfs, rename, link and unlink. With
 * KESTRIX_CRASH_AT=N the process dies with _exit(137) right before step N:
 * no destructor runs and no buffer is flushed, as when the power goes.
 *
 *   KESTRIX_CRASH_ROOT=dir   only paths below dir (and files opened there)
 *                            count; without it nothing counts
 *   KESTRIX_CRASH_AT=N       die before step N (1 is the first)
 *   KESTRIX_CRASH_COUNT=file the number of steps, written at a normal exit
 *   KESTRIX_CRASH_TRACE=file one line per step: number, operation, path
 *   KESTRIX_CRASH_LOSE=1     the cut also loses what the disk had not been
 *                            told to keep: every file written since its last
 *                            fsync (or syncfs of its file system) goes back
 *                            to its content at that fsync
 *                            (or at its first open in this process), bytes
 *                            written over and length alike. Directory
 *                            changes (create, rename, unlink) stay, as a
 *                            journalling file system keeps them in order.
 */
#define _GNU_SOURCE
/* The wrappers must be the plain functions, not fortified inline ones. */
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_FDS 4096
/* The extra descriptors kept for rolling files back sit out of the way of
 * the ones the program gets. */
#define KEEP_FD_BASE 700

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef int (*creat_fn)(const char*, mode_t);
typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*copy_range_fn)(int, loff_t*, int, loff_t*, size_t, unsigned int);
typedef int (*fd_fn)(int);
typedef int (*ftruncate_fn)(int, off_t);
typedef int (*rename_fn)(const char*, const char*);
typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned int);
typedef int (*unlink_fn)(const char*);
typedef int (*unlinkat_fn)(int, const char*, int);
typedef int (*linkat_fn)(int, const char*, int, const char*, int);

static struct {
  open_fn open, open64;
  openat_fn openat, openat64;
  creat_fn creat, creat64;
  write_fn write;
  copy_range_fn copy_file_range;
  fd_fn fsync, fdatasync, syncfs, close;
  ftruncate_fn ftruncate, ftruncate64;
  rename_fn rename;
  renameat_fn renameat;
  renameat2_fn renameat2;
  unlink_fn unlink;
  unlinkat_fn unlinkat;
  linkat_fn linkat;
} real;

static int ready;
static long steps;
static long crash_at;
static int lose_unsynced;
static char root[PATH_MAX];
static size_t root_len;
static char count_path[PATH_MAX];
static int trace_fd = -1;

/* What is known of each descriptor the program holds. */
static struct {
  char* path; /* below the root; NULL when the descriptor does not count */
  int file;   /* index into files[], or -1 */
} fds[MAX_FDS];

/* One change to undo: `len` bytes that stood at `offset` before it. */
struct undo {
  off_t offset;
  size_t len;
  char* bytes;
};

/* A regular file written through, for the losing cut. */
struct tracked {
  dev_t dev;
  ino_t ino;
  int keep;         /* a descriptor of our own, valid after renames and closes */
  off_t synced_len; /* its length when it was last made durable */
  struct undo* undos;
  size_t n_undos, cap_undos;
};
static struct tracked* files;
static size_t n_files, cap_files;

/* The next definition of a function, as a function pointer; memcpy keeps
 * ISO C's object and function pointers apart. */
static void next_symbol(const char* name, void* fn) {
  void* p = dlsym(RTLD_NEXT, name);
  memcpy(fn, &p, sizeof p);
}

static void init(void) {
  if (ready) return;
  ready = 1;
  next_symbol("open", &real.open);
  next_symbol("open64", &real.open64);
  next_symbol("openat", &real.openat);
  next_symbol("openat64", &real.openat64);
  next_symbol("creat", &real.creat);
  next_symbol("creat64", &real.creat64);
  next_symbol("write", &real.write);
  next_symbol("copy_file_range", &real.copy_file_range);
  next_symbol("fsync", &real.fsync);
  next_symbol("fdatasync", &real.fdatasync);
  next_symbol("syncfs", &real.syncfs);
  next_symbol("linkat", &real.linkat);
  next_symbol("close", &real.close);
  next_symbol("ftruncate", &real.ftruncate);
  next_symbol("ftruncate64", &real.ftruncate64);
  next_symbol("rename", &real.rename);
  next_symbol("renameat", &real.renameat);
  next_symbol("renameat2", &real.renameat2);
  next_symbol("unlink", &real.unlink);
  next_symbol("unlinkat", &real.unlinkat);

  const char* r = getenv("KESTRIX_CRASH_ROOT");
  if (r && *r && strlen(r) < sizeof root) {
    strcpy(root, r);
    root_len = strlen(root);
    while (root_len > 1 && root[root_len - 1] == '/') root[--root_len] = '\0';
  }
  const char* at = getenv("KESTRIX_CRASH_AT");
  if (at && *at) crash_at = strtol(at, NULL, 10);
  const char* lose = getenv("KESTRIX_CRASH_LOSE");
  lose_unsynced = lose && *lose == '1';
  const char* count = getenv("KESTRIX_CRASH_COUNT");
  if (count && strlen(count) < sizeof count_path) strcpy(count_path, count);
  const char* trace = getenv("KESTRIX_CRASH_TRACE");
  if (trace && *trace) trace_fd = real.open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  for (int i = 0; i < MAX_FDS; ++i) fds[i].file = -1;
}

/* The absolute form of `path` as seen from `dirfd`, in `out`; 0 when it
 * cannot be formed. No symbolic link is followed: the tree's own paths are
 * what the program is given. */
static int absolute(int dirfd, const char* path, char* out, size_t size) {
  if (!path) return 0;
  if (path[0] == '/') return snprintf(out, size, "%s", path) < (int)size;
  const char* base = NULL;
  char cwd[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (!getcwd(cwd, sizeof cwd)) return 0;
    base = cwd;
  } else if (dirfd >= 0 && dirfd < MAX_FDS && fds[dirfd].path) {
    base = fds[dirfd].path;
  } else {
    return 0;
  }
  return snprintf(out, size, "%s/%s", base, path) < (int)size;
}

static int below_root(const char* abs) {
  return root_len > 0 && strncmp(abs, root, root_len) == 0 &&
         (abs[root_len] == '/' || abs[root_len] == '\0');
}

/* The absolute path when it counts, else NULL. */
static const char* counted(int dirfd, const char* path, char* buf, size_t size) {
  if (!absolute(dirfd, path, buf, size)) return NULL;
  return below_root(buf) ? buf : NULL;
}

static void rollback(void) {
  for (size_t i = 0; i < n_files; ++i) {
    struct tracked* t = &files[i];
    if (t->keep < 0) continue;
    struct stat st;
    if (fstat(t->keep, &st) != 0) continue;
    if (st.st_size == t->synced_len && t->n_undos == 0) continue;
    if (real.ftruncate(t->keep, t->synced_len) != 0) continue;
    /* Newest first, so that every range ends with its oldest bytes. */
    for (size_t k = t->n_undos; k-- > 0;) {
      struct undo* u = &t->undos[k];
      if (pwrite(t->keep, u->bytes, u->len, u->offset) < 0) break;
    }
  }
}

static void write_trace(const char* op, const char* path) {
  if (trace_fd < 0) return;
  char line[PATH_MAX + 64];
  int n = snprintf(line, sizeof line, "%ld %s %s\n", steps, op, path ? path : "");
  if (n > 0) real.write(trace_fd, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
}

/* One step: counted, traced, and the end of the process when it is the one. */
static void step(const char* op, const char* path) {
  ++steps;
  write_trace(op, path);
  if (crash_at > 0 && steps == crash_at) {
    if (lose_unsynced) rollback();
    _exit(137);
  }
}

static const char* fd_path(int fd) {
  return fd >= 0 && fd < MAX_FDS ? fds[fd].path : NULL;
}

static struct tracked* file_of(int fd) {
  if (fd < 0 || fd >= MAX_FDS || fds[fd].file < 0) return NULL;
  return &files[fds[fd].file];
}

static void forget(int fd) {
  if (fd < 0 || fd >= MAX_FDS) return;
  free(fds[fd].path);
  fds[fd].path = NULL;
  fds[fd].file = -1;
}

/* Notes a descriptor the program has just been given for `abs`. */
static void remember(int fd, const char* abs, int flags) {
  if (fd < 0 || fd >= MAX_FDS) return;
  forget(fd);
  fds[fd].path = strdup(abs);
  if (!lose_unsynced) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  for (size_t i = 0; i < n_files; ++i) {
    if (files[i].dev == st.st_dev && files[i].ino == st.st_ino) {
      fds[fd].file = (int)i;
      return;
    }
  }
  /* A descriptor opened only to read writes nothing; an fsync through it
   * still flushes the file's data, as the kernel's does, so it joins the
   * file written through another descriptor (above), if any. */
  if ((flags & O_ACCMODE) == O_RDONLY) return;
  if (n_files == cap_files) {
    size_t cap = cap_files ? cap_files * 2 : 32;
    struct tracked* grown = realloc(files, cap * sizeof *files);
    if (!grown) return;
    files = grown;
    cap_files = cap;
  }
  struct tracked* t = &files[n_files];
  memset(t, 0, sizeof *t);
  t->dev = st.st_dev;
  t->ino = st.st_ino;
  t->keep = fcntl(fd, F_DUPFD_CLOEXEC, KEEP_FD_BASE);
  /* What was there before this process touched it counts as durable; an
   * O_TRUNC has already taken it away. */
  t->synced_len = st.st_size;
  fds[fd].file = (int)n_files++;
}

/* Keeps the bytes in [offset, offset + len) that lie within the durable
 * length, before they are changed. */
static void save_range(struct tracked* t, off_t offset, size_t len) {
  if (t->keep < 0 || offset >= t->synced_len || len == 0) return;
  if (offset + (off_t)len > t->synced_len) len = (size_t)(t->synced_len - offset);
  char* bytes = malloc(len);
  if (!bytes) return;
  ssize_t got = pread(t->keep, bytes, len, offset);
  if (got <= 0) {
    free(bytes);
    return;
  }
  if (t->n_undos == t->cap_undos) {
    size_t cap = t->cap_undos ? t->cap_undos * 2 : 8;
    struct undo* grown = realloc(t->undos, cap * sizeof *grown);
    if (!grown) {
      free(bytes);
      return;
    }
    t->undos = grown;
    t->cap_undos = cap;
  }
  t->undos[t->n_undos].offset = offset;
  t->undos[t->n_undos].len = (size_t)got;
  t->undos[t->n_undos].bytes = bytes;
  ++t->n_undos;
}

/* The file as it is now is what a power cut leaves of it. */
static void now_durable(struct tracked* t, off_t size) {
  t->synced_len = size;
  for (size_t k = 0; k < t->n_undos; ++k) free(t->undos[k].bytes);
  t->n_undos = 0;
}

static void made_durable(int fd) {
  struct tracked* t = file_of(fd);
  if (!t) return;
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  now_durable(t, st.st_size);
}

static int do_open(open_fn fn, const char* path, int flags, mode_t mode) {
  init();
  char buf[PATH_MAX];
  const char* abs = counted(AT_FDCWD, path, buf, sizeof buf);
  if (abs) step("open", abs);
  int fd = fn(path, flags, mode);
  if (fd >= 0 && abs) remember(fd, abs, flags);
  return fd;
}

static int do_openat(openat_fn fn, int dirfd, const char* path, int flags, mode_t mode) {
  init();
  char buf[PATH_MAX];
  const char* abs = counted(dirfd, path, buf, sizeof buf);
  if (abs) step("open", abs);
  int fd = fn(dirfd, path, flags, mode);
  if (fd >= 0 && abs) remember(fd, abs, flags);
  return fd;
}

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  init();
  return do_open(real.open, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  init();
  return do_open(real.open64 ? real.open64 : real.open, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  init();
  return do_openat(real.openat, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  init();
  return do_openat(real.openat64 ? real.openat64 : real.openat, dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
  return open64(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

/* Keeps what a write of n bytes through fd at its own position (the end,
 * for O_APPEND) is about to change. */
static void before_write(int fd, size_t n) {
  struct tracked* t = file_of(fd);
  if (!t) return;
  int fl = fcntl(fd, F_GETFL);
  off_t at;
  if (fl >= 0 && (fl & O_APPEND)) {
    struct stat st;
    at = fstat(fd, &st) == 0 ? st.st_size : -1;
  } else {
    at = lseek(fd, 0, SEEK_CUR);
  }
  if (at >= 0) save_range(t, at, n);
}

ssize_t write(int fd, const void* buffer, size_t n) {
  init();
  const char* path = fd_path(fd);
  if (path) {
    step("write", path);
    before_write(fd, n);
  }
  return real.write(fd, buffer, n);
}

/* The kernel's copy from file to file writes the target as write does. */
ssize_t copy_file_range(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, size_t n,
                        unsigned int flags) {
  init();
  const char* path = fd_path(fd_out);
  if (path) {
    step("copy_file_range", path);
    struct tracked* t = file_of(fd_out);
    if (!off_out)
      before_write(fd_out, n);
    else if (t)
      save_range(t, (off_t)*off_out, n);
  }
  if (!real.copy_file_range) {
    errno = ENOSYS;
    return -1;
  }
  return real.copy_file_range(fd_in, off_in, fd_out, off_out, n, flags);
}

static int do_ftruncate(ftruncate_fn fn, int fd, off_t length) {
  init();
  const char* path = fd_path(fd);
  if (path) {
    step("ftruncate", path);
    struct tracked* t = file_of(fd);
    if (t && length < t->synced_len) save_range(t, length, (size_t)(t->synced_len - length));
  }
  return fn(fd, length);
}

int ftruncate(int fd, off_t length) {
  init();
  return do_ftruncate(real.ftruncate, fd, length);
}

int ftruncate64(int fd, off_t length) {
  init();
  return do_ftruncate(real.ftruncate64 ? real.ftruncate64 : real.ftruncate, fd, length);
}

static int do_sync(fd_fn fn, const char* op, int fd) {
  init();
  const char* path = fd_path(fd);
  if (path) step(op, path);
  int result = fn(fd);
  if (result == 0 && path) made_durable(fd);
  return result;
}

int fsync(int fd) {
  init();
  return do_sync(real.fsync, "fsync", fd);
}

int fdatasync(int fd) {
  init();
  return do_sync(real.fdatasync, "fdatasync", fd);
}

/* syncfs makes everything written to the descriptor's file system durable:
 * every file tracked there. */
int syncfs(int fd) {
  init();
  const char* path = fd_path(fd);
  if (path) step("syncfs", path);
  int result = real.syncfs(fd);
  struct stat fs;
  if (result == 0 && path && fstat(fd, &fs) == 0) {
    for (size_t i = 0; i < n_files; ++i) {
      struct tracked* t = &files[i];
      struct stat st;
      if (t->dev != fs.st_dev || t->keep < 0 || fstat(t->keep, &st) != 0) continue;
      now_durable(t, st.st_size);
    }
  }
  return result;
}

int close(int fd) {
  init();
  forget(fd);
  return real.close(fd);
}

static void rename_step(int olddirfd, const char* from, int newdirfd, const char* to) {
  char a[PATH_MAX], b[PATH_MAX];
  const char* fa = counted(olddirfd, from, a, sizeof a);
  const char* fb = counted(newdirfd, to, b, sizeof b);
  if (fa || fb) step("rename", fb ? fb : fa);
}

int rename(const char* from, const char* to) {
  init();
  rename_step(AT_FDCWD, from, AT_FDCWD, to);
  return real.rename(from, to);
}

int renameat(int olddirfd, const char* from, int newdirfd, const char* to) {
  init();
  rename_step(olddirfd, from, newdirfd, to);
  return real.renameat(olddirfd, from, newdirfd, to);
}

int renameat2(int olddirfd, const char* from, int newdirfd, const char* to, unsigned int flags) {
  init();
  rename_step(olddirfd, from, newdirfd, to);
  if (!real.renameat2) {
    errno = ENOSYS;
    return -1;
  }
  return real.renameat2(olddirfd, from, newdirfd, to, flags);
}

int unlink(const char* path) {
  init();
  char buf[PATH_MAX];
  const char* abs = counted(AT_FDCWD, path, buf, sizeof buf);
  if (abs) step("unlink", abs);
  return real.unlink(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  init();
  char buf[PATH_MAX];
  const char* abs = counted(dirfd, path, buf, sizeof buf);
  if (abs) step("unlink", abs);
  return real.unlinkat(dirfd, path, flags);
}

/* A file made without a name (O_TMPFILE) gets one. */
int linkat(int olddirfd, const char* from, int newdirfd, const char* to, int flags) {
  init();
  char buf[PATH_MAX];
  const char* abs = counted(newdirfd, to, buf, sizeof buf);
  if (abs) step("link", abs);
  return real.linkat(olddirfd, from, newdirfd, to, flags);
}

/* The number of steps, for a run that ends on its own. */
__attribute__((destructor)) static void write_count(void) {
  if (!ready || !count_path[0]) return;
  int fd = real.open(count_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[32];
  int n = snprintf(text, sizeof text, "%ld\n", steps);
  if (n > 0) real.write(fd, text, (size_t)n);
  real.close(fd);
}
