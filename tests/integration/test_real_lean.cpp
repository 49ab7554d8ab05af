// What a take costs the machine, checked on the real executable in a real
// X server: it loads only what it uses, and a take through the window is
// still whole.
#include "res/Resource.h"
#include "support/MediaProbe.h"
#include "support/PulseDaemon.h"
#include "support/RealProgram.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

// The shared objects the process has mapped whose path holds `part`.
QStringList MappedLibraries(pid_t pid, const QString &part)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QStringList found;
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(cannot read the maps)")};
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        if (line.contains('/') && path.contains(part) && !found.contains(path))
            found << path;
    }
    return found;
}

class RealLeanTest : public PulseTest {
protected:
    void SetUp() override
    {
        PulseTest::SetUp();
        std::string error;
        ASSERT_TRUE(x.Start(&error)) << error;
    }

    QTemporaryDir dir;
    XServer x;
    RealProgram program{x, dir.filePath(QStringLiteral("home"))};
};

TEST_F(RealLeanTest, ATakeLoadsNoImagePluginAndIsWhole)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    const QString out = dir.filePath(QStringLiteral("home/take.wma"));
    program.PresetOutput(out);
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    ASSERT_TRUE(program.ClickControl(IDC_RECORD));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(daemon.Speak(daemon.SinkName(), "Every word of this take reaches the file."));
    // The window is up and the take runs: all the program loads for a take
    // is loaded by now. Its pictures are PNG, read by Qt's own reader.
    const QStringList imagePlugins = MappedLibraries(program.Pid(), QStringLiteral("/plugins/imageformats/"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(program.ClickControl(IDC_STOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));

    EXPECT_EQ(program.WaitExit(10000), 0) << "stderr: " << program.Stderr();
    EXPECT_TRUE(imagePlugins.isEmpty()) << imagePlugins.join(QLatin1Char(' ')).toStdString();
    const MediaInfo info = Probe(out);
    ASSERT_TRUE(info.ok) << "no take at " << out.toStdString() << "; stderr: " << program.Stderr();
    EXPECT_EQ(info.codec, QStringLiteral("wmav2"));
    EXPECT_GT(DecodedSeconds(out), 2.0);
    EXPECT_GT(MeanVolume(out), -60.0) << "speech, not silence";
}

} // namespace
