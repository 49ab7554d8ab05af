// The skin button rendered offscreen over a parent of a known colour: face,
// frame, caption placement in each state, and the kinds it leaves undrawn.
#include "app/CaptureApp.h"
#include "controls/SkinButton.h"
#include "res/Resource.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>

// Colours in failure messages as r,g,b.
static void PrintTo(const QColor &c, std::ostream *os)
{
    *os << c.red() << "," << c.green() << "," << c.blue();
}
// Rectangles in failure messages as size, then top-left corner, so a caption mismatch shows both
// its extent and its offset.
static void PrintTo(const QRect &r, std::ostream *os)
{
    *os << r.width() << "x" << r.height() << " at " << r.x() << "," << r.y();
}

namespace {
// The parent's window colour: any pixel the button leaves unpainted reads as this, which is how
// the tests tell face, frame and untouched areas apart.
const QColor kBackground(40, 160, 90);
// The raised button's outline uses this on its top-left bands and kDark on its bottom-right bands;
// a pushed button swaps the two, as the frame cases below expect.
const QColor kLight(255, 255, 255);
const QColor kDark(96, 96, 96);
// Caption colours for an enabled and a disabled button; the caption test checks that exactly one
// of them appears.
const QColor kText(0, 0, 0);
const QColor kTextDisabled(128, 128, 128);

// The button and the reference drawing both use this font, so the ink of the two can be compared
// pixel for pixel.
QFont TestFont()
{
    // Unsmoothed, so that every pixel of a letter has the text colour.
    QFont f(QStringLiteral("DejaVu Sans"), 8);
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

class SkinButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before each test, so the global skin starts from the same setup even after a test
        // has pointed it at its own images.
        theApp.InitSkin();
        // Without auto-fill the parent would not paint kBackground under the button, and unpainted
        // pixels would keep Render's white fill instead.
        parent.setAutoFillBackground(true);
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, kBackground);
        parent.setPalette(pal);
        // Converted to RGB32 so that face.pixel gives values in the same format as the rendered
        // image and compares directly.
        face = QImage(QString::fromLatin1(kButtonFaceResource)).convertToFormat(QImage::Format_RGB32);
        // An ASSERT in SetUp ends the test here if the face resource fails to load.
        ASSERT_FALSE(face.isNull());
    }

    // The button is a child of the parent, so it is deleted with the fixture. The parent is
    // resized to exactly the button's size, so the rendered image holds only the button and
    // nothing around it.
    CSkinButton *Make(const QString &caption, int w, int h, ControlKind kind = ControlKind::PushButton)
    {
        auto *b = new CSkinButton(caption, kind, &parent);
        b->setFont(TestFont());
        b->setGeometry(0, 0, w, h);
        parent.resize(w, h);
        return b;
    }

    QImage Render()
    {
        // The white fill would show through wherever neither the parent nor the button paints, and
        // no expected colour is white.
        QImage image(parent.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        parent.render(&image);
        return image;
    }

    QWidget parent;
    QImage face;
};

// RGB32 pixels are opaque, so the QColor compares equal to the opaque constants above.
QColor At(const QImage &image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

// The box around every pixel of one colour, or nothing when there is none.
std::optional<QRect> InkBox(const QImage &image, const QColor &colour)
{
    // A default QRect is null. Uniting it with each matching 1x1 rect grows it to the bounding
    // box: pixels at (3,4) and (5,4) give a 3x1 box at 3,4. If no pixel matches, it stays null and
    // nullopt is returned.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (At(image, x, y) == colour)
                box |= QRect(x, y, 1, 1);
    if (box.isNull())
        return std::nullopt;
    return box;
}

// Where the caption's letters fall when its text cell starts at `cell`.
QRect ReferenceInk(const QString &caption, QSize size, QPoint cell)
{
    // The caption is drawn alone on white, in black (kText), with its baseline one ascent below
    // cell.y, so the top of the text cell sits at cell.y. Its ink box is the expected position; an
    // empty QRect is returned if nothing was drawn.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(TestFont());
    p.setPen(Qt::black);
    p.drawText(QPoint(cell.x(), cell.y() + QFontMetrics(TestFont()).ascent()), caption);
    p.end();
    return InkBox(image, Qt::black).value_or(QRect());
}

// Both halves round down: a caption advancing 30 pixels in a 75-wide button starts at x = 22 (45 /
// 2). The OddWidth case depends on the button rounding the same way.
QPoint CentredCell(const QString &caption, int w, int h)
{
    const QFontMetrics fm(TestFont());
    return QPoint((w - fm.horizontalAdvance(caption)) / 2, (h - fm.height()) / 2);
}
} // namespace

