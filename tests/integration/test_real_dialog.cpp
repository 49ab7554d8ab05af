// The real executable in a real X server, checked as a person would check
// it: how it ends, its owned dialogs holding the main window off, the level
// slider against the server's volume, the status line on the screen, its
// arguments, its music folder, Enter in the output box and its name.
#include "app/Settings.h"
#include "res/Resource.h"
#include "support/MediaProbe.h"
#include "support/Process.h"
#include "support/PulseDaemon.h"
#include "support/RealProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

void Sleep(std::chrono::milliseconds ms)
{
    std::this_thread::sleep_for(ms);
}

class RealDialogTest : public PulseTest {
protected:
    void SetUp() override
    {
        PulseTest::SetUp();
        std::string error;
        ASSERT_TRUE(x.Start(&error)) << error;
    }

    // Settings that skip the first-use guidance and aim at `out`.
    void Settle(const QString &out, int onlyOnce = 1) const
    {
        QSettings s(program.SettingsFile(), QSettings::NativeFormat);
        s.setValue(kSectionOption + QLatin1Char('/') + kEntryOnlyOnce, onlyOnce);
        s.setValue(kSectionOption + QLatin1Char('/') + kEntrySearchFlag, 1);
        s.setValue(kSectionOption + QLatin1Char('/') + kEntryOutputFile, out);
    }

    QString StoredOutput() const
    {
        QSettings s(program.SettingsFile(), QSettings::NativeFormat);
        return s.value(kSectionOption + QLatin1Char('/') + kEntryOutputFile).toString();
    }

    QPoint Centre(int id) const { return program.ControlCentre(program.MainWindow(), MainDialogTemplate(), id); }

    // The control's area on the screen, from its template place.
    QRect ControlRect(int id) const
    {
        const DialogTemplate &t = MainDialogTemplate();
        const QRect g = x.Geometry(program.MainWindow());
        for (const ControlTemplate &c : t.controls) {
            if (c.id == id)
                return QRect(g.x() + c.x * g.width() / t.width, g.y() + c.y * g.height() / t.height,
                             c.w * g.width() / t.width, c.h * g.height() / t.height);
        }
        return {};
    }

    // A click on a caption of the main window, as a person makes a window
    // the active one before typing to it (there is no window manager).
    void ActivateMainWindow() const { x.Click(Centre(IDC_VOLUME_LABEL)); }

    double Volume() const { return daemon.SourceVolume(daemon.MonitorName()).value_or(-1.0); }

    QTemporaryDir dir;
    XServer x;
    RealProgram program{x, dir.filePath(QStringLiteral("home"))};
};

// ---- how the program ends ----

struct EndCase {
    const char *name;
    bool recording;
    std::function<bool(RealDialogTest &, XServer &, RealProgram &)> end;
};
void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.name;
}

class RealProgramEnds : public RealDialogTest, public ::testing::WithParamInterface<EndCase> {
public:
    void PointAt(int id) const { x.MoveTo(Centre(id)); }
    QPoint CentreOf(int id) const { return Centre(id); }
};

TEST_P(RealProgramEnds, WithStatusZeroAndAPlayableTake)
{
    const EndCase &c = GetParam();
    auto reader = daemon.KeepReading(daemon.SinkName());
    const QString out = dir.filePath(QStringLiteral("home/take.wma"));
    Settle(out);
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    if (c.recording) {
        ASSERT_TRUE(program.ClickControl(IDC_RECORD));
        Sleep(300ms);
        ASSERT_TRUE(daemon.Speak(daemon.SinkName(), "The take runs until the end."));
    }
    ASSERT_TRUE(c.end(*this, x, program));
    const auto asked = Clock::now();
    EXPECT_EQ(program.WaitExit(10000), 0) << "stderr: " << program.Stderr();
    EXPECT_LT(Clock::now() - asked, 5s) << "ends soon after it is asked to";
    EXPECT_TRUE(x.Windows(program.Pid()).empty());
    if (c.recording) {
        const MediaInfo info = Probe(out);
        ASSERT_TRUE(info.ok) << "no playable take";
        EXPECT_EQ(info.codec, QStringLiteral("wmav2"));
        EXPECT_GT(DecodedSeconds(out), 1.0);
    }
}

