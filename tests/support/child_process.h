// Runs a program as a child process the way a user starts it: its own environment, working
// folder and, where a test needs it, the rights of an unprivileged user; returns how it ended and
// what it wrote. RunSelf runs the test program itself again, so that a road runs as an
// application runs it: a fresh process image (no threads, no libraries loaded by the parent's
// tests), the shared libraries loaded at its start, and its own exit.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace testsupport {

struct ChildRun {
    std::string program;
    std::vector<std::string> args;
    // Settings changed for the child: a value sets it, nullopt removes it; of two changes of
    // one setting the later counts.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string cwd;  // empty: the test's own
    // Run as the unprivileged user "nobody" when the test runs as root (whom no permission
    // stops), so that a read-only folder is read-only for the child too.
    bool unprivileged = false;
};

struct ChildResult {
    std::string errors;  // what the child wrote to stderr
    int exitCode = -1;   // -1: the child did not exit normally (a signal ended it)
    int signal = 0;      // the signal that ended it, if one did
    std::string out;     // what it wrote to stdout
};

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline ChildResult RunChild(const ChildRun& run) {
    // A later change of the same setting wins.
    std::map<std::string, std::optional<std::string>> changes(run.env.rbegin(), run.env.rend());
    // A leak-checking build lists the suppressions it used on stderr; leaks still show.
    if (changes.count("LSAN_OPTIONS") == 0)
        if (const char* leaks = std::getenv("LSAN_OPTIONS"))
            changes["LSAN_OPTIONS"] = std::string(leaks) + ":print_suppressions=0";
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (changes.count(entry.substr(0, entry.find('='))) == 0) envText.push_back(entry);
    }
    for (const auto& [key, value] : changes)
        if (value) envText.push_back(key + "=" + *value);
    std::vector<char*> envp;
    for (auto& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = {run.program};
    argText.insert(argText.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (auto& arg : argText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    char outName[] = "/tmp/child-out-XXXXXX";
    char errName[] = "/tmp/child-err-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);
    const bool dropRights = run.unprivileged && ::geteuid() == 0;
    if (dropRights) {
        // The unprivileged child must be able to write what it reports.
        ::fchown(outFd, 65534, 65534);
        ::fchown(errFd, 65534, 65534);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) ::_exit(120);
        if (dropRights &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(121);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(122);
    }
    ChildResult result;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    ::close(outFd);
    ::close(errFd);
    result.out = ReadWhole(outName);
    result.errors = ReadWhole(errName);
    ::unlink(outName);
    ::unlink(errName);
    return result;
}

// The test program again: `env` is set (or, with an empty value, unset) in the child; `folder`
// becomes its working directory when not empty. The program checks its settings before its
// tests start.
inline ChildResult RunSelf(const std::vector<std::pair<std::string, std::string>>& env,
                           const std::string& folder) {
    ChildRun run;
    run.program = "/proc/self/exe";
    run.cwd = folder;
    for (const auto& [name, value] : env)
        run.env.emplace_back(name, value.empty() ? std::nullopt : std::optional(value));
    return RunChild(run);
}

// The child sees `name` set to `value`.
inline ChildResult RunSelf(const char* name, const std::string& value) {
    return RunSelf({{name, value}}, "");
}

}  // namespace testsupport
