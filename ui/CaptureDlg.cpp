/*
 * The main capture window, built from a dialog template, with `CreateControl` putting custom
 * labels and a metering slider in place of some template controls. `OnInitDialog` binds the
 * controls, then adds the menus and accessible names, loads the stored options into the shared
 * `g_` globals, and builds the capture graph. It then claims a temporary WAV and queues the
 * recovery of interrupted takes. Commands from buttons, combos and the window menu go through
 * `OnCommand` and `OnSysCommand`. Closing stops the graph, drops the take marker, tears the graph
 * down and writes the options back. Esc and Enter stop a running recording first.
 */
#include "ui/CaptureDlg.h"

#include "app/CaptureApp.h"
#include "app/Recovery.h"
#include "app/Settings.h"
#include "capture/CaptureEngine.h"
#include "controls/ClearLabel.h"
#include "controls/MeterSlider.h"
#include "platform/AccessibleList.h"
#include "platform/MessageBox.h"
#include "platform/PngImage.h"
#include "platform/pulse/VolumeWatch.h"
#include "res/Resource.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QWindow>

namespace {
// System commands of the dialog's context menu.
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_CLOSE = 0xF060;

// These static controls become `CClearLabel` instead of plain labels.
bool IsClearLabel(int id)
{
    return id == IDC_INPUT_LABEL || id == IDC_DEVICE_LABEL || id == IDC_VOLUME_LABEL || id == IDC_MAX_LABEL ||
           id == IDC_OUTPUT_LABEL;
}
} // namespace

CCaptureDlg::CCaptureDlg(QWidget *parent) : CDialog(MainDialogTemplate(), parent)
{
    m_hIcon = QIcon(QPixmap::fromImage(ReadPng(QString::fromLatin1(kAppIconResource))));
}

CCaptureDlg::~CCaptureDlg() = default;

// The meter slider gets two callbacks bound to this dialog, so it reads levels only through
// `CapturePeak` and `RingWhenPeakLeaves` and never holds the capture filter itself.
QWidget *CCaptureDlg::CreateControl(const ControlTemplate &c, QWidget *parent)
{
    if (c.kind == ControlKind::Static && IsClearLabel(c.id))
        return new CClearLabel(QString::fromUtf8(c.text), c.style, parent);
    if (c.id == IDC_VOLUME_SLIDER)
        return new CMeterSlider([this] { return CapturePeak(); },
                                [this](float low, float high, std::function<void()> ring) {
                                    return RingWhenPeakLeaves(low, high, std::move(ring));
                                },
                                parent);
    return nullptr;
}

// Returns -1 when there is no filter, no meter interface or no reading, which keeps "no level"
// apart from silence at 0.
float CCaptureDlg::CapturePeak() const
{
    ComPtr<IAudioMeterInformation> meter;
    float peak = 0.0f;
    if (!m_pCaptureFilter || FAILED(m_pCaptureFilter->QueryInterface(IID_IAudioMeterInformation, meter.put_void())) ||
        FAILED(meter->GetPeakValue(&peak)))
        return -1.0f;
    return peak;
}

// False when any step fails. On success the ring callback is moved into the meter.
bool CCaptureDlg::RingWhenPeakLeaves(float low, float high, std::function<void()> ring) const
{
    ComPtr<IAudioMeterInformation> meter;
    return m_pCaptureFilter &&
           SUCCEEDED(m_pCaptureFilter->QueryInterface(IID_IAudioMeterInformation, meter.put_void())) &&
           SUCCEEDED(meter->RingWhenPeakLeaves(low, high, std::move(ring)));
}

// Does nothing when the volume control is not a `CMeterSlider`.
void CCaptureDlg::MeterLine(bool on)
{
    if (auto *meter = qobject_cast<CMeterSlider *>(m_sliderVolume))
        meter->SetMetering(on);
}

