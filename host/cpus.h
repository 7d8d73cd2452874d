// The CPUs that this process may use, as opposed to the CPUs that the
// machine has: a process pinned to some CPUs (an affinity mask) or given a
// share of CPU time (a cgroup quota on Linux, a job object's rate limit on
// Windows) gains nothing from more threads than that, and a container often
// sees every CPU of its host while it may use only a few.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether this build can start threads at all. The page's WebAssembly
// (web/) is built without them, so that it needs no SharedArrayBuffer and
// works from file://: there every run does all its work on the thread
// that calls it, the packers and the patch's sums included.
#ifdef __EMSCRIPTEN__
constexpr bool threadsAvailable = false;
#else
constexpr bool threadsAvailable = true;
#endif

// At least 1: the CPUs of the process's affinity mask, fewer where a CPU
// time quota allows less than all of them (rounded up: 1.5 CPUs' worth of
// time is 2); 1 in a build without threads.
int32_t usableCpuCount();

// The pieces of the Linux lookup, for the tests; each takes the text of the
// file it names.

// A quota as a number of CPUs, rounded up; 0 for none. cgroup v2 cpu.max
// is "QUOTA PERIOD" or "max PERIOD"; cgroup v1 gives cpu.cfs_quota_us (-1
// for none) and cpu.cfs_period_us.
int32_t cpuMaxQuota(const std::string& cpuMax);
int32_t cfsQuota(const std::string& quotaUs, const std::string& periodUs);

// The process's cgroups from /proc/self/cgroup: the unified (v2) one, the
// line "0::PATH", and the v1 hierarchy that holds the cpu controller
// ("N:cpu,cpuacct:PATH"). Empty where there is none.
struct ProcessCgroups {
    std::string unified;
    std::string cpu;
};
ProcessCgroups parseProcessCgroups(const std::string& procSelfCgroup);

// Where the hierarchies are mounted, from /proc/self/mountinfo: the mount
// point and the cgroup that it shows as its root ("/" outside a container;
// a container's own cgroup where its host's hierarchy is mounted into it).
struct CgroupMount {
    std::string point;
    std::string root;
};
struct CgroupMounts {
    CgroupMount unified;  // cgroup2
    CgroupMount cpu;      // cgroup (v1) with the cpu option
};
CgroupMounts parseCgroupMounts(const std::string& mountinfo);

// The folders whose limits bound a process in cgroup `path` of a hierarchy
// mounted as `mount`: its own folder, then each parent up to the mount
// point. Empty if the path does not lie under the mount's root.
std::vector<std::string> cgroupFolders(const CgroupMount& mount, const std::string& path);
