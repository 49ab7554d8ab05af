// A private sound server for integration tests: no hardware, one null sink,
// its own runtime folder (mode 0700) in /tmp. While it runs, this process's
// PULSE_SERVER and XDG_RUNTIME_DIR point at it, so the program's libpulse
// connection and every pulsesrc find it; both are restored when the daemon
// object goes. Every process here is started and ended by its pid.
//
// The server is a PulseAudio daemon, or with TOMBRELLO_SOUND_SERVER=pipewire
// a headless PipeWire (pipewire, wireplumber, pipewire-pulse on a private
// session bus) serving the same client API, as most desktops run it.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

enum class SoundServer { PulseAudio, PipeWire };

// What TOMBRELLO_SOUND_SERVER asks for ("pipewire" or "pulseaudio", the
// default).
SoundServer ChosenSoundServer();
const char *SoundServerName(SoundServer server);

class PulseDaemon {
public:
    explicit PulseDaemon(std::string sinkName = "tombrello_out", std::string sinkDescription = "Tombrello Output");
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon &) = delete;
    PulseDaemon &operator=(const PulseDaemon &) = delete;

    SoundServer Server() const { return m_server; }

    // Starts the daemon (bounded wait until `pactl info` answers) and points
    // this process at it. False with the reason in *error.
    bool Start(std::string *error);
    // SIGTERM, bounded wait, then SIGKILL. The environment keeps pointing at
    // the (now dead) server until the object goes.
    void Stop();
    // SIGKILL: a server that died (on PipeWire every process of it).
    void Kill();
    // Starts again in the same folder with the same null sink.
    bool Restart(std::string *error);
    bool Running() const;
    // The process clients talk to: pulseaudio, or pipewire-pulse.
    pid_t Pid() const { return m_pid; }

    const std::string &SinkName() const { return m_sinkName; }
    const std::string &SinkDescription() const { return m_sinkDescription; }
    std::string MonitorName() const { return m_sinkName + ".monitor"; }
    const std::string &RuntimeDir() const { return m_dir; }
    std::string ServerAddress() const;

    // Runs pactl against this daemon; its standard output in *out.
    bool Pactl(const std::vector<std::string> &args, std::string *out = nullptr) const;
    // The recording streams of `application` on the server, each as its
    // number and, where the server has one (PipeWire reuses numbers), its
    // serial: the same entry is the same stream.
    std::vector<std::string> RecordingStreamsOf(const std::string &application) const;
    // The new module's index, or -1.
    int LoadModule(const std::string &module, const std::string &args) const;
    bool UnloadModule(int index) const;
    int AddNullSink(const std::string &name, const std::string &description) const;
    int AddNullSource(const std::string &name, const std::string &description) const;

    // A source's volume as pactl reports it: channel average, 1.0 = 100 %.
    std::optional<double> SourceVolume(const std::string &source) const;
    std::optional<bool> SourceMuted(const std::string &source) const;

    // espeak-ng renders `text` into a file of the runtime folder; its path.
    std::string SpeechFile(const std::string &text) const;
    // paplay into `sink`; returns when playing ended.
    bool Play(const std::string &sink, const std::string &wavFile) const;
    bool Speak(const std::string &sink, const std::string &text) const;
    // sox renders a 997 Hz sine of that peak (1.0 = full scale) into a
    // 48 kHz stereo 16-bit file of the runtime folder; its path.
    std::string ToneFile(double peak, double seconds) const;

    // Plays a file into a sink on a thread of its own; the object's end
    // waits for the playing to end.
    class Playing {
    public:
        Playing(const PulseDaemon &daemon, std::string sink, std::string wavFile);
        ~Playing();
        Playing(const Playing &) = delete;
        Playing &operator=(const Playing &) = delete;
        // Whether there was a file to play.
        bool Started() const { return m_thread.joinable(); }

    private:
        std::thread m_thread;
    };

    // A low-latency reader kept connected to a sink's monitor. A null sink
    // that nobody plays into sleeps up to two seconds between renderings,
    // and its monitor then gives a new stream its first buffer only when it
    // wakes; a reader asking for 10 ms keeps it rendering every 10 ms.
    // KeepReading returns once the reader has had data, so the sink is
    // awake by then.
    class Reader {
    public:
        Reader(pid_t pid, std::string file) : m_pid(pid), m_file(std::move(file)) {}
        ~Reader();
        Reader(const Reader &) = delete;
        Reader &operator=(const Reader &) = delete;
        pid_t Pid() const { return m_pid; }

    private:
        pid_t m_pid;
        std::string m_file;
    };
    // A null sink renders (and its monitor delivers) a block of its latency
    // at once, up to that much ahead of time: tests that place samples in
    // time keep a reader asking for a few ms.
    std::unique_ptr<Reader> KeepReading(const std::string &sink, int latencyMs = 10) const;

    // Takes every null sink away, the test sink among them, so the server
    // offers what a desktop's server offers with nothing plugged in: its
    // placeholder sink "Dummy Output" (auto_null). PipeWire always does;
    // PulseAudio does with the module its default configuration loads.
    bool RemoveAllDevices(std::string *error) const;
    static constexpr const char *kPlaceholderSink = "auto_null";
    // Sink names as `pactl list short sinks` shows them.
    std::vector<std::string> SinkNames() const;
    // Waits (bounded) until the server lists `name` as a sink, or no longer
    // does.
    bool WaitForSink(const std::string &name, bool present) const;

private:
    bool Launch(std::string *error);
    bool LaunchPulseAudio(std::string *error);
    bool LaunchPipeWire(std::string *error);
    bool SettleDevices(std::string *error);
    pid_t SpawnLogged(const std::vector<std::string> &argv, const std::string &log);
    bool WaitUntilAnswering(std::string *error) const;
    void PointEnvironmentHere();
    void RestoreEnvironment();
    void EndDaemon(int signal);
    // The servers' error lines (and warnings too when asked), for a failure report.
    std::string LogTail(bool warnings = false) const;

    std::string m_sinkName;
    std::string m_sinkDescription;
    std::string m_dir;
    SoundServer m_server;
    pid_t m_pid = -1;
    // PipeWire's other processes, children of this one: wireplumber,
    // pipewire and the session bus, in the order they are ended.
    std::vector<pid_t> m_helpers;
    bool m_environmentSet = false;
    std::optional<std::string> m_savedServer;
    std::optional<std::string> m_savedRuntimeDir;
};

// One private daemon per test.
class PulseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(daemon.Start(&error)) << error;
    }

    PulseDaemon daemon;
};
