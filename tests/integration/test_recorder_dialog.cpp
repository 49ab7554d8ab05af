// A recording from end to end in the real dialog, and the capture device
// leaving and coming back, against a private sound server.
#include "support/MediaProbe.h"
#include "support/RecorderFixture.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSlider>

#include <cmath>
#include <thread>

namespace {

const QString kReady = QStringLiteral("Status : Ready");

class RecorderTest : public RecorderFixture {};

// Recorded time is counted only from each press of Record to the next Pause or Stop, so the 1.5 s
// paused are left out: 1.5 + 1.5 gives about 3.0 s, which the .wma and the temporary WAV must both
// match within 0.4 s.
TEST_F(RecorderTest, RecordPauseResumeStopMakesAPlayableFileOfTheRecordedTime)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    const QString out = OutputPath(QStringLiteral("take one.wma"));
    dlg->m_editOutput->setText(out);

    QElapsedTimer recorded;
    // The clock starts right after OnRecord returns, so it and the take begin together to within
    // the call's own time.
    dlg->OnRecord();
    recorded.start();
    // A take that failed to start leaves m_bRecording at 0; the first message box's text then says
    // why.
    ASSERT_EQ(dlg->m_bRecording, 1) << (boxes.empty() ? "" : boxes[0].text.toStdString());
    // The speech plays on its own thread so that the pause and the resume fall in the middle of
    // it; it is joined only after the stop.
    std::thread speech([&] { daemon.Speak(daemon.SinkName(), "Tombrello records what the computer plays."); });
    Wait(1500);
    dlg->OnPause();
    qint64 seconds = recorded.elapsed();
    Wait(1500);
    // OnRecord after OnPause resumes the same take: the duration checks below expect one
    // continuous take, not a new one.
    dlg->OnRecord();
    recorded.restart();
    Wait(1500);
    seconds += recorded.elapsed(); // the take ends at the press
    ASSERT_TRUE(StopAndFinish());
    speech.join();

    EXPECT_EQ(dlg->m_stcStatus->text(), kReady);
    const MediaInfo info = Probe(out);
    ASSERT_TRUE(info.ok) << out.toStdString();
    EXPECT_EQ(info.format, QStringLiteral("asf"));
    EXPECT_EQ(info.codec, QStringLiteral("wmav2"));
    EXPECT_NEAR(info.duration, seconds / 1000.0, 0.4) << "the pause leaves no gap";
    EXPECT_GT(MeanVolume(out), -60.0) << "speech, not silence";
    // The temporary WAV beside the output holds the same recorded time, so the pause left no gap
    // there either.
    const MediaInfo wav = Probe(dlg->m_szTempWavFile);
    EXPECT_EQ(wav.format, QStringLiteral("wav"));
    EXPECT_NEAR(DecodedSeconds(dlg->m_szTempWavFile), seconds / 1000.0, 0.4);
}

