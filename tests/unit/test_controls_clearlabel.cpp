// The transparent label rendered offscreen over a parent of a known colour:
// where each line lands for each alignment, the untouched top row and left
// column, the disabled shadow, and the text it keeps apart from QLabel's.
#include "controls/ClearLabel.h"
#include "res/Templates.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
// A parent colour that is neither black nor the white Render fills with, so untouched pixels can
// be told apart from text and from unpainted areas.
const QColor kBackground(200, 220, 90);
// An offset inside the parent, so the label's own row 0 and column 0 are not the parent's edge.
constexpr QPoint kOrigin(6, 5); // the label's place in its parent

QFont TestFont()
{
    QFont f(QStringLiteral("DejaVu Sans"), 8);
    // Without antialiasing every text pixel is either pure black or the background, which the
    // exact pixel comparisons below depend on.
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

// One expected line of text; cell is its top-left corner in label coordinates, and Expected turns
// that into a baseline.
struct Placed {
    QString text;
    QPoint cell; // top-left of the text cell
};

class ClearLabelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The parent fills its background from the palette, so pixels the label does not draw show
        // kBackground.
        parent.setAutoFillBackground(true);
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, kBackground);
        parent.setPalette(pal);
    }

    CClearLabel *Make(const QString &text, unsigned style, int w, int h)
    {
        // The label is a child of parent, which owns it; tests that loop delete their labels
        // themselves.
        auto *l = new CClearLabel(text, style, &parent);
        l->setFont(TestFont());
        // A light palette's black text; a disabled label still draws in
        // the active text colour, not in the palette's disabled one.
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        pal.setColor(QPalette::Disabled, QPalette::WindowText, Qt::blue);
        l->setPalette(pal);
        l->setGeometry(QRect(kOrigin, QSize(w, h)));
        // The parent is sized to leave a kOrigin margin on every side of the label.
        parent.resize(w + 2 * kOrigin.x(), h + 2 * kOrigin.y());
        return l;
    }

    // The label's part of the rendered parent.
    QImage Render(const CClearLabel *label)
    {
        // White first, so any pixel the parent's render leaves unpainted stands out against
        // kBackground.
        QImage image(parent.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        parent.render(&image);
        // label->geometry() is in parent coordinates, which is exactly the part of the parent
        // image to cut out.
        return image.copy(label->geometry());
    }

    QWidget parent;
};

// The background with the given lines drawn in black, nothing clipped.
QImage Expected(QSize size, const std::vector<Placed> &lines)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter p(&image);
    p.setFont(TestFont());
    p.setPen(Qt::black);
    // drawText takes a baseline, so each cell's top is moved down by the ascent; for cell (2,0)
    // the text is drawn at (2, ascent).
    const int ascent = QFontMetrics(TestFont()).ascent();
    for (const Placed &l : lines)
        p.drawText(QPoint(l.cell.x(), l.cell.y() + ascent), l.text);
    return image;
}

int Advance(const QString &s)
{
    return QFontMetrics(TestFont()).horizontalAdvance(s);
}
int LineHeight()
{
    return QFontMetrics(TestFont()).height();
}

// Counts pixels that are exactly black: the text colour, and the shadow colour in these tests.
int InkPixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += QColor(image.pixel(x, y)) == Qt::black;
    return n;
}

// Row 0 and column 0 keep the parent's colour; everything else is the
// expected drawing.
void ExpectDrawn(const QImage &actual, const QImage &expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    // Every wrong pixel is counted, but only the first five are reported, to keep the output
    // short.
    int wrong = 0;
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            // Row 0 and column 0 must keep the parent's colour even where Expected drew ink there,
            // as with text shifted left of the label.
            const QColor want = (x == 0 || y == 0) ? kBackground : QColor(expected.pixel(x, y));
            if (QColor(actual.pixel(x, y)) != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    }
    EXPECT_EQ(wrong, 0);
}
} // namespace