// Must run before `UpdateData`, `NameControls` and anything else that dereferences these pointers.
void CCaptureDlg::DoDataExchange()
{
    m_stcStatus = Item<QLabel>(IDC_STATUS);
    m_btnPause = Item<QPushButton>(IDC_PAUSE);
    m_btnStop = Item<QPushButton>(IDC_STOP);
    m_btnPlay = Item<QPushButton>(IDC_PLAY);
    m_btnRecord = Item<QPushButton>(IDC_RECORD);
    m_cboDevice = Item<QComboBox>(IDC_DEVICE_COMBO);
    m_cboInput = Item<QComboBox>(IDC_INPUT_COMBO);
    m_editOutput = Item<QLineEdit>(IDC_OUTPUT_EDIT);
    m_sliderVolume = Item<QSlider>(IDC_VOLUME_SLIDER);
    m_btnBrowse = Item<QPushButton>(IDC_BROWSE);
    m_btnHomepage = Item<QPushButton>(IDC_HOMEPAGE);
    m_btnAbout = Item<QPushButton>(IDC_ABOUT);
    m_btnHelp = Item<QPushButton>(IDC_HELP_BUTTON);
    m_lblInput = Item<CClearLabel>(IDC_INPUT_LABEL);
    m_lblDevice = Item<CClearLabel>(IDC_DEVICE_LABEL);
    m_lblVolume = Item<CClearLabel>(IDC_VOLUME_LABEL);
    m_lblMax = Item<CClearLabel>(IDC_MAX_LABEL);
    m_lblOutput = Item<CClearLabel>(IDC_OUTPUT_LABEL);
}

// TRUE copies the edit box into `m_strOutputFile`, FALSE the reverse. Before binding there is no
// box and nothing happens.
void CCaptureDlg::UpdateData(BOOL saveAndValidate)
{
    if (!m_editOutput)
        return;
    if (saveAndValidate)
        m_strOutputFile = m_editOutput->text();
    else
        m_editOutput->setText(m_strOutputFile);
}

// Each action goes through `OnSysCommand`, as a window menu would. About is added only when its
// string resource is non-empty.
void CCaptureDlg::AddSystemMenu()
{
    m_pSystemMenu = new QMenu(this);
    m_pSystemMenu->addAction(QStringLiteral("&Move"), this, [this] { OnSysCommand(SC_MOVE, 0); });
    m_pSystemMenu->addAction(QStringLiteral("Mi&nimize"), this, [this] { OnSysCommand(SC_MINIMIZE, 0); });
    m_pSystemMenu->addAction(QStringLiteral("&Close"), this, [this] { OnSysCommand(SC_CLOSE, 0); });
    const QString about = LoadString(IDS_ABOUTBOX);
    if (!about.isEmpty()) {
        m_pSystemMenu->addSeparator();
        m_pSystemMenu->addAction(about, this, [this] { OnSysCommand(IDM_ABOUTBOX, 0); });
    }
}

// A right click opens the menu at the pointer.
void CCaptureDlg::contextMenuEvent(QContextMenuEvent *e)
{
    if (m_pSystemMenu)
        m_pSystemMenu->popup(e->globalPos());
}

// The menu is reached from the keyboard as a window menu is: Alt+Space and
// Shift+F10 open it at the window's corner (the Menu key sends the context
// menu request itself).
void CCaptureDlg::AddMenuKeys()
{
    for (const QKeySequence &keys : {QKeySequence(Qt::ALT | Qt::Key_Space), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        // Parented to the dialog, so the shortcuts go away with it.
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (m_pSystemMenu)
                m_pSystemMenu->popup(mapToGlobal(QPoint(0, 0)));
        });
    }
}

namespace {
// "Volume:" names the slider "Volume".
QString NameOfCaption(const QString &caption)
{
    return caption.endsWith(u':') ? caption.chopped(1) : caption;
}
} // namespace

