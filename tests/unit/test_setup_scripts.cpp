// scripts/run and scripts/setup against a fake Debian: apt-get, dpkg-query,
// id, cmake and pactl on PATH that record what they were asked and answer
// as the machine in each case would. Nothing is installed or built.
#include "support/Process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// apt-get: "-s install" prints a plan (Inst for each package, Remv for
// each of $FAKE_REMOVES); every call is logged. dpkg-query knows the
// packages in $FAKE_INSTALLED. cmake logs its arguments; pactl finds no
// server, so scripts/run stops before it would start the program.
const char *const kFakes[][2] = {
    {"apt-get", R"sh(#!/bin/sh
echo "apt-get $*" >>"$FAKE_LOG"
[ "$1" = "-s" ] || exit 0
for p in $FAKE_REMOVES; do echo "Remv $p [1.0]"; done
for p in "$@"; do
  if [ "${p#-}" = "$p" ] && [ "$p" != install ]; then echo "Inst $p (1.0 Debian:12/stable [amd64])"; fi
done
)sh"},
    {"dpkg-query", R"sh(#!/bin/sh
for p in $FAKE_INSTALLED; do
  if [ "$p" = "$3" ]; then printf 'install ok installed'; exit 0; fi
done
exit 1
)sh"},
    {"id", "#!/bin/sh\necho \"$FAKE_UID\"\n"},
    {"cmake", "#!/bin/sh\necho \"cmake $*\" >>\"$FAKE_LOG\"\n"},
    {"pactl", "#!/bin/sh\nexit 1\n"},
};

const std::set<std::string> kSoundServers = {"pulseaudio", "pipewire", "wireplumber", "pipewire-pulse",
                                             "pipewire-audio"};
const std::set<std::string> kTestTools = {
    "xvfb",         "imagemagick",  "ffmpeg",  "clang-format",     "espeak-ng",          "sox", "xdotool", "x11-utils",
    "libgtest-dev", "libgmock-dev", "lintian", "pulseaudio-utils", "gstreamer1.0-tools", "dbus"};
// The tests play their sweeps through it; the program captures without it.
const std::string kPulsePlugin = "gstreamer1.0-pulseaudio";

struct Machine {
    std::string installed; // packages dpkg-query reports
    std::string removes;   // packages a simulated install would remove
    std::string uid = "0";
};

struct Result {
    Outcome outcome;
    std::vector<std::string> calls;  // apt-get and cmake command lines
    std::set<std::string> installed; // packages of a real (not simulated) apt-get install
    bool simulated = false;          // apt-get -s ran
};

class SetupScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (const auto &fake : kFakes) {
            const std::string path = dir.filePath(QStringLiteral("bin/")).toStdString() + fake[0];
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path) << fake[1];
            chmod(path.c_str(), 0755);
        }
    }

    Result RunScript(const std::vector<std::string> &argv, const Machine &machine)
    {
        const std::string log = dir.filePath(QStringLiteral("calls.log")).toStdString();
        std::filesystem::remove(log);
        SpawnSetup setup;
        setup.env = {{"PATH", dir.filePath(QStringLiteral("bin")).toStdString() + ":" + GetEnv("PATH").value_or("")},
                     {"FAKE_LOG", log},
                     {"FAKE_INSTALLED", machine.installed},
                     {"FAKE_REMOVES", machine.removes},
                     {"FAKE_UID", machine.uid},
                     {"TOMBRELLO_BUILD_DIR", dir.filePath(QStringLiteral("build")).toStdString()},
                     {"DISPLAY", ":99"}};
        Result result;
        result.outcome = ::Run(argv, setup);
        std::ifstream calls(log);
        for (std::string line; std::getline(calls, line);) {
            result.calls.push_back(line);
            if (line.rfind("apt-get -s ", 0) == 0)
                result.simulated = true;
            else if (line.rfind("apt-get install ", 0) == 0)
                AddPackages(line, &result.installed);
        }
        return result;
    }

    static void AddPackages(const std::string &line, std::set<std::string> *packages)
    {
        std::istringstream words(line);
        std::string word;
        words >> word >> word; // apt-get install
        while (words >> word) {
            if (word[0] != '-')
                packages->insert(word);
        }
    }

    static std::string Script(const char *name) { return std::string(TOMBRELLO_SOURCE_DIR "/scripts/") + name; }

    QTemporaryDir dir;
};

std::vector<std::string> Among(const std::set<std::string> &packages, const std::set<std::string> &kinds)
{
    std::vector<std::string> found;
    for (const std::string &p : packages) {
        if (kinds.count(p))
            found.push_back(p);
    }
    return found;
}

const std::string kPipeWireDesktop = "pipewire pipewire-pulse pipewire-audio wireplumber gnome-core";