// One layout case: the caption, its style flags, how the label is sized and filled, and a function
// that builds the lines expected for the final width.
struct LayoutCase {
    const char *name;
    QString text;
    unsigned style;
    int w; // or, when fitted, how much wider than the text
    bool fitted;
    // When set, the label is built with a placeholder caption and the text arrives through
    // setText; the two paths split lines differently.
    bool viaSetText;
    bool enabled;
    // The lines as they must appear: text and where its cell starts, from
    // the label's width and the font's measures.
    std::vector<Placed> (*lines)(int w);
};
// Lets gtest print a case by its name instead of by its bytes.
static void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClearLabelLayout : public ClearLabelTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ClearLabelLayout, DrawsEachLineWhereItBelongs)
{
    const LayoutCase c = GetParam();
    // Room for three lines, each LineHeight() + 1 below the last, which is the spacing the
    // two-line cases expect.
    const int h = 3 * (LineHeight() + 1);
    // Fitted cases size the label from the text: w = Advance(text) + c.w, so c.w is the spare
    // room, and a negative c.w makes the label narrower than the text.
    const int w = c.fitted ? Advance(c.text) + c.w : c.w;
    // The placeholder is replaced at once by setText.
    CClearLabel *label = Make(c.viaSetText ? QStringLiteral("placeholder") : c.text, c.style, w, h);
    if (c.viaSetText)
        label->setText(c.text);
    label->setEnabled(c.enabled);
    std::vector<Placed> lines = c.lines(w);
    if (!c.enabled) {
        // The shadow: the same letters one pixel right and down.
        const std::vector<Placed> front = lines;
        for (Placed l : front)
            lines.push_back({l.text, l.cell + QPoint(1, 1)});
    }
    ExpectDrawn(Render(label), Expected(QSize(w, h), lines));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClearLabelLayout,
    ::testing::Values(
        LayoutCase{"LeftFirstLineAtTwoZero", QStringLiteral("Volume:"), CS_GROUP, 90, false, false, true,
                   [](int) {
                       return std::vector<Placed>{{QStringLiteral("Volume:"), {2, 0}}};
                   }},
        LayoutCase{"CentreOddRoomRoundsDown", QStringLiteral("Max"), CS_CENTER, 7, true, false, true,
                   [](int w) {
                       // With 7 spare pixels the cell starts at 7 / 2 = 3.
                       return std::vector<Placed>{{QStringLiteral("Max"), {(w - Advance("Max")) / 2, 0}}};
                   }},
        LayoutCase{"CentreTooNarrowTruncatesTowardZero", QStringLiteral("Maximum"), CS_CENTER, -7, true, false, true,
                   [](int w) {
                       // -7 / 2 is -3: the line starts 3 pixels left of the label, not 4.
                       return std::vector<Placed>{{QStringLiteral("Maximum"), {(w - Advance("Maximum")) / 2, 0}}};
                   }},
        LayoutCase{"RightEndsTwoBeforeTheEdge", QStringLiteral("Output:"), CS_RIGHT, 90, false, false, true,
                   [](int w) {
                       // A right-aligned line ends two pixels before the label's right edge.
                       return std::vector<Placed>{{QStringLiteral("Output:"), {w - Advance("Output:") - 2, 0}}};
                   }},
        LayoutCase{"TooWideRightLeavesColumnZero", QStringLiteral("WWWWWWWWWWWW"), CS_RIGHT, 30, false, false, true,
                   [](int w) {
                       const QString wide = QStringLiteral("WWWWWWWWWWWW");
                       // The text is wider than 30 pixels, so x is negative and the line starts
                       // left of the label; ExpectDrawn still requires column 0 to stay
                       // background.
                       return std::vector<Placed>{{wide, {w - Advance(wide) - 2, 0}}};
                   }},
        LayoutCase{"TwoLinesOneLineHeightPlusOneApart", QStringLiteral("Select a\nSound Device"), CS_NONE, 110, false,
                   true, true,
                   [](int) {
                       // Given through setText, "\n" splits the caption, and the second line's
                       // cell starts LineHeight() + 1 below the first.
                       return std::vector<Placed>{{QStringLiteral("Select a"), {2, 0}},
                                                  {QStringLiteral("Sound Device"), {2, LineHeight() + 1}}};
                   }},
        LayoutCase{
            "EachLineAlignedOnItsOwn", QStringLiteral("ab\nlonger line"), CS_RIGHT, 110, false, true, true,
            [](int w) {
                const QString a = QStringLiteral("ab"), b = QStringLiteral("longer line");
                return std::vector<Placed>{{a, {w - Advance(a) - 2, 0}}, {b, {w - Advance(b) - 2, LineHeight() + 1}}};
            }},
        LayoutCase{"ConstructedCaptionShowsOnlyItsFirstLine", QStringLiteral("Up\nDown"), CS_NONE, 90, false, false,
                   true,
                   [](int) {
                       // Given to the constructor, only the text before the first "\n" is drawn.
                       return std::vector<Placed>{{QStringLiteral("Up"), {2, 0}}};
                   }},
        LayoutCase{"CarriageReturnStaysInItsLine", QStringLiteral("A\rB\nC"), CS_NONE, 90, false, true, true,
                   [](int) {
                       // Only "\n" splits lines; "\r" stays inside the first one.
                       return std::vector<Placed>{{QStringLiteral("A\rB"), {2, 0}},
                                                  {QStringLiteral("C"), {2, LineHeight() + 1}}};
                   }},
        LayoutCase{"AmpersandDrawnAsItIs", QStringLiteral("&Input"), CS_NONE, 90, false, false, true,
                   [](int) {
                       // The ampersand is drawn literally, not taken as a shortcut marker.
                       return std::vector<Placed>{{QStringLiteral("&Input"), {2, 0}}};
                   }},
        LayoutCase{"DisabledDrawsAShadow", QStringLiteral("Max"), CS_NONE, 60, false, false, false,
                   [](int) {
                       return std::vector<Placed>{{QStringLiteral("Max"), {2, 0}}};
                   }},
        LayoutCase{"DisabledCentredTwoLines", QStringLiteral("one\ntwo"), CS_CENTER, 60, false, true, false,
                   [](int w) {
                       return std::vector<Placed>{
                           {QStringLiteral("one"), {(w - Advance("one")) / 2, 0}},
                           {QStringLiteral("two"), {(w - Advance("two")) / 2, LineHeight() + 1}}};
                   }}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST_F(ClearLabelTest, DisabledShadowAddsTheShiftedLetters)
{
    // Width 90 and height 20, enough for the enabled text plus a shadow one pixel further right
    // and down.
    CClearLabel *label = Make(QStringLiteral("Volume:"), CS_NONE, 90, 20);
    const int enabledInk = InkPixels(Render(label));
    label->setEnabled(false);
    const QImage disabled = Render(label);
    EXPECT_GT(InkPixels(disabled), enabledInk);
    // Every letter pixel of the enabled text has its shadow pixel too.
    const QImage plain = Expected(QSize(90, 20), {{QStringLiteral("Volume:"), {2, 0}}});
    // x and y start at 1 and stop one short of each edge, so the shifted pixel (x + 1, y + 1)
    // always lies inside the image.
    for (int y = 1; y + 1 < 20; ++y) {
        for (int x = 1; x + 1 < 90; ++x) {
            if (QColor(plain.pixel(x, y)) == Qt::black) {
                ASSERT_EQ(QColor(disabled.pixel(x + 1, y + 1)), Qt::black) << x << "," << y;
            }
        }
    }
}

TEST_F(ClearLabelTest, EmptyTextDrawsNothing)
{
    // First pass: built empty and disabled; second pass: emptied by setText and enabled. Both must
    // leave the whole label background.
    for (bool viaSetText : {false, true}) {
        CClearLabel *label = Make(viaSetText ? QStringLiteral("was here") : QString(), CS_NONE, 80, 20);
        if (viaSetText)
            label->setText(QString());
        label->setEnabled(viaSetText);
        QImage untouched(80, 20, QImage::Format_RGB32);
        untouched.fill(kBackground);
        EXPECT_TRUE(Render(label) == untouched) << "viaSetText " << viaSetText;
        // Deleted so the next pass's label is the only child drawing over the parent.
        delete label;
    }
}

TEST_F(ClearLabelTest, SetTextShowsTheNewTextWhileTextKeepsTheOld)
{
    CClearLabel *label = Make(QStringLiteral("Old"), CS_NONE, 80, 20);
    label->setText(QStringLiteral("New"));
    // text() keeps the caption given to the constructor, while shownText() and the drawing follow
    // setText.
    EXPECT_EQ(label->text(), QStringLiteral("Old"));
    EXPECT_EQ(label->shownText(), QStringLiteral("New"));
    ExpectDrawn(Render(label), Expected(QSize(80, 20), {{QStringLiteral("New"), {2, 0}}}));
}

struct LengthCase {
    int given;
    bool viaSetText;
    int kept;
};

class ClearLabelLength : public ClearLabelTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ClearLabelLength, KeepsAtMostItsBuffer)
{
    const LengthCase c = GetParam();
    const QString text(c.given, QLatin1Char('x'));
    CClearLabel *label = Make(c.viaSetText ? QString() : text, CS_NONE, 80, 20);
    if (c.viaSetText)
        label->setText(text);
    // A caption given to the constructor is cut to 255 characters and one given through setText to
    // 1023; for example, 300 characters given become 255 shown.
    EXPECT_EQ(label->shownText(), QString(c.kept, QLatin1Char('x')));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ClearLabelLength,
                         ::testing::Values(LengthCase{255, false, 255}, LengthCase{300, false, 255},
                                           LengthCase{1023, true, 1023}, LengthCase{1500, true, 1023}));

TEST_F(ClearLabelTest, LinesAreCountedOnlyWhenTheTextIsSet)
{
    CClearLabel *label = Make(QStringLiteral("a\nb\nc"), CS_NONE, 80, 40);
    // Built with two newlines, yet one line: only setText counts lines.
    EXPECT_EQ(label->Lines(), 1);
    label->setText(QStringLiteral("a\nb\nc"));
    EXPECT_EQ(label->Lines(), 3);
    // A lone "\n" counts as two lines, the newlines plus one.
    label->setText(QStringLiteral("\n"));
    EXPECT_EQ(label->Lines(), 2);
    label->setText(QStringLiteral("one"));
    EXPECT_EQ(label->Lines(), 1);
}

namespace {
// Collects the regions the parent is asked to repaint.
class PaintSpy : public QObject {
public:
    // Union of every region painted on the watched widget since the spy was installed.
    QRegion painted;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(e)->region();
        // The base implementation does not consume the event, so the parent still paints normally.
        return QObject::eventFilter(watched, e);
    }
};
} // namespace

