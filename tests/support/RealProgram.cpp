/*
 * Runs a private Xvfb and the program under test, and drives both through spawned X client tools.
 * XServer starts Xvfb, learns its display number through a pipe, and then runs xdotool, xprop and
 * import as separate processes with DISPLAY set to that display. RealProgram spawns the executable
 * on that display with folders of its own below its home and its stderr going to a file. Window
 * lookups poll `xdotool search` until a deadline. XServer must be started before
 * RealProgram::Start, and since RealProgram keeps only a reference to it, the XServer must outlive
 * it.
 */
#include "support/RealProgram.h"

#include "app/Settings.h"
#include "support/Process.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// How long Start keeps reading for Xvfb's display number before giving up.
constexpr auto kXStartBound = 10s;

std::string Num(int v)
{
    return std::to_string(v);
}

// "WIDTH=..."-style lines of `xdotool getwindowgeometry --shell`.
int ShellValue(const std::string &text, const std::string &key)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 is a prefix test, so with key "X" the line "X=512" gives 512 while
        // "WIDTH=..." is skipped; std::stoi throws on a value that is not a number.
        if (line.rfind(key + "=", 0) == 0)
            return std::stoi(line.substr(key.size() + 1));
    }
    // -1 when the key is absent or the text is empty, which is what a failed client gives.
    return -1;
}

} // namespace

// ---- X server ----

XServer::~XServer()
{
    Stop();
}

