/*
 * Runs a private sound server for a test: either pulseaudio, or PipeWire with its own bus, session
 * manager and pulse protocol server. Its sockets and logs live in a fresh /tmp folder, and it is
 * driven by pactl, paplay, parec, espeak-ng and sox. Start checks the tools, makes the folder,
 * points PULSE_SERVER and XDG_RUNTIME_DIR at it, launches, waits until pactl info answers and
 * settles the sinks. The destructor stops the processes, restores the environment and deletes the
 * folder.
 */
#include "support/PulseDaemon.h"

#include "support/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

extern char **environ;

namespace {

using namespace std::chrono_literals;

constexpr auto kStartBound = 10s;
constexpr auto kStopBound = 5s;

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// Start insists on these tools before launching: both servers need the four client tools, and
// PipeWire adds its bus and three daemons.
std::vector<std::string> ProgramsFor(SoundServer server)
{
    std::vector<std::string> programs{"pactl", "paplay", "parec", "espeak-ng"};
    if (server == SoundServer::PipeWire)
        programs.insert(programs.end(), {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse"});
    else
        programs.emplace_back("pulseaudio");
    return programs;
}

// A process that is already gone, or a zombie, is only reaped. Otherwise it gets the signal, a
// bounded wait, then SIGKILL. WaitGone is used rather than WaitChild because the daemonized
// pulseaudio is not our child.
void EndProcess(pid_t pid, int signal)
{
    if (ProcessGone(pid)) {
        waitpid(pid, nullptr, WNOHANG);
        return;
    }
    kill(pid, signal);
    if (!WaitGone(pid, kStopBound)) {
        kill(pid, SIGKILL);
        WaitGone(pid, kStopBound);
    }
    // Our own children (PipeWire's processes) are reaped here; for the
    // daemonized pulseaudio this finds nothing to reap.
    waitpid(pid, nullptr, WNOHANG);
}

} // namespace

SoundServer ChosenSoundServer()
{
    const std::optional<std::string> chosen = GetEnv("TOMBRELLO_SOUND_SERVER");
    // Only the exact value pipewire chooses PipeWire; an unset variable or any other value gives
    // PulseAudio.
    return chosen && *chosen == "pipewire" ? SoundServer::PipeWire : SoundServer::PulseAudio;
}

const char *SoundServerName(SoundServer server)
{
    return server == SoundServer::PipeWire ? "pipewire" : "pulseaudio";
}

// ---- daemon ----

PulseDaemon::PulseDaemon(std::string sinkName, std::string sinkDescription)
    : m_sinkName(std::move(sinkName)), m_sinkDescription(std::move(sinkDescription)), m_server(ChosenSoundServer())
{
}

// The log is printed first, while the folder still exists; the environment is restored after the
// servers stop, and the folder is removed last with errors ignored.
PulseDaemon::~PulseDaemon()
{
    // What the server said is kept with a failing test: a fault of the
    // server (a stream it never answered) shows there.
    if (::testing::Test::HasFailure())
        std::fprintf(stderr, "sound server log of the failed test:%s\n", LogTail(true).c_str());
    Stop();
    RestoreEnvironment();
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

bool PulseDaemon::Start(std::string *error)
{
    for (const std::string &program : ProgramsFor(m_server)) {
        if (!OnPath(program)) {
            *error = program + " is not installed: run scripts/test (as root) to install the test tools";
            return false;
        }
    }
    // The folder is made once per object, so Restart reuses it together with its logs.
    if (m_dir.empty()) {
        char pattern[] = "/tmp/tombrello-pulse-XXXXXX";
        if (!mkdtemp(pattern)) {
            *error = std::string("cannot make a runtime folder: ") + std::strerror(errno);
            return false;
        }
        m_dir = pattern;
        chmod(m_dir.c_str(), 0700);
    }
    PointEnvironmentHere();
    return Launch(error) && WaitUntilAnswering(error) && SettleDevices(error);
}

bool PulseDaemon::Restart(std::string *error)
{
    Stop();
    return Start(error);
}

bool PulseDaemon::Launch(std::string *error)
{
    return m_server == SoundServer::PipeWire ? LaunchPipeWire(error) : LaunchPulseAudio(error);
}

bool PulseDaemon::LaunchPulseAudio(std::string *error)
{
    // A killed daemon leaves its pid file and socket behind; a zombie under
    // that pid would make the new daemon think it is already running.
    std::error_code ignored;
    std::filesystem::remove(m_dir + "/pulse/pid", ignored);
    std::filesystem::remove(m_dir + "/pulse/native", ignored);
    const std::string sink = "module-null-sink sink_name=" + m_sinkName +
                             " sink_properties='device.description=" + Quoted(m_sinkDescription) + "'";
    // The daemon's output goes to a file: a pipe would stay open in the
    // daemonized child.
    const std::string launchLog = m_dir + "/launch.log";
    const int logFd = open(launchLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    SpawnSetup setup;
    setup.stdoutFd = logFd;
    setup.stderrFd = logFd;
    setup.newSession = true;
    setup.env = {{"XDG_RUNTIME_DIR", m_dir}, {"HOME", m_dir + "/home"}, {"XDG_CONFIG_HOME", m_dir + "/config"}};
    // With --daemonize the launched process forks the daemon and exits, so WaitChild waits for
    // that launcher, and the daemon's real pid comes from the pid file below. -n skips the default
    // startup script, so only the two -L modules load: the anonymous unix socket and the named
    // null sink.
    const pid_t launcher = Spawn({"pulseaudio", "-n", "--daemonize=yes", "--system=no", "--exit-idle-time=-1",
                                  "--disallow-exit", "--log-target=file:" + m_dir + "/daemon.log", "-L",
                                  "module-native-protocol-unix auth-anonymous=1", "-L", sink},
                                 setup);
    if (logFd >= 0)
        close(logFd);
    int status = -1;
    // status stays -1 when the launcher never started or did not exit within kStartBound, and the
    // message below then shows -1.
    const bool launched = launcher > 0 && WaitChild(launcher, kStartBound, &status);
    if (launcher > 0 && !launched)
        EndChild(launcher);
    if (!launched || status != 0) {
        std::ifstream log(launchLog);
        const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        *error = "pulseaudio did not start (status " + std::to_string(status) + "): " + said + LogTail();
        return false;
    }
    std::ifstream pidFile(m_dir + "/pulse/pid");
    // A missing, unreadable or non-positive pid leaves m_pid at -1, so Running reports false and
    // EndDaemon signals nothing.
    if (!(pidFile >> m_pid) || m_pid <= 0) {
        m_pid = -1;
        *error = "pulseaudio left no pid file in " + m_dir + "/pulse" + LogTail();
        return false;
    }
    return true;
}

// Appends to a named log in the folder, so after a restart the new run follows the old one. The
// environment gives each PipeWire process the private folder, home, config and state, plus the
// private session bus socket.
pid_t PulseDaemon::SpawnLogged(const std::vector<std::string> &argv, const std::string &log)
{
    const int logFd = open((m_dir + "/" + log).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    SpawnSetup setup;
    setup.stdoutFd = logFd;
    setup.stderrFd = logFd;
    setup.newSession = true;
    setup.env = {{"XDG_RUNTIME_DIR", m_dir},
                 {"HOME", m_dir + "/home"},
                 {"XDG_CONFIG_HOME", m_dir + "/config"},
                 {"XDG_STATE_HOME", m_dir + "/state"},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir + "/bus"}};
    const pid_t pid = Spawn(argv, setup);
    if (logFd >= 0)
        close(logFd);
    return pid;
}

// PipeWire as a desktop runs it, but headless and private: its own session
// bus (wireplumber wants one), the graph, the session manager, and the
// PulseAudio protocol server. All four stay children of this process.
bool PulseDaemon::LaunchPipeWire(std::string *error)
{
    std::error_code ignored;
    // Leftovers of an earlier killed run are removed, so each wait below sees only sockets made by
    // this run.
    for (const char *stale : {"/bus", "/pulse/native", "/pulse/pid", "/pipewire-0", "/pipewire-0.lock"})
        std::filesystem::remove(m_dir + stale, ignored);
    m_helpers.clear();
    const pid_t bus = SpawnLogged(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + m_dir + "/bus"}, "dbus.log");
    const auto deadline = Clock::now() + kStartBound;
    // Waits for the bus socket and stops early if dbus-daemon died or failed to spawn. One
    // deadline covers this wait and the next, 10 s in all, and a timeout here is not an error: the
    // start goes on.
    while (bus > 0 && !ProcessGone(bus) && !std::filesystem::exists(m_dir + "/bus") && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const pid_t graph = SpawnLogged({"pipewire"}, "pipewire.log");
    // wireplumber gives up at once when the graph's socket is not there yet,
    // and without it no stream is ever linked: every new stream then waits
    // 30 s for an answer and fails.
    while (graph > 0 && !ProcessGone(graph) && !std::filesystem::exists(m_dir + "/pipewire-0") &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const pid_t session = SpawnLogged({"wireplumber"}, "wireplumber.log");
    m_pid = SpawnLogged({"pipewire-pulse"}, "pipewire-pulse.log");
    // Helpers are kept in the order session, graph, bus, which is the order EndDaemon ends them
    // after pipewire-pulse; a failed spawn (pid -1) is left out.
    for (pid_t helper : {session, graph, bus}) {
        if (helper > 0)
            m_helpers.push_back(helper);
    }
    // Any spawn failure fails the start, but the helpers that did start stay listed, so Stop still
    // ends them.
    if (bus <= 0 || graph <= 0 || session <= 0 || m_pid <= 0) {
        *error = "PipeWire did not start: dbus-daemon " + std::to_string(bus) + ", pipewire " + std::to_string(graph) +
                 ", wireplumber " + std::to_string(session) + ", pipewire-pulse " + std::to_string(m_pid);
        return false;
    }
    return true;
}

// The server's devices as each test expects them at its start. PipeWire
// gets its null sink only once it answers, and wireplumber takes its
// placeholder sink away (or puts it up) a moment after the last real sink
// comes (or goes).
bool PulseDaemon::SettleDevices(std::string *error)
{
    // PulseAudio loaded its sink on the command line; PipeWire's sink is added here, now that
    // pactl answers.
    if (m_server == SoundServer::PipeWire && AddNullSink(m_sinkName, m_sinkDescription) < 0) {
        *error = "pipewire-pulse refused the null sink " + m_sinkName + LogTail();
        return false;
    }
    for (pid_t helper : m_helpers) {
        if (ProcessGone(helper)) {
            *error = "a PipeWire process (pid " + std::to_string(helper) + ") ended at its start" + LogTail();
            return false;
        }
    }
    // Both must hold: the named sink is listed and the placeholder has gone; each wait may last up
    // to kStartBound.
    const bool settled = WaitForSink(m_sinkName, true) && WaitForSink(kPlaceholderSink, false);
    if (!settled)
        *error = std::string(SoundServerName(m_server)) + " did not settle its sinks; it has:" + [this] {
            std::string names;
            for (const std::string &name : SinkNames())
                names += " " + name;
            return names;
        }();
    return settled;
}

bool PulseDaemon::RemoveAllDevices(std::string *error) const
{
    // Unloading by module name drops every module-null-sink at once, including PipeWire virtual
    // sources made by AddNullSource.
    if (!Pactl({"unload-module", "module-null-sink"})) {
        *error = "the null sinks would not go";
        return false;
    }
    // PulseAudio loads module-always-sink to put up a placeholder; with PipeWire, wireplumber puts
    // its own up once the last sink goes.
    if (m_server == SoundServer::PulseAudio && LoadModule("module-always-sink", "") < 0) {
        *error = "pulseaudio refused module-always-sink";
        return false;
    }
    if (!WaitForSink(kPlaceholderSink, true)) {
        *error = std::string(SoundServerName(m_server)) + " offers no " + kPlaceholderSink;
        return false;
    }
    return true;
}

// Takes the second whitespace-separated field of each line of pactl list short sinks, the name
// after the index; a failing pactl gives an empty list.
std::vector<std::string> PulseDaemon::SinkNames() const
{
    std::string out;
    std::vector<std::string> names;
    if (!Pactl({"list", "short", "sinks"}, &out))
        return names;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name)
            names.push_back(name);
    }
    return names;
}

bool PulseDaemon::WaitForSink(const std::string &name, bool present) const
{
    const auto deadline = Clock::now() + kStartBound;
    for (;;) {
        const std::vector<std::string> names = SinkNames();
        // With present false this waits until the sink is absent; the list is read again every 20
        // ms for up to kStartBound.
        if ((std::find(names.begin(), names.end(), name) != names.end()) == present)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

bool PulseDaemon::WaitUntilAnswering(std::string *error) const
{
    const auto deadline = Clock::now() + kStartBound;
    while (Clock::now() < deadline) {
        if (Pactl({"info"}))
            return true;
        // A daemon that has ended can never answer, so the wait stops early and fails with the
        // log.
        if (!Running())
            break;
        std::this_thread::sleep_for(20ms);
    }
    *error = std::string(SoundServerName(m_server)) + " (pid " + std::to_string(m_pid) +
             ") does not answer pactl info" + LogTail();
    return false;
}

// Reads the four daemon logs, skipping any that do not exist, and keeps error lines, plus warning
// lines when warnings is set; name + 1 drops the leading slash from the label. It returns an empty
// string when nothing matched, so callers can always append it.
std::string PulseDaemon::LogTail(bool warnings) const
{
    std::string line, errors;
    for (const char *name : {"/daemon.log", "/pipewire.log", "/wireplumber.log", "/pipewire-pulse.log"}) {
        std::ifstream log(m_dir + name);
        while (std::getline(log, line)) {
            // PulseAudio marks errors "E: " and warnings "W: ", PipeWire "[E]" and "[W]".
            const bool error = line.rfind("E: ", 0) == 0 || line.find("[E]") != std::string::npos;
            const bool warning = line.rfind("W: ", 0) == 0 || line.find("[W]") != std::string::npos;
            if (error || (warnings && warning))
                errors += "\n  " + std::string(name + 1) + ": " + line;
        }
    }
    return errors.empty() ? std::string() : "\ndaemon log errors:" + errors;
}

void PulseDaemon::Stop()
{
    EndDaemon(SIGTERM);
}

void PulseDaemon::Kill()
{
    EndDaemon(SIGKILL);
}

void PulseDaemon::EndDaemon(int signal)
{
    // The pulse server goes first, then the helpers in their stored order; PulseAudio has none.
    // Both are reset, so a second call does nothing.
    if (m_pid > 0)
        EndProcess(m_pid, signal);
    m_pid = -1;
    for (pid_t helper : m_helpers)
        EndProcess(helper, signal);
    m_helpers.clear();
}

bool PulseDaemon::Running() const
{
    return m_pid > 0 && !ProcessGone(m_pid);
}

std::string PulseDaemon::ServerAddress() const
{
    return "unix:" + m_dir + "/pulse/native";
}

void PulseDaemon::PointEnvironmentHere()
{
    // The outside values are saved only on the first call, so a restart does not store this
    // server's own address as the value to restore.
    if (!m_environmentSet) {
        m_savedServer = GetEnv("PULSE_SERVER");
        m_savedRuntimeDir = GetEnv("XDG_RUNTIME_DIR");
        m_environmentSet = true;
    }
    setenv("PULSE_SERVER", ServerAddress().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
}

void PulseDaemon::RestoreEnvironment()
{
    if (!m_environmentSet)
        return;
    SetEnv("PULSE_SERVER", m_savedServer);
    SetEnv("XDG_RUNTIME_DIR", m_savedRuntimeDir);
    m_environmentSet = false;
}

// ---- pactl ----

bool PulseDaemon::Pactl(const std::vector<std::string> &args, std::string *out) const
{
    // The explicit --server makes every call reach this server whatever the environment holds.
    // Only stdout is returned, and success means pactl exited 0 within kCommandBound.
    std::vector<std::string> argv{"pactl", "--server=" + ServerAddress()};
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome result = Run(argv);
    if (out)
        *out = result.out;
    return result.Ok();
}

// Reads pactl list source-outputs block by block. A block starts at a "Source Output #" line, is
// marked when its application.name matches, and ends at the next header. Each marked block yields
// its id text starting at the '#', such as "#42", followed by the text after "object.serial = ".
std::vector<std::string> PulseDaemon::RecordingStreamsOf(const std::string &application) const
{
    std::string out;
    Pactl({"list", "source-outputs"}, &out);
    const std::string named = "application.name = \"" + application + "\"";
    std::vector<std::string> found;
    std::string id, serial;
    bool theirs = false;
    auto close = [&] {
        if (theirs)
            found.push_back(id + serial);
        id.clear(), serial.clear(), theirs = false;
    };
    std::istringstream blocks(out);
    for (std::string line; std::getline(blocks, line);) {
        if (line.rfind("Source Output #", 0) == 0) {
            close();
            id = line.substr(14);
        } else if (line.find(named) != std::string::npos) {
            theirs = true;
        } else if (const size_t at = line.find("object.serial = "); at != std::string::npos) {
            serial = line.substr(at + 16);
        }
    }
    // Flushes the last block, which no following header closes.
    close();
    return found;
}

int PulseDaemon::LoadModule(const std::string &module, const std::string &args) const
{
    std::string out;
    if (!Pactl({"load-module", module, args}, &out))
        return -1;
    try {
        // pactl prints the new module's index; output that does not start with a number gives -1.
        return std::stoi(out);
    } catch (const std::exception &) {
        return -1;
    }
}

bool PulseDaemon::UnloadModule(int index) const
{
    return index >= 0 && Pactl({"unload-module", std::to_string(index)});
}

int PulseDaemon::AddNullSink(const std::string &name, const std::string &description) const
{
    return LoadModule("module-null-sink",
                      "sink_name=" + name + " sink_properties='device.description=" + Quoted(description) + "'");
}

int PulseDaemon::AddNullSource(const std::string &name, const std::string &description) const
{
    // pipewire-pulse has no module-null-source; its null sink made a
    // virtual source is the same device to a client.
    if (m_server == SoundServer::PipeWire)
        return LoadModule("module-null-sink", "media.class=Audio/Source/Virtual sink_name=" + name +
                                                  " sink_properties='device.description=" + Quoted(description) + "'");
    return LoadModule("module-null-source", "source_name=" + name + " description=" + Quoted(description));
}

std::optional<double> PulseDaemon::SourceVolume(const std::string &source) const
{
    std::string out;
    if (!Pactl({"get-source-volume", source}, &out))
        return std::nullopt;
    // "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: ..."
    static const std::regex channel(R"((\d+) +/ +\d+%)");
    double sum = 0;
    int channels = 0;
    // Each match is one channel's raw volume before its percentage, so two channels at 32768 give
    // 32768 / 65536 = 0.5 of normal volume.
    for (auto it = std::sregex_iterator(out.begin(), out.end(), channel); it != std::sregex_iterator(); ++it) {
        sum += std::stod((*it)[1]);
        ++channels;
    }
    if (channels == 0)
        return std::nullopt;
    return sum / channels / 65536.0;
}

std::optional<bool> PulseDaemon::SourceMuted(const std::string &source) const
{
    std::string out;
    if (!Pactl({"get-source-mute", source}, &out))
        return std::nullopt;
    return out.find("yes") != std::string::npos;
}

// ---- sound ----

std::string PulseDaemon::SpeechFile(const std::string &text) const
{
    // One counter serves every daemon and is atomic, so concurrent calls still get distinct file
    // names; a failed espeak-ng run gives an empty path, which Play rejects.
    static std::atomic<int> serial{0};
    const std::string path = m_dir + "/speech" + std::to_string(serial++) + ".wav";
    return Run({"espeak-ng", "-w", path, text}).Ok() ? path : std::string();
}

// A loaded machine now and then refuses the player's connection; the
// attempt that failed is reported so that a pattern would show.
bool PulseDaemon::Play(const std::string &sink, const std::string &wavFile) const
{
    if (wavFile.empty())
        return false;
    // At most two attempts, each bounded by kCommandBound; each failure is printed with its exit
    // state and stderr.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Outcome played = Run({"paplay", "--server=" + ServerAddress(), "-d", sink, wavFile});
        if (played.Ok())
            return true;
        std::fprintf(stderr, "paplay failed (exited %d, status %d): %s\n", played.exited, played.status,
                     played.err.c_str());
    }
    return false;
}

bool PulseDaemon::Speak(const std::string &sink, const std::string &text) const
{
    return Play(sink, SpeechFile(text));
}

std::string PulseDaemon::ToneFile(double peak, double seconds) const
{
    static std::atomic<int> serial{0};
    // A separate counter keeps tone files from overwriting each other. The tone is 48 kHz, stereo
    // and 16-bit, lasts the given seconds, and its sine is scaled by peak; an empty path means sox
    // failed.
    const std::string path = m_dir + "/tone" + std::to_string(serial++) + ".wav";
    // -D: no dither, so silence between the peaks stays exact.
    return Run({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", std::to_string(seconds), "sine",
                "997", "vol", std::to_string(peak)})
                   .Ok()
               ? path
               : std::string();
}

PulseDaemon::Playing::Playing(const PulseDaemon &daemon, std::string sink, std::string wavFile)
{
    // An empty path starts no thread. The thread holds a reference to the daemon, so the daemon
    // must outlive this object.
    if (!wavFile.empty())
        m_thread =
            std::thread([&daemon, sink = std::move(sink), file = std::move(wavFile)] { daemon.Play(sink, file); });
}

PulseDaemon::Playing::~Playing()
{
    // Blocks until playing ends, which can take up to two paplay runs, each within kCommandBound.
    if (m_thread.joinable())
        m_thread.join();
}

std::unique_ptr<PulseDaemon::Reader> PulseDaemon::KeepReading(const std::string &sink, int latencyMs) const
{
    static std::atomic<int> serial{0};
    const std::string file = m_dir + "/reader" + std::to_string(serial++) + ".raw";
    // parec's raw output goes to this file; the parent's copy of the fd is closed once the child
    // holds its own.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    SpawnSetup setup;
    setup.stdoutFd = fd;
    // A thin stream (8 kB/s) is enough to keep the sink awake.
    const pid_t pid = Spawn({"parec", "--server=" + ServerAddress(), "--latency-msec=" + std::to_string(latencyMs),
                             "--rate=8000", "--channels=1", "--format=u8", "--raw", "-d", sink + ".monitor"},
                            setup);
    close(fd);
    if (pid <= 0)
        return nullptr;
    auto reader = std::make_unique<Reader>(pid, file);
    const auto deadline = Clock::now() + kStartBound;
    std::error_code ignored;
    // Waits until the first bytes arrive, parec ends, or kStartBound passes; the reader is
    // returned in each of these cases.
    while (Clock::now() < deadline && !ProcessGone(pid) && std::filesystem::file_size(file, ignored) == 0)
        std::this_thread::sleep_for(10ms);
    return reader;
}

PulseDaemon::Reader::~Reader()
{
    if (m_pid > 0)
        EndChild(m_pid);
    std::error_code ignored;
    std::filesystem::remove(m_file, ignored);
}
