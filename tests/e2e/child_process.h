// The e2e tests run an application as a child process: a fresh image of the test program
// (no threads, no libraries loaded by the parent's tests) that does its work before the test
// framework starts, chosen by an environment setting, and ends with an exit code.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace e2e {

// Runs this program with `setting`=`value` and returns what it wrote to stderr and its exit code
// (-1 when it did not exit normally).
inline std::pair<std::string, int> RunChild(const char* setting, const char* value) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return {"", -1};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], 2);
        close(pipeFd[0]);
        setenv(setting, value, 1);
        execl("/proc/self/exe", "e2e_tests", static_cast<char*>(nullptr));
        _exit(92);
    }
    close(pipeFd[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFd[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// In the child: when `setting` is present, runs `work` with its value and exits with its result.
template <typename Work>
bool ChildRuns(const char* setting, Work&& work) {
    const char* value = std::getenv(setting);
    if (value != nullptr) _exit(std::forward<Work>(work)(value));
    return false;
}

}  // namespace e2e