bool XServer::Start(std::string *error, int width, int height)
{
    if (!OnPath("Xvfb") || !OnPath("xdotool")) {
        *error = "Xvfb and xdotool are needed (scripts/test installs them)";
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "no pipe";
        return false;
    }
    SpawnSetup setup;
    setup.newSession = true;
    // Xvfb writes the display number it took to the descriptor -displayfd
    // names; spawn gives the child the write end as its standard output.
    setup.stdoutFd = fds[1];
    m_pid = Spawn({"Xvfb", "-displayfd", "1", "-screen", "0", Num(width) + "x" + Num(height) + "x24", "-nolisten",
                   "tcp", "-noreset"},
                  setup);
    // The parent closes its write end at once, so when Xvfb exits every write end is gone and the
    // read below sees end of file instead of waiting.
    close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + kXStartBound;
    char c = 0;
    // Reads one byte at a time up to the newline Xvfb writes after the number, e.g. "99\n" becomes
    // ":99". A spawn failure, end of file, a read error or the deadline, checked before each byte,
    // also ends the loop.
    while (m_pid > 0 && Clock::now() < deadline && read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(fds[0]);
    // An empty number means Xvfb failed or exited before writing it; Stop ends any process that is
    // still there.
    if (m_pid <= 0 || number.empty()) {
        *error = "Xvfb did not start";
        Stop();
        return false;
    }
    m_display = ":" + number;
    return true;
}

void XServer::Stop()
{
    // m_pid is reset, so a second Stop, or the destructor after Stop, does nothing.
    if (m_pid > 0)
        EndChild(m_pid);
    m_pid = -1;
}

std::string XServer::Client(std::vector<std::string> argv, bool *ok) const
{
    SpawnSetup setup;
    setup.env = {{"DISPLAY", m_display}};
    // Each call is its own process with a 10 s bound.
    const Outcome o = Run(std::move(argv), setup, 10s);
    if (ok)
        *ok = o.Ok();
    // Output of a failed run is dropped, so parsers such as ShellValue and Windows see empty text.
    return o.Ok() ? o.out : std::string();
}

QImage XServer::Screenshot() const
{
    bool ok = false;
    const std::string png = Client({"import", "-silent", "-window", "root", "png:-"}, &ok);
    QImage image;
    // A failed capture leaves the QImage null, and bytes that do not decode as PNG leave it null
    // too.
    if (ok)
        image.loadFromData(reinterpret_cast<const uchar *>(png.data()), int(png.size()), "PNG");
    return image;
}

// `mousemove --sync` waits for the pointer to move, which never happens
// when it already stands there; then the plain move is enough.
std::vector<std::string> XServer::MoveArgs(QPoint screen) const
{
    const std::string at = Client({"xdotool", "getmouselocation", "--shell"});
    // If the location query fails, both values are -1, so unless the target is (-1,-1) the move
    // counts as needed and --sync is added.
    const bool there = ShellValue(at, "X") == screen.x() && ShellValue(at, "Y") == screen.y();
    std::vector<std::string> argv{"xdotool", "mousemove"};
    if (!there)
        argv.push_back("--sync");
    argv.push_back(Num(screen.x()));
    argv.push_back(Num(screen.y()));
    return argv;
}

// Moves the pointer to `screen`, then does `action` (xdotool words) there.
bool XServer::PointerAt(QPoint screen, const std::vector<std::string> &action) const
{
    std::vector<std::string> argv = MoveArgs(screen);
    // The action goes into the same xdotool command, chained after the move, so it happens at the
    // new position.
    argv.insert(argv.end(), action.begin(), action.end());
    bool ok = false;
    Client(argv, &ok);
    return ok;
}

bool XServer::MoveTo(QPoint screen) const
{
    return PointerAt(screen, {});
}

bool XServer::Click(QPoint screen, int button) const
{
    return PointerAt(screen, {"click", Num(button)});
}

bool XServer::Press(QPoint screen) const
{
    return PointerAt(screen, {"mousedown", "1"});
}

bool XServer::Release(QPoint screen) const
{
    return PointerAt(screen, {"mouseup", "1"});
}

bool XServer::Wheel(QPoint screen, int notches) const
{
    // Buttons 4 and 5 are the wheel: 3 notches give `click --repeat 3 4`, -2 give `click --repeat
    // 2 5`, and 0 gives button 5 with a repeat of 0.
    return PointerAt(screen, {"click", "--repeat", Num(notches > 0 ? notches : -notches), notches > 0 ? "4" : "5"});
}

bool XServer::Key(const std::string &keys) const
{
    bool ok = false;
    Client({"xdotool", "key", "--delay", "30", keys}, &ok);
    return ok;
}

bool XServer::Type(const std::string &text) const
{
    bool ok = false;
    Client({"xdotool", "type", "--delay", "10", text}, &ok);
    return ok;
}

std::vector<unsigned long> XServer::Windows(pid_t pid, const QString &title) const
{
    // --all: xdotool's default is any one criterion, which would match every
    // window of the process whatever its title.
    std::vector<std::string> argv{"xdotool", "search", "--all", "--onlyvisible", "--pid", Num(pid)};
    if (!title.isEmpty()) {
        argv.push_back("--name");
        // Escaped and anchored, so the regular expression that --name takes matches only this
        // exact title: "Save (1)" matches "Save (1)" and nothing longer.
        argv.push_back("^" + QRegularExpression::escape(title).toStdString() + "$");
    }
    std::istringstream in(Client(argv));
    std::vector<unsigned long> ids;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            ids.push_back(std::stoul(line));
    }
    return ids;
}

unsigned long XServer::WaitWindow(pid_t pid, const QString &title, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        const std::vector<unsigned long> ids = Windows(pid, title);
        // The last id is returned only once its geometry has a positive width and height; a window
        // that is listed but has no size yet keeps the poll going. The do-while polls at least
        // once, even with a timeout of 0.
        if (!ids.empty() && Geometry(ids.back()).isValid())
            return ids.back();
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < deadline);
    // 0 is never an X window id, so it means the wait timed out.
    return 0;
}

bool XServer::WaitNoWindow(pid_t pid, const QString &title, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (Windows(pid, title).empty())
            return true;
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < deadline);
    return false;
}

QRect XServer::Geometry(unsigned long window) const
{
    const std::string text = Client({"xdotool", "getwindowgeometry", "--shell", Num(int(window))});
    const int x = ShellValue(text, "X"), y = ShellValue(text, "Y");
    const int w = ShellValue(text, "WIDTH"), h = ShellValue(text, "HEIGHT");
    // A missing WIDTH or HEIGHT reads as -1 and gives an empty QRect, which WaitWindow treats as
    // not ready yet.
    if (w <= 0 || h <= 0)
        return {};
    return {x, y, w, h};
}