bool ExitButton(RealDialogTest &, XServer &, RealProgram &p)
{
    return p.ClickControl(IDC_EXIT);
}
bool CloseRequest(RealDialogTest &, XServer &x, RealProgram &p)
{
    return x.CloseRequest(p.MainWindow());
}
bool Escape(RealDialogTest &t, XServer &x, RealProgram &)
{
    static_cast<RealProgramEnds &>(t).PointAt(IDC_VOLUME_LABEL);
    return x.Key("Escape");
}
// The Exit button takes the focus from a press that is released elsewhere
// (no click); Enter then presses it.
bool EnterOnExit(RealDialogTest &t, XServer &x, RealProgram &)
{
    auto &self = static_cast<RealProgramEnds &>(t);
    const QPoint exitButton = self.CentreOf(IDC_EXIT);
    const QPoint away = self.CentreOf(IDC_VOLUME_LABEL);
    return x.Press(exitButton) && x.Release(away) && x.Key("Return");
}

INSTANTIATE_TEST_SUITE_P(Ends, RealProgramEnds,
                         ::testing::Values(EndCase{"ExitButton", false, ExitButton},
                                           EndCase{"ExitButtonRecording", true, ExitButton},
                                           EndCase{"CloseRequest", false, CloseRequest},
                                           EndCase{"CloseRequestRecording", true, CloseRequest},
                                           EndCase{"Escape", false, Escape}, EndCase{"EscapeRecording", true, Escape},
                                           EndCase{"EnterOnExitButton", false, EnterOnExit},
                                           EndCase{"EnterOnExitButtonRecording", true, EnterOnExit}),
                         [](const auto &tc) { return std::string(tc.param.name); });

// ---- owned dialogs are modal ----

struct ModalCase {
    const char *name;
    QString title;
    int onlyOnce; // the guidance comes only while "b_only_once" is 0
    // Opens the dialog from the keyboard or the mouse.
    std::function<void(RealDialogTest &, XServer &)> open;
};
void PrintTo(const ModalCase &c, std::ostream *os)
{
    *os << c.name;
}

class RealProgramModal : public RealDialogTest, public ::testing::WithParamInterface<ModalCase> {
public:
    void PointAtMain() const { ActivateMainWindow(); }
    QPoint CentreOf(int id) const { return Centre(id); }
};

