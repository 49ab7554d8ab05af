// Input lines: the bound capture filter's input pins, the automatic choice
// of a stereo-mix line on first use, enabling the chosen line and the
// recording level on the slider.
#include "app/Settings.h"
#include "capture/CaptureEngine.h"
#include "platform/MessageBox.h"
#include "ui/CaptureDlg.h"
#include "ui/InputHintDlg.h"

#include <QComboBox>
#include <QSlider>

#include <array>

namespace {
// Tested in this order; the first line whose name holds one of them wins.
constexpr std::array<const char *, 5> kStereoMixKeywords = {"wave", "stereo", "mix", "what u hear", "output"};

bool IsStereoMixName(const std::string &name)
{
    std::string lower = name;
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    for (const char *keyword : kStereoMixKeywords) {
        if (lower.find(keyword) != std::string::npos)
            return true;
    }
    return false;
}

HRESULT AddInputLines(IBaseFilter *filter, PIN_DIRECTION dir, QComboBox *list)
{
    if (!filter)
        return E_NOINTERFACE;
    ComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.put());
    if (FAILED(hr)) {
        list->addItem(QStringLiteral("<ERROR>"));
        return hr;
    }
    pins->Reset();
    int line = 0;
    ComPtr<IPin> pin;
    while ((hr = pins->Next(1, pin.put(), nullptr)) == S_OK) {
        PIN_DIRECTION direction;
        if (FAILED(pin->QueryDirection(&direction))) {
            list->addItem(QStringLiteral("<ERROR>"));
            continue;
        }
        if (direction != dir)
            continue;
        PIN_INFO info;
        if (FAILED(pin->QueryPinInfo(&info)))
            continue;
        // The string is copied; its size is no longer bounded by a buffer.
        list->addItem(QString::fromUtf8(info.achName.c_str()));
        if (g_nSearchFlag == 0 && IsStereoMixName(info.achName)) {
            g_nCapturePinIndex = line;
            g_nSearchFlag = 1;
        }
        ++line;
        if (info.pFilter)
            info.pFilter->Release();
    }
    g_nSearchFlag = 1;
    return hr;
}
} // namespace

HRESULT ListInputLines(IBaseFilter *filter, PIN_DIRECTION dir, QComboBox *list)
{
    list->clear();
    const HRESULT hr = AddInputLines(filter, dir, list);
    // The first entry added to an empty combo box becomes its selection; the
    // line is chosen by the caller, and a listing that failed half-way (or
    // shows only "<ERROR>") must leave none chosen.
    list->setCurrentIndex(-1);
    return hr;
}

void CCaptureDlg::OnSelchangeInput()
{
    if (m_bSkipInputHint == 0) {
        CInputHintDlg hint;
        if (hint.DoModal() == IDOK)
            m_bSkipInputHint = hint.m_bOnlyOnce;
    }
    OnStop();
    // The stream opens on the chosen line, not moved there from another.
    DropCapture();
    ApplyInputLine();
    ListenToLine();
}

namespace {
// Enables the selected line and disables all others, in list order; the
// selected line first gets `onSelected`. Returns the last step's result.
template <class OnSelected> HRESULT ForEachLine(IBaseFilter *filter, int count, int selection, OnSelected onSelected)
{
    HRESULT hr = S_OK;
    for (int i = 0; i < count; ++i) {
        ComPtr<IPin> pin;
        hr = GetNthPin(filter, PINDIR_INPUT, i, pin.put());
        if (FAILED(hr))
            continue;
        ComPtr<IAMAudioInputMixer> mixer;
        hr = pin.As(&mixer);
        if (FAILED(hr))
            continue;
        if (i == selection) {
            onSelected(mixer.get());
            hr = mixer->put_Enable(TRUE);
        } else {
            hr = mixer->put_Enable(FALSE);
        }
    }
    return hr;
}
} // namespace

HRESULT CCaptureDlg::ApplyInputLine()
{
    const int count = m_cboInput->count();
    const int selection = m_cboInput->currentIndex();
    g_nCapturePinIndex = selection;
    if (count == 0)
        return S_OK;
    return ForEachLine(m_pCaptureFilter.get(), count, selection,
                       [this](IAMAudioInputMixer *mixer) { ShowLineLevel(mixer); });
}

namespace {
// The server keeps a volume in steps of 1/65536, and a level set as a
// percentage (pactl, mixers) or written for position p may read back a step
// or so below p * 0.005 (0.0015 to 0.003 of a position); without this slack
// the thumb would show one position less than was set.
constexpr double kServerStepSlack = 0.005;

int PositionOf(double level)
{
    return int(level * 200 + kServerStepSlack);
}
} // namespace

HRESULT CCaptureDlg::ShowLineLevel(IAMAudioInputMixer *mixer)
{
    double level = 0.0;
    mixer->get_MixLevel(&level);
    ShowSliderPosition(PositionOf(level));
    return S_OK;
}

// Moves the thumb without taking the move for one of the user's.
void CCaptureDlg::ShowSliderPosition(int position)
{
    m_bShowingLevel = true;
    m_sliderVolume->setValue(position);
    m_bShowingLevel = false;
}

HRESULT CCaptureDlg::SetLineLevel(double level)
{
    const int count = m_cboInput->count();
    const int selection = m_cboInput->currentIndex();
    g_nCapturePinIndex = selection;
    if (count == 0)
        return S_OK;
    return ForEachLine(m_pCaptureFilter.get(), count, selection,
                       [level](IAMAudioInputMixer *mixer) { mixer->put_MixLevel(level); });
}

void CCaptureDlg::OnReleasedCaptureVolume()
{
    SetLineLevel(m_sliderVolume->value() * 0.005);
}

// Every position the user gives the thumb (mouse, arrow keys, Page Up/Down,
// Home/End, the wheel, an accessibility tool) is the recorded level at once:
// a thumb that moved without the level would show a level that is not the
// one being recorded.
void CCaptureDlg::OnVolumeChanged(int position)
{
    if (!m_bShowingLevel)
        SetLineLevel(position * 0.005);
}

// The level of the chosen line was changed on the server, perhaps by another
// program: the thumb follows, unless the user holds it.
void CCaptureDlg::FollowLineLevel()
{
    const int selection = m_cboInput->currentIndex();
    if (selection < 0 || m_sliderVolume->isSliderDown())
        return;
    ComPtr<IPin> pin;
    ComPtr<IAMAudioInputMixer> mixer;
    double level = 0.0;
    if (FAILED(GetNthPin(m_pCaptureFilter.get(), PINDIR_INPUT, selection, pin.put())) || FAILED(pin.As(&mixer)) ||
        FAILED(mixer->get_MixLevel(&level)))
        return;
    if (PositionOf(level) != m_sliderVolume->value())
        ShowSliderPosition(PositionOf(level));
}