std::string XServer::Property(unsigned long window, const std::string &property) const
{
    return Client({"xprop", "-id", Num(int(window)), property});
}

unsigned long XServer::FocusedWindow() const
{
    const std::string id = Client({"xdotool", "getwindowfocus"});
    return id.empty() ? 0 : std::stoul(id);
}

namespace {
// Xlib's default handler ends the whole process on an error, e.g. for a
// window that closed meanwhile.
int IgnoreXError(::Display *, XErrorEvent *)
{
    return 0;
}
} // namespace

bool XServer::CloseRequest(unsigned long window) const
{
    // The handler is process-wide and stays installed after this call returns.
    XSetErrorHandler(IgnoreXError);
    ::Display *display = XOpenDisplay(m_display.c_str());
    if (!display)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    // The protocol message a window manager sends: type WM_PROTOCOLS, format 32 so data.l holds
    // the payload, the WM_DELETE_WINDOW atom first and a timestamp second.
    e.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &e) != 0;
    // Waits until the server has handled the send, so an error for a window that is already gone
    // arrives, and is ignored, before the connection closes.
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

// ---- the program ----

RealProgram::RealProgram(const XServer &x, QString home) : m_x(x), m_home(std::move(home))
{
    for (const char *sub : {"config", "cache", "data", "Music"})
        QDir().mkpath(m_home + QLatin1Char('/') + QLatin1String(sub));
    // One file per program object: several may share a home.
    static int programs = 0;
    // The counter is shared by every object in the process: the first program writes stderr-1.txt,
    // the second stderr-2.txt.
    m_stderrFile = QString(m_home + QStringLiteral("/stderr-%1.txt").arg(++programs)).toStdString();
}

RealProgram::~RealProgram()
{
    // A status below 0 means the process was never collected, so it is ended here; after a failed
    // test its stderr is printed for diagnosis.
    if (m_pid > 0 && m_status < 0)
        EndChild(m_pid);
    if (m_pid > 0 && ::testing::Test::HasFailure())
        std::fprintf(stderr, "the program's stderr:\n%s\n", Stderr().c_str());
}