TEST_P(RealProgramModal, HoldsTheMainWindowOffUntilItCloses)
{
    const ModalCase &c = GetParam();
    Settle(dir.filePath(QStringLiteral("home/take.wma")), c.onlyOnce);
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    c.open(*this, x);
    const unsigned long owned = x.WaitWindow(program.Pid(), c.title, 5000);
    ASSERT_NE(owned, 0u) << c.title.toStdString() << " did not open";

    // A window manager keeps it above the main window.
    const unsigned long main = program.MainWindow();
    EXPECT_NE(x.Property(owned, "WM_TRANSIENT_FOR").find(QString::number(main, 16).toStdString()), std::string::npos)
        << x.Property(owned, "WM_TRANSIENT_FOR");
    EXPECT_NE(x.Property(owned, "_NET_WM_STATE").find("_NET_WM_STATE_MODAL"), std::string::npos);

    // Exit clicked on the main window does nothing; its menu (right click,
    // then the About entry's key) cannot open a second About box. The dialog is moved off the Exit button first
    // (as a person would drag it away).
    x.Client({"xdotool", "windowmove", std::to_string(owned), "0", "0"});
    Sleep(300ms);
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    ASSERT_TRUE(x.Click(Centre(IDC_VOLUME_LABEL), 3));
    Sleep(500ms);
    ASSERT_TRUE(x.Key("a"));
    Sleep(700ms);
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(x.Windows(program.Pid(), QStringLiteral("Tombrello")).size(), 1u);
    EXPECT_EQ(x.Windows(program.Pid(), c.title).size(), 1u);
    EXPECT_EQ(x.Windows(program.Pid(), QStringLiteral("About")).size(), c.title == QStringLiteral("About") ? 1u : 0u);

    // Esc typed over the main window reaches the owned dialog, if anything:
    // the main window stays.
    ASSERT_TRUE(x.Key("Escape"));
    Sleep(700ms);
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(x.Windows(program.Pid(), QStringLiteral("Tombrello")).size(), 1u);

    // Closed, it gives the main window back.
    if (!x.Windows(program.Pid(), c.title).empty()) {
        ASSERT_TRUE(x.CloseRequest(owned));
    }
    ASSERT_TRUE(x.WaitNoWindow(program.Pid(), c.title));
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    EXPECT_EQ(program.WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, RealProgramModal,
                         ::testing::Values(
                             // The window menu from the keyboard: Alt+Space, then its entry's key.
                             ModalCase{"AboutFromTheKeyboardMenu", QStringLiteral("About"), 1,
                                       [](RealDialogTest &test, XServer &server) {
                                           static_cast<RealProgramModal &>(test).PointAtMain();
                                           server.Key("alt+space");
                                           Sleep(500ms);
                                           server.Key("a");
                                       }},
                             ModalCase{"AboutFromShiftF10", QStringLiteral("About"), 1,
                                       [](RealDialogTest &test, XServer &server) {
                                           static_cast<RealProgramModal &>(test).PointAtMain();
                                           server.Key("shift+F10");
                                           Sleep(500ms);
                                           server.Key("a");
                                       }},
                             // Choosing the input line again while the guidance is not switched off.
                             ModalCase{"GuidanceOnChoosingALine", QStringLiteral("How to select an input device"), 0,
                                       [](RealDialogTest &test, XServer &server) {
                                           server.Click(
                                               static_cast<RealProgramModal &>(test).CentreOf(IDC_INPUT_COMBO));
                                           Sleep(500ms);
                                           server.Key("Return");
                                       }}),
                         [](const auto &tc) { return std::string(tc.param.name); });

// ---- the level slider and the server's volume ----

TEST_F(RealDialogTest, EverySliderInputSetsTheSourceVolumeAndTheThumbFollowsTheServer)
{
    Settle(dir.filePath(QStringLiteral("home/take.wma")));
    ASSERT_TRUE(daemon.Pactl({"set-source-volume", daemon.MonitorName(), "50%"}));
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    const QRect slider = ControlRect(IDC_VOLUME_SLIDER);
    const QPoint grooveRight(slider.right() - slider.width() / 8, slider.center().y());
    const QPoint thumbAtTop(slider.right() - 7, slider.center().y());
    struct Case {
        const char *name;
        std::function<bool()> input;
        int position; // where the thumb must stand, 0 .. 200
    };
    const Case cases[] = {
        // Starts at 100 (50 %); a click in the groove pages toward it.
        {"click in the groove", [&] { return x.Click(grooveRight); }, 110},
        {"arrow key", [&] { return x.Key("Right"); }, 111},
        {"Page Up", [&] { return x.Key("Prior"); }, 121},
        {"End", [&] { return x.Key("End"); }, 200},
        {"wheel", [&] { return x.Wheel(slider.center(), -1); }, 197},
        {"drag and release",
         [&] {
             return x.Press(thumbAtTop) && x.MoveTo(QPoint(slider.center().x(), slider.center().y())) &&
                    x.Release(QPoint(slider.left() - 20, slider.center().y()));
         },
         0},
        {"Home, then arrow key", [&] { return x.Key("Home") && x.Key("Right"); }, 1},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.input()) << c.name;
        Sleep(400ms);
        EXPECT_NEAR(Volume(), c.position * 0.005, 0.002) << c.name;
    }
    // Another program sets 30 %: the thumb follows to 60, so one step to
    // the right from there is 30.5 %, not 1 %.
    ASSERT_TRUE(daemon.Pactl({"set-source-volume", daemon.MonitorName(), "30%"}));
    Sleep(500ms);
    ASSERT_TRUE(x.Key("Right"));
    Sleep(400ms);
    EXPECT_NEAR(Volume(), 0.305, 0.002);
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    EXPECT_EQ(program.WaitExit(), 0);
}

// ---- what the screen shows ----

TEST_F(RealDialogTest, TheStatusTextLiesWhollyInsideItsSunkenBox)
{
    Settle(dir.filePath(QStringLiteral("home/take.wma")));
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    Sleep(300ms);
    const QRect window = x.Geometry(program.MainWindow());
    const QImage shot = program.WindowShot();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(QStringLiteral(TOMBRELLO_BUILD_DIR "/artifacts"));
    shot.save(QStringLiteral(TOMBRELLO_BUILD_DIR "/artifacts/real-program-status.png"));
    const QRect box = ControlRect(IDC_STATUS).translated(-window.topLeft());
    // The sunken frame's top line: the first dark row above the text.
    const int mid = box.left() + box.width() / 2;
    int frameTop = -1;
    for (int y = box.top() - 3; y <= box.top() + 3 && frameTop < 0; ++y) {
        if (y >= 0 && qGray(shot.pixel(mid, y)) < 200)
            frameTop = y;
    }
    ASSERT_GE(frameTop, 0) << "no sunken frame found";
    // The text's ink: dark pixels inside the box, left of its middle.
    int top = shot.height(), bottom = -1, firstLetterBottom = -1, firstColumn = shot.width();
    for (int y = frameTop + 1; y < shot.height(); ++y) {
        for (int xx = box.left() + 2; xx < mid; ++xx) {
            if (qGray(shot.pixel(xx, y)) < 90) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                firstColumn = std::min(firstColumn, xx);
            }
        }
    }
    ASSERT_GE(bottom, 0) << "no status text found";
    for (int y = frameTop + 1; y < shot.height(); ++y) {
        for (int xx = firstColumn; xx < firstColumn + 5; ++xx) {
            if (qGray(shot.pixel(xx, y)) < 90)
                firstLetterBottom = y;
        }
    }
    // "S" sits on the base line; "y" of "Ready" reaches below it, and all of
    // it stays above the box's lower edge, the window's last row.
    EXPECT_GT(top, frameTop);
    EXPECT_GE(bottom - firstLetterBottom, 2) << "the descender is cut off";
    EXPECT_LT(bottom, shot.height() - 1);
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    EXPECT_EQ(program.WaitExit(), 0);
}

