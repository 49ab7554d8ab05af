#include "app/CaptureApp.h"
#include "app/TermSignals.h"

#include "platform/PngImage.h"
#include "platform/ProcessTuning.h"
#include "platform/media/Interfaces.h"
#include "res/Resource.h"
#include "ui/CaptureDlg.h"

#include <QApplication>
#include <QFileInfo>

#include <gst/gst.h>

#include <memory>

CCaptureApp theApp;

const QImage *g_pSkinFacePushed = nullptr;
const QImage *g_pSkinFaceNormal = nullptr;
COLORREF g_crSkinLight = 0;
COLORREF g_crSkinDark = 0;
COLORREF g_crSkinTextDisabled = 0;
COLORREF g_crSkinText = 0;

CCaptureApp::CCaptureApp() = default;
CCaptureApp::~CCaptureApp() = default;

int CCaptureApp::WinMain(int argc, char **argv)
{
    TuneProcess();
    // Arguments change nothing, Qt's own options (-platform, -reverse,
    // -style, ...) included: Qt sees only the program's name. Its argument
    // count must outlive the QApplication, which keeps a reference to it.
    int qtArgc = argc > 0 ? 1 : 0;
    char *qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    // The QApplication ends here, before main returns: ended during static
    // destruction, it would tear down a window system connection whose
    // plugins are already gone, and the process would crash on every exit.
    std::unique_ptr<QApplication> qtApp;
    if (!QApplication::instance())
        qtApp = std::make_unique<QApplication>(qtArgc, qtArgv);
    gst_init(nullptr, nullptr);
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    m_pszAppName = ApplicationNameOf(exe.fileName());
    m_pszHelpFilePath = exe.absoluteFilePath() + QStringLiteral(".hlp");
    QCoreApplication::setApplicationName(m_pszAppName);
    RegisterMediaClasses();
    InitInstance();
    return 0;
}

QString CCaptureApp::ApplicationNameOf(const QString &fileName)
{
    // Only the last extension goes: "recorder.bin" is "recorder", a name
    // that starts with its only dot keeps it.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.left(dot) : fileName;
}

BOOL CCaptureApp::InitInstance()
{
    SetRegistryKey(QStringLiteral("ZORBANE"));
    InitSkin();
    CCaptureDlg dlg;
    const TerminationSignals signals([&dlg](int) { dlg.EndOnSignal(); });
    // The main window: dialogs opened without an owner belong to it.
    CDialog::SetMainWindow(&dlg);
    dlg.DoModal();
    CDialog::SetMainWindow(nullptr);
    return FALSE;
}

BOOL CCaptureApp::InitSkin()
{
    m_bmpFacePushed = ReadPng(QString::fromLatin1(kButtonFaceResource));
    m_bmpFaceNormal = m_bmpFacePushed;
    g_pSkinFacePushed = &m_bmpFacePushed;
    g_pSkinFaceNormal = &m_bmpFaceNormal;
    g_crSkinLight = 0xFFFFFF;
    g_crSkinDark = 0x606060;
    g_crSkinTextDisabled = 0x808080;
    g_crSkinText = 0;
    return TRUE;
}

void CCaptureApp::SetRegistryKey(const QString &company)
{
    m_strCompany = company;
}

int CCaptureApp::GetProfileInt(const QString &section, const QString &entry, int defaultValue) const
{
    return profile().GetProfileInt(section, entry, defaultValue);
}

QString CCaptureApp::GetProfileString(const QString &section, const QString &entry, const QString &defaultValue) const
{
    return profile().GetProfileString(section, entry, defaultValue);
}

bool CCaptureApp::WriteProfileInt(const QString &section, const QString &entry, int value) const
{
    return profile().WriteProfileInt(section, entry, value);
}

bool CCaptureApp::WriteProfileString(const QString &section, const QString &entry, const QString &value) const
{
    return profile().WriteProfileString(section, entry, value);
}
