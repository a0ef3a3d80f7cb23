// Preloaded into one row of the hook benchmark only: makes the file flush
// free, to show how much of a hook event the flush of the snapshot costs.
extern "C" int fsync(int)
{
    return 0;
}

extern "C" int fdatasync(int)
{
    return 0;
}