bool RealProgram::Start(std::string *error, const QStringList &args,
                        const std::vector<std::pair<std::string, std::string>> &env, bool waitForWindow,
                        const std::string &executable)
{
    std::vector<std::string> argv{executable.empty() ? std::string(TOMBRELLO_EXECUTABLE) : executable};
    for (const QString &a : args)
        argv.push_back(a.toStdString());
    const std::string home = m_home.toStdString();
    SpawnSetup setup;
    setup.env = {{"DISPLAY", m_x.Display()},
                 {"QT_QPA_PLATFORM", "xcb"},
                 {"HOME", home},
                 {"XDG_CONFIG_HOME", home + "/config"},
                 {"XDG_CACHE_HOME", home + "/cache"},
                 {"XDG_DATA_HOME", home + "/data"},
                 {"QT_ACCESSIBILITY", "1"}};
    for (const auto &e : env)
        setup.env.push_back(e);
    // O_TRUNC empties the file at each start, so Stderr shows only this run; if open fails, -1 is
    // handed to Spawn as it is.
    const int fd = open(m_stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    setup.stderrFd = fd;
    m_pid = Spawn(argv, setup);
    if (fd >= 0)
        close(fd);
    // -1 marks a process not yet collected; WaitExit later stores its exit status or -2.
    m_status = -1;
    if (m_pid <= 0) {
        *error = "the program did not start";
        return false;
    }
    if (!waitForWindow)
        return true;
    m_window = m_x.WaitWindow(m_pid, QStringLiteral("Tombrello"), 15000);
    if (m_window == 0) {
        *error = "no main window within 15 s; stderr: " + Stderr();
        return false;
    }
    return true;
}

bool RealProgram::AnswerBox(const QString &title, std::string *error) const
{
    const unsigned long box = m_x.WaitWindow(m_pid, title, 8000);
    if (!box) {
        *error = "no box \"" + title.toStdString() + "\"";
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const QRect area = m_x.Geometry(box);
    // Away first: a synchronous move to where the pointer already is never ends.
    m_x.MoveTo(QPoint(1, 1));
    // A click on the text, which does nothing but give the box the keyboard.
    if (area.isEmpty() || !m_x.Click(QPoint(area.center().x(), area.top() + area.height() / 4)) || !m_x.Key("Return")) {
        *error = "cannot answer the box at " + std::to_string(area.x()) + "," + std::to_string(area.y());
        return false;
    }
    if (m_x.WaitNoWindow(m_pid, title))
        return true;
    *error = "the box stayed open; focus on " + std::to_string(m_x.FocusedWindow()) + ", box " + std::to_string(box);
    return false;
}

QString RealProgram::SettingsFile(const QString &appName) const
{
    // E.g. home "/tmp/t/home" gives "/tmp/t/home/config/ZORBANE/tombrello.conf".
    return m_home + QStringLiteral("/config/ZORBANE/") + appName + QStringLiteral(".conf");
}

void RealProgram::PresetOutput(const QString &file) const
{
    QSettings s(SettingsFile(), QSettings::NativeFormat);
    // Keys take the form "section/entry", which QSettings stores as an entry of that group in the
    // file.
    s.setValue(kSectionOption + QLatin1Char('/') + kEntryOnlyOnce, 1);
    s.setValue(kSectionOption + QLatin1Char('/') + kEntryOutputFile, file);
}

QPoint RealProgram::ControlCentre(unsigned long window, const DialogTemplate &t, int controlId) const
{
    const QRect g = m_x.Geometry(window);
    for (const ControlTemplate &c : t.controls) {
        if (c.id != controlId)
            continue;
        // Combo boxes: the template's height includes the drop-down list;
        // the closed box is about 12 units high.
        const int h = c.kind == ControlKind::Combo ? 12 : c.h;
        // Dialog units map linearly: a control at x 10 and 40 wide, in a template 200 wide on a
        // window 600 px wide, gives (10 + 20) * 600 / 200 = 90 px from the window's left edge.
        const double x = (c.x + c.w / 2.0) * g.width() / t.width;
        const double y = (c.y + h / 2.0) * g.height() / t.height;
        return g.topLeft() + QPoint(int(x), int(y));
    }
    // An unknown id gives QPoint(0, 0), so ClickControl then clicks the top-left corner of the
    // screen.
    return {};
}

bool RealProgram::ClickControl(int controlId) const
{
    return m_x.Click(ControlCentre(m_window, MainDialogTemplate(), controlId));
}

QImage RealProgram::WindowShot(unsigned long window) const
{
    // 0 stands for the main window; the picture is cut from a full-screen capture, so a failed
    // capture gives an empty image.
    return m_x.Screenshot().copy(m_x.Geometry(window ? window : m_window));
}

int RealProgram::WaitExit(int timeoutMs)
{
    // Already collected or never started: the stored status comes back (-1 before any start, -2
    // after a wait that timed out).
    if (m_status >= 0 || m_pid <= 0)
        return m_status;
    int status = -1;
    if (WaitChild(m_pid, std::chrono::milliseconds(timeoutMs), &status)) {
        m_status = status;
        return status;
    }
    // On timeout the process is ended and marked -2, so later calls return -2 without waiting,
    // while this call returns -1.
    EndChild(m_pid);
    m_status = -2;
    return -1;
}

bool RealProgram::Running() const
{
    // ProcessGone also catches a child that ended without WaitExit having collected it.
    return m_pid > 0 && m_status < 0 && !ProcessGone(m_pid);
}

void RealProgram::Signal(int sig) const
{
    // No signal goes to a process that was already collected, since its pid may belong to another
    // process by now.
    if (m_pid > 0 && m_status < 0)
        kill(m_pid, sig);
}

std::string RealProgram::Stderr() const
{
    QFile f(QString::fromStdString(m_stderrFile));
    // Empty when there is no file yet, e.g. before Start.
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}
