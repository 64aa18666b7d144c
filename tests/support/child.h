#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ledsign::test_support {

// Starts `args` (the program's path first) as a child process that gets SIGTERM when this
// one ends, so a crashed test leaves nothing running. Its standard output and error go to
// `outputFd` and `errorFd` (-1 leaves them as they are). Throws std::runtime_error when it
// cannot.
pid_t StartChild(const std::vector<std::string>& args, int outputFd, int errorFd);

// A wait status as a shell tells it: the exit status, or 128 + the signal that ended the
// process; -1 for a process that has not ended.
int ExitStatusOf(int waitStatus);

// Waits for the child's end and gives its exit status (128 + the signal when killed); one
// that is still there after 10 s is killed, so a broken program fails its test instead of
// hanging the run.
int WaitForChild(pid_t pid);

} // namespace ledsign::test_support