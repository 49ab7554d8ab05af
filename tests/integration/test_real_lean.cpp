// What the program costs the machine, checked on the real executable in a
// real X server: it loads only what it uses.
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

class RealLeanTest : public RealProgramFixture {};

TEST_F(RealLeanTest, TheWindowComesUpWithoutImagePlugins)
{
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    // The device list filled and the line bound: the start is over. The
    // program's pictures are PNG, read by Qt's own reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const QStringList imagePlugins = MappedLibraries(program.Pid(), QStringLiteral("/plugins/imageformats/"));
    const QStringList platformPlugins = MappedLibraries(program.Pid(), QStringLiteral("/plugins/platforms/"));
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));

    EXPECT_EQ(program.WaitExit(10000), 0) << "stderr: " << program.Stderr();
    EXPECT_FALSE(platformPlugins.isEmpty()) << "the maps were read while the window was up";
    EXPECT_TRUE(imagePlugins.isEmpty()) << imagePlugins.join(QLatin1Char(' ')).toStdString();
}

// The WMA encoder is libavcodec's alone: FFmpeg's muxers and filters (the
// GStreamer wrapper's dependencies, some 20 MB mapped) stay out of a take.
TEST_F(RealLeanTest, ATakeLoadsTheEncoderWithoutTheRestOfFfmpeg)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    const QString out = dir.filePath(QStringLiteral("home/lean.wma"));
    program.PresetOutput(out);
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    ASSERT_TRUE(program.ClickControl(IDC_RECORD));
    ASSERT_TRUE(daemon.Speak(daemon.SinkName(), "Only the encoder comes along."));
    const QStringList codec = MappedLibraries(program.Pid(), QStringLiteral("/libavcodec.so"));
    QStringList rest = MappedLibraries(program.Pid(), QStringLiteral("/libavformat.so"));
    rest << MappedLibraries(program.Pid(), QStringLiteral("/libavfilter.so"))
         << MappedLibraries(program.Pid(), QStringLiteral("/libgstlibav.so"));
    ASSERT_TRUE(program.ClickControl(IDC_STOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));

    EXPECT_EQ(program.WaitExit(10000), 0) << "stderr: " << program.Stderr();
    EXPECT_FALSE(codec.isEmpty()) << "the maps were read while the take ran";
    EXPECT_TRUE(rest.isEmpty()) << rest.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(IsSoundTake(out, 1.0));
}

} // namespace