TEST_F(RecorderTest, UnwritableOutputEndsWithAMessageAndIdle)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    QFile plain(OutputPath(QStringLiteral("plain-file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QDir().mkpath(OutputPath(QStringLiteral("a-folder.wma")));
    // Three outputs that cannot be opened for writing: a missing parent folder, a parent that is a
    // plain file, and a path that is itself a folder.
    const QStringList targets = {OutputPath(QStringLiteral("missing/folder/take.wma")),
                                 OutputPath(QStringLiteral("plain-file/take.wma")), // parent is not a folder
                                 OutputPath(QStringLiteral("a-folder.wma"))};
    for (const QString &target : targets) {
        // Cleared each round so that boxes[0] is the message for this target alone.
        boxes.clear();
        dlg->m_editOutput->setText(target);
        dlg->OnRecord();
        WaitFor([&] { return dlg->m_bRecording == 0; }, 5000);
        EXPECT_EQ(dlg->m_bRecording, 0) << target.toStdString();
        EXPECT_EQ(dlg->m_stcStatus->text(), kReady) << target.toStdString();
        ASSERT_FALSE(boxes.empty()) << target.toStdString();
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Start Recording Error")) << target.toStdString();
        // A failed start may leave neither an encoder nor a file writer behind.
        EXPECT_FALSE(dlg->m_pEncoder || dlg->m_pFileWriter) << "no half-made chain";
    }
    // And the dialog still records afterwards.
    const QString good = OutputPath(QStringLiteral("after.wma"));
    dlg->m_editOutput->setText(good);
    // After three failed starts a normal take must still work from the same dialog.
    dlg->OnRecord();
    Wait(1000);
    ASSERT_TRUE(StopAndFinish());
    EXPECT_EQ(Probe(good).codec, QStringLiteral("wmav2"));
}

TEST_F(RecorderTest, UnpluggingDuringARecordingKeepsWhatWasRecordedAndReplugRestores)
{
    const int module = daemon.AddNullSink("usb_deck", "USB Deck");
    ASSERT_GE(module, 0);
    auto reader = daemon.KeepReading("usb_deck");
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QStringLiteral("USB Deck")));
    // Kept to check that the plugged-back device returns to the same place in the list.
    const int deviceIndex = dlg->m_cboDevice->currentIndex();
    const QString out = OutputPath(QStringLiteral("unplugged.wma"));
    dlg->m_editOutput->setText(out);
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1);
    QElapsedTimer recorded;
    recorded.start();
    std::thread speech([&] { daemon.Speak("usb_deck", "The deck is about to be unplugged."); });
    Wait(3000);
    speech.join();
    reader.reset();
    ASSERT_TRUE(daemon.UnloadModule(module));
    ASSERT_TRUE(WaitFor([&] { return SawBox(QStringLiteral("The selected input device was removed!")); }, 5000));
    // Measured when the removal box is seen, so it slightly exceeds what reached the file; hence
    // the 0.6 s tolerance below.
    const double seconds = recorded.elapsed() / 1000.0;
    EXPECT_EQ(dlg->m_stcStatus->text(), kReady);
    // The other device can be chosen at once; none is chosen for the user.
    EXPECT_EQ(dlg->m_cboDevice->count(), 1);
    // An index of -1 means no device is selected.
    EXPECT_EQ(dlg->m_cboDevice->currentIndex(), -1);
    EXPECT_EQ(dlg->m_cboInput->count(), 0);
    EXPECT_EQ(dlg->m_bRecording, 0);
    EXPECT_FALSE(beeps.empty());
    // Waiting out the notice period plus 300 ms lets a second box for the same unplug show up
    // before the count is checked.
    Wait(CCaptureDlg::kDeviceNoticeWaitMs + 300);
    ASSERT_EQ(boxes.size(), 1u) << "one box for one unplug; last: " << boxes.back().text.toStdString();
    const MediaInfo info = Probe(out);
    ASSERT_TRUE(info.ok);
    EXPECT_NEAR(info.duration, seconds, 0.6);
    // Most of the 3 s spoken before the unplug must be in the file.
    EXPECT_GT(info.duration, 2.5);
    EXPECT_GT(MeanVolume(out), -60.0);

    // Plugged back in: the lists come back with the device selected.
    ASSERT_GE(daemon.AddNullSink("usb_deck", "USB Deck"), 0);
    ASSERT_TRUE(WaitFor([&] { return SawBox(QStringLiteral("The audio input device has been reattached!")); }, 5000));
    EXPECT_GT(dlg->m_cboDevice->count(), 0);
    // The same index as before the unplug, even though the server now lists the device in another
    // order.
    EXPECT_EQ(dlg->m_cboDevice->currentIndex(), deviceIndex);
    EXPECT_EQ(dlg->m_cboDevice->currentText(), QStringLiteral("USB Deck"));
    EXPECT_EQ(dlg->m_cboInput->count(), 1);
    EXPECT_EQ(dlg->m_cboInput->currentIndex(), 0);
    EXPECT_TRUE(dlg->m_pCaptureFilter);
    // A new reader for the re-added sink, since the first one was reset before the unplug.
    auto again = daemon.KeepReading("usb_deck");
    const QString second = OutputPath(QStringLiteral("replugged.wma"));
    dlg->m_editOutput->setText(second);
    dlg->OnRecord();
    recorded.restart();
    Wait(1500);
    const double secondTake = recorded.elapsed() / 1000.0;
    ASSERT_TRUE(StopAndFinish());
    const MediaInfo replugged = Probe(second);
    EXPECT_EQ(replugged.codec, QStringLiteral("wmav2"));
    EXPECT_NEAR(replugged.duration, secondTake, 0.4);
}