struct FaceCase {
    int w, h;
};

class SkinButtonFace : public SkinButtonTest, public ::testing::WithParamInterface<FaceCase> {};

// Each column is chosen clear of the rounded corners and the frame, so it shows only face pixels
// or the parent's colour.
TEST_P(SkinButtonFace, CopiesTheFaceUnscaledFromOneOneAndNoMore)
{
    const auto [w, h] = GetParam();
    Make(QString(), w, h);
    const QImage img = Render();
    // Columns clear of the rounded corners: all face rows that fit below
    // the top edge, then the parent's colour until the bottom edge.
    for (int x : {4, 40, w - 5}) {
        // Only rows 1 to h-2 are checked, because rows 0 and h-1 belong to the frame.
        for (int y = 1; y < h - 1; ++y) {
            // The face is drawn from the button's pixel (1,1), so button pixel (x,y) shows face
            // pixel (x-1,y-1).
            const int fx = x - 1;
            const int fy = y - 1;
            // The face is copied without scaling, so it is cut off at the interior (w-2 by h-2) or
            // at its own size, whichever is smaller. At h = 15 only the top 13 face rows fit; past
            // the face's width the parent shows.
            const bool onFace = fx < face.width() && fx < w - 2 && fy < face.height() && fy < h - 2;
            const QColor want = onFace ? QColor(face.pixel(fx, fy)) : kBackground;
            ASSERT_EQ(At(img, x, y), want) << "at " << x << "," << y;
        }
    }
}

// 23 high shows all 21 rows of the face; 30 shows them and then the
// parent; 15 shows the top 13; 130 wide runs out of face at 117.
INSTANTIATE_TEST_SUITE_P(Sizes, SkinButtonFace,
                         ::testing::Values(FaceCase{100, 23}, FaceCase{130, 30}, FaceCase{60, 15}, FaceCase{118, 23}));

// pushed selects the down state; topLeft and bottomRight are the outline colours expected on the
// near and the far bands.
struct FrameCase {
    bool pushed;
    int w, h;
    QColor topLeft;
    QColor bottomRight;
};

class SkinButtonFrame : public SkinButtonTest, public ::testing::WithParamInterface<FrameCase> {};

namespace {
// The outline of a rectangle from (0,0) to (w-1,h-1) with each corner cut
// by one diagonal pixel step.
bool OnOutline(int x, int y, int w, int h)
{
    // r and b are the last column and row. For 20x12, the top and bottom edges run over x 2..17,
    // the sides over y 2..9, and the corner steps are (1,1), (18,1), (1,10) and (18,10).
    const int r = w - 1, b = h - 1;
    if ((y == 0 || y == b) && x >= 2 && x <= r - 2)
        return true;
    if ((x == 0 || x == r) && y >= 2 && y <= b - 2)
        return true;
    return (x == 1 || x == r - 1) && (y == 1 || y == b - 1);
}

// dx and dy are the distances to the nearest vertical and horizontal edge. Their sum is below 2
// only for the three pixels at each corner outside the cut step, such as (0,0), (1,0) and (0,1).
// The step pixel (1,1) sums to 2 and belongs to the outline.
bool BeyondCorner(int x, int y, int w, int h)
{
    const int dx = std::min(x, w - 1 - x);
    const int dy = std::min(y, h - 1 - y);
    return dx + dy < 2;
}
} // namespace

