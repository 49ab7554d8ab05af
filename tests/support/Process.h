// Child processes of the tests: started with posix_spawn, waited for with a
// bound, ended by their pid (never by name).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;

constexpr auto kCommandBound = std::chrono::seconds(20);

struct Outcome {
    bool started = false;
    bool exited = false; // within the bound
    int status = -1;     // exit code when exited normally
    std::string out;
    std::string err;
    bool Ok() const { return exited && status == 0; }
};

struct SpawnSetup {
    int stdoutFd = -1; // -1: /dev/null
    int stderrFd = -1;
    bool newSession = false;
    std::vector<std::pair<std::string, std::string>> env; // added to (or replacing) this process's
};

// Starts argv[0] (looked up on PATH); its pid, or -1.
pid_t Spawn(std::vector<std::string> argv, const SpawnSetup &setup);
// Waits (bounded) for a child of this process; true once it was reaped, with
// its exit code or 128 + signal in *status.
bool WaitChild(pid_t pid, Clock::duration bound, int *status);
// SIGTERM, bounded wait, then SIGKILL.
void EndChild(pid_t pid);
// Runs a command to its end (bounded), collecting what it prints.
Outcome Run(std::vector<std::string> argv, SpawnSetup setup = {}, Clock::duration bound = kCommandBound);
// True once the process is gone or a zombie nobody reaps.
bool ProcessGone(pid_t pid);
bool WaitGone(pid_t pid, Clock::duration bound);
std::optional<std::string> GetEnv(const char *name);
void SetEnv(const char *name, const std::optional<std::string> &value);
bool OnPath(const std::string &program);