TEST_F(ClearLabelTest, SetTextRepaintsTheParentAroundTheLabel)
{
    CClearLabel *label = Make(QStringLiteral("Old"), CS_NONE, 60, 20);
    // Shown and given a few event loops first, so the paints from the first show are over before
    // the spy starts counting.
    parent.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    PaintSpy spy;
    parent.installEventFilter(&spy);
    label->setText(QStringLiteral("New text"));
    // Waits up to five rounds, stopping at the first repaint seen.
    for (int i = 0; i < 5 && spy.painted.isEmpty(); ++i)
        QCoreApplication::processEvents();
    parent.removeEventFilter(&spy);
    // The label's rectangle grown by 3 pixels on each side must lie wholly inside the repainted
    // region.
    const QRect around = label->geometry().adjusted(-3, -3, 3, 3);
    EXPECT_TRUE(QRegion(around).subtracted(spy.painted).isEmpty())
        << "painted " << spy.painted.boundingRect().x() << "," << spy.painted.boundingRect().y() << " "
        << spy.painted.boundingRect().width() << "x" << spy.painted.boundingRect().height();
}

namespace {
// WCAG relative luminance and contrast ratio of two colours.
double Luminance(const QColor &c)
{
    // Converts a 0..1 channel to linear light: the straight segment below 0.03928, the 2.4 power
    // curve above it.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    // Ratio of the lighter to the darker luminance, each plus 0.05; it runs from 1 for equal
    // colours to 21 for black on white.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

TEST_F(ClearLabelTest, OnADarkPaletteTheTextIsReadable)
{
    // For these greys Luminance gives about 0.036 and 0.855, a contrast of about (0.855 + 0.05) /
    // (0.036 + 0.05) = 10.6.
    const QColor darkWindow(0x35, 0x35, 0x35), lightText(0xEE, 0xEE, 0xEE);
    QPalette dark = parent.palette();
    dark.setColor(QPalette::Window, darkWindow);
    dark.setColor(QPalette::WindowText, lightText);
    parent.setPalette(dark);
    // No palette of the label's own: it takes the dark window and text colours from its parent.
    auto *label = new CClearLabel(QStringLiteral("Select a Sound Device"), CS_NONE, &parent);
    label->setFont(TestFont());
    label->setGeometry(QRect(kOrigin, QSize(140, 20)));
    parent.resize(152, 30);
    const QImage shot = Render(label);
    int ink = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c(shot.pixel(x, y));
            if (c == darkWindow)
                continue;
            ++ink;
            // Every pixel that is not the window colour counts as ink and must reach a contrast of
            // 4.5, the WCAG minimum for normal text.
            EXPECT_GE(Contrast(c, darkWindow), 4.5) << "pixel " << x << "," << y;
        }
    }
    EXPECT_GT(ink, 50) << "the caption is drawn";
}

TEST_F(ClearLabelTest, TheApplicationsLightPaletteStillDrawsBlack)
{
    // No palette of the test's own: what the program gets on a light desktop.
    parent.setPalette(QPalette());
    QPalette pal = parent.palette();
    // Stops here when the default palette's text is not black, since the check below expects black
    // letters.
    ASSERT_EQ(pal.color(QPalette::WindowText), QColor(Qt::black)) << "not a light palette";
    pal.setColor(QPalette::Window, kBackground);
    parent.setPalette(pal);
    auto *label = new CClearLabel(QStringLiteral("Volume:"), CS_NONE, &parent);
    label->setFont(TestFont());
    label->setGeometry(QRect(kOrigin, QSize(90, 20)));
    parent.resize(102, 30);
    ExpectDrawn(Render(label), Expected(QSize(90, 20), {{QStringLiteral("Volume:"), {2, 0}}}));
}
