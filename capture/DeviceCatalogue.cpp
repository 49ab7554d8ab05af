// The capture device list: filled from the system device enumerator, each
// entry owning its device's moniker; choosing an entry binds the device's
// capture filter into the graph and lists its input lines.
#include "capture/CaptureEngine.h"
#include "platform/MessageBox.h"
#include "ui/CaptureDlg.h"

#include "app/Settings.h"

#include <QComboBox>

namespace {
// The placeholder entry carries a null moniker, so DeviceMonikerAt returns null for it and
// ReleaseDeviceList skips it.
const QString kNoEntries = QStringLiteral("<< No entries >>");

QString NoHardwareText()
{
    return QStringLiteral("There were no audio capture devices detected on this system.\r\n"
                          "\r\n"
                          "If your system has an audio capture device (sound card, video camera, etc.),\r\n"
                          "then make sure that it is working properly and that you are not running\r\n"
                          "this program through a Windows XP Remote Desktop connection.\r\n"
                          "\r\n"
                          "This program will now exit.");
}

// Each entry keeps its device's stable identity beside the moniker.
constexpr int kDevicePathRole = Qt::UserRole + 1;

// The moniker pointer is kept as an integer in the default item-data role, and the entry takes
// over the caller's reference; the identity sits in kDevicePathRole, empty when the device has
// none.
void AddEntry(QComboBox *list, const QString &name, IMoniker *moniker, const QString &path = {})
{
    list->addItem(name, QVariant::fromValue(quintptr(moniker)));
    list->setItemData(list->count() - 1, path, kDevicePathRole);
}

// Gives an empty string when the property cannot be read; otherwise the text is copied before
// VariantClear frees the variant.
QString ReadBagString(IPropertyBag *bag, const char *property)
{
    VARIANT value;
    value.vt = VT_BSTR;
    if (FAILED(bag->Read(property, &value, nullptr)))
        return {};
    const QString text = QString::fromUtf8(value.bstrVal.c_str());
    VariantClear(&value);
    return text;
}

// The list entry to select for the remembered device: by its identity when
// one is remembered (and then that device or none), else by its position.
int RememberedEntry(QComboBox *list)
{
    // A remembered identity that is no longer listed gives -1; it does not fall back to the
    // position. A position past the end also gives -1: index 2 with two entries selects nothing.
    if (!g_strSoundCaptureDevice.isEmpty())
        return DeviceEntryOf(list, g_strSoundCaptureDevice);
    return g_nSoundCaptureIndex < list->count() ? g_nSoundCaptureIndex : -1;
}
} // namespace

QString DevicePathAt(QComboBox *list, int index)
{
    if (!list || index < 0 || index >= list->count())
        return {};
    return list->itemData(index, kDevicePathRole).toString();
}

int DeviceEntryOf(QComboBox *list, const QString &path)
{
    if (!list || path.isEmpty())
        return -1;
    return list->findData(path, kDevicePathRole, Qt::MatchExactly);
}

IMoniker *DeviceMonikerAt(QComboBox *list, int index)
{
    if (!list || index < 0 || index >= list->count())
        return nullptr;
    return reinterpret_cast<IMoniker *>(list->itemData(index).value<quintptr>());
}

