// A sound server with nothing plugged in offers a placeholder sink, "Dummy
// Output" (PipeWire always, PulseAudio with its default configuration).
// Programs still play into it, so its monitor carries what the computer
// plays: the recorder lists it as a device like any other and records it.
#include "res/Resource.h"
#include "support/MediaProbe.h"
#include "support/RealProgram.h"
#include "support/RecorderFixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

const QString kDummy = QStringLiteral("Dummy Output");

class PlaceholderDeviceTest : public RecorderFixture {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        std::string error;
        ASSERT_TRUE(daemon.RemoveAllDevices(&error)) << error;
    }
};

TEST_F(PlaceholderDeviceTest, IsTheOneDeviceWithItsMonitorLineAndRecordsWhatIsPlayed)
{
    auto reader = daemon.KeepReading(PulseDaemon::kPlaceholderSink);
    ASSERT_TRUE(Open());
    ASSERT_EQ(dlg->m_cboDevice->count(), 1);
    EXPECT_EQ(dlg->m_cboDevice->itemText(0), kDummy);
    ASSERT_EQ(dlg->m_cboInput->count(), 1);
    EXPECT_EQ(dlg->m_cboInput->itemText(0), QStringLiteral("Monitor of ") + kDummy);
    ASSERT_TRUE(dlg->m_pCaptureFilter) << "the placeholder's monitor is bound";

    const QString out = OutputPath(QStringLiteral("dummy.wma"));
    dlg->m_editOutput->setText(out);
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1) << (boxes.empty() ? "" : boxes[0].text.toStdString());
    ASSERT_TRUE(daemon.Speak(PulseDaemon::kPlaceholderSink, "Played into the dummy output."));
    Wait(300);
    ASSERT_TRUE(StopAndFinish()); // Stop returns at once; the files are finished behind it

    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
    const MediaInfo info = Probe(out);
    ASSERT_TRUE(info.ok) << out.toStdString();
    EXPECT_EQ(info.codec, QStringLiteral("wmav2"));
    EXPECT_GT(DecodedSeconds(out), 1.0);
    EXPECT_GT(MeanVolume(out), -60.0) << "what was played, not silence";
    // Both files hold the whole take, whatever the server's own format.
    EXPECT_NEAR(DecodedSeconds(dlg->m_szTempWavFile), DecodedSeconds(out), 0.3);
}

// The same, as a person does it: the real program, clicks through XTEST.
class PlaceholderProgramTest : public RealProgramFixture {
protected:
    void SetUp() override
    {
        RealProgramFixture::SetUp();
        std::string error;
        ASSERT_TRUE(daemon.RemoveAllDevices(&error)) << error;
    }
};

TEST_F(PlaceholderProgramTest, ClicksRecordWhatIsPlayedIntoTheDummyOutput)
{
    auto reader = daemon.KeepReading(PulseDaemon::kPlaceholderSink);
    const QString out = dir.filePath(QStringLiteral("home/dummy.wma"));
    program.PresetOutput(out);
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    ASSERT_TRUE(program.ClickControl(IDC_RECORD));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(daemon.Speak(PulseDaemon::kPlaceholderSink, "Played into the dummy output."));
    ASSERT_TRUE(program.ClickControl(IDC_STOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    EXPECT_TRUE(IsSoundTake(out, 1.0)) << "stderr: " << program.Stderr();
}

} // namespace
