// The private sound server the integration tests run against: reachable
// through libpulse as this process sees it, modules come and go, and it can
// be killed and brought back.
#include "support/Process.h"
#include "support/PulseDaemon.h"

#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

// Source name -> description, read with plain libpulse and the environment
// the daemon object set up; empty when the server cannot be reached.
std::map<std::string, std::string> SourcesSeenByLibpulse()
{
    // Filled only by the list callback, so any failure to connect or list leaves it empty, which
    // the kill test relies on.
    std::map<std::string, std::string> sources;
    // A fresh main loop and context per call make each check its own client connection; a null
    // server address lets libpulse pick the server from the environment, where PULSE_SERVER points
    // at the private daemon.
    pa_mainloop *loop = pa_mainloop_new();
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "harness-check");
    bool listed = false;
    // NOAUTOSPAWN keeps libpulse from starting a server of its own when the private one is down,
    // so a killed daemon reads as an empty map.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        pa_operation *op = nullptr;
        // The callback gets a single user-data pointer, so both outputs travel together in one
        // struct that lives on this stack frame until the loop ends.
        struct Job {
            std::map<std::string, std::string> *sources;
            bool *listed;
        } job{&sources, &listed};
        // The cap of 2000 counts loop iterations, not time; the loop also ends as soon as the
        // callback reports the end of the list.
        for (int i = 0; i < 2000 && !listed; ++i) {
            const pa_context_state_t state = pa_context_get_state(context);
            // A failed or terminated context ends the wait early with whatever has been collected,
            // typically nothing.
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            // The request is sent once, on the first pass that finds the context ready; the null
            // check stops it being sent again on later passes.
            if (state == PA_CONTEXT_READY && !op)
                op = pa_context_get_source_info_list(
                    context,
                    [](pa_context *, const pa_source_info *info, int eol, void *data) {
                        auto *j = static_cast<Job *>(data);
                        if (info)
                            (*j->sources)[info->name] = info->description;
                        // Any nonzero eol stops the wait, which covers both the normal end of the
                        // list and a negative eol for an error.
                        if (eol)
                            *j->listed = true;
                    },
                    &job);
            // Blocks until there is something to dispatch, then runs the callbacks.
            pa_mainloop_iterate(loop, 1, nullptr);
        }
        // Drops the reference this function took on the operation, whether or not it finished.
        if (op)
            pa_operation_unref(op);
    }
    // Teardown runs even when the connect call failed, since the context and loop were created
    // regardless.
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return sources;
}

using PulseDaemonTest = PulseTest;

TEST_F(PulseDaemonTest, NullSinkMonitorIsListedThroughLibpulse)
{
    const auto sources = SourcesSeenByLibpulse();
    ASSERT_EQ(sources.count(daemon.MonitorName()), 1u);
    EXPECT_EQ(sources.at(daemon.MonitorName()), "Monitor of " + daemon.SinkDescription());
    // The fixture exports the daemon's address, so libpulse clients in this process reach it
    // without further setup.
    EXPECT_EQ(std::string(std::getenv("PULSE_SERVER")), daemon.ServerAddress());
}

TEST_F(PulseDaemonTest, ModulesLoadAndUnloadByIndex)
{
    const int sink = daemon.AddNullSink("extra_out", "Extra Output With Spaces");
    const int source = daemon.AddNullSource("extra_in", "Extra Input");
    ASSERT_GE(sink, 0);
    ASSERT_GE(source, 0);
    auto sources = SourcesSeenByLibpulse();
    // operator[] inserts an empty description for a missing name, so an absent source fails as a
    // string mismatch instead of throwing.
    EXPECT_EQ(sources["extra_out.monitor"], "Monitor of Extra Output With Spaces");
    EXPECT_EQ(sources["extra_in"], "Extra Input");

    // Unloading the sink module takes its monitor with it, while the separately loaded null source
    // must stay listed.
    EXPECT_TRUE(daemon.UnloadModule(sink));
    sources = SourcesSeenByLibpulse();
    EXPECT_EQ(sources.count("extra_out.monitor"), 0u);
    EXPECT_EQ(sources.count("extra_in"), 1u);
}

TEST_F(PulseDaemonTest, SourceVolumeReadsWhatPactlSet)
{
    // 32768 is half of PulseAudio's normal volume of 65536, which is why the reading below must be
    // 0.5.
    ASSERT_TRUE(daemon.Pactl({"set-source-volume", daemon.MonitorName(), "32768"}));
    // value_or(-1) turns an unknown source into a value that cannot equal 0.5.
    EXPECT_DOUBLE_EQ(daemon.SourceVolume(daemon.MonitorName()).value_or(-1), 0.5);
    ASSERT_TRUE(daemon.Pactl({"set-source-mute", daemon.MonitorName(), "1"}));
    EXPECT_EQ(daemon.SourceMuted(daemon.MonitorName()), true);
    EXPECT_FALSE(daemon.SourceVolume("no_such_source").has_value());
}

TEST_F(PulseDaemonTest, KilledServerComesBackOnRestart)
{
    const pid_t first = daemon.Pid();
    daemon.Kill();
    EXPECT_FALSE(daemon.Running());
    // Empty because the helper refuses to autospawn a replacement server.
    EXPECT_TRUE(SourcesSeenByLibpulse().empty());

    std::string error;
    ASSERT_TRUE(daemon.Restart(&error)) << error;
    // A different pid shows a new process was started rather than the old one being reused.
    EXPECT_NE(daemon.Pid(), first);
    EXPECT_EQ(SourcesSeenByLibpulse().count(daemon.MonitorName()), 1u);
}

TEST(PulseDaemonLifetimeTest, StopsItsDaemonAndRestoresTheEnvironment)
{
    const char *before = std::getenv("PULSE_SERVER");
    // The placeholder keeps "unset" distinct from "set to an empty string" when the value is
    // compared afterwards.
    const std::string saved = before ? before : "<unset>";
    pid_t pid = -1;
    std::string dir;
    {
        PulseDaemon daemon;
        std::string error;
        ASSERT_TRUE(daemon.Start(&error)) << error;
        pid = daemon.Pid();
        // Copied out before the scope ends, since the object that owns them is destroyed there.
        dir = daemon.RuntimeDir();
        EXPECT_TRUE(daemon.Running());
    }
    const char *after = std::getenv("PULSE_SERVER");
    EXPECT_EQ(after ? std::string(after) : "<unset>", saved);
    EXPECT_TRUE(ProcessGone(pid)) << pid;
    // After destruction the daemon process and its runtime directory must both be gone.
    EXPECT_FALSE(std::filesystem::exists(dir));
}

} // namespace
