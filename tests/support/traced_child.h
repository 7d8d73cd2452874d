// A child process started under the test's trace (ptrace), for the tests
// that count what the real programs do: the files they open, the threads
// they start. POSIX hosts only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Forks a child that asks to be traced, moves to `folder`, throws its
// output away, sets the variables of `environment` and (where given) keeps
// to the CPUs `cpus`, then stops itself before it runs argv[0] with
// `argv`. Gives back the child's pid once it has stopped there, for the
// caller to set its trace options and let it go on; or -1 if it could not
// be started so.
pid_t startTracedChild(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       const std::vector<size_t>& cpus = {});

// How a program run to its end under the trace ended: its exit status (-1
// if a signal ended it) and the peak of its resident memory in KiB (VmHWM
// of its own memory after the exec, read at its exit while that memory is
// still there; so not the test's, which a fork copies); -1 for both if it
// could not be run so. Linux only.
struct TracedEnd {
    int status = -1;
    long long peakResidentKib = -1;
};
TracedEnd runTracedToExit(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                          const std::vector<std::pair<std::string, std::string>>& environment);
