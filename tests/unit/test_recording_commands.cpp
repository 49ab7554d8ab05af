// Record, Pause, Stop, the status line and the controls of each state.
#include "support/DialogFixture.h"

#include "app/Settings.h"
#include "controls/MeterSlider.h"
#include "res/Resource.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>

#include <functional>

namespace {

using RecordTest = DialogFixture;

// Enabled state of the six state-dependent controls, compared as a whole; operator<< prints the
// six flags as a row of 0/1 digits in the order record, pause, stop, play, input, device, so a
// failed EXPECT_EQ shows which control differs.
struct Controls {
    bool record, pause, stop, play, input, device;
    friend bool operator==(const Controls &, const Controls &) = default;
    friend std::ostream &operator<<(std::ostream &os, const Controls &c)
    {
        return os << c.record << c.pause << c.stop << c.play << c.input << c.device;
    }
};

// Aggregate initialisation is positional, so the widgets must be read in the same order as the
// members of Controls, or two flags would silently swap.
Controls ControlsOf(const CCaptureDlg &d)
{
    return {d.m_btnRecord->isEnabled(), d.m_btnPause->isEnabled(), d.m_btnStop->isEnabled(),
            d.m_btnPlay->isEnabled(),   d.m_cboInput->isEnabled(), d.m_cboDevice->isEnabled()};
}

// Between takes every control is enabled.
constexpr Controls kIdle{true, true, true, true, true, true};
// While recording, only Pause and Stop are enabled; Play and the input and device choices are
// locked.
constexpr Controls kRecording{false, true, true, false, false, false};
// A paused take also enables Record, which resumes it; Play and both choices stay locked as in
// kRecording.
constexpr Controls kPaused{true, true, true, false, false, false};

QString Status(const CCaptureDlg &d)
{
    return d.m_stcStatus->text();
}

// Drives the record timer by calling OnTimer directly instead of waiting; the walk-through shows
// each call adds one second of used time (7 calls give 00:00:07).
void Tick(CCaptureDlg &d, int n)
{
    for (int i = 0; i < n; ++i)
        d.OnTimer(ID_RECORD_TIMER);
}

// Pause and Stop are pressed with nothing recorded; a marker in the status line shows whether
// either handler rewrote it, and neither graph call may appear among the recorded calls.
TEST_F(RecordTest, PauseOrStopWhileIdleChangeNothing)
{
    ASSERT_TRUE(Open());
    dlg->m_stcStatus->setText(QStringLiteral("marker"));
    dlg->OnPause();
    dlg->OnStop();
    EXPECT_EQ(Status(*dlg), QStringLiteral("marker"));
    EXPECT_EQ(ControlsOf(*dlg), kIdle);
    EXPECT_FALSE(fake::Called("Pause") || fake::Called("StopWhenReady"));
}

// Follows one take from idle through recording, pause, resume, pause and stop, then starts a
// second take to check that the counter and the output file start over.
TEST_F(RecordTest, ARecordingWalksThroughItsStates)
{
    ASSERT_TRUE(Open());
    dlg->m_editOutput->setText(settingsDir.filePath(QStringLiteral("take.wma")));
    dlg->OnRecord();
    EXPECT_EQ(Status(*dlg), QStringLiteral("Status : Recording audio - Used Time: 00:00:00"));
    EXPECT_EQ(ControlsOf(*dlg), kRecording);
    EXPECT_TRUE(dlg->TimerRunning(ID_RECORD_TIMER));
    EXPECT_EQ(Graph()->state, "running");

    // Seven ticks before the pause, so the paused status must read 00:00:07.
    Tick(*dlg, 7);
    dlg->OnPause();
    EXPECT_EQ(Status(*dlg), QStringLiteral("Status : Paused audio recording - Used Time: 00:00:07"));
    EXPECT_EQ(ControlsOf(*dlg), kPaused);
    EXPECT_FALSE(dlg->TimerRunning(ID_RECORD_TIMER));
    // The status is cleared so the next Pause can be seen to write it again; a second Pause leaves
    // the graph paused rather than resuming it.
    dlg->m_stcStatus->setText(QString());
    dlg->OnPause();
    EXPECT_EQ(Status(*dlg), QStringLiteral("Status : Paused audio recording - Used Time: 00:00:07"));
    EXPECT_EQ(Graph()->state, "paused");

    // Record while paused resumes the same take: the WAV Dest filter was added once in all, so no
    // new chain is built.
    dlg->OnRecord();
    EXPECT_EQ(ControlsOf(*dlg), kRecording);
    EXPECT_TRUE(dlg->TimerRunning(ID_RECORD_TIMER));
    EXPECT_EQ(Graph()->state, "running");
    EXPECT_EQ(fake::CountCalls("AddFilter WAV Dest"), 1) << "resuming builds nothing";
    // One tick after resuming gives 00:00:08: the used time continues from 7 instead of
    // restarting.
    Tick(*dlg, 1);
    EXPECT_EQ(Status(*dlg), QStringLiteral("Status : Recording audio - Used Time: 00:00:08"));

    // Stop from the paused state returns to Ready and the idle controls, and removes the take's
    // filters, leaving only Audio Capture in the graph.
    dlg->OnPause();
    dlg->OnStop();
    EXPECT_EQ(Status(*dlg), QStringLiteral("Status : Ready"));
    EXPECT_EQ(ControlsOf(*dlg), kIdle);
    EXPECT_EQ(Graph()->FilterNames(), std::vector<std::string>{"Audio Capture"});
    EXPECT_TRUE(fake::Called("StopWhenReady"));

    // The next take starts from zero and replaces the last one's file.
    const QString out = dlg->m_editOutput->text();
    {
        // A file with content sits at the output path; the next Record must remove it from there
        // before the take starts.
        QFile last(out);
        ASSERT_TRUE(last.open(QIODevice::WriteOnly));
        last.write("the last take");
    }
    dlg->OnRecord();
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(Status(*dlg), QStringLiteral("Status : Recording audio - Used Time: 00:00:00"));
    Tick(*dlg, 1);
    EXPECT_EQ(Status(*dlg), QStringLiteral("Status : Recording audio - Used Time: 00:00:01"));
}

// An idle recorder has no stream to meter and runs no meter timer.
// The meter runs while the line's stream is open: between takes (the
// dialog listens to the bound line), through a take and its pause; not
// while a stopped take's files are finished, nor once the device is gone.
TEST_F(RecordTest, TheLevelMeterRunsWhileTheLineIsOpen)
{
    ASSERT_TRUE(Open());
    // qobject_cast yields null when the volume slider is not a CMeterSlider, so the ASSERT stops
    // the test before the pointer is used.
    auto *meter = qobject_cast<CMeterSlider *>(dlg->m_sliderVolume);
    ASSERT_NE(meter, nullptr) << "the level slider is the meter";
    EXPECT_EQ(Graph()->state, "listening");
    EXPECT_TRUE(meter->Metering()) << "the bound line is metered before a take";
    dlg->m_editOutput->setText(settingsDir.filePath(QStringLiteral("take.wma")));
    dlg->OnRecord();
    EXPECT_TRUE(meter->Metering());
    dlg->OnPause();
    EXPECT_TRUE(meter->Metering()) << "a paused take still shows the line";
    dlg->OnStop();
    // Right after Stop the meter is off; it comes back only once Pump has delivered the finishing
    // event and the graph is listening again.
    EXPECT_FALSE(meter->Metering()) << "dark while the take's files are finished";
    Pump(); // the take is finished (EC_COMPLETE)
    EXPECT_EQ(Graph()->state, "listening");
    EXPECT_TRUE(meter->Metering());
    dlg->ReleaseGraph();
    EXPECT_FALSE(meter->Metering()) << "nothing to meter without a graph";
}

// Hours are padded to two digits but not capped: 61 s gives 00:01:01, 3599 s gives 00:59:59, and
// 360000 s (100 hours) gives the three-digit 100:00:00.
TEST_F(RecordTest, ElapsedTimeFormat)
{
    struct Case {
        int seconds;
        const char *text;
    };
    for (const Case &c : {Case{0, "00:00:00"}, Case{59, "00:00:59"}, Case{61, "00:01:01"}, Case{3599, "00:59:59"},
                          Case{3600, "01:00:00"}, Case{359999, "99:59:59"}, Case{360000, "100:00:00"}})
        EXPECT_EQ(CCaptureDlg::FormatElapsed(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

// A file that cannot be opened reads as "<missing>", so a comparison fails with a readable value
// rather than with an empty array.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE in a void helper returns only from this helper, not from the calling test, which
// goes on after a failed open.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The temporary recording of a take as the graph leaves it: 16-bit stereo
// PCM with `dataBytes` of audio.
void WriteTempWav(const QString &path, quint32 dataBytes)
{
    // A 44-byte RIFF/WAVE header followed by the audio bytes.
    QByteArray b;
    // Appends v lowest byte first, keeping only `bytes` bytes; for example le(16, 2) appends 0x10
    // then 0x00.
    const auto le = [&b](quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    b.append("RIFF");
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 of the fmt chunk
    // with its header and 8 of the data header, 36 in all, plus the audio; 4096 audio bytes give
    // 4132.
    le(36 + dataBytes, 4);
    b.append("WAVEfmt ");
    // The fmt chunk is 16 bytes long; format tag 1 is PCM and 2 is the channel count.
    le(16, 4);
    le(1, 2);
    le(2, 2);
    le(44100, 4);
    // Byte rate is the sample rate times the 4-byte block, 176400 bytes per second.
    le(44100 * 4, 4);
    // Block align 4 is 2 channels of 2 bytes each; 16 is the bits per sample.
    le(4, 2);
    le(16, 2);
    b.append("data");
    le(dataBytes, 4);
    // The sample values do not matter; only dataBytes decides whether the take counts as holding
    // audio.
    b.append(QByteArray(int(dataBytes), '\1'));
    WriteFile(path, b);
}

// Record that does not start a take leaves the old file exactly as it was,
// says why, and puts nothing in the Trash.
TEST_F(RecordTest, RecordThatStartsNothingKeepsTheOldFileAndSaysWhy)
{
    // unbind clears the device choice before Record; boxStart is the prefix of the single box the
    // refusal must show.
    struct Case {
        const char *what;
        std::function<void(fake::Config &)> arrange;
        bool unbind;
        const char *boxStart;
    };
    const Case cases[] = {
        {"no device bound", [](fake::Config &) {}, true, "Nothing was recorded: no input device is chosen."},
        {"encoder missing", [](fake::Config &c) { c.encoderMissing = true; }, false,
         "The program does not detect its file writer."},
        {"chain cannot be rendered", [](fake::Config &c) { c.graph.renderResult = E_FAIL; }, false,
         "1. Your audio hardware"},
        {"graph refuses to run", [](fake::Config &c) { c.graph.runFails = true; }, false, "1. Your audio hardware"},
    };
    // Each case resets config and opens a fresh dialog, and Destroy closes it at the end, so no
    // case inherits the last one's arrangement.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        config = TwoDeviceConfig();
        c.arrange(config);
        ASSERT_TRUE(Open());
        if (c.unbind) {
            // Index -1 leaves no device selected, and the selection handler is called directly so
            // the dialog takes in the empty choice.
            dlg->m_cboDevice->setCurrentIndex(-1);
            dlg->OnSelchangeDevice();
        }
        const QString out = settingsDir.filePath(QStringLiteral("old.wma"));
        WriteFile(out, "the take made yesterday");
        dlg->m_editOutput->setText(out);
        // Boxes from opening the dialog are dropped, so exactly the boxes caused by this Record
        // are counted.
        boxes.clear();
        dlg->OnRecord();
        Pump(); // a posted Stop included
        EXPECT_EQ(ReadAll(out), QByteArray("the take made yesterday"));
        EXPECT_EQ(dlg->m_bRecording, 0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.startsWith(QString::fromLatin1(c.boxStart))) << boxes[0].text.toStdString();
        EXPECT_TRUE(QDir(settingsDir.filePath(QStringLiteral("data/Trash/files"))).isEmpty());
        Destroy();
    }
}

// Record leaves a hand-off key that already holds its value as it is (the
// write syncs the disk and delays the start); one that another recorder
// changed meanwhile must still be written, or this take would be encoded
// into the other recorder's file.
TEST_F(RecordTest, RecordHandsOffItsOwnFileAfterAnotherRecorderNamedOne)
{
    ASSERT_TRUE(Open());
    const QString out = settingsDir.filePath(QStringLiteral("mine.wma"));
    // The file behind the hand-off QSettings, read and written raw below to copy what another
    // process would leave.
    const QString keys = QSettings(kHandOffOrganization, kHandOffApplication).fileName();
    dlg->m_editOutput->setText(out);
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1);
    dlg->OnStop();
    ASSERT_TRUE(ReadAll(keys).contains(out.toUtf8()));

    // What a second recorder, another process, leaves in the file.
    WriteFile(keys, "[OUTPUTWAVE]\nDefault=0\n\n[OutputWMAName]\nDefault=/elsewhere/theirs.wma\n");
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1);
    EXPECT_EQ(ReadHandOffKey(kHandOffOutputName), out);
    EXPECT_TRUE(ReadAll(keys).contains(out.toUtf8())) << ReadAll(keys).toStdString();
    dlg->OnStop();
}

TEST_F(RecordTest, ATakeThatStartsPutsTheFileItReplacesInTheTrash)
{
    ASSERT_TRUE(Open());
    const QString out = settingsDir.filePath(QStringLiteral("old.wma"));
    WriteFile(out, "first take");
    dlg->m_editOutput->setText(out);
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1);
    // The old take is moved rather than deleted: its content and its .trashinfo entry appear under
    // the Trash in the data folder.
    EXPECT_FALSE(QFile::exists(out)) << "the encoder writes a new file there";
    EXPECT_EQ(ReadAll(settingsDir.filePath(QStringLiteral("data/Trash/files/old.wma"))), QByteArray("first take"));
    EXPECT_TRUE(QFile::exists(settingsDir.filePath(QStringLiteral("data/Trash/info/old.wma.trashinfo"))));
    EXPECT_EQ(ReadHandOffKey(kHandOffOutputName), out);
    EXPECT_EQ(ReadHandOffKey(kHandOffOutputWave), QStringLiteral("0"));
    dlg->OnStop();

    // Where there is no Trash to be had, the old file waits under a hidden
    // name until the take has audio, and is deleted then.
    WriteFile(settingsDir.filePath(QStringLiteral("not-a-folder")), "x");
    qputenv("XDG_DATA_HOME", settingsDir.filePath(QStringLiteral("not-a-folder/data")).toLocal8Bit());
    WriteFile(out, "second take");
    dlg->OnRecord();
    ASSERT_EQ(dlg->m_bRecording, 1);
    const auto hidden = [&] {
        return QDir(settingsDir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("old.wma"));
    };
    // The replaced file waits beside the output under this exact hidden name.
    EXPECT_EQ(hidden(), QStringList(QStringLiteral(".old.wma.replaced-by-tombrello")));
    // Writing 4096 bytes of audio into the temporary recording makes the take count as having
    // audio, so Stop followed by Pump deletes the hidden file.
    WriteTempWav(dlg->m_szTempWavFile, 4096);
    dlg->OnStop();
    Pump();
    EXPECT_EQ(hidden(), QStringList());
    // The relative path is checked in the working folder.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("files"))) << "nothing went to a trash of the working folder";
}

TEST_F(RecordTest, AFileAnotherRecorderIsWritingIsNeitherTouchedNorRecorded)
{
    ASSERT_TRUE(Open());
    const QString out = settingsDir.filePath(QStringLiteral("shared.wma"));
    WriteFile(out, "the other recorder's take");
    dlg->m_editOutput->setText(out);
    OutputFileClaim other; // another recorder's hold, as it takes it
    // The claim is taken through a path spelled with "/./", so the dialog's check must match the
    // same file under another spelling.
    ASSERT_TRUE(other.Claim(settingsDir.path() + QStringLiteral("/./shared.wma")));
    dlg->OnRecord();
    EXPECT_EQ(dlg->m_bRecording, 0);
    EXPECT_FALSE(fake::Called("Run"));
    EXPECT_EQ(ReadAll(out), QByteArray("the other recorder's take"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Another recorder is writing ") + out));
    // Once the other one stops, the file is free.
    other.Release();
    dlg->OnRecord();
    EXPECT_EQ(dlg->m_bRecording, 1);
    dlg->OnStop();
    // After Stop the dialog still holds its claim; only the finishing event delivered by Pump lets
    // another claim succeed.
    EXPECT_FALSE(other.Claim(out)) << "held until the graph says the files are finished";
    Pump();
    EXPECT_TRUE(other.Claim(out)) << "then given up";
}

TEST_F(RecordTest, WithoutAPrivateFolderRecordSaysSoAndTouchesNothing)
{
    // The cache folder's place is taken by a file: no private folder can be made.
    WriteFile(settingsDir.filePath(QStringLiteral("cache-file")), "x");
    // With XDG_CACHE_HOME pointing at a plain file, the private folder beneath it cannot be
    // created.
    qputenv("XDG_CACHE_HOME", settingsDir.filePath(QStringLiteral("cache-file")).toLocal8Bit());
    ASSERT_TRUE(Open());
    // Opening the dialog leaves the temporary recording path empty when the folder cannot be made.
    EXPECT_EQ(dlg->m_szTempWavFile, QString());
    const QString out = settingsDir.filePath(QStringLiteral("old.wma"));
    WriteFile(out, "kept");
    dlg->m_editOutput->setText(out);
    dlg->OnRecord();
    EXPECT_EQ(dlg->m_bRecording, 0);
    EXPECT_FALSE(fake::Called("Create WAV Dest"));
    EXPECT_EQ(ReadAll(out), QByteArray("kept"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Nothing was recorded: the private folder for the temporary recording, ") +
                                 settingsDir.filePath(QStringLiteral("cache-file/tombrello")) +
                                 QStringLiteral(", cannot be made or is not this user's own."));
    // No file of this name appears in the working folder either.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("c:\\recorder_temp.wma")));
}

// Record starts the capture before it prepares the take's files, so that
// the take begins at the press; a take that does not come stops it again
// before its box shows, or the desktop's microphone indicator would stay
// lit behind the box.
TEST_F(RecordTest, RecordStartsTheCaptureFirstAndStopsItBeforeARefusal)
{
    ASSERT_TRUE(Open());
    std::vector<std::string> stateAtBox;
    // Records the graph state at each box, so the test can see whether the capture was already
    // stopped when the box showed.
    SetMessageBoxHandler([&](const MessageBoxCall &call) {
        stateAtBox.push_back(Graph()->state);
        boxes.push_back(call);
        return IDOK;
    });
    const QString out = settingsDir.filePath(QStringLiteral("take.wma"));
    dlg->m_editOutput->setText(out);
    fake::Calls().clear();
    dlg->OnRecord();
    const std::vector<std::string> &calls = fake::Calls();
    // Index of the first recorded call with that name, or calls.size() when it never happened; the
    // Stop check relies on the latter.
    auto at = [&](const char *call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    // Capture starts before the WAV Dest filter is created, and that comes before Run.
    EXPECT_LT(at("StartCapture"), at("Create WAV Dest"));
    EXPECT_LT(at("Create WAV Dest"), at("Run"));
    EXPECT_EQ(at("Stop"), std::ptrdiff_t(calls.size())) << "a take that starts is not stopped";
    // The successful take is stopped and finished so the refusal cases begin from the listening
    // state.
    dlg->OnStop();
    Pump();

    struct Case {
        const char *what;
        std::function<void()> arrange;
    };
    // The claim outlives the loop; arrangements are not undone, so each later case also carries
    // the earlier ones, except the output path reset at the top of the loop.
    OutputFileClaim other;
    const Case cases[] = {
        {"the output is a folder", [&] { dlg->m_editOutput->setText(settingsDir.path()); }},
        {"no encoder", [&] { config.encoderMissing = true; }},
        {"another recorder writes the output", [&] { ASSERT_TRUE(other.Claim(out)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dlg->m_editOutput->setText(out);
        c.arrange();
        boxes.clear();
        stateAtBox.clear();
        fake::Calls().clear();
        dlg->OnRecord();
        EXPECT_TRUE(fake::Called("StartCapture"));
        EXPECT_FALSE(fake::Called("Run"));
        // Exactly one box, and it showed while the graph was stopped.
        EXPECT_EQ(stateAtBox, std::vector<std::string>{"stopped"});
        EXPECT_EQ(Graph()->state, "listening") << "the line is listened to again after the box";
        EXPECT_EQ(dlg->m_bRecording, 0);
    }
}

TEST_F(RecordTest, AGraphThatRefusesToRunShowsTheBoxThenStops)
{
    // runFails is set before Open, so Record builds the chain and then Run fails.
    config.graph.runFails = true;
    ASSERT_TRUE(Open());
    dlg->OnRecord();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Start Recording Error"));
    EXPECT_EQ(boxes[0].flags, MB_OK);
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("1. Your audio hardware may be used by other program. Please exit other program.\n"
                             "2. Or your audio hardware has unknown problem. The program can not start recording.\n"
                             "3. The output file is being used by other program. \n"
                             "4. The output file name is wrong , can not create the file."));
    EXPECT_TRUE(boxes[0].owned);
    // Directly after Record the recording controls remain, because the Stop is posted and runs
    // only when Pump delivers it.
    EXPECT_EQ(ControlsOf(*dlg), kRecording) << "briefly recording until the posted Stop";
    Pump();
    EXPECT_FALSE(dlg->TimerRunning(ID_RECORD_TIMER));
    EXPECT_EQ(Status(*dlg), QStringLiteral("Status : Ready"));
    EXPECT_EQ(ControlsOf(*dlg), kIdle);
    EXPECT_EQ(dlg->m_bRecording, 0);
    EXPECT_EQ(Graph()->FilterNames(), std::vector<std::string>{"Audio Capture"});
}

// encoderMissing is set after Open and still makes Record fail, before Run is called.
TEST_F(RecordTest, AChainThatCannotBeBuiltLeavesTheDialogIdle)
{
    ASSERT_TRUE(Open());
    config.encoderMissing = true;
    dlg->OnRecord();
    EXPECT_EQ(dlg->m_bRecording, 0);
    EXPECT_EQ(Status(*dlg), QStringLiteral("Status : Ready"));
    EXPECT_EQ(ControlsOf(*dlg), kIdle);
    EXPECT_FALSE(dlg->TimerRunning(ID_RECORD_TIMER));
    EXPECT_FALSE(fake::Called("Run"));
    EXPECT_EQ(Graph()->FilterNames(), std::vector<std::string>{"Audio Capture"});
}

// Browse, the output field and the volume slider stay enabled during a take, unlike the controls
// in kRecording.
TEST_F(RecordTest, BrowseAndTheSliderStayUsableWhileRecording)
{
    ASSERT_TRUE(Open());
    dlg->OnRecord();
    EXPECT_TRUE(dlg->m_btnBrowse->isEnabled());
    EXPECT_TRUE(dlg->m_sliderVolume->isEnabled());
    EXPECT_TRUE(dlg->m_editOutput->isEnabled());
}

TEST_F(RecordTest, EscDuringARecordingStopsItBeforeEnding)
{
    ASSERT_TRUE(Open());
    dlg->OnRecord();
    fake::Calls().clear();
    CloseWithEsc();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(fake::Called("StopWhenReady")) << "the file is finished, not cut off";
    // ProfileInt returns the given default -7 when the entry was never stored, so reading back -7
    // shows Esc saved nothing.
    EXPECT_EQ(ProfileInt(kEntrySearchFlag, -7), -7) << "Esc stores nothing";
}

// Closing during a take calls Stop; after the dialog is destroyed no counted object is left alive.
TEST_F(RecordTest, ClosingDuringARecordingStopsTheGraph)
{
    ASSERT_TRUE(Open());
    dlg->OnRecord();
    fake::Calls().clear();
    CloseWithExit();
    EXPECT_TRUE(fake::Called("Stop"));
    dlg.reset();
    EXPECT_EQ(fake::LiveObjects(), 0);
}

// COM guarantees that querying IUnknown gives the same pointer for every interface of one object,
// so the value identifies the filter that raised an event; the reference is released on return and
// null yields 0.
LONG_PTR IdentityOf(IBaseFilter *filter)
{
    ComPtr<IUnknown> id;
    if (filter)
        filter->QueryInterface(IID_IUnknown, id.put_void());
    return reinterpret_cast<LONG_PTR>(id.get());
}

// The box names the folder that failed (the temporary one or the output's)
// and what was kept.
TEST_F(RecordTest, AGraphErrorWhileRecordingEndsTheRecordingWithOneMessage)
{
    const QString out = settingsDir.filePath(QStringLiteral("cut.wma"));
    // Which filter the error event names as its source; Unknown passes 0.
    enum class From { Unknown, TempWriter, Encoder };
    struct Case {
        HRESULT error;
        From from;
        bool fileMade;
        QString text;
    };
    const QString kept = QStringLiteral("\nWhat was recorded until then is in ") + out + QStringLiteral(".");
    const QString none = QStringLiteral("\nNothing of the recording could be kept.");
    ASSERT_TRUE(Open());
    // The folder of the temporary recording, named in the box when the temporary writer fails.
    const QString tempFolder = QFileInfo(dlg->m_szTempWavFile).absolutePath();
    const Case cases[] = {
        {VFW_E_FILE_ERROR, From::Encoder, true,
         QStringLiteral("The recording stopped: the output folder ") + settingsDir.path() +
             QStringLiteral(" could not be written; its disk may be full.") + kept},
        {VFW_E_FILE_ERROR, From::TempWriter, true,
         QStringLiteral("The recording stopped: the temporary folder ") + tempFolder +
             QStringLiteral(" could not be written; its disk may be full.") + kept},
        {VFW_E_FILE_ERROR, From::Encoder, false,
         QStringLiteral("The recording stopped: the output folder ") + settingsDir.path() +
             QStringLiteral(" could not be written; its disk may be full.") + none},
        {E_FAIL, From::Unknown, false,
         QStringLiteral("The recording stopped because of an error (0x80004005).") + none},
    };
    dlg->m_editOutput->setText(out);
    for (const Case &c : cases) {
        boxes.clear();
        dlg->OnRecord();
        ASSERT_EQ(dlg->m_bRecording, 1);
        // A partial output file makes the box say what was kept; without one it says nothing could
        // be kept.
        if (c.fileMade)
            WriteFile(out, "part");
        fake::Calls().clear();
        const LONG_PTR from = c.from == From::Encoder      ? IdentityOf(dlg->m_pEncoder.get())
                              : c.from == From::TempWriter ? IdentityOf(dlg->m_pFileWriter.get())
                                                           : 0;
        // EC_ERRORABORT carries the error code and the identity of the reporting filter, from
        // which the dialog picks the folder named in the box.
        Graph()->QueueEvent(EC_ERRORABORT, c.error, from);
        Pump();
        EXPECT_EQ(dlg->m_bRecording, 0);
        EXPECT_EQ(Status(*dlg), QStringLiteral("Status : Ready"));
        EXPECT_TRUE(fake::Called("StopWhenReady"));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Recording Error"));
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].flags, UINT(MB_OK | MB_ICONERROR));
        // The output is removed so the next case starts without a file.
        QFile::remove(out);
    }
    // An error between takes (the stream listened to failed) is no news;
    // the meter has nothing left to show.
    boxes.clear();
    // Back between takes the meter runs; an error from the listened-to stream turns it off without
    // any box.
    auto *meter = qobject_cast<CMeterSlider *>(dlg->m_sliderVolume);
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(meter->Metering());
    Graph()->QueueEvent(EC_ERRORABORT, E_FAIL, 0);
    Pump();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(meter->Metering());
}

// An unplugged device fails its stream before the server reports it gone:
// the take stops at once, and the removal box is the only one.
TEST_F(RecordTest, ACaptureFailureFollowedByTheDeviceRemovalShowsOnlyTheRemovalBox)
{
    for (const bool removalFollows : {true, false}) {
        SCOPED_TRACE(removalFollows ? "removal follows" : "no removal");
        ASSERT_TRUE(Open());
        dlg->OnRecord();
        boxes.clear();
        // The capture filter reports the error; no box may appear yet.
        Graph()->QueueEvent(EC_ERRORABORT, VFW_E_FILE_ERROR, IdentityOf(dlg->m_pCaptureFilter.get()));
        Pump();
        EXPECT_EQ(dlg->m_bRecording, 0) << "the take stops at once";
        EXPECT_TRUE(boxes.empty());
        if (removalFollows) {
            Graph()->QueueEvent(EC_DEVICE_LOST, 0, 0);
            Pump();
        }
        // Pumps for kDeviceNoticeWaitMs plus 300 ms, so the box held back for a possible removal
        // notice has time to appear: the removal box when the removal follows, the recording error
        // box when it does not.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < CCaptureDlg::kDeviceNoticeWaitMs + 300)
            Pump();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, removalFollows ? QStringLiteral("DirectShow Audio Capture Sample")
                                                   : QStringLiteral("Recording Error"));
        Destroy();
    }
}

// The older take a new one replaced is settled once the new take's files
// are finished: it stays in the Trash when the take holds audio, and goes
// back to its name when the take ended before any audio came (the server
// or the device went just as Record was pressed), however the take ended.
TEST_F(RecordTest, ATakeThatGotNoAudioPutsTheFileItReplacedBack)
{
    enum class End { Stop, CaptureFailure, DeviceRemoved };
    struct Case {
        const char *what;
        End end;
        quint32 audioBytes;
    };
    const Case cases[] = {
        {"stopped with audio", End::Stop, 4096},
        {"stopped without audio", End::Stop, 0},
        {"capture failed with audio", End::CaptureFailure, 4096},
        {"capture failed before any audio", End::CaptureFailure, 0},
        {"device removed with audio", End::DeviceRemoved, 4096},
        {"device removed before any audio", End::DeviceRemoved, 0},
    };
    const QString out = settingsDir.filePath(QStringLiteral("old.wma"));
    const QDir trash(settingsDir.filePath(QStringLiteral("data/Trash")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A take with no audio bytes must put the replaced file back; one with audio keeps it in
        // the Trash.
        const bool putBack = c.audioBytes == 0;
        ASSERT_TRUE(Open());
        WriteFile(out, "the take made yesterday");
        dlg->m_editOutput->setText(out);
        dlg->OnRecord();
        ASSERT_EQ(dlg->m_bRecording, 1);
        EXPECT_TRUE(QFile::exists(trash.filePath(QStringLiteral("files/old.wma"))));
        // Stands for what the encoder wrote at the output path, which must be replaced if the old
        // file comes back.
        WriteFile(out, "what the encoder wrote");
        WriteTempWav(dlg->m_szTempWavFile, c.audioBytes);
        boxes.clear();
        if (c.end == End::Stop)
            dlg->OnStop();
        else if (c.end == End::DeviceRemoved)
            Graph()->QueueEvent(EC_DEVICE_LOST, 0, 0);
        else
            Graph()->QueueEvent(EC_ERRORABORT, E_FAIL, IdentityOf(dlg->m_pCaptureFilter.get()));
        QElapsedTimer waited;
        waited.start();
        // Pumps at least once; a capture failure is pumped past the removal-notice wait, since its
        // box comes only then.
        do
            Pump();
        while (c.end == End::CaptureFailure && waited.elapsed() < CCaptureDlg::kDeviceNoticeWaitMs + 300);
        EXPECT_EQ(dlg->m_bRecording, 0);
        // However the take ended, the dialog no longer holds its claim on the output file.
        EXPECT_FALSE(dlg->m_outputClaim.Held());
        EXPECT_EQ(ReadAll(out), putBack ? QByteArray("the take made yesterday") : QByteArray("what the encoder wrote"));
        EXPECT_EQ(QFile::exists(trash.filePath(QStringLiteral("files/old.wma"))), !putBack);
        EXPECT_EQ(QFile::exists(trash.filePath(QStringLiteral("info/old.wma.trashinfo"))), !putBack);
        // Only a capture failure shows a box here; its ending says whether the old file was
        // restored or what was kept.
        if (c.end == End::CaptureFailure) {
            const QString kept = putBack ? QStringLiteral("\nNothing was recorded; %1 is as it was before.").arg(out)
                                         : QStringLiteral("\nWhat was recorded until then is in %1.").arg(out);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_TRUE(boxes[0].text.endsWith(kept)) << boxes[0].text.toStdString();
        }
        QDir(trash).removeRecursively();
        Destroy();
    }
}

} // namespace
