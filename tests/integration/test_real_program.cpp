// The real executable in a real X server, used as a person uses it: clicks
// and keys through XTEST, the take checked on disk, the screen looked at.
#include "app/Settings.h"
#include "res/Resource.h"
#include "support/MediaProbe.h"
#include "support/PulseDaemon.h"
#include "support/RealProgram.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

class RealProgramTest : public RealProgramFixture {};

TEST_F(RealProgramTest, ClicksRecordATakeOfTheSpokenLength)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    const QString out = dir.filePath(QStringLiteral("home/take.wma"));
    program.PresetOutput(out);
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    // The first device is the test sink; its monitor is the one line.
    ASSERT_TRUE(program.ClickControl(IDC_RECORD));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(daemon.Speak(daemon.SinkName(), "Tombrello records what a person says."));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QImage recording = program.WindowShot();
    ASSERT_TRUE(program.ClickControl(IDC_STOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    QDir().mkpath(QStringLiteral(TOMBRELLO_BUILD_DIR "/artifacts"));
    recording.save(QStringLiteral(TOMBRELLO_BUILD_DIR "/artifacts/real-program-recording.png"));

    EXPECT_FALSE(recording.isNull());
    const MediaInfo info = Probe(out);
    ASSERT_TRUE(info.ok) << "no take at " << out.toStdString() << "; stderr: " << program.Stderr();
    EXPECT_EQ(info.codec, QStringLiteral("wmav2"));
    EXPECT_GT(DecodedSeconds(out), 2.0);
    EXPECT_GT(MeanVolume(out), -60.0) << "speech, not silence";
}

} // namespace
