// Runs the test program again as a child process, so that a road runs as an application runs
// it: a fresh process image (no threads, no libraries loaded by the parent's tests), the shared
// libraries loaded at its start, its own environment and working folder, and its own exit. The
// exit status and what the child wrote to stderr (and stdout) come back, so a test sees a crash
// at exit as well as any text the libraries printed.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ChildResult {
    std::string errors;  // what the child wrote to stderr
    int exitCode = -1;   // -1: the child did not exit normally (a signal ended it)
    int signal = 0;      // the signal that ended it, if one did
    std::string out;     // what it wrote to stdout
};

// `env` is set (or, with an empty value, unset) in the child; `folder` becomes its working
// directory when not empty.
inline ChildResult RunSelf(const std::vector<std::pair<std::string, std::string>>& env,
                           const std::string& folder) {
    int outPipe[2], errPipe[2];
    ChildResult result;
    if (pipe(outPipe) != 0) return result;
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        for (const auto& [name, value] : env) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        // A leak-checking build lists the suppressions it used on stderr; leaks still show.
        if (const char* leaks = getenv("LSAN_OPTIONS"))
            setenv("LSAN_OPTIONS", (std::string(leaks) + ":print_suppressions=0").c_str(), 1);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(93);
        execl("/proc/self/exe", "child", static_cast<char*>(nullptr));
        _exit(92);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    // Both pipes at once, so that a child filling one is never stuck while the other is read.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.errors};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// The child sees `name` set to `value`; the program checks for it before its tests start.
inline ChildResult RunSelf(const char* name, const std::string& value) {
    return RunSelf({{name, value}}, "");
}

}  // namespace testsupport
