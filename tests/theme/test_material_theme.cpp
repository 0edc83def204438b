/*
 * Checks the theme against fixed expectations: type scale, monospace family choice, colour roles,
 * icon font lookup, right-to-left mirroring, and installation on the application. The type-scale
 * table lists sizes and line heights that the checks multiply by 1.2 before comparing. The last
 * slot changes the running application's font and palette.
 */
#include "material_theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QRawFont>
#include <QtTest>

namespace {

// Whether every printable ASCII character advances as far as "M" in `font`.
bool advancesAreEqual(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('M'));
    // The range runs from space to tilde, every printable ASCII character, and each advance must
    // match that of M within 0.01.
    for (char c = ' '; c <= '~'; ++c) {
        if (qAbs(metrics.horizontalAdvance(QLatin1Char(c)) - advance) > 0.01)
            return false;
    }
    // Requiring a positive advance stops a font that measures every character as zero from
    // passing.
    return advance > 0;
}

} // namespace

class TestMaterialTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typeScale_data();
    void typeScale();
    void monospaceFamilyHasEqualAdvances();
    void colourRoles();
    void iconsComeFromTheIconFont();
    void mirroredIconsFlipInRightToLeft();
    void installMakesTheThemeAmbient();
};

void TestMaterialTheme::typeScale_data()
{
    using Role = MaterialTheme::TextRole;
    QTest::addColumn<int>("role");
    QTest::addColumn<qreal>("size");
    QTest::addColumn<qreal>("lineHeight");
    QTest::addColumn<int>("weight");
    // Roles are stored as int because that is the column type; typeScale casts them back to
    // TextRole.
    QTest::newRow("body medium") << int(Role::bodyMedium) << 14.0 << 20.0 << 400;
    QTest::newRow("body small") << int(Role::bodySmall) << 12.0 << 16.0 << 400;
    QTest::newRow("label large") << int(Role::labelLarge) << 14.0 << 20.0 << 500;
    QTest::newRow("label small") << int(Role::labelSmall) << 11.0 << 16.0 << 500;
    QTest::newRow("title large") << int(Role::titleLarge) << 22.0 << 28.0 << 400;
    QTest::newRow("headline small") << int(Role::headlineSmall) << 24.0 << 32.0 << 400;
}

void TestMaterialTheme::typeScale()
{
    QFETCH(int, role);
    QFETCH(qreal, size);
    QFETCH(qreal, lineHeight);
    QFETCH(int, weight);
    const auto r = MaterialTheme::TextRole(role);
    const QFont font = MaterialTheme::font(r);
    // Compares the theme's pixel size with the table's size times 1.2: body medium gives 14 × 1.2
    // = 16.8.
    QVERIFY(qAbs(MaterialTheme::pixelSize(font) - size * 1.2) < 0.01);
    QCOMPARE(font.weight(), weight);
    QCOMPARE(MaterialTheme::lineHeight(r), lineHeight * 1.2);
    const QFont mono = MaterialTheme::monospaceFont(r);
    // The monospace font of each role must keep equal advances, and the family name is printed
    // when it fails.
    QVERIFY2(advancesAreEqual(mono), qPrintable(mono.family()));
    QVERIFY(qAbs(MaterialTheme::pixelSize(mono) - size * 1.2) < 0.01);
}

void TestMaterialTheme::monospaceFamilyHasEqualAdvances()
{
    // The installed DejaVu families: one proportional, one fixed-width.
    const QString sans = QStringLiteral("DejaVu Sans");
    const QString mono = QStringLiteral("DejaVu Sans Mono");
    QVERIFY(!MaterialTheme::hasEqualAdvances(sans));
    QVERIFY(MaterialTheme::hasEqualAdvances(mono));
    // A missing family is not taken for the one that stands in for it.
    QVERIFY(!MaterialTheme::hasEqualAdvances(QStringLiteral("Tavrin No Such Mono")));
    // The proportional family and the missing one are skipped, so the first fixed-width family in
    // the list wins; with none, the result is an empty string.
    QCOMPARE(MaterialTheme::firstFixedWidthFamily({sans, QStringLiteral("Tavrin No Such Mono"), mono}), mono);
    QCOMPARE(MaterialTheme::firstFixedWidthFamily({sans}), QString());

    const QString chosen = MaterialTheme::monospaceFamily();
    QVERIFY2(MaterialTheme::hasEqualAdvances(chosen), qPrintable(chosen));
    // The bold face of the chosen family must keep equal advances too.
    QFont bold = MaterialTheme::monospaceFont(MaterialTheme::TextRole::bodySmall);
    bold.setWeight(QFont::Bold);
    QVERIFY2(advancesAreEqual(bold), qPrintable(chosen));
}

