// Runs the test program again as a child process with one environment setting, so that a road
// runs as an application runs it: a fresh process image (no threads, no libraries loaded by the
// parent's tests), the shared libraries loaded at its start, and its own exit.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testsupport {

struct ChildResult {
    std::string errors;  // what the child wrote to stderr
    int exitCode = -1;   // -1: the child did not exit normally (a signal ended it)
};

// The child sees `name` set to `value`; the program checks for it before its tests start.
inline ChildResult RunSelf(const char* name, const std::string& value) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], 2);
        close(pipeFd[0]);
        setenv(name, value.c_str(), 1);
        // A leak-checking build lists the suppressions it used on stderr; leaks still show.
        if (const char* leaks = getenv("LSAN_OPTIONS"))
            setenv("LSAN_OPTIONS", (std::string(leaks) + ":print_suppressions=0").c_str(), 1);
        execl("/proc/self/exe", "child", static_cast<char*>(nullptr));
        _exit(92);
    }
    close(pipeFd[1]);
    ChildResult result;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFd[0], buffer, sizeof buffer)) > 0)
        result.errors.append(buffer, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace testsupport
