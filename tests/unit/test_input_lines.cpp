// Input lines: the automatic stereo-mix choice, enabling the chosen line,
// the level slider and the guidance dialog.
#include "support/DialogFixture.h"

#include "app/Settings.h"
#include "capture/CaptureEngine.h"
#include "res/Resource.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <functional>

namespace {

using LinesTest = DialogFixture;

// Lines are listed in device order. storedFlag -1 leaves the search flag unstored. storedIndex is
// the stored capture pin index. expectedIndex is the line that must be selected and enabled after
// Open.
struct AutoChoice {
    const char *name;
    std::vector<std::string> lines;
    int storedFlag; // -1: nothing stored
    int storedIndex;
    int expectedIndex;
};
void PrintTo(const AutoChoice &c, std::ostream *os)
{
    *os << c.name;
}

class AutoChoiceTest : public DialogFixture, public ::testing::WithParamInterface<AutoChoice> {};

// Builds one device, "Card", whose lines are the case's names.
TEST_P(AutoChoiceTest, PicksTheFirstStereoMixLine)
{
    fake::DeviceSpec device{"Card", {}};
    for (const std::string &l : GetParam().lines)
        device.lines.push_back({l});
    config.devices = {device};
    // Storing nothing lets Open search for a stereo-mix line.
    if (GetParam().storedFlag >= 0)
        StoreInt(kEntrySearchFlag, GetParam().storedFlag);
    StoreInt(kEntryCapturePinIndex, GetParam().storedIndex);
    ASSERT_TRUE(Open());
    // After Open the search flag is 1 in every case, whether it was stored or set by the search.
    EXPECT_EQ(g_nSearchFlag, 1);
    EXPECT_EQ(g_nCapturePinIndex, GetParam().expectedIndex);
    EXPECT_EQ(dlg->m_cboInput->currentIndex(), GetParam().expectedIndex);
    const std::string chosen = GetParam().lines[size_t(GetParam().expectedIndex)];
    // Only the chosen line is enabled; every other line is disabled.
    for (const std::string &l : GetParam().lines)
        EXPECT_EQ(fake::Line(l).enabled, l == chosen) << l;
    // Start-up never shows the guidance.
    EXPECT_EQ(hintShown, 0);
}

// In output_before_stereo, "Rear Output" at index 1 wins over "Stereo Mix" at index 2, because the
// first matching line is taken. In no_match_keeps_index, nothing matches and the stored index 1
// stays. In flag_set_never_picks, a stored flag of 1 skips the search, so index 0 is kept although
// "Stereo Mix" sits at index 1.
INSTANTIATE_TEST_SUITE_P(
    Lines, AutoChoiceTest,
    ::testing::Values(AutoChoice{"stereo_mix", {"Microphone", "Line In", "Stereo Mix"}, -1, 0, 2},
                      AutoChoice{"wave_out_mix", {"Microphone", "Wave Out Mix"}, -1, 0, 1},
                      AutoChoice{"what_u_hear", {"Mic", "CD", "What U Hear"}, -1, 0, 2},
                      AutoChoice{"output_before_stereo", {"Mic", "Rear Output", "Stereo Mix"}, -1, 0, 1},
                      AutoChoice{"no_match_keeps_index", {"Microphone", "Line In", "CD Audio"}, -1, 1, 1},
                      AutoChoice{"flag_set_never_picks", {"Microphone", "Stereo Mix"}, 1, 0, 0}),
    [](const auto &p) { return std::string(p.param.name); });

// The default device has three lines, so a stored index of 7 selects nothing. Every line is
// disabled and the index becomes -1.
TEST_F(LinesTest, ARememberedLineBeyondTheListDisablesEveryLine)
{
    StoreInt(kEntrySearchFlag, 1);
    StoreInt(kEntryCapturePinIndex, 7);
    ASSERT_TRUE(Open());
    EXPECT_EQ(dlg->m_cboInput->currentIndex(), -1);
    EXPECT_EQ(g_nCapturePinIndex, -1);
    for (const char *l : {"Microphone", "Line In", "Stereo Mix"})
        EXPECT_FALSE(fake::Line(l).enabled) << l;
    EXPECT_EQ(dlg->m_sliderVolume->value(), 200) << "no line applied: the slider stays at the top";
    CloseWithExit();
    // Closing writes the -1 back, so the next run starts with no line either.
    EXPECT_EQ(ProfileInt(kEntryCapturePinIndex, 0), -1);
}

TEST_F(LinesTest, UnreadablePinsAreMarkedOrSkipped)
{
    config.devices = {
        {"Card", {{"A"}, {"B", true, /*directionFails=*/true}, {"C", true, false, /*infoFails=*/true}, {"D"}}}};
    ASSERT_TRUE(Open());
    QStringList names;
    for (int i = 0; i < dlg->m_cboInput->count(); ++i)
        names << dlg->m_cboInput->itemText(i);
    EXPECT_EQ(names, (QStringList{QStringLiteral("A"), QStringLiteral("<ERROR>"), QStringLiteral("D")}));
}

TEST_F(LinesTest, AFilterThatCannotListItsPinsShowsAnErrorEntryAndChoosesNoLine)
{
    config.devices = {{"Card", {{"Microphone"}, {"Stereo Mix"}}}};
    // With no pin list there is only the error entry. It is shown but not selected, so no line
    // index is set.
    config.devices[0].enumPinsFails = true;
    ASSERT_TRUE(Open());
    ASSERT_EQ(dlg->m_cboInput->count(), 1);
    EXPECT_EQ(dlg->m_cboInput->itemText(0), QStringLiteral("<ERROR>"));
    EXPECT_EQ(dlg->m_cboInput->currentIndex(), -1) << "the error entry is not a line to record from";
    // Releasing the slider with no line chosen must not produce an index.
    dlg->OnReleasedCaptureVolume();
    EXPECT_EQ(g_nCapturePinIndex, -1);
    CloseWithExit();
    EXPECT_EQ(ProfileInt(kEntryCapturePinIndex, 0), -1);
}

TEST_F(LinesTest, ALineWithoutMixerIsListedButNeverTouched)
{
    // "Plain" has no mixer. It still appears in the list, but no put_Enable call is ever made for
    // it.
    config.devices = {{"Card", {{"Plain", /*hasMixer=*/false}, {"Mixed"}}}};
    StoreInt(kEntrySearchFlag, 1);
    ASSERT_TRUE(Open());
    EXPECT_EQ(dlg->m_cboInput->count(), 2);
    EXPECT_FALSE(fake::Called("put_Enable Plain 1"));
    EXPECT_TRUE(fake::Called("put_Enable Mixed 0"));
}

// The slider runs from 0 to 200, and each value is applied as a level of value × 0.005: 200 gives
// 1.0 and 100 gives 0.5. Traced: setValue gives 100, Right gives 101, Page Down gives 91 (a step
// of 10), Home gives 0, End gives 200, and one wheel notch down from 200 gives 197. After a click
// in the groove the position is not checked, but the level must still match it.
TEST_F(LinesTest, TheSliderAppliesEveryChangeAtOnce)
{
    StoreInt(kEntrySearchFlag, 1);
    ASSERT_TRUE(Open());
    QSlider *slider = dlg->m_sliderVolume;
    const QRect groove = slider->rect();
    struct Case {
        const char *name;
        std::function<void()> input;
        int position;
    };
    const Case cases[] = {
        {"assistive setValue", [&] { slider->setValue(100); }, 100},
        {"arrow key", [&] { QTest::keyClick(slider, Qt::Key_Right); }, 101},
        {"Page Down", [&] { QTest::keyClick(slider, Qt::Key_PageDown); }, 91},
        {"Home", [&] { QTest::keyClick(slider, Qt::Key_Home); }, 0},
        {"End", [&] { QTest::keyClick(slider, Qt::Key_End); }, 200},
        {"wheel",
         [&] {
             QWheelEvent wheel(QPointF(groove.center()), slider->mapToGlobal(QPointF(groove.center())), {},
                               QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(slider, &wheel);
         },
         197},
        {"release after a click in the groove",
         [&] {
             QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(3, groove.center().y()));
             dlg->OnReleasedCaptureVolume();
         },
         -1},
    };
    // Key clicks go to the focused widget.
    slider->setFocus();
    for (const Case &c : cases) {
        c.input();
        // Processes queued events, so the line level is read after the dialog has handled the
        // change.
        Pump();
        if (c.position >= 0) {
            EXPECT_EQ(slider->value(), c.position) << c.name;
        }
        // Every kind of input must have reached the line before the next one is sent.
        EXPECT_DOUBLE_EQ(fake::Line("Microphone").level, slider->value() * 0.005) << c.name;
    }
}

TEST_F(LinesTest, TheSliderFollowsTheLineLevelUnlessHeld)
{
    StoreInt(kEntrySearchFlag, 1);
    ASSERT_TRUE(Open());
    QSlider *slider = dlg->m_sliderVolume;
    // Another program set 30 %, as the server keeps it (in 1/65536 steps).
    fake::Line("Microphone").level = 19660.0 / 65536;
    // Reading the level moves only the slider.
    dlg->FollowLineLevel();
    EXPECT_EQ(slider->value(), 60);
    EXPECT_DOUBLE_EQ(fake::Line("Microphone").level, 19660.0 / 65536) << "following writes nothing back";
    // While the user holds the thumb it stays under the hand.
    slider->setSliderDown(true);
    fake::Line("Microphone").level = 0.8;
    dlg->FollowLineLevel();
    EXPECT_EQ(slider->value(), 60);
    slider->setSliderDown(false);
    dlg->FollowLineLevel();
    EXPECT_EQ(slider->value(), 160);
}

TEST_F(LinesTest, TheSliderShowsTheLineLevelTruncated)
{
    StoreInt(kEntrySearchFlag, 1);
    fake::Line("Microphone").level = 0.499;
    ASSERT_TRUE(Open());
    // A level of 0.499 is 99.8 slider steps, shown as 99.
    EXPECT_EQ(dlg->m_sliderVolume->value(), 99);
}

TEST_F(LinesTest, ChoosingALineWhileRecordingAsksFirstThenStopsThenApplies)
{
    StoreInt(kEntrySearchFlag, 1);
    // Esc first: OK with the box ticked would keep the guidance away after it.
    for (const int answer : {IDCANCEL_CONTROL, IDOK_CONTROL}) {
        ASSERT_TRUE(Open());
        // Starts a recording, so that changing the line has to stop it.
        dlg->OnRecord();
        // Clears the call log and the guidance count, so only the effects of the selection are
        // checked.
        fake::Calls().clear();
        hintShown = 0;
        std::vector<std::string> atHint;
        // The handler snapshots the calls made so far, then answers the guidance.
        CDialog::SetModalHandler([&](CDialog &d) {
            ++hintShown;
            atHint = fake::Calls();
            d.SendMessage(WM_COMMAND, MAKEWPARAM(answer, 0), 0);
        });
        dlg->m_cboInput->setCurrentIndex(1);
        dlg->OnSelchangeInput();
        EXPECT_EQ(hintShown, 1) << answer;
        EXPECT_TRUE(atHint.empty()) << "nothing happens before the guidance is answered";
        const auto &calls = fake::Calls();
        const auto stop = std::find(calls.begin(), calls.end(), "StopWhenReady");
        const auto enable = std::find(calls.begin(), calls.end(), "put_Enable Line In 1");
        ASSERT_NE(stop, calls.end()) << answer;
        ASSERT_NE(enable, calls.end()) << "the line is applied whatever the answer: " << answer;
        // The required order is: stop recording, enable the new line, then open the listening
        // stream on it.
        EXPECT_LT(stop, enable);
        // The stream listened to between takes opens on the new line.
        const auto prepare = std::find(calls.begin(), calls.end(), "PrepareCapture");
        EXPECT_LT(enable, prepare) << answer;
        EXPECT_EQ(Graph()->state, "listening") << answer;
        EXPECT_EQ(dlg->m_bRecording, 0);
        EXPECT_EQ(g_nCapturePinIndex, 1);
        EXPECT_EQ(dlg->m_bSkipInputHint, answer == IDOK_CONTROL ? 1 : 0) << "Esc leaves the flag";
        CloseWithExit();
        // Destroy lets the next pass open a fresh dialog.
        Destroy();
    }
}

TEST_F(LinesTest, TheGuidanceReadsFromTopToBottomAsWritten)
{
    ASSERT_TRUE(Open());
    QString title;
    QStringList texts;
    CDialog::SetModalHandler([&](CDialog &d) {
        title = d.windowTitle();
        std::vector<std::pair<int, QString>> shown;
        // Labels and buttons are sorted by their vertical position, so the texts read in screen
        // order whatever order the widgets were created in.
        for (const QLabel *label : d.findChildren<QLabel *>())
            shown.emplace_back(label->geometry().y(), label->text());
        for (const QAbstractButton *button : d.findChildren<QAbstractButton *>())
            shown.emplace_back(button->geometry().y(), button->text());
        std::sort(shown.begin(), shown.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &item : shown)
            texts << item.second;
        // Cancel closes the guidance without storing an answer.
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL_CONTROL, 0), 0);
    });
    dlg->OnSelchangeInput();
    EXPECT_EQ(title, QStringLiteral("How to select an input device"));
    EXPECT_EQ(texts,
              (QStringList{
                  QStringLiteral("1. If you want to record sound from other windows applications, please select an "
                                 "input device with \"Wave Out Mix\", which might appear as \"Stereo Mixer\", "
                                 "\"What U Hear\", \"Output\", \"Mixer\", \"Wave\"."),
                  QStringLiteral("(When the program launches at the first time, it will select the item as possible "
                                 "as it can. If not, please select it manually.)"),
                  QStringLiteral("2. If you want to record sound from microphone, Please select an input device with "
                                 "\"Microphone\". And make sure the microphone is connected to the Microphone port "
                                 "of sound card."),
                  QStringLiteral("3. If you want to record sound from cassette type, video type, radio, walkman, "
                                 "etc., please select an input device with \"Line In\". And make sure the device is "
                                 "connected to the Line In port of sound card."),
                  QStringLiteral("For more details, please read help."),
                  QStringLiteral("Do not show the message in the future"),
                  QStringLiteral("OK"),
              }));
}

