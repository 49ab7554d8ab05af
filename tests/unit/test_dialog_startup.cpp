// Start-up, close and the settings kept between runs.
#include "support/DialogFixture.h"

#include "app/CaptureApp.h"
#include "app/Settings.h"
#include "res/Resource.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSlider>

namespace {

using StartupTest = DialogFixture;

// With nothing stored, start-up binds the first of the two devices, index 0.
TEST_F(StartupTest, FirstRunStartsFromDefaultsAndBindsTheFirstDevice)
{
    ASSERT_TRUE(Open());
    EXPECT_EQ(g_nSoundCaptureIndex, 0);
    EXPECT_EQ(dlg->m_cboDevice->count(), 2);
    EXPECT_EQ(dlg->m_cboDevice->currentText(), QStringLiteral("Built-in Audio"));
    EXPECT_EQ(dlg->m_bSkipInputHint, 0) << "guidance is not suppressed after start-up on a fresh profile";
    EXPECT_EQ(hintShown, 0) << "start-up never shows the guidance dialog";
    EXPECT_EQ(dlg->m_stcStatus->text(), QStringLiteral("Status : Ready"));
    EXPECT_FALSE(dlg->m_strOutputFile.isEmpty());
    EXPECT_TRUE(dlg->m_szTempWavFile.endsWith(QStringLiteral("/zephtemp.wav")));
}

// The -7 and "none" defaults are sentinels: they come back only if closing wrote nothing under
// that entry.
TEST_F(StartupTest, ExitStoresAllFourValuesAndEscStoresNone)
{
    ASSERT_TRUE(Open());
    dlg->m_editOutput->setText(QStringLiteral("/tmp/typed.wma"));
    CloseWithEsc();
    EXPECT_EQ(ProfileInt(kEntrySearchFlag, -7), -7);
    EXPECT_EQ(ProfileString(kEntryOutputFile, QStringLiteral("none")), QStringLiteral("none"));
    // Destroy and the second Open give a fresh dialog, so the Exit half starts from the same state
    // as the Esc half.
    Destroy();

    ASSERT_TRUE(Open());
    dlg->m_cboDevice->setCurrentIndex(1);
    // The handler is called directly, as a user's choice would call it, so that device 1 is bound
    // before the values are stored.
    dlg->OnSelchangeDevice();
    dlg->m_editOutput->setText(QStringLiteral("/tmp/typed.wma"));
    CloseWithExit();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(ProfileInt(kEntrySoundCaptureIndex, -7), 1);
    EXPECT_EQ(ProfileInt(kEntryCapturePinIndex, -7), -1) << "the only line of device 1 is not the remembered third";
    EXPECT_EQ(ProfileInt(kEntrySearchFlag, -7), 1);
    EXPECT_EQ(ProfileString(kEntryOutputFile, QString()), QStringLiteral("/tmp/typed.wma"));
}

// An emptied box must stay empty after a restart, unlike the first run, which fills in a default
// output file.
TEST_F(StartupTest, AnEmptyOutputBoxComesBackEmpty)
{
    ASSERT_TRUE(Open());
    dlg->m_editOutput->clear();
    CloseWithExit();
    Destroy();
    ASSERT_TRUE(Open());
    EXPECT_EQ(dlg->m_editOutput->text(), QString());
}

TEST_F(StartupTest, TheDialogShowsItsControlsInTemplateOrder)
{
    ASSERT_TRUE(Open());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Tombrello"));
    EXPECT_EQ(dlg->m_sliderVolume->minimum(), 0);
    EXPECT_EQ(dlg->m_sliderVolume->maximum(), 200);
    EXPECT_FALSE(dlg->m_btnHomepage->isVisible());
    EXPECT_FALSE(dlg->m_btnAbout->isVisible());
    EXPECT_TRUE(dlg->m_btnRecord->isVisible());
    // The output edit holds the focus when the dialog opens.
    EXPECT_EQ(dlg->focusWidget(), dlg->m_editOutput);
    EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize()) << "fixed size";
    EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);

    // Tab order: edit, Record, Pause, Stop, Play, device list, input list,
    // slider, Browse, (hidden Homepage, About), Help, Exit.
    const std::vector<int> order = {IDC_OUTPUT_EDIT,  IDC_RECORD,      IDC_PAUSE,         IDC_STOP,   IDC_PLAY,
                                    IDC_DEVICE_COMBO, IDC_INPUT_COMBO, IDC_VOLUME_SLIDER, IDC_BROWSE, IDC_HOMEPAGE,
                                    IDC_ABOUT,        IDC_HELP_BUTTON, IDC_EXIT};
    // Steps along the focus chain, skipping widgets that cannot take Tab focus. The hidden
    // Homepage and About buttons are expected to stay in the chain between Browse and Help.
    auto nextTabStop = [](QWidget *w) {
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    // Each control is checked against the one after it; the message gives the position in the
    // list.
    for (size_t i = 0; i + 1 < order.size(); ++i)
        EXPECT_EQ(nextTabStop(dlg->GetDlgItem(order[i])), dlg->GetDlgItem(order[i + 1])) << i;
    for (int id : {IDC_RECORD, IDC_PAUSE, IDC_STOP, IDC_PLAY, IDC_BROWSE, IDC_HELP_BUTTON, IDC_EXIT}) {
        auto *b = dlg->Item<QPushButton>(id);
        // Neither default nor auto-default: in a dialog an auto-default push button can become the
        // one Enter presses.
        EXPECT_FALSE(b->isDefault() || b->autoDefault()) << "no default push button: " << id;
    }
    // The controls sit where the template puts them, in dialog units.
    const QRect record = dlg->DialogUnitsToPixels(7, 6, 66, 14);
    EXPECT_EQ(dlg->m_btnRecord->geometry(), record);
    EXPECT_LT(dlg->m_btnRecord->geometry().bottom(), dlg->m_cboDevice->geometry().top());
}