HRESULT AddDevicesToList(IEnumMoniker *enumerator, QComboBox *list)
{
    // CreateClassEnumerator can succeed with S_FALSE and no enumerator for an empty category; that
    // case lands here and ends in the no-hardware box.
    if (!enumerator) {
        AddEntry(list, kNoEntries, nullptr);
        return S_FALSE;
    }
    HRESULT hr = S_OK;
    ComPtr<IMoniker> moniker;
    // Devices whose property bag or FriendlyName cannot be read are skipped. The returned result
    // is that of the last device's steps, not of the whole list.
    while (enumerator->Next(1, moniker.put(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void());
        if (FAILED(hr))
            continue;
        VARIANT name;
        name.vt = VT_BSTR;
        hr = bag->Read("FriendlyName", &name, nullptr);
        if (FAILED(hr))
            continue;
        const QString path = ReadBagString(bag.get(), "DevicePath");
        // Detach passes the moniker's reference to the entry, to be released by ReleaseDeviceList.
        AddEntry(list, QString::fromUtf8(name.bstrVal.c_str()), moniker.Detach(), path);
        VariantClear(&name);
    }
    return hr;
}

void ReleaseDeviceList(QComboBox *list)
{
    // Releases come before clear, since clear drops only the integers and the references would be
    // lost.
    for (int i = 0; i < list->count(); ++i) {
        if (IMoniker *moniker = DeviceMonikerAt(list, i))
            moniker->Release();
    }
    list->clear();
}

HRESULT CCaptureDlg::EnumerateCaptureDevices()
{
    ComPtr<ICreateDevEnum> devEnum;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, &devEnum);
    if (FAILED(hr))
        return hr;
    ComPtr<IEnumMoniker> monikers;
    hr = devEnum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, monikers.put(), 0);
    if (SUCCEEDED(hr))
        hr = AddDevicesToList(monikers.get(), m_cboDevice);
    monikers.Release();
    devEnum.Release();
    if (FAILED(hr))
        return hr;
    // Example: an empty category gives S_FALSE and a null enumerator, AddDevicesToList adds the
    // placeholder and returns S_FALSE, and this turns it into E_FAIL after the box.
    if (hr == S_FALSE) {
        MessageBox(this, NoHardwareText(), QStringLiteral("No audio capture hardware!"), MB_OK | MB_ICONERROR);
        return E_FAIL;
    }
    // With -1 no entry is selected, and OnSelchangeDevice then finds no moniker and binds nothing.
    m_cboDevice->setCurrentIndex(RememberedEntry(m_cboDevice));
    OnSelchangeDevice();
    return hr;
}

// Lists the server's devices again without touching the bound one: the
// entry of the bound device stays selected, and nothing is asked or bound.
void CCaptureDlg::RefreshDeviceList()
{
    ComPtr<ICreateDevEnum> devEnum;
    ComPtr<IEnumMoniker> monikers;
    // Any result other than S_OK, S_FALSE included, leaves no enumerator, so the list is emptied
    // and gets no placeholder.
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, &devEnum)) ||
        devEnum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, monikers.put(), 0) != S_OK)
        monikers.Release();
    const int selected = m_cboDevice->currentIndex();
    // Read before ReleaseDeviceList, which clears the item data holding the identity.
    const QString bound = m_pCaptureFilter ? DevicePathAt(m_cboDevice, selected) : QString();
    const bool boundWithoutPath = m_pCaptureFilter && bound.isEmpty();
    ReleaseDeviceList(m_cboDevice);
    if (monikers)
        AddDevicesToList(monikers.get(), m_cboDevice);
    int entry = DeviceEntryOf(m_cboDevice, bound);
    // A bound device without an identity keeps its position while that position still exists.
    if (boundWithoutPath)
        entry = selected < m_cboDevice->count() ? selected : -1;
    m_cboDevice->setCurrentIndex(entry);
    // Only the position is updated; the remembered identity stays as it was.
    if (entry >= 0)
        g_nSoundCaptureIndex = entry;
}

void CCaptureDlg::OnSelchangeDevice()
{
    // ReleaseGraph drops the bound filter along with the graph, so a fresh graph is made before
    // the new device is added to it.
    if (m_pCaptureFilter) {
        m_cboInput->clear();
        ReleaseGraph();
        CreateGraph();
    }
    g_nSoundCaptureIndex = m_cboDevice->currentIndex();
    // An entry without an identity leaves the remembered one in place.
    if (const QString path = DevicePathAt(m_cboDevice, g_nSoundCaptureIndex); !path.isEmpty())
        g_strSoundCaptureDevice = path;
    IMoniker *moniker = DeviceMonikerAt(m_cboDevice, g_nSoundCaptureIndex);
    if (!moniker)
        return;
    if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, m_pCaptureFilter.put_void())))
        return;
    if (!m_pGB || FAILED(m_pGB->AddFilter(m_pCaptureFilter.get(), "Audio Capture")))
        return;
    if (FAILED(ListInputLines(m_pCaptureFilter.get(), PINDIR_INPUT, m_cboInput)))
        return;
    // A remembered line past the new device's lines selects none.
    m_cboInput->setCurrentIndex(g_nCapturePinIndex < m_cboInput->count() ? g_nCapturePinIndex : -1);
    OnSelchangeInput();
}