TEST_F(SetupScriptTest, RunInstallsWhatBuildingAndRunningNeedAndNoSoundServerOrTestTool)
{
    const Result r = RunScript({Script("run")}, {kPipeWireDesktop, "", "0"});

    // It got as far as asking for the sound server (the fake has none).
    EXPECT_EQ(r.outcome.status, 1) << r.outcome.err;
    EXPECT_NE(r.outcome.err.find("none answers"), std::string::npos) << r.outcome.err;
    EXPECT_TRUE(r.simulated);
    EXPECT_EQ(Among(r.installed, kSoundServers), std::vector<std::string>{});
    EXPECT_EQ(Among(r.installed, kTestTools), std::vector<std::string>{});
    EXPECT_EQ(r.installed.count(kPulsePlugin), 0u);
    for (const char *needed :
         {"qt6-wayland", "libavcodec-dev", "gstreamer1.0-plugins-bad", "qt6-base-dev", "libpulse-dev"})
        EXPECT_EQ(r.installed.count(needed), 1u) << needed;
    // A new build folder is made without the tests, which need test tools.
    bool configuredWithoutTests = false;
    for (const std::string &call : r.calls)
        configuredWithoutTests |= call.find("-DTOMBRELLO_TESTS=OFF") != std::string::npos;
    EXPECT_TRUE(configuredWithoutTests);
}

TEST_F(SetupScriptTest, RefusesAndNamesWhatAptWouldRemove)
{
    const Result r = RunScript({Script("run")}, {"", "pipewire-audio gnome-core", "0"});

    EXPECT_NE(r.outcome.status, 0);
    EXPECT_TRUE(r.simulated);
    EXPECT_TRUE(r.installed.empty());
    EXPECT_NE(r.outcome.err.find("would remove pipewire-audio gnome-core"), std::string::npos) << r.outcome.err;
    // Nothing was built either.
    for (const std::string &call : r.calls)
        EXPECT_EQ(call.rfind("cmake", 0), std::string::npos) << call;
}

TEST_F(SetupScriptTest, WithoutRootItNamesThePackagesAndInstallsNothing)
{
    const Result r = RunScript({Script("setup"), "--run"}, {"", "", "1000"});

    EXPECT_EQ(r.outcome.status, 1);
    EXPECT_TRUE(r.installed.empty());
    EXPECT_NE(r.outcome.err.find("sudo apt-get install --no-install-recommends"), std::string::npos) << r.outcome.err;
    EXPECT_NE(r.outcome.err.find("qt6-wayland"), std::string::npos);
}

TEST_F(SetupScriptTest, NothingMissingMeansNoAptAtAll)
{
    std::ifstream script(Script("setup"));
    const std::string text((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
    // Every package the script can name counts as installed.
    std::string everything;
    for (std::istringstream words(text); words;) {
        std::string word;
        words >> word;
        everything += " " + word;
    }
    const Result r = RunScript({Script("setup")}, {everything, "", "1000"});

    EXPECT_EQ(r.outcome.status, 0) << r.outcome.err;
    EXPECT_TRUE(r.calls.empty());
}

// The test tools bring a private server of the kind the machine runs.
struct ServerCase {
    const char *name;
    const char *installed;
    const char *servers; // what `scripts/setup --servers` says
    std::set<std::string> expected;
    std::set<std::string> never;
};

class TestServerChoice : public SetupScriptTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(TestServerChoice, TestToolsBringTheServersThisMachineCanHave)
{
    const ServerCase &c = GetParam();
    const Result servers = RunScript({Script("setup"), "--servers"}, {c.installed, "", "0"});
    EXPECT_EQ(servers.outcome.out, std::string(c.servers) + "\n");

    const Result r = RunScript({Script("setup")}, {c.installed, "", "0"});
    EXPECT_EQ(r.outcome.status, 0) << r.outcome.err;
    for (const std::string &p : c.expected)
        EXPECT_EQ(r.installed.count(p), 1u) << p;
    for (const std::string &p : c.never)
        EXPECT_EQ(r.installed.count(p), 0u) << p;
    EXPECT_EQ(r.installed.count("xvfb"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, TestServerChoice,
    ::testing::Values(
        ServerCase{"PipeWireDesktop",
                   "pipewire-audio pipewire-pulse",
                   "pipewire",
                   {"pipewire", "wireplumber"},
                   {"pulseaudio"}},
        ServerCase{"PulseAudioDesktop", "pulseaudio", "pulseaudio", {}, {"pipewire", "pipewire-pulse", "wireplumber"}},
        ServerCase{"FreshMachine",
                   "",
                   "pulseaudio pipewire",
                   {"pulseaudio", "pipewire", "wireplumber", "pipewire-pulse"},
                   {}}),
    [](const ::testing::TestParamInfo<ServerCase> &param) { return std::string(param.param.name); });

} // namespace
