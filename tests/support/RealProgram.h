// The real executable in a real X server, driven as a person drives it:
// Xvfb on a display of its own, the tombrello binary with a private home,
// keys and clicks through XTEST (xdotool without --window, so they go where
// the pointer and the focus are, as a person's do), pictures of the screen,
// window properties as a window manager reads them. Every process here is
// started and ended by its pid.
#pragma once

#include "res/Templates.h"
#include "support/PulseDaemon.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// An X server of this test alone (Xvfb picks a free display number).
class XServer {
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool Start(std::string *error, int width = 1024, int height = 768);
    void Stop();
    // ":N"
    const std::string &Display() const { return m_display; }
    pid_t Pid() const { return m_pid; }

    // Runs an X client (xdotool, xprop, import, ...) against this display;
    // its standard output, or empty on failure (with *ok false).
    std::string Client(std::vector<std::string> argv, bool *ok = nullptr) const;
    // The whole screen.
    QImage Screenshot() const;

    // XTEST input: the pointer moves to the screen point and clicks.
    bool Click(QPoint screen, int button = 1) const;
    bool MoveTo(QPoint screen) const;
    bool Press(QPoint screen) const;              // button 1 down
    bool Release(QPoint screen) const;            // button 1 up
    bool Wheel(QPoint screen, int notches) const; // > 0 up, < 0 down
    // xdotool key names, e.g. "Escape", "Return", "alt+F4", "shift+F10".
    bool Key(const std::string &keys) const;
    bool Type(const std::string &text) const;

    // Visible top-level windows of `pid` whose title is `title` (empty: any),
    // oldest first.
    std::vector<unsigned long> Windows(pid_t pid, const QString &title = {}) const;
    // Waits (bounded) for one such window; 0 when none came.
    unsigned long WaitWindow(pid_t pid, const QString &title, int timeoutMs = 10000) const;
    // Waits (bounded) until no such window is left.
    bool WaitNoWindow(pid_t pid, const QString &title, int timeoutMs = 5000) const;
    // The window's area on the screen (inside any frame).
    QRect Geometry(unsigned long window) const;
    // `xprop -id window property` as printed, e.g. "_NET_WM_STATE(ATOM) = ...".
    std::string Property(unsigned long window, const std::string &property) const;
    // The window with the keyboard focus.
    unsigned long FocusedWindow() const;
    // Asks the window to close as a window manager does for its close box
    // or Alt+F4: a WM_PROTOCOLS client message with WM_DELETE_WINDOW.
    bool CloseRequest(unsigned long window) const;

private:
    std::vector<std::string> MoveArgs(QPoint screen) const;
    bool PointerAt(QPoint screen, const std::vector<std::string> &action) const;

    std::string m_display;
    pid_t m_pid = -1;
};

// The tombrello executable on an XServer, with a home, config, cache, data
// and music folders of its own below `home`. The sound server is the one
// PULSE_SERVER and XDG_RUNTIME_DIR of this process name (a PulseDaemon).
class RealProgram {
public:
    RealProgram(const XServer &x, QString home);
    ~RealProgram();
    RealProgram(const RealProgram &) = delete;
    RealProgram &operator=(const RealProgram &) = delete;

    // Starts the program with `args` and extra environment; waits for its
    // main window (title "Tombrello") unless waitForWindow is false.
    bool Start(std::string *error, const QStringList &args = {},
               const std::vector<std::pair<std::string, std::string>> &env = {}, bool waitForWindow = true,
               const std::string &executable = {});
    pid_t Pid() const { return m_pid; }
    unsigned long MainWindow() const { return m_window; }
    const QString &Home() const { return m_home; }
    // The settings file the program keeps (~/.config/ZORBANE/tombrello.conf).
    QString SettingsFile(const QString &appName = QStringLiteral("tombrello")) const;
    // Settings of a returning user: no first-use guidance, output at `file`.
    void PresetOutput(const QString &file) const;

    // The centre of a control of a dialog template on the screen, for a
    // dialog window of that template: dialog units scale linearly to the
    // window's client area.
    QPoint ControlCentre(unsigned long window, const DialogTemplate &t, int controlId) const;
    // Clicks a control of the main dialog.
    bool ClickControl(int controlId) const;
    // The main dialog's picture, cut from the screen.
    QImage WindowShot(unsigned long window = 0) const;
    // Answers the program's box of that title with Enter, as a person would
    // with the pointer on it (without a window manager the keyboard follows
    // the pointer); false with the reason when it did not come or not go.
    bool AnswerBox(const QString &title, std::string *error) const;

    // Waits (bounded) for the process's end; exit code, 128 + signal, or -1
    // when it did not end in time (it is then killed).
    int WaitExit(int timeoutMs = 10000);
    bool Running() const;
    void Signal(int sig) const;
    // What the program printed on stderr so far.
    std::string Stderr() const;

private:
    const XServer &m_x;
    QString m_home;
    std::string m_stderrFile;
    pid_t m_pid = -1;
    unsigned long m_window = 0;
    int m_status = -1;
};

// A test of the real program: a private sound server, an X server of its
// own, and the program with a private home in a temporary folder.
class RealProgramFixture : public PulseTest {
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