// The guidance dialog and its stored answer.
TEST_F(LinesTest, OkWithTheBoxTickedStoresOneAndTheGuidanceNeverComesBack)
{
    ASSERT_TRUE(Open());
    bool ticked = false;
    CDialog::SetModalHandler([&](CDialog &d) {
        ++hintShown;
        // With nothing stored, the box must open ticked.
        ticked = d.Item<QCheckBox>(IDC_ONLY_ONCE)->isChecked();
        d.SendMessage(WM_COMMAND, MAKEWPARAM(1, 0), 0);
    });
    dlg->OnSelchangeInput();
    EXPECT_TRUE(ticked) << "nothing stored: the box opens ticked";
    // OK with the box ticked stores 1. The second selection then shows nothing, and neither does a
    // new run, which reads the stored value.
    EXPECT_EQ(ProfileInt(kEntryOnlyOnce, -1), 1);
    dlg->OnSelchangeInput();
    EXPECT_EQ(hintShown, 1);
    CloseWithExit();
    Destroy();
    ASSERT_TRUE(Open());
    dlg->OnSelchangeInput();
    EXPECT_EQ(hintShown, 1) << "not in a new run either";
}

TEST_F(LinesTest, OkWithTheBoxClearedStoresZeroAndItComesBackClear)
{
    ASSERT_TRUE(Open());
    std::vector<bool> tickedAtOpen;
    CDialog::SetModalHandler([&](CDialog &d) {
        auto *box = d.Item<QCheckBox>(IDC_ONLY_ONCE);
        tickedAtOpen.push_back(box->isChecked());
        // Clearing the box before OK stores 0, and the next showing opens with the box cleared.
        box->setChecked(false);
        d.SendMessage(WM_COMMAND, MAKEWPARAM(1, 0), 0);
    });
    dlg->OnSelchangeInput();
    EXPECT_EQ(ProfileInt(kEntryOnlyOnce, -1), 0);
    dlg->OnSelchangeInput();
    EXPECT_EQ(tickedAtOpen, (std::vector<bool>{true, false}));
}

TEST_F(LinesTest, EscStoresNothingAndTheGuidanceComesBack)
{
    ASSERT_TRUE(Open());
    // With Cancel as the answer nothing is stored, so each selection shows the guidance again, and
    // the default -1 is read back.
    hintAnswer = IDCANCEL;
    dlg->OnSelchangeInput();
    dlg->OnSelchangeInput();
    EXPECT_EQ(hintShown, 2);
    EXPECT_EQ(ProfileInt(kEntryOnlyOnce, -1), -1);
}

TEST_F(LinesTest, StartUpNeverShowsTheGuidanceWhateverIsStored)
{
    // Even a stored 0 does not bring the guidance up at start-up, and the skip flag stays 0.
    StoreInt(kEntryOnlyOnce, 0);
    ASSERT_TRUE(Open());
    EXPECT_EQ(hintShown, 0);
    EXPECT_EQ(dlg->m_bSkipInputHint, 0);
}

} // namespace