TEST_P(SkinButtonFrame, OutlinesTheEdgeBandsByState)
{
    const FrameCase c = GetParam();
    Make(QString(), c.w, c.h)->setDown(c.pushed);
    const QImage img = Render();
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            // The far band is the last three columns or rows. The right end of the top edge (x >=
            // w-3) and the corner step (w-2,1) therefore take the bottom-right colour.
            const bool farBand = x >= c.w - 3 || y >= c.h - 3;
            // Only the three-pixel bands along the edges are checked; the face test covers the
            // inside.
            if (!farBand && x >= 3 && y >= 3)
                continue;
            QColor want;
            // The outline is tested first, so the corner step pixels are not taken for corner
            // pixels. Pixels in column 0 or row 0 are either on the outline or beyond a corner, so
            // the face lookup below never reads index -1.
            if (OnOutline(x, y, c.w, c.h))
                want = farBand ? c.bottomRight : c.topLeft;
            else if (BeyondCorner(x, y, c.w, c.h))
                want = kBackground; // the parent's, never erased
            else if (x - 1 < face.width() && y - 1 < face.height())
                want = QColor(face.pixel(x - 1, y - 1));
            else
                want = kBackground;
            ASSERT_EQ(At(img, x, y), want) << "at " << x << "," << y;
        }
    }
}

// The 20x12 case is smaller than the face in both directions, so its far bands fall on face pixels
// that are cut off elsewhere.
INSTANTIATE_TEST_SUITE_P(States, SkinButtonFrame,
                         ::testing::Values(FrameCase{false, 100, 23, kLight, kDark},
                                           FrameCase{true, 100, 23, kDark, kLight},
                                           FrameCase{false, 130, 30, kLight, kDark},
                                           FrameCase{true, 20, 12, kDark, kLight}));

// shift is the offset from the centred position that the state adds to the letters; colour is the
// ink colour expected.
struct CaptionCase {
    const char *name;
    QString caption;
    int w, h;
    bool pushed, enabled;
    QPoint shift;
    QColor colour;
    QString drawn; // what must appear; the caption when empty
};
// Failure messages and generated test names show the case name instead of the struct's bytes.
static void PrintTo(const CaptionCase &c, std::ostream *os)
{
    *os << c.name;
}

class SkinButtonCaption : public SkinButtonTest, public ::testing::WithParamInterface<CaptionCase> {};

TEST_P(SkinButtonCaption, IsCentredAndShiftedByState)
{
    const CaptionCase c = GetParam();
    CSkinButton *b = Make(c.caption, c.w, c.h);
    b->setDown(c.pushed);
    b->setEnabled(c.enabled);
    const QImage img = Render();
    const QString drawn = c.drawn.isEmpty() ? c.caption : c.drawn;
    // The expected box is the reference ink of the text that must appear, placed in the centred
    // cell and then moved by the state's shift.
    const QRect want = ReferenceInk(drawn, img.size(), CentredCell(drawn, c.w, c.h)).translated(c.shift);
    const auto ink = InkBox(img, c.colour);
    ASSERT_TRUE(ink.has_value());
    EXPECT_EQ(*ink, want);
    // Checks that a disabled button draws no letters in the enabled colour, and the reverse.
    const QColor other = c.enabled ? kTextDisabled : kText;
    EXPECT_FALSE(InkBox(img, other).has_value()) << "letters in the colour of the other state";
}