TEST_F(RecorderTest, UnpluggingWhileIdleWarnsAndLeavesTheOtherDevicesToChoose)
{
    const int module = daemon.AddNullSink("usb_deck", "USB Deck");
    ASSERT_GE(module, 0);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QStringLiteral("USB Deck")));
    ASSERT_TRUE(daemon.UnloadModule(module));
    // The idle case takes the same path as the mid-take one: a box, an empty input list, and no
    // device chosen.
    ASSERT_TRUE(WaitFor([&] { return SawBox(QStringLiteral("The selected input device was removed!")); }, 5000));
    EXPECT_EQ(dlg->m_cboDevice->count(), 1);
    EXPECT_EQ(dlg->m_cboDevice->currentIndex(), -1);
    EXPECT_EQ(dlg->m_cboInput->count(), 0);
    EXPECT_EQ(dlg->m_stcStatus->text(), kReady);
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription()))) << "the remaining device can be chosen";
    // Exactly one beep, of the MB_OK kind, for the one removal.
    EXPECT_EQ(beeps, std::vector<UINT>{MB_OK});
    Wait(500);
    // Still one box after another 500 ms: choosing the remaining device raises no device event of
    // its own.
    ASSERT_EQ(boxes.size(), 1u) << "one event per real change; last: " << boxes.back().text.toStdString();
    EXPECT_EQ(boxes[0].caption, QStringLiteral("DirectShow Audio Capture Sample"));
    EXPECT_EQ(boxes[0].flags, UINT(MB_OK | MB_ICONWARNING));
}

// Slider and server differ by a factor of two over the tested points: slider 60 gives 0.3 on the
// server, and 50% on the server reads back as slider 100.
TEST_F(RecorderTest, TheSliderIsTheLinesVolumeOnTheServer)
{
    ASSERT_TRUE(Open());
    const QString device = QString::fromStdString(daemon.SinkDescription());
    ASSERT_TRUE(ChooseDevice(device));
    dlg->m_sliderVolume->setValue(60);
    // The test calls the release handler as the end of a drag would; the server's volume is
    // checked only after that call.
    dlg->OnReleasedCaptureVolume();
    EXPECT_NEAR(daemon.SourceVolume(daemon.MonitorName()).value_or(-1), 0.3, 1e-3);

    // A volume set elsewhere shows on the slider when the line is listed again.
    ASSERT_TRUE(daemon.Pactl({"set-source-volume", daemon.MonitorName(), "50%"}));
    // Choosing the device again lists the line anew and reads its volume from the server.
    ASSERT_TRUE(ChooseDevice(device));
    EXPECT_EQ(dlg->m_sliderVolume->value(), 100);
}

} // namespace

namespace {

// Kept as a test artifact in <build>/artifacts: the dialog while it records.
// Under Xvfb (scripts/screenshot) it is the real window on an X server.
TEST_F(RecorderTest, ScreenshotOfTheDialogWhileRecording)
{
    auto reader = daemon.KeepReading(daemon.SinkName());
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ChooseDevice(QString::fromStdString(daemon.SinkDescription())));
    dlg->m_editOutput->setText(OutputPath(QStringLiteral("shot.wma")));
    // A tone at -6 dBFS, so that the picture shows the level meter at work.
    const std::string tone = daemon.ToneFile(0.5, 3.0);
    ASSERT_FALSE(tone.empty());
    std::thread player([&] { daemon.Play(daemon.SinkName(), tone); });
    dlg->OnRecord();
    Wait(600); // the meter shows the tone
    // Three seconds in, whenever the dialog's own second came meanwhile.
    dlg->m_nRecordSeconds = 2;
    dlg->OnTimer(ID_RECORD_TIMER);
    const QString folder = QStringLiteral(TOMBRELLO_BUILD_DIR "/artifacts");
    QDir().mkpath(folder);
    const QString file =
        folder + QStringLiteral("/main-dialog-recording-") + QGuiApplication::platformName() + QStringLiteral(".png");
    // grab() renders the widget itself, so the picture has exactly the dialog's size.
    const QImage shot = dlg->grab().toImage();
    ASSERT_TRUE(shot.save(file));
    EXPECT_EQ(shot.size(), dlg->size());
    EXPECT_EQ(dlg->m_stcStatus->text(), QStringLiteral("Status : Recording audio - Used Time: 00:00:03"));
    ASSERT_TRUE(StopAndFinish());
    player.join();
}

} // namespace