TEST_F(StartupTest, TheContextMenuCarriesTheWindowCommandsAndAbout)
{
    ASSERT_TRUE(Open());
    const QList<QAction *> actions = dlg->SystemMenu()->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->text(), QStringLiteral("&About Tombrello"));
    // Index 2 is expected to be the Close command.
    actions[2]->trigger(); // Close takes the WM_CLOSE path: settings are saved
    EXPECT_EQ(ProfileInt(kEntrySearchFlag, -7), 1);
}

TEST_F(StartupTest, NoCaptureDeviceEndsTheProgramWithItsMessageAndKeepsTheProfile)
{
    // With the capture category missing, Open must fail, show one error box and return no dialog.
    config.noCategory = true;
    StoreInt(kEntrySoundCaptureIndex, 5);
    EXPECT_EQ(Open(), nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("No audio capture hardware!"));
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONERROR);
    // Seven CRLF-separated lines, the last being the exit notice.
    EXPECT_EQ(boxes[0].text.split(QStringLiteral("\r\n")).size(), 7);
    EXPECT_TRUE(boxes[0].text.endsWith(QStringLiteral("This program will now exit.")));
    // The stored device index is still 5 and no search flag was written: a failed start saves
    // nothing.
    EXPECT_EQ(ProfileInt(kEntrySoundCaptureIndex, -7), 5);
    EXPECT_EQ(ProfileInt(kEntrySearchFlag, -7), -7);
    // The dialog is released before the count, so objects it still holds do not count as leaked.
    dlg.reset();
    EXPECT_EQ(fake::LiveObjects(), 0) << "start-up failure releases every graph object";
}

TEST_F(StartupTest, AFailingVersionQueryIsReportedAndStartUpGoesOn)
{
    // The version query is made to fail; start-up must report it and still open.
    SetOsMajorVersionForTesting(std::nullopt);
    ASSERT_TRUE(Open());
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, QStringLiteral("Can get Windows Version"));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Error"));
    // Sets the version back so that later tests see one again.
    SetOsMajorVersionForTesting(6);
}

TEST_F(StartupTest, ClosingReleasesEveryGraphObject)
{
    ASSERT_EQ(fake::LiveObjects(), 0);
    // Baseline depth: opening must add exactly one level and closing must remove it.
    const int apartments = CoInitializeDepth();
    ASSERT_TRUE(Open());
    EXPECT_EQ(CoInitializeDepth(), apartments + 1);
    EXPECT_GT(fake::LiveObjects(), 0);
    CloseWithExit();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(ProfileInt(kEntrySearchFlag, -7), 1);
    EXPECT_EQ(fake::LiveObjects(), 0);
    EXPECT_EQ(CoInitializeDepth(), apartments);
}

// Settings that cannot be read fall back to their defaults.
struct BadSettings {
    // content is written to the settings file; a null content places a folder there instead.
    const char *name;
    const char *content; // null: a folder where the file should be
};
void PrintTo(const BadSettings &c, std::ostream *os)
{
    *os << c.name;
}

class BadSettingsTest : public DialogFixture, public ::testing::WithParamInterface<BadSettings> {};

