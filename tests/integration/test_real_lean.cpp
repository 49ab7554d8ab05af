// What the program costs the machine, checked on the real executable in a
// real X server: it loads only what it uses.
#include "res/Resource.h"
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

} // namespace
