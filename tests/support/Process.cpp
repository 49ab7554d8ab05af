/*
 * Wraps posix_spawn so tests can start helper programs with a chosen stdout, stderr, session and
 * environment, then wait for them against a deadline instead of blocking. Run builds on Spawn and
 * WaitChild: it pipes both outputs, polls them until both close or the bound passes, then reaps
 * the child or ends it with EndChild. ProcessGone and WaitGone also handle processes that are not
 * children of this one, reading /proc when kill cannot tell.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

using namespace std::chrono_literals;

namespace {

// Copies this process's environment minus each key named in overrides, then appends the overrides,
// so each key appears once; for example HOME=/root with the override {HOME, /tmp/x} becomes
// HOME=/tmp/x at the end.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>> &overrides)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &o : overrides)
            replaced = replaced || o.first == key;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto &o : overrides)
        env.push_back(o.first + "=" + o.second);
    return env;
}

// The pointers point into items, so items must stay alive and unchanged until the spawn; the
// trailing nullptr ends the array as execve expects.
std::vector<char *> CStrings(std::vector<std::string> &items)
{
    std::vector<char *> out;
    for (std::string &s : items)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

pid_t Spawn(std::vector<std::string> argv, const SpawnSetup &setup)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin is always /dev/null, so a program that waits for input sees end of file at
    // once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A negative fd sends that stream to /dev/null; otherwise the given fd is duplicated onto 1 or
    // 2, which clears its close-on-exec flag in the child.
    for (const auto &[fd, target] : {std::pair{setup.stdoutFd, 1}, std::pair{setup.stderrFd, 2}}) {
        if (fd < 0)
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&actions, fd, target);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (setup.newSession)
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<std::string> env = EnvironmentWith(setup.env);
    std::vector<char *> args = CStrings(argv);
    std::vector<char *> envp = CStrings(env);
    pid_t pid = -1;
    // Any nonzero result is mapped to -1, so callers test only pid > 0.
    if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits (bounded) for a child of this process; true once it was reaped.
bool WaitChild(pid_t pid, Clock::duration bound, int *status)
{
    const auto deadline = Clock::now() + bound;
    for (;;) {
        int raw = 0;
        // WNOHANG makes this a 5 ms poll; r < 0 (not our child, or already reaped) ends it at
        // once, while 0 means the child is still running.
        const pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return true;
        }
        if (r < 0 || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

void EndChild(pid_t pid)
{
    int status = 0;
    kill(pid, SIGTERM);
    // Each wait is capped at 2 s, so this returns within about 4 s.
    if (!WaitChild(pid, 2s, &status)) {
        kill(pid, SIGKILL);
        WaitChild(pid, 2s, &status);
    }
}

// Runs a command to its end (bounded), collecting what it prints.
Outcome Run(std::vector<std::string> argv, SpawnSetup setup, Clock::duration bound)
{
    Outcome result;
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the child, except where Spawn duplicates them onto
    // stdout and stderr.
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    setup.stdoutFd = out[1];
    setup.stderrFd = err[1];
    const pid_t pid = Spawn(std::move(argv), setup);
    // The parent's write ends must close, or read would never see end of file after the child
    // exits.
    close(out[1]);
    close(err[1]);
    result.started = pid > 0;
    const auto deadline = Clock::now() + bound;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *texts[2] = {&result.out, &result.err};
    int streams = result.started ? 2 : 0;
    while (streams > 0 && Clock::now() < deadline) {
        if (poll(fds, 2, 50) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is read too, so the final read returning 0 marks that stream done, and poll
            // then skips its negative fd.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                texts[i]->append(buf, size_t(n));
            } else {
                fds[i].fd = -1; // end of output
                --streams;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    if (!result.started)
        return result;
    // The wait gets whatever time the read loop left. If that ran out, a zero wait checks once and
    // EndChild ends a child that is still running; exited stays false and the output may be cut
    // short.
    result.exited = WaitChild(pid, deadline > Clock::now() ? deadline - Clock::now() : 0s, &result.status);
    if (!result.exited)
        EndChild(pid);
    return result;
}

bool ProcessGone(pid_t pid)
{
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    // An orphan nobody reaps stays a zombie: dead all the same.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // rfind finds the last ')' because the command name in parentheses may hold one; the state
    // letter sits two characters later, so "812 (sh) Z ..." gives Z.
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && (line[paren + 2] == 'Z' || line[paren + 2] == 'X');
}

bool WaitGone(pid_t pid, Clock::duration bound)
{
    const auto deadline = Clock::now() + bound;
    while (!ProcessGone(pid)) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::optional<std::string> GetEnv(const char *name)
{
    if (const char *v = std::getenv(name))
        return std::string(v);
    return std::nullopt;
}

void SetEnv(const char *name, const std::optional<std::string> &value)
{
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

bool OnPath(const std::string &program)
{
    const std::optional<std::string> path = GetEnv("PATH");
    std::stringstream dirs(path.value_or("/usr/bin:/bin"));
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}
