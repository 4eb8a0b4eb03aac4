// The memory of a process and of every process below it (the web engine's helpers), as
// bench_preview samples it: resident size (RSS) and proportional set size (PSS) of each.
//
// RSS counts every page a process has mapped in memory, also the pages it shares with others:
// the engine's library code, fonts, and the shared memory between the program and its renderer
// count once in each process that maps them, so a sum of RSS over processes counts them several
// times. PSS gives each process its share of a shared page (a page mapped by three processes
// counts a third in each), so the sum of PSS over the tree is the memory the tree takes from
// the machine (pages shared with processes outside the tree count with the tree's share only).
#pragma once

#include "bench/common/BenchUtil.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bench {

// A line of /proc/<pid>/<file> ("VmRSS:", "Pss:") in kB, 0 when missing or gone.
inline long ProcKb(int pid, const char* file, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    const std::string key = field + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return 0;
}
inline long RssKb(int pid) { return ProcKb(pid, "status", "VmRSS"); }
inline long PssKb(int pid) { return ProcKb(pid, "smaps_rollup", "Pss"); }

// A process and every process below it.
inline std::vector<int> Tree(int pid)
{
    std::vector<int> tree = Descendants(pid);
    tree.insert(tree.begin(), pid);
    return tree;
}

// The parent of a process, 0 when gone.
inline int ParentOf(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close != std::string::npos)
        std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid);
    return ppid;
}

// What a process of the tree is: "program", or the engine's --type; a renderer is forked from a
// zygote and keeps the zygote's command line, so a zygote's child is named a renderer.
inline std::string KindOf(int pid)
{
    auto typeOf = [](int p) {
        std::ifstream in("/proc/" + std::to_string(p) + "/cmdline");
        std::string cmd;
        std::getline(in, cmd);
        const auto at = cmd.find("--type=");
        return at == std::string::npos ? std::string("program") : cmd.substr(at + 7, cmd.find('\0', at) - at - 7);
    };
    const std::string type = typeOf(pid);
    return type == "zygote" && typeOf(ParentOf(pid)) == "zygote" ? "renderer" : type;
}

// The tree's sums now.
struct TTreeNow {
    long rssKb = 0;
    long pssKb = 0;
};
inline TTreeNow TreeNow(int root)
{
    TTreeNow now;
    for (int p : Tree(root)) {
        now.rssKb += RssKb(p);
        now.pssKb += PssKb(p);
    }
    return now;
}

// Peaks of a tree, sampled.
struct TTreeMeter {
    struct TProcess {
        std::string kind;  // read when first seen (a process may be gone at the end)
        long peakRss = 0;  // highest sampled
        long hwm = 0;      // VmHWM, the kernel's own peak of the RSS, last value read
        long peakPss = 0;  // highest sampled
    };
    int root = 0;
    long peakRssSum = 0; // the highest sum of the tree's RSS seen
    long peakPssSum = 0; // the highest sum of the tree's PSS seen
    std::map<int, TProcess> processes;

    void Sample()
    {
        long rss = 0, pss = 0;
        for (int p : Tree(root)) {
            const long r = RssKb(p);
            const long s = PssKb(p);
            if (r == 0 && s == 0)
                continue; // gone, or a zombie
            TProcess& process = processes[p];
            // read again while a helper seems the program: a process just forked has its
            // parent's command line until it execs
            if (process.kind.empty() || (p != root && process.kind == "program"))
                process.kind = KindOf(p);
            process.peakRss = std::max(process.peakRss, r);
            process.peakPss = std::max(process.peakPss, s);
            if (const long hwm = ProcKb(p, "status", "VmHWM"))
                process.hwm = hwm;
            rss += r;
            pss += s;
        }
        peakRssSum = std::max(peakRssSum, rss);
        peakPssSum = std::max(peakPssSum, pss);
    }
    // The peaks of the root process (the program itself).
    const TProcess& Program() const
    {
        static const TProcess none;
        const auto it = processes.find(root);
        return it == processes.end() ? none : it->second;
    }
    // The highest peak among the processes of one kind.
    long PeakPssOf(const std::string& kind) const
    {
        long peak = 0;
        for (const auto& [pid, p] : processes)
            if (p.kind == kind)
                peak = std::max(peak, p.peakPss);
        return peak;
    }
    long PeakRssOf(const std::string& kind) const
    {
        long peak = 0;
        for (const auto& [pid, p] : processes)
            if (p.kind == kind)
                peak = std::max(peak, std::max(p.peakRss, p.hwm));
        return peak;
    }
    void Print(const char* title) const
    {
        std::printf("%s: peak of the tree's summed RSS %.0f MB, summed PSS %.0f MB; program alone: RSS peak %.0f MB"
                    " (VmHWM), PSS peak %.0f MB\n",
                    title, peakRssSum / 1024.0, peakPssSum / 1024.0, Program().hwm / 1024.0, Program().peakPss / 1024.0);
        for (const auto& [pid, p] : processes)
            std::printf("  process %d (%s): RSS peak %.0f MB (VmHWM %.0f), PSS peak %.0f MB\n", pid, p.kind.c_str(),
                        p.peakRss / 1024.0, p.hwm / 1024.0, p.peakPss / 1024.0);
    }
};

} // namespace bench
