// Preloaded into KESTRIX by the benchmark (LD_PRELOAD) to show what a run
// costs apart from its syncs: every call that waits for the disk returns at
// once. Nothing measured with it is durable.
#include <sys/types.h>

extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }
extern "C" int syncfs(int) { return 0; }
extern "C" int sync_file_range(int, off_t, off_t, unsigned) { return 0; }
extern "C" void sync() {}