// Pushed and disabled both move the caption one pixel right and down. "&Stop" is expected drawn as
// written, ampersand included. A 140-character caption shows only its first 127 characters,
// centred as a 127-character string.
INSTANTIATE_TEST_SUITE_P(
    States, SkinButtonCaption,
    ::testing::Values(CaptionCase{"Up", QStringLiteral("Record"), 99, 23, false, true, {0, 0}, kText, {}},
                      CaptionCase{"Pushed", QStringLiteral("Record"), 99, 23, true, true, {1, 1}, kText, {}},
                      CaptionCase{
                          "Disabled", QStringLiteral("Record"), 99, 23, false, false, {1, 1}, kTextDisabled, {}},
                      CaptionCase{"OddWidth", QStringLiteral("OK"), 75, 22, false, true, {0, 0}, kText, {}},
                      CaptionCase{"Ampersand", QStringLiteral("&Stop"), 99, 23, false, true, {0, 0}, kText, {}},
                      CaptionCase{"LongerThan127",
                                  QString(140, QLatin1Char('i')),
                                  600,
                                  23,
                                  false,
                                  true,
                                  {0, 0},
                                  kText,
                                  QString(127, QLatin1Char('i'))}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST_F(SkinButtonTest, DefaultButtonLooksLikeAPlainOne)
{
    CSkinButton *plain = Make(QStringLiteral("OK"), 80, 23, ControlKind::PushButton);
    const QImage plainImage = Render();
    // The plain button is deleted first so that only the default button is the parent's child in
    // the second image.
    delete plain;
    CSkinButton *def = Make(QStringLiteral("OK"), 80, 23, ControlKind::DefPushButton);
    EXPECT_EQ(def->Type(), 1);
    EXPECT_TRUE(def->isDefault());
    // Focus is given too, so that neither default status nor focus changes a single pixel.
    def->setFocus();
    EXPECT_TRUE(Render() == plainImage);
}

struct KindCase {
    ControlKind kind;
    int type;
    bool painted;
};

class SkinButtonKind : public SkinButtonTest, public ::testing::WithParamInterface<KindCase> {};

// Non-push kinds must leave every pixel in the parent's colour; push kinds must change at least
// one.
TEST_P(SkinButtonKind, PaintsOnlyPushButtons)
{
    const KindCase c = GetParam();
    CSkinButton *b = Make(QStringLiteral("Check"), 90, 23, c.kind);
    EXPECT_EQ(b->Type(), c.type);
    const QImage img = Render();
    QImage untouched(img.size(), QImage::Format_RGB32);
    untouched.fill(kBackground);
    EXPECT_EQ(img == untouched, !c.painted);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SkinButtonKind,
                         ::testing::Values(KindCase{ControlKind::PushButton, 0, true},
                                           KindCase{ControlKind::DefPushButton, 1, true},
                                           KindCase{ControlKind::AutoCheckBox, 3, false},
                                           KindCase{ControlKind::Static, 2, false}));

TEST_F(SkinButtonTest, KeepsTheSkinItWasMadeWithAndTheFaceOfEachState)
{
    // Faces of one flat colour each make the state in use readable from any single interior pixel.
    QImage normal(116, 21, QImage::Format_RGB32);
    normal.fill(QColor(200, 10, 10));
    QImage pushed(116, 21, QImage::Format_RGB32);
    pushed.fill(QColor(10, 10, 200));
    g_pSkinFaceNormal = &normal;
    g_pSkinFacePushed = &pushed;
    g_crSkinText = 0x0000FF; // red
    CSkinButton *b = Make(QStringLiteral("Go"), 80, 23);

    // A later skin does not reach a button already made.
    QImage other(116, 21, QImage::Format_RGB32);
    other.fill(Qt::yellow);
    // The skin globals are changed after the button is made; the renders below must still show the
    // first faces and text colour.
    g_pSkinFaceNormal = g_pSkinFacePushed = &other;
    g_crSkinText = 0;

    QImage img = Render();
    // (5,10) lies inside the frame on the face, where the normal face's colour must show.
    EXPECT_EQ(At(img, 5, 10), QColor(200, 10, 10));
    EXPECT_TRUE(InkBox(img, Qt::red).has_value());
    b->setDown(true);
    img = Render();
    EXPECT_EQ(At(img, 5, 10), QColor(10, 10, 200));
    // Restores the skin, since the globals still point at images local to this test that are
    // destroyed when it returns.
    theApp.InitSkin();
}
