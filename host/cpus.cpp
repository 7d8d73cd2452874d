#include "host/cpus.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

namespace {

// A whole number of the text from `at` on, after blanks; false if there is
// none or it does not fit.
bool readNumber(const std::string& text, size_t& at, int64_t& value) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    bool negative = false;
    if (at < text.size() && text[at] == '-') {
        negative = true;
        ++at;
    }
    const size_t first = at;
    value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (value > (INT64_MAX - 9) / 10) return false;
        value = value * 10 + (text[at] - '0');
    }
    if (negative) value = -value;
    return at > first;
}

// quota / period CPUs, rounded up; 0 for none or nonsense.
int32_t quotaCpus(int64_t quota, int64_t period) {
    if (quota <= 0 || period <= 0) return 0;
    const int64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<int32_t>(std::min<int64_t>(cpus, INT32_MAX));
}

// The fields of a line split at blanks.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string field; in >> field;) out.push_back(field);
    return out;
}

// mountinfo writes a blank, a tab, a line feed and a backslash in a path as
// a backslash and three octal digits.
std::string unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// True if the comma-separated list holds `item`.
bool listHas(const std::string& list, const std::string& item) {
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        if (list.compare(start, comma == std::string::npos ? std::string::npos : comma - start, item) == 0) return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

#ifdef __linux__
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

int32_t affinityCpus() {
    // A mask as large as the kernel's: grown until sched_getaffinity takes it.
    for (int32_t cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<size_t>(cpus));
        if (set == nullptr) return 0;
        const size_t bytes = CPU_ALLOC_SIZE(static_cast<size_t>(cpus));
        const bool got = sched_getaffinity(0, bytes, set) == 0;
        const int32_t count = got ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (got) return count;
        if (errno != EINVAL) return 0;
    }
    return 0;
}

// The smallest quota of the process's cgroup and its parents, 0 for none.
int32_t cgroupQuotaCpus() {
    const ProcessCgroups groups = parseProcessCgroups(fileText("/proc/self/cgroup"));
    const CgroupMounts mounts = parseCgroupMounts(fileText("/proc/self/mountinfo"));
    int32_t least = 0;
    auto bound = [&](int32_t cpus) {
        if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
    };
    if (!mounts.unified.point.empty())
        for (const std::string& folder : cgroupFolders(mounts.unified, groups.unified))
            bound(cpuMaxQuota(fileText(folder + "/cpu.max")));
    if (!mounts.cpu.point.empty())
        for (const std::string& folder : cgroupFolders(mounts.cpu, groups.cpu))
            bound(cfsQuota(fileText(folder + "/cpu.cfs_quota_us"), fileText(folder + "/cpu.cfs_period_us")));
    return least;
}
#endif

#ifdef _WIN32
// Not in every SDK's headers: a job's rate given as a minimum and a maximum.
#ifndef JOB_OBJECT_CPU_RATE_CONTROL_MIN_MAX_RATE
#define JOB_OBJECT_CPU_RATE_CONTROL_MIN_MAX_RATE 0x10
#endif

int32_t affinityCpus() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
    int32_t count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

// A hard cap on the CPU time of the job that holds the process, as CPUs;
// 0 for none. The rate is in hundredths of a percent of all the machine's
// processors.
int32_t jobRateCpus() {
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, nullptr)) return 0;
    if ((rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) == 0) return 0;
    int64_t share = 0;
    if ((rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0)
        share = rate.CpuRate;
    else if ((rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_MIN_MAX_RATE) != 0)
        share = rate.CpuRate >> 16;  // MaxRate, the high word of the union
    const int64_t processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return quotaCpus(share * processors, 10000);
}
#endif

}  // namespace

int32_t cpuMaxQuota(const std::string& cpuMax) {
    size_t at = 0;
    int64_t quota = 0, period = 0;
    if (!readNumber(cpuMax, at, quota)) return 0;  // "max": no quota
    if (!readNumber(cpuMax, at, period)) return 0;
    return quotaCpus(quota, period);
}

int32_t cfsQuota(const std::string& quotaUs, const std::string& periodUs) {
    size_t at = 0, from = 0;
    int64_t quota = 0, period = 0;
    if (!readNumber(quotaUs, at, quota) || !readNumber(periodUs, from, period)) return 0;
    return quotaCpus(quota, period);
}

ProcessCgroups parseProcessCgroups(const std::string& procSelfCgroup) {
    ProcessCgroups groups;
    std::istringstream in(procSelfCgroup);
    for (std::string line; std::getline(in, line);) {
        // ID:CONTROLLERS:PATH; the path may itself hold colons.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (id == "0" && controllers.empty())
            groups.unified = path;
        else if (listHas(controllers, "cpu"))
            groups.cpu = path;
    }
    return groups;
}

CgroupMounts parseCgroupMounts(const std::string& mountinfo) {
    CgroupMounts mounts;
    std::istringstream in(mountinfo);
    for (std::string line; std::getline(in, line);) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
        const std::vector<std::string> f = fields(line);
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 4 || dash - f.begin() < 6) continue;
        const std::string& type = dash[1];
        const std::string& superOptions = dash[3];
        const CgroupMount mount = {unescaped(f[4]), unescaped(f[3])};
        if (type == "cgroup2" && mounts.unified.point.empty())
            mounts.unified = mount;
        else if (type == "cgroup" && listHas(superOptions, "cpu") && mounts.cpu.point.empty())
            mounts.cpu = mount;
    }
    return mounts;
}

std::vector<std::string> cgroupFolders(const CgroupMount& mount, const std::string& path) {
    std::vector<std::string> folders;
    if (path.empty() || path[0] != '/') return folders;
    // The part of the path below the mount's root.
    std::string below;
    if (mount.root == "/") {
        below = path;
    } else if (path.compare(0, mount.root.size(), mount.root) == 0 &&
               (path.size() == mount.root.size() || path[mount.root.size()] == '/')) {
        below = path.substr(mount.root.size());
    } else {
        return folders;
    }
    while (!below.empty() && below.back() == '/') below.pop_back();
    for (;;) {
        folders.push_back(mount.point + below);
        if (below.empty()) break;
        below.erase(below.rfind('/'));
    }
    return folders;
}

int32_t usableCpuCount() {
    if (!threadsAvailable) return 1;
#if defined(__linux__) || defined(_WIN32)
    int32_t cpus = affinityCpus();
#else
    int32_t cpus = static_cast<int32_t>(std::thread::hardware_concurrency());
#endif
    if (cpus <= 0) cpus = static_cast<int32_t>(std::thread::hardware_concurrency());
#ifdef __linux__
    const int32_t quota = cgroupQuotaCpus();
#elif defined(_WIN32)
    const int32_t quota = jobRateCpus();
#else
    const int32_t quota = 0;
#endif
    if (quota > 0 && (cpus <= 0 || quota < cpus)) cpus = quota;
    return std::max<int32_t>(1, cpus);
}
