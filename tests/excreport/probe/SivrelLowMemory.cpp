// Reads a program's debug block once under an address-space limit that leaves no room for it,
// then again without the limit. A fresh process of its own: a test program that ran other cases
// holds reserved arenas and freed chunks that could serve the block within any limit.
//   qly_sivrel_lowmem <program with a data block> <debug block size>
// Exit: 0 as it should be; 2 block not opened, 10 no limit set, 11 read within the limit,
// 12 not read with memory again, 13 wrong size.
#include "excreport/SivrelDataBlock.h"
#include "excreport/SivrelOptions.h"
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sys/resource.h>

using namespace excreport;

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    TSivrelModuleOptions o("", false);
    TSivrelDataInfo info;
    TSivrelDebugSource lazy;
    if (!SivrelOpenDataBlock(QString::fromLocal8Bit(argv[1]), o, info, lazy))
        return 2;
    // Large blocks get mappings of their own, so the limit decides.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    malloc_trim(0);
    long sizeKb = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmSize: %ld kB", &sizeKb) == 1)
                break;
        std::fclose(status);
    }
    rlimit tight{rlim_t(sizeKb + 4096) * 1024, RLIM_INFINITY};
    if (sizeKb == 0 || setrlimit(RLIMIT_AS, &tight) != 0)
        return 10;
    if (lazy.Get())
        return 11;
    rlimit open{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &open);
    const TSivrelDebugSource::TLoaded* loaded = lazy.Get();
    if (!loaded)
        return 12;
    return loaded->Block.size() == std::atoll(argv[2]) ? 0 : 13;
}