void TestMaterialTheme::colourRoles()
{
    using Role = MaterialTheme::ColorRole;
    QCOMPARE(MaterialTheme::color(Role::primaryContainer).rgba(), 0xFFBBDEFBu);
    QCOMPARE(MaterialTheme::color(Role::secondaryContainer).rgba(), 0xFFEEEEEEu);
    QCOMPARE(MaterialTheme::color(Role::onSurface).rgba(), 0xFF1D1B20u);
    const QColor faded = MaterialTheme::color(Role::outline, 0.3);
    // Masks off alpha so only the outline colour's RGB is compared; the alpha is checked
    // separately as 0.3 scaled to 255 and rounded.
    QCOMPARE(faded.rgb() & 0xFFFFFFu, 0x7A757Fu);
    QCOMPARE(faded.alpha(), qRound(0.3 * 255));
}

void TestMaterialTheme::iconsComeFromTheIconFont()
{
    QVERIFY(!MaterialTheme::iconFontFamily().isEmpty());
    const QRawFont raw = QRawFont::fromFont(MaterialTheme::iconFont(24));
    for (const char *name : {"format_quote", "send", "notes", "folder", "article", "bug_report", "logout"}) {
        const QString glyph = MaterialTheme::iconGlyph(QString::fromLatin1(name));
        // Each known name maps to a single character, and the raw icon font must hold a glyph for
        // it.
        QCOMPARE(glyph.size(), 1);
        QVERIFY2(raw.supportsCharacter(glyph.at(0)), name);
    }
    QVERIFY(MaterialTheme::iconGlyph(u"no_such_icon").isEmpty());
    QCOMPARE(MaterialTheme::iconNameForCodePoint(0xE2BC), QStringLiteral("format_quote"));
    QCOMPARE(MaterialTheme::iconNameForCodePoint(0xF22F), QStringLiteral("notes"));
}

void TestMaterialTheme::mirroredIconsFlipInRightToLeft()
{
    // Paints one icon into a transparent 32×32 image, so only the icon's own ink carries alpha.
    auto draw = [](QStringView name, Qt::LayoutDirection direction) {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        MaterialTheme::paintIcon(painter, QRectF(0, 0, 32, 32), name, 24, Qt::black, direction);
        painter.end();
        return image;
    };
    QVERIFY(MaterialTheme::isMirroredInRtl(u"send"));
    QVERIFY(!MaterialTheme::isMirroredInRtl(u"format_quote"));
    const QImage ltr = draw(u"arrow_back", Qt::LeftToRight);
    const QImage rtl = draw(u"arrow_back", Qt::RightToLeft);
    // The arrow's ink sits on opposite sides of the centre.
    auto inkCentreX = [](const QImage &image) {
        qreal sum = 0, weight = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // Weights each pixel centre, x + 0.5, by its alpha, giving the horizontal centre
                // of the ink.
                const int a = qAlpha(image.pixel(x, y));
                sum += a * (x + 0.5);
                weight += a;
            }
        return sum / weight;
    };
    QVERIFY(ltr != rtl);
    // A mirror about the centre x = 16 makes the two offsets cancel: ink centres at 13 and 19 give
    // −3 + 3 = 0, within 0.75.
    QVERIFY(qAbs((inkCentreX(ltr) - 16) + (inkCentreX(rtl) - 16)) < 0.75);
    // The arrow's ink must lie off-centre, otherwise the mirror check above would pass even
    // without mirroring.
    QVERIFY(qAbs(inkCentreX(ltr) - 16) > 1);
    // close is not mirrored, so both directions paint identical images.
    QCOMPARE(draw(u"close", Qt::RightToLeft), draw(u"close", Qt::LeftToRight));
}

void TestMaterialTheme::installMakesTheThemeAmbient()
{
    using Role = MaterialTheme::ColorRole;
    MaterialTheme::install(*qApp);
    QVERIFY(qAbs(MaterialTheme::pixelSize(QApplication::font()) - 14 * 1.2) < 0.01);
    QCOMPARE(QApplication::palette().color(QPalette::Window), MaterialTheme::color(Role::surface));
    QCOMPARE(QApplication::palette().color(QPalette::Text), MaterialTheme::color(Role::onSurface));
    // Disabled text carries 0.38 opacity scaled to 255 and rounded.
    QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::Text).alpha(), qRound(0.38 * 255));
}

QTEST_MAIN(TestMaterialTheme)
#include "test_material_theme.moc"
