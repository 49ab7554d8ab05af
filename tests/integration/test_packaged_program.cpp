// The program as the Debian package installs it, unpacked into a folder of
// its own (TOMBRELLO_PACKAGED_ROOT, set by tests/package/check_package.sh):
// it finds its encoder module through the package's registration and makes
// a take. Run by that script only, so ctest does not list it on its own.
#include "res/Resource.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/PulseDaemon.h"
#include "support/RealProgram.h"

#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

class PackagedProgram : public PulseTest {
protected:
    void SetUp() override
    {
        const std::optional<std::string> root = GetEnv("TOMBRELLO_PACKAGED_ROOT");
        ASSERT_TRUE(root) << "run tests/package/check_package.sh, which unpacks the package";
        executable = *root + "/usr/bin/tombrello";
        // The build tree's registration stays out of reach: the module must
        // come through the package's own.
        savedModulePath = GetEnv("TOMBRELLO_MODULE_PATH");
        unsetenv("TOMBRELLO_MODULE_PATH");
        PulseTest::SetUp();
        std::string error;
        ASSERT_TRUE(x.Start(&error)) << error;
    }
    void TearDown() override { SetEnv("TOMBRELLO_MODULE_PATH", savedModulePath); }

    std::string executable;
    std::optional<std::string> savedModulePath;
    QTemporaryDir dir;
    XServer x;
    RealProgram program{x, dir.filePath(QStringLiteral("home"))};
};

TEST_F(PackagedProgram, RecordsATakeThroughThePackagedEncoderModule)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    const QString out = dir.filePath(QStringLiteral("home/packaged.wma"));
    program.PresetOutput(out);
    std::string error;
    ASSERT_TRUE(program.Start(&error, {}, {}, true, executable)) << error;
    ASSERT_TRUE(program.ClickControl(IDC_RECORD));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(daemon.Speak(daemon.SinkName(), "The packaged recorder."));
    ASSERT_TRUE(program.ClickControl(IDC_STOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    EXPECT_TRUE(IsSoundTake(out, 1.0)) << "stderr: " << program.Stderr();
}

} // namespace