// Assistive tools find each input by the caption beside it, and the caption
// points at its input, as the dialog reads on the screen.
void CCaptureDlg::NameControls()
{
    // List names are installed before the captions are applied.
    InstallAccessibleListNames();
    const std::pair<QLabel *, QWidget *> pairs[] = {{m_lblOutput, m_editOutput},
                                                    {m_lblInput, m_cboInput},
                                                    {m_lblDevice, m_cboDevice},
                                                    {m_lblVolume, m_sliderVolume}};
    for (const auto &[label, control] : pairs) {
        // The caption's current text names the control; "Volume:" becomes "Volume".
        control->setAccessibleName(NameOfCaption(label->text()));
        label->setBuddy(control);
    }
    // The "max" caption also leads to the slider, so its mnemonic focuses the volume.
    m_lblMax->setBuddy(m_sliderVolume);
}

BOOL CCaptureDlg::OnInitDialog()
{
    // Binding comes first because every later step uses the control pointers.
    DoDataExchange();
    UpdateData(FALSE);
    AddSystemMenu();
    AddMenuKeys();
    NameControls();
    setWindowIcon(m_hIcon);

    m_osvi.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!GetVersionEx(&m_osvi))
        MessageBox(this, QStringLiteral("Can get Windows Version"), QStringLiteral("Error"), MB_OK);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // The stored device and pin choices reach the globals before the graph is built and the
    // devices are listed.
    g_nSoundCaptureIndex = AfxGetApp()->GetProfileInt(kSectionOption, kEntrySoundCaptureIndex, 0);
    g_nCapturePinIndex = AfxGetApp()->GetProfileInt(kSectionOption, kEntryCapturePinIndex, 0);
    g_nSearchFlag = AfxGetApp()->GetProfileInt(kSectionOption, kEntrySearchFlag, 0);
    g_strSoundCaptureDevice = AfxGetApp()->GetProfileString(kSectionOption, kEntrySoundCaptureDevice, QString());

    // `valueChanged` is connected only after the initial value is set, so setting 200 does not
    // call `OnVolumeChanged`.
    m_sliderVolume->setRange(0, 200);
    m_sliderVolume->setValue(200);
    connect(m_sliderVolume, &QSlider::valueChanged, this, &CCaptureDlg::OnVolumeChanged);
    // The watch is owned by the dialog and forwards source level changes to `FollowLineLevel`.
    connect(new pulse::VolumeWatch(this), &pulse::VolumeWatch::SourceChanged, this, &CCaptureDlg::FollowLineLevel);

    m_strOutputFile = GetDefaultOutputPath(kSectionOption, kEntryOutputFile,
                                           QDir::homePath() + QStringLiteral("/capture.wma"), 13 /* music */);
    m_editOutput->setText(m_strOutputFile);

    // The hint flag is held at 1 while the graph is built and the devices listed, and only then
    // set from the stored option.
    m_bSkipInputHint = 1;
    ResetGraphPointers();
    // If either step fails, whatever was built is torn down and the program is asked to quit.
    if (FAILED(CreateGraph()) || FAILED(EnumerateCaptureDevices())) {
        TearDownCapture();
        PostQuitMessage(0);
    }
    m_bSkipInputHint = AfxGetApp()->GetProfileInt(kSectionOption, kEntryOnlyOnce, 0);
    // The temporary WAV is claimed before recovery runs. The zero-delay timer runs recovery from
    // the event loop, after this method returns.
    m_szTempWavFile = m_tempWavClaim.Claim();
    QTimer::singleShot(0, this, [this] { RecoverInterruptedTakes(); });
    m_btnHomepage->hide();
    m_btnAbout->hide();
    return TRUE;
}

void CCaptureDlg::OnCommand(int id, unsigned code)
{
    // Combos act only on a selection change and the slider only on capture release; the buttons
    // act on any code.
    switch (id) {
    case IDC_DEVICE_COMBO:
        if (code == CBN_SELCHANGE)
            OnSelchangeDevice();
        break;
    case IDC_INPUT_COMBO:
        if (code == CBN_SELCHANGE)
            OnSelchangeInput();
        break;
    case IDC_VOLUME_SLIDER:
        if (code == NM_RELEASEDCAPTURE)
            OnReleasedCaptureVolume();
        break;
    case IDC_PLAY:
        OnPlay();
        break;
    case IDC_PAUSE:
        OnPause();
        break;
    case IDC_STOP:
        OnStop();
        break;
    case IDC_RECORD:
        OnRecord();
        break;
    case IDC_BROWSE:
        OnBrowse();
        break;
    case IDC_HOMEPAGE:
        OnHomepage();
        break;
    case IDC_ABOUT:
        OnAbout();
        break;
    case IDC_HELP_BUTTON:
        OnHelpButton();
        break;
    case IDC_EXIT:
        OnExit();
        break;
    default:
        break;
    }
}

