// The About box as the program shows it: built from its template with the
// skin button and the icon, closed every way a dialog closes, opened
// modally from the main dialog's hidden button and its context menu on a
// private sound server, and kept as a screenshot in <build>/artifacts.
#include "app/CaptureApp.h"
#include "controls/SkinButton.h"
#include "res/Resource.h"
#include "support/RecorderFixture.h"
#include "ui/AboutDlg.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Each test gets a fresh About box. The skin is set up before the dialog is created, and the test
// waits until the window is shown on screen, so pixel checks see a painted window.
class AboutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        theApp.InitSkin();
        ASSERT_TRUE(about.Create());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    }

    // Labels with empty text, such as one that shows only a picture, are left out.
    QStringList Texts() const
    {
        QStringList texts;
        for (const QLabel *l : about.findChildren<QLabel *>())
            if (!l->text().isEmpty())
                texts << l->text();
        return texts;
    }

    CAboutDlg about;
};

TEST_F(AboutTest, OkIsTheDefaultSkinButton)
{
    ASSERT_NE(about.m_btnOK, nullptr);
    EXPECT_EQ(about.GetDlgItem(IDOK_CONTROL), about.m_btnOK);
    EXPECT_EQ(about.m_btnOK->Type(), 1);
    EXPECT_TRUE(about.m_btnOK->isDefault());
    EXPECT_EQ(about.m_btnOK->text(), QStringLiteral("OK"));
    // The OK entry of the template is (102, 129, 50, 14) in dialog units. The button must sit
    // exactly where those units land in pixels.
    EXPECT_EQ(about.m_btnOK->geometry(), about.DialogUnitsToPixels(102, 129, 50, 14));
}

TEST_F(AboutTest, IconShowsTheProgramIconAtItsOwnSize)
{
    ASSERT_NE(about.m_stcIcon, nullptr);
    // Both images are converted to ARGB32, so a mere difference in pixel format does not fail the
    // comparison.
    const QImage want = QImage(QString::fromLatin1(kAppIconResource)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(want.isNull());
    const QImage shown = about.m_stcIcon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(shown == want);
    // Only the top-left corner comes from the template's 20 by 20 unit box; the size is the icon's
    // own 32 by 32 pixels.
    EXPECT_EQ(about.m_stcIcon->geometry(), QRect(about.DialogUnitsToPixels(12, 18, 20, 20).topLeft(), QSize(32, 32)));
}

TEST_F(AboutTest, NamesTheProgramItsMakerAndTheLibraries)
{
    const QStringList texts = Texts();
    auto has = [&](const std::function<bool(const QString &)> &match) {
        return std::any_of(texts.begin(), texts.end(), match);
    };
    EXPECT_TRUE(texts.contains(QStringLiteral("Tombrello")));
    EXPECT_TRUE(has([](const QString &t) {
        return t.startsWith(QStringLiteral("Version 1.0   Copyright (C) 20")) && t.contains(QStringLiteral("Zorbane"));
    }));
    EXPECT_TRUE(texts.contains(QStringLiteral("Zorbane Audio")));
    EXPECT_TRUE(has([](const QString &t) { return t.startsWith(QStringLiteral("https://")); }));
    EXPECT_TRUE(has([](const QString &t) { return t.startsWith(QStringLiteral("Email: https://")); }));
    EXPECT_TRUE(has([](const QString &t) {
        return t.contains(QStringLiteral("GStreamer")) && t.contains(QStringLiteral("FFmpeg")) &&
               t.contains(QStringLiteral("libavcodec")) && t.contains(QStringLiteral("PulseAudio"));
    }));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));
}

// The expected result is 1 for the ways that accept (OK, Enter) and 2 for the ways that cancel
// (Escape, the close box).
struct CloseCase {
    const char *name;
    std::function<void(CAboutDlg &)> act;
    int result;
};
// Google Test prints a parameter with this, so a failure shows the case name instead of raw bytes.
void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.name;
}

class AboutClose : public AboutTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(AboutClose, EndsTheDialog)
{
    const CloseCase &c = GetParam();
    c.act(about);
    // The close may arrive as a queued event, so pending events are handled before visibility and
    // result are checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), c.result);
}

