// The program as the Debian package installs it, unpacked into a folder of
// its own (TOMBRELLO_PACKAGED_ROOT, set by tests/package/check_package.sh):
// it finds its encoder module through the package's registration and makes
// a take. Run by that script only, so ctest does not list it on its own.
#include "app/Settings.h"
#include "res/Resource.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/PulseDaemon.h"
#include "support/RealProgram.h"

#include <QSettings>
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
    {
        QSettings s(program.SettingsFile(), QSettings::NativeFormat);
        s.setValue(kSectionOption + QLatin1Char('/') + kEntryOnlyOnce, 1);
        s.setValue(kSectionOption + QLatin1Char('/') + kEntryOutputFile, out);
    }
    std::string error;
    ASSERT_TRUE(program.Start(&error, {}, {}, true, executable)) << error;
    ASSERT_TRUE(program.ClickControl(IDC_RECORD));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(daemon.Speak(daemon.SinkName(), "The packaged recorder."));
    ASSERT_TRUE(program.ClickControl(IDC_STOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const MediaInfo info = Probe(out);
    ASSERT_TRUE(info.ok) << "no take at " << out.toStdString() << "; stderr: " << program.Stderr();
    EXPECT_EQ(info.codec, QStringLiteral("wmav2"));
    EXPECT_GT(DecodedSeconds(out), 1.0);
    EXPECT_GT(MeanVolume(out), -60.0) << "speech, not silence";
}

} // namespace