void CCaptureDlg::OnSysCommand(UINT nID, LPARAM)
{
    // The low four bits are masked off before matching, so a command with them set still finds its
    // case.
    switch (nID & 0xFFF0) {
    case IDM_ABOUTBOX:
        OnAbout();
        break;
    case SC_MOVE:
        if (QWindow *w = windowHandle())
            w->startSystemMove();
        break;
    case SC_MINIMIZE:
        showMinimized();
        break;
    case SC_CLOSE:
        // Closing from the menu sends the same `WM_CLOSE` that `OnExit` posts.
        WindowProc(WM_CLOSE, 0, 0);
        break;
    default:
        break;
    }
}

void CCaptureDlg::OnClose()
{
    // Stop finishes the files, a take stopped a moment ago included.
    if (m_pMC)
        m_pMC->Stop();
    // The marker goes only after `Stop` has finished the file, so the next start does not count
    // this take as interrupted.
    RemoveTakeMarker(m_szTempWavFile);
    KillTimer(ID_RECORD_TIMER);
    ReleaseDeviceList(m_cboDevice);
    m_cboInput->clear();
    RemoveRecordingChain();
    ReleaseGraph();
    CoUninitialize();
    AfxGetApp()->WriteProfileInt(kSectionOption, kEntrySoundCaptureIndex, g_nSoundCaptureIndex);
    AfxGetApp()->WriteProfileInt(kSectionOption, kEntryCapturePinIndex, g_nCapturePinIndex);
    AfxGetApp()->WriteProfileInt(kSectionOption, kEntrySearchFlag, g_nSearchFlag);
    AfxGetApp()->WriteProfileString(kSectionOption, kEntrySoundCaptureDevice, g_strSoundCaptureDevice);
    // Picks up a path typed but never confirmed with Enter before the options are written.
    UpdateData(TRUE);
    AfxGetApp()->WriteProfileString(kSectionOption, kEntryOutputFile, m_strOutputFile);
    CDialog::OnCancel();
}

void CCaptureDlg::OnDestroy()
{
    KillTimer(ID_RECORD_TIMER);
    // The controls may be unbound here, hence the null checks.
    if (m_cboDevice)
        ReleaseDeviceList(m_cboDevice);
    if (m_cboInput)
        m_cboInput->clear();
    RemoveRecordingChain();
    ReleaseGraph();
}

// Esc and Enter end the dialog without saving the settings, but a running
// recording is stopped first so that its file is finished, not cut off.
void CCaptureDlg::StopBeforeEnding()
{
    if (m_bRecording)
        OnStop();
}

void CCaptureDlg::OnCancel()
{
    StopBeforeEnding();
    CDialog::OnCancel();
}

void CCaptureDlg::OnOK()
{
    // Enter in the output box takes the path just typed over, as closing
    // would store it, and leaves the program running.
    if (m_editOutput && focusWidget() == m_editOutput) {
        UpdateData(TRUE);
        AfxGetApp()->WriteProfileString(kSectionOption, kEntryOutputFile, m_strOutputFile);
        return;
    }
    // Otherwise the path is read from the box but not written to the stored options, and the
    // dialog ends.
    StopBeforeEnding();
    UpdateData(TRUE);
    CDialog::OnOK();
}

void CCaptureDlg::OnExit()
{
    // Posted rather than handled at once, so the close runs from the event loop after this handler
    // returns.
    PostMessage(this, WM_CLOSE, 0, 0);
}
