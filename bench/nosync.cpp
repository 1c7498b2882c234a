// Preloaded into KESTRIX by the benchmark (LD_PRELOAD) to show what a run
// costs apart from its syncs: fsync and fdatasync return at once. Nothing
// measured with it is durable.
extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }
