// Preloaded into a benchmark run that compares work without the time the
// disk takes to sync: every sync returns at once. Never part of the program
// or its tests.
extern "C" {

// Looked up by the benchmark to know it runs with the library.
int vorl_bench_syncs_off = 1;

int fsync(int)
{
    return 0;
}

int fdatasync(int)
{
    return 0;
}

int syncfs(int)
{
    return 0;
}

void sync()
{
}
}
