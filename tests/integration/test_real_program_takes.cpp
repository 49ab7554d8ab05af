// The real executable in a real X server, as a person uses it, where takes
// could be lost: Record with no device, a sound server that goes as Record
// is pressed, and a device unplugged and plugged back in.
#include "app/Settings.h"
#include "res/Resource.h"
#include "support/MediaProbe.h"
#include "support/PulseDaemon.h"
#include "support/RealProgram.h"
#include "ui/CaptureDlg.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

const QString kEventTitle = QStringLiteral("DirectShow Audio Capture Sample");
const QByteArray kOldTake(86 * 1024, 'a');

class RealProgramTakesTest : public PulseTest {
protected:
    void SetUp() override
    {
        PulseTest::SetUp();
        std::string error;
        ASSERT_TRUE(x.Start(&error)) << error;
    }

    // Settings that skip the first-use guidance, aim at `out` and remember `device`.
    void Settle(const QString &out, const QString &device) const
    {
        program.PresetOutput(out);
        QSettings s(program.SettingsFile(), QSettings::NativeFormat);
        s.setValue(kSectionOption + QLatin1Char('/') + kEntrySoundCaptureDevice, device);
    }

    QString Stored(const QString &entry) const
    {
        return QSettings(program.SettingsFile(), QSettings::NativeFormat)
            .value(kSectionOption + QLatin1Char('/') + entry)
            .toString();
    }

    // Answers the box of that title as a person would; whether it came and went.
    bool AnswerBox(const QString &title) const
    {
        std::string error;
        if (program.AnswerBox(title, &error))
            return true;
        SaveShot(x.Screenshot(), "real-program-box-left-open.png");
        ADD_FAILURE() << error;
        return false;
    }

    // An older take at the output path, to be kept whatever happens.
    QString WriteOldTake() const
    {
        const QString out = dir.filePath(QStringLiteral("home/capture.wma"));
        QDir().mkpath(dir.filePath(QStringLiteral("home")));
        QFile old(out);
        EXPECT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(kOldTake);
        return out;
    }

    // The older take is at its path as it was, and nothing is in the Trash.
    void ExpectOldTakeKept(const QString &out) const
    {
        QFile kept(out);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), kOldTake) << "stderr: " << program.Stderr();
        EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("home/data/Trash/files"))).isEmpty());
    }

    static void SaveShot(const QImage &shot, const char *name)
    {
        QDir().mkpath(QStringLiteral(TOMBRELLO_BUILD_DIR "/artifacts"));
        shot.save(QStringLiteral(TOMBRELLO_BUILD_DIR "/artifacts/") + QString::fromLatin1(name));
    }

    QTemporaryDir dir;
    XServer x;
    RealProgram program{x, dir.filePath(QStringLiteral("home"))};
};

TEST_F(RealProgramTakesTest, RecordWithNoDeviceSaysSoAndKeepsTheOldTake)
{
    const QString out = WriteOldTake();
    // The remembered device is not on the server: nothing is chosen for the user.
    Settle(out, QStringLiteral("sink:unplugged_deck"));
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    ASSERT_TRUE(program.ClickControl(IDC_RECORD));
    ASSERT_NE(x.WaitWindow(program.Pid(), QStringLiteral("Start Recording Error"), 8000), 0u)
        << "Record with no device said nothing; stderr: " << program.Stderr();
    SaveShot(x.Screenshot(), "real-program-no-device.png");
    ASSERT_TRUE(AnswerBox(QStringLiteral("Start Recording Error")));
    ExpectOldTakeKept(out);
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    EXPECT_EQ(program.WaitExit(), 0);
}

// The server stops sending audio just before Record and dies just after: the
// take runs, but no audio ever reaches it, and the older take at its path
// stays there as it was rather than in the Trash behind an empty file.
TEST_F(RealProgramTakesTest, AServerThatGoesAsRecordIsPressedLeavesTheOldTakeInPlace)
{
    const QString out = WriteOldTake();
    Settle(out, QStringLiteral("sink:") + QString::fromStdString(daemon.SinkName()));
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    for (int i = 0; i < 100 && daemon.RecordingStreamsOf("Tombrello").empty(); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(daemon.RecordingStreamsOf("Tombrello").empty()) << "the line is not listened to";
    std::this_thread::sleep_for(300ms);

    ASSERT_EQ(::kill(daemon.Pid(), SIGSTOP), 0);
    ASSERT_TRUE(program.ClickControl(IDC_RECORD));
    std::this_thread::sleep_for(500ms);
    const QImage recording = program.WindowShot();
    daemon.Kill();
    // The take's end does not wait out the bound for a first audio that a
    // failed stream will never bring: the window answers within the wait
    // for the removal notice.
    ASSERT_NE(x.WaitWindow(program.Pid(), kEventTitle, 2 * CCaptureDlg::kDeviceNoticeWaitMs), 0u)
        << "no removal box in time; stderr: " << program.Stderr();
    ASSERT_TRUE(AnswerBox(kEventTitle));
    SaveShot(recording, "real-program-server-gone-at-record.png");
    ExpectOldTakeKept(out);
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    EXPECT_EQ(program.WaitExit(), 0);
}

TEST_F(RealProgramTakesTest, APluggedBackDeviceIsChosenAgainAndRecorded)
{
    // By name: a_first, m_middle, tombrello_out, z_last.
    for (const char *name : {"a_first", "z_last"})
        ASSERT_GE(daemon.AddNullSink(name, std::string("Deck ") + name), 0);
    const int middle = daemon.AddNullSink("m_middle", "Deck m_middle");
    ASSERT_GE(middle, 0);
    const QString out = dir.filePath(QStringLiteral("home/take.wma"));
    Settle(out, QStringLiteral("sink:m_middle"));
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;

    ASSERT_TRUE(daemon.UnloadModule(middle));
    ASSERT_TRUE(AnswerBox(kEventTitle)) << "no removal box; stderr: " << program.Stderr();
    // Plugged back in, it is last on the server; the list still has it in the middle.
    ASSERT_GE(daemon.AddNullSink("m_middle", "Deck m_middle"), 0);
    ASSERT_TRUE(AnswerBox(kEventTitle)) << "no re-attachment box";

    auto reader = daemon.KeepReading("m_middle");
    ASSERT_TRUE(program.ClickControl(IDC_RECORD));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(daemon.Speak("m_middle", "The middle deck is back and heard."));
    const QImage recording = program.WindowShot();
    ASSERT_TRUE(program.ClickControl(IDC_STOP));
    std::this_thread::sleep_for(500ms);
    SaveShot(recording, "real-program-replugged.png");
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    EXPECT_EQ(program.WaitExit(), 0);

    ASSERT_TRUE(Probe(out).ok) << "no take; stderr: " << program.Stderr();
    EXPECT_GT(MeanVolume(out), -60.0) << "the take is not from the plugged-back device";
    EXPECT_EQ(Stored(kEntrySoundCaptureDevice), QStringLiteral("sink:m_middle"));
    EXPECT_EQ(Stored(kEntrySoundCaptureIndex), QStringLiteral("1"));
}

} // namespace