// ---- start-up ----

TEST_F(RealDialogTest, QtOptionsOnTheCommandLineChangeNothing)
{
    Settle(dir.filePath(QStringLiteral("home/take.wma")));
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    const QRect buttons =
        ControlRect(IDC_RECORD).united(ControlRect(IDC_STOP)).translated(-x.Geometry(program.MainWindow()).topLeft());
    const QImage plain = program.WindowShot().copy(buttons);
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    ASSERT_EQ(program.WaitExit(), 0);

    ASSERT_TRUE(program.Start(&error, {QStringLiteral("-reverse"), QStringLiteral("-platform"),
                                       QStringLiteral("nosuch"), QStringLiteral("--help")}))
        << error;
    const QImage withOptions = program.WindowShot().copy(buttons);
    EXPECT_TRUE(withOptions == plain) << "the row of Record, Pause and Stop is not as without options";
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    EXPECT_EQ(program.WaitExit(), 0);
}

TEST_F(RealDialogTest, AMissingMusicFolderIsMadeWithoutAnyBox)
{
    const QString music = program.Home() + QStringLiteral("/Music");
    ASSERT_TRUE(QDir(music).removeRecursively());
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    Sleep(500ms);
    EXPECT_TRUE(x.Windows(program.Pid(), QStringLiteral("Error")).empty()) << "a box came up";
    EXPECT_EQ(x.Windows(program.Pid()).size(), 1u);
    EXPECT_TRUE(QFileInfo(music).isDir());
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    EXPECT_EQ(program.WaitExit(), 0);
    EXPECT_EQ(StoredOutput(), music + QStringLiteral("/capture.wma"));
}

TEST_F(RealDialogTest, EnterInTheOutputBoxTakesThePathOverAndKeepsRunning)
{
    Settle(dir.filePath(QStringLiteral("home/take.wma")));
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    const QString typed = dir.filePath(QStringLiteral("home/typed.wma"));
    ASSERT_TRUE(x.Click(Centre(IDC_OUTPUT_EDIT)));
    ASSERT_TRUE(x.Key("ctrl+a"));
    ASSERT_TRUE(x.Type(typed.toStdString()));
    ASSERT_TRUE(x.Key("Return"));
    Sleep(700ms);
    EXPECT_TRUE(program.Running()) << "Enter in the output box ended the program";
    EXPECT_EQ(StoredOutput(), typed);
    // Esc still ends it, storing nothing more.
    ASSERT_TRUE(x.Key("Escape"));
    EXPECT_EQ(program.WaitExit(), 0);
    EXPECT_EQ(StoredOutput(), typed);
}

TEST_F(RealDialogTest, ANamedPipeAsOutputDoesNotHoldTheDialog)
{
    const QString pipe = dir.filePath(QStringLiteral("home/pipe.wma"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    Settle(pipe);
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    ASSERT_TRUE(program.ClickControl(IDC_RECORD));
    // The start fails as for any file that cannot be made, and says so.
    const unsigned long box = x.WaitWindow(program.Pid(), QStringLiteral("Start Recording Error"), 5000);
    EXPECT_NE(box, 0u) << "no report; stderr: " << program.Stderr();
    if (box) {
        ASSERT_TRUE(x.CloseRequest(box));
    }
    ASSERT_TRUE(x.WaitNoWindow(program.Pid(), QStringLiteral("Start Recording Error")));
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    EXPECT_EQ(program.WaitExit(), 0) << "the dialog no longer answers";
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(pipe).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
}

TEST_F(RealDialogTest, ACopyNamedWithAnExtensionKeepsSettingsUnderItsBareName)
{
    const QString copy = dir.filePath(QStringLiteral("recorder.bin"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TOMBRELLO_EXECUTABLE), copy));
    std::string error;
    ASSERT_TRUE(program.Start(&error, {}, {}, true, copy.toStdString())) << error;
    ASSERT_TRUE(program.ClickControl(IDC_EXIT));
    EXPECT_EQ(program.WaitExit(), 0);
    EXPECT_TRUE(QFileInfo::exists(program.SettingsFile(QStringLiteral("recorder"))));
    EXPECT_FALSE(QFileInfo::exists(program.SettingsFile(QStringLiteral("recorder.bin"))));
}

} // namespace