TEST_P(BadSettingsTest, FallsBackToDefaults)
{
    // The settings file sits under the fixture's settings folder, in an organisation folder named
    // after the profile.
    const QString file = QDir(settingsDir.path()).filePath(QStringLiteral("ZORBANE/tombrello-test.conf"));
    QDir().mkpath(QFileInfo(file).path());
    if (GetParam().content) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(GetParam().content);
    } else {
        // A folder with the file's name, so the settings cannot be read as a file.
        QDir().mkpath(file);
    }
    ASSERT_TRUE(Open());
    EXPECT_EQ(g_nSoundCaptureIndex, 0);
    EXPECT_EQ(dlg->m_cboDevice->currentIndex(), 0);
    EXPECT_EQ(dlg->m_bSkipInputHint, 0);
}

// Unreadable bytes, values of the wrong types, and a folder in place of the file; each must give
// index 0 and the guidance flag 0.
INSTANTIATE_TEST_SUITE_P(
    Files, BadSettingsTest,
    ::testing::Values(BadSettings{"garbage", "\x01\x02 garbage ] [[ = = \xff\xfe\n\n=\n"},
                      BadSettings{"wrong_types", "[Option]\nnSoundCaptureIndex=abc\nnSearchFlag=@Variant(\\0\\0)\n"
                                                 "b_only_once=yes\noutput_wav_file=a, b, c\n"},
                      BadSettings{"folder", nullptr}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(ProfileTest, ACopyUnderAnotherNameUsesItsOwnSettings)
{
    QTemporaryDir dir;
    // Native-format user settings are redirected into the temporary folder, so the test never
    // touches the real profile.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    Profile original(QStringLiteral("ZORBANE"), QStringLiteral("tombrello"));
    Profile copy(QStringLiteral("ZORBANE"), QStringLiteral("recorder"));
    original.WriteProfileInt(kSectionOption, kEntrySoundCaptureIndex, 3);
    EXPECT_EQ(copy.GetProfileInt(kSectionOption, kEntrySoundCaptureIndex, 0), 0);
    // The two profiles differ only by application name, which must give each its own file.
    EXPECT_NE(original.FileName(), copy.FileName());
    EXPECT_TRUE(copy.FileName().endsWith(QStringLiteral("ZORBANE/recorder.conf")));
}

TEST(TempPathTest, TheRecordingFileLivesInAPrivateFolderOfTheCacheNeverInTheRuntimeFolder)
{
    QTemporaryDir dir, runtime;
    // Both folders point into temporary directories, so the test can see where the file is
    // created.
    qputenv("XDG_CACHE_HOME", dir.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    TempRecordingFile claim;
    const QString path = claim.Claim();
    ASSERT_EQ(path, dir.path() + QStringLiteral("/tombrello/zephtemp.wav"));
    EXPECT_EQ(TempRecordingFolder(), dir.path() + QStringLiteral("/tombrello"));
    // The private folder must give no read or write access to group or others.
    EXPECT_EQ(QFileInfo(QFileInfo(path).path()).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    // The name is released so the same object can claim again below.
    claim.Release();

    // A link planted where the folder should be is refused, and there is no
    // other place to fall back on: the runtime folder is in memory.
    QTemporaryDir other;
    // The cache folder is emptied and made again, and a symbolic link is planted where the private
    // folder would go.
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    ASSERT_TRUE(QFile::link(other.path(), dir.path() + QStringLiteral("/tombrello")));
    // The claim is refused with an empty path rather than writing through the link.
    EXPECT_EQ(claim.Claim(), QString());
    // Nothing is created in the runtime folder as a fallback.
    EXPECT_FALSE(QFileInfo::exists(runtime.path() + QStringLiteral("/tombrello")));
}

TEST(TempPathTest, RecordersRunningAtOnceGetTheirOwnFileAndAFreedNameIsTakenAgain)
{
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", dir.path().toLocal8Bit());
    const QString folder = dir.path() + QStringLiteral("/tombrello/");
    TempRecordingFile first, second, third;
    // Each claim at once takes the lowest free name: the plain name first, then -1, then -2.
    EXPECT_EQ(first.Claim(), folder + QStringLiteral("zephtemp.wav"));
    EXPECT_EQ(second.Claim(), folder + QStringLiteral("zephtemp-1.wav"));
    EXPECT_EQ(third.Claim(), folder + QStringLiteral("zephtemp-2.wav"));
    first.Release();
    // The freed plain name goes to the next claimer; the temporary's claim ends when the temporary
    // goes away.
    EXPECT_EQ(TempRecordingFile().Claim(), folder + QStringLiteral("zephtemp.wav"));
    // Claiming again gives up the old name first, so nothing is held twice.
    EXPECT_EQ(second.Claim(), folder + QStringLiteral("zephtemp.wav"));
    // Second's old -1 is free again, so third, giving up -2, takes -1, the lowest free name.
    EXPECT_EQ(third.Claim(), folder + QStringLiteral("zephtemp-1.wav"));
}

} // namespace