// The last argument turns each case's name into the test name's suffix. That is why names such as
// "OkClicked" contain only letters.
INSTANTIATE_TEST_SUITE_P(
    Ways, AboutClose,
    ::testing::Values(CloseCase{"OkClicked", [](CAboutDlg &d) { QTest::mouseClick(d.m_btnOK, Qt::LeftButton); }, 1},
                      CloseCase{"EnterOnTheDialog", [](CAboutDlg &d) { QTest::keyClick(&d, Qt::Key_Return); }, 1},
                      CloseCase{"EnterOnTheButton", [](CAboutDlg &d) { QTest::keyClick(d.m_btnOK, Qt::Key_Enter); }, 1},
                      CloseCase{"Escape", [](CAboutDlg &d) { QTest::keyClick(&d, Qt::Key_Escape); }, 2},
                      CloseCase{"CloseBox", [](CAboutDlg &d) { d.close(); }, 2}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST_F(AboutTest, PushedOkButtonSwapsItsFrameAndMovesItsCaption)
{
    CSkinButton *ok = about.m_btnOK;
    // The button is drawn up and pushed in turn, then left up again. When up, its top edge is
    // white and its right edge dark; when pushed, the two colours swap.
    const QImage up = ok->grab().toImage();
    ok->setDown(true);
    const QImage down = ok->grab().toImage();
    ok->setDown(false);
    const int w = ok->width(), h = ok->height();
    const QColor white(255, 255, 255), dark(96, 96, 96);
    EXPECT_EQ(QColor(up.pixel(w / 2, 0)), white);
    EXPECT_EQ(QColor(up.pixel(w - 1, h / 2)), dark);
    EXPECT_EQ(QColor(down.pixel(w / 2, 0)), dark);
    EXPECT_EQ(QColor(down.pixel(w - 1, h / 2)), white);
}

TEST(AboutModal, RunsItsOwnLoopUntilClosed)
{
    theApp.InitSkin();
    CAboutDlg about;
    bool modalWhileOpen = false;
    // A zero timer fires only once DoModal's own loop is running, so the check sees the box while
    // it is modal and open.
    QTimer::singleShot(0, &about, [&] {
        modalWhileOpen = about.isModal() && about.isVisible();
        QTest::keyClick(&about, Qt::Key_Escape);
    });
    // A failure must not hang the run.
    QTimer::singleShot(5000, &about, [&] { about.EndDialog(99); });
    EXPECT_EQ(about.DoModal(), 2);
    EXPECT_TRUE(modalWhileOpen);
    EXPECT_FALSE(about.isVisible());
}

// Every dialog run through DoModal is answered at once; the About box is
// looked at first.
class AboutFromMainDialog : public RecorderFixture {
protected:
    // The modal handler replaces the loop of every dialog. For the About box it first records its
    // owner and whether the box and its OK button are visible. It then ends any dialog with a
    // WM_COMMAND whose low word is 1.
    void SetUp() override
    {
        RecorderFixture::SetUp();
        CDialog::SetModalHandler([this](CDialog &d) {
            if (auto *box = dynamic_cast<CAboutDlg *>(&d)) {
                ++aboutShown;
                ownedByMain = box->parentWidget() == dlg.get();
                shownWithButton = box->isVisible() && box->m_btnOK && box->m_btnOK->isVisible();
            }
            d.SendMessage(WM_COMMAND, MAKEWPARAM(1, 0), 0);
        });
    }

    int aboutShown = 0;
    bool ownedByMain = false;
    bool shownWithButton = false;
};

TEST_F(AboutFromMainDialog, ContextMenuEntryOpensTheAboutBox)
{
    ASSERT_TRUE(Open());
    // The event is placed at (20, 20) inside the dialog, with the matching screen position. The
    // menu is then given up to 2000 ms to appear.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(20, 20), dlg->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(dlg.get(), &menuEvent);
    QMenu *menu = dlg->SystemMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }, 2000));
    QAction *entry = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == QStringLiteral("&About Tombrello"))
            entry = a;
    ASSERT_NE(entry, nullptr);
    // The menu is closed before its entry is triggered, so no popup is still open while the About
    // box runs.
    menu->hide();
    entry->trigger();
    EXPECT_EQ(aboutShown, 1);
    EXPECT_TRUE(ownedByMain);
    EXPECT_TRUE(shownWithButton);
    EXPECT_TRUE(dlg->isVisible()) << "the main dialog stays";
}

TEST_F(AboutFromMainDialog, HiddenAboutButtonOpensTheAboutBox)
{
    ASSERT_TRUE(Open());
    EXPECT_FALSE(dlg->m_btnAbout->isVisible());
    // The button is hidden, so it is clicked by sending its BN_CLICKED command straight to the
    // dialog.
    dlg->SendMessage(WM_COMMAND, MAKEWPARAM(unsigned(IDC_ABOUT), BN_CLICKED), 0);
    EXPECT_EQ(aboutShown, 1);
    EXPECT_TRUE(shownWithButton);
}

// Kept as a test artifact in <build>/artifacts. Under Xvfb
// (scripts/screenshot) the picture is taken from the X server.
TEST_F(AboutTest, ScreenshotOfTheAboutBox)
{
    // Paints that are still pending are done first, so the picture shows the finished window.
    QCoreApplication::processEvents();
    QImage shot;
    // On X the picture comes from the server, as it is on screen. Elsewhere, or if that picture is
    // empty, the widget renders itself.
    if (QGuiApplication::platformName() == QStringLiteral("xcb"))
        shot = about.screen()->grabWindow(about.winId()).toImage();
    if (shot.isNull())
        shot = about.grab().toImage();
    const QString folder = QStringLiteral(TOMBRELLO_BUILD_DIR "/artifacts");
    QDir().mkpath(folder);
    ASSERT_TRUE(
        shot.save(folder + QStringLiteral("/about-") + QGuiApplication::platformName() + QStringLiteral(".png")));
    // The picture's pixel size is the window size times the device pixel ratio.
    ASSERT_EQ(shot.size(), about.size() * shot.devicePixelRatio());
    // The skin button and the icon are on the picture where they belong.
    const QRect ok = about.m_btnOK->geometry();
    EXPECT_EQ(QColor(shot.pixel(ok.center().x(), ok.top())), QColor(255, 255, 255));
    EXPECT_EQ(QColor(shot.pixel(ok.right(), ok.center().y())), QColor(96, 96, 96));
    const QRect icon = about.m_stcIcon->geometry();
    int red = 0;
    // A pixel counts as red when its red value is above 180 and its green value is below 60. More
    // than 20 such pixels inside the icon's rectangle show that the icon was painted there.
    for (int y = icon.top(); y <= icon.bottom(); ++y)
        for (int x = icon.left(); x <= icon.right(); ++x)
            red += QColor(shot.pixel(x, y)).red() > 180 && QColor(shot.pixel(x, y)).green() < 60;
    EXPECT_GT(red, 20);
}

} // namespace
