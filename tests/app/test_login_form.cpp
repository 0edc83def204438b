/*
 * Widget tests for LoginForm: its layout and theme colours, submitting by button or Return, the
 * loading state, the binding of its fields to TextEditingController objects, and how setProps
 * applies new props. FormFixture owns two controllers and the form, builds props whose onLogin
 * increments a counter, and shows the form at 800×700. Tests reach the form's parts through its
 * accessors and object names. initTestCase installs the MaterialTheme on the application before
 * any form exists, since the colours, fonts and icon glyphs compared later come from it.
 * renderPicture paints three forms side by side into one image, saves it through keepPicture and
 * samples its pixels.
 */
#include "../support/pictures.h"
#include "widgets/circular_progress_indicator.h"
#include "widgets/login_form.h"
#include "widgets/outlined_text_field.h"

#include "material_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QtTest>

#include <memory>

using Role = MaterialTheme::ColorRole;

namespace {

// A form on two controllers of its own that counts the login requests it makes.
struct FormFixture
{
    // The controllers are declared before `form`, so they are destroyed after it and the form
    // never outlives the controllers it points to.
    TextEditingController username;
    TextEditingController password;
    int logins = 0;
    std::unique_ptr<LoginForm> form;

    // The form is shown so that the isVisible checks and the geometry checks reflect a laid-out
    // window.
    explicit FormFixture(bool isLoading = false)
    {
        form = std::make_unique<LoginForm>(props(isLoading));
        form->resize(800, 700);
        form->show();
    }

    // Tests reuse this to build props for setProps. The callback captures `this`, so every login
    // through these props counts on this fixture.
    LoginForm::Props props(bool isLoading)
    {
        return {.usernameController = &username,
                .passwordController = &password,
                .isLoading = isLoading,
                .onLogin = [this] { ++logins; }};
    }

    // The line edits inside the outlined fields. Tests send keys and read text, echo mode and
    // focus through them.
    QLineEdit *userEdit() const { return form->usernameField()->lineEdit(); }
    QLineEdit *passwordEdit() const { return form->passwordField()->lineEdit(); }
};

// A label's text colour as set in its palette.
QColor textColor(const QWidget *widget)
{
    return widget->palette().color(QPalette::WindowText);
}

} // namespace

class TestLoginForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void drawsTheGreetingFieldsAndButton();
    void submitting_data();
    void submitting();
    void loadingRefusesInputAndPresses();
    void fieldsFollowTheirControllers();
    void newPropsChangeOnlyWhatDiffers();
    void renderPicture();
};

void TestLoginForm::initTestCase()
{
    // Must run before any form is built, since the expected colours, fonts and glyphs below are
    // read from the installed theme.
    MaterialTheme::install(*qApp);
}

void TestLoginForm::drawsTheGreetingFieldsAndButton()
{
    FormFixture f;
    QCOMPARE(f.form->titleLabel()->text(), QStringLiteral("Tavrin"));
    const QWidget *appBar = f.form->findChild<QWidget *>(QStringLiteral("loginAppBar"));
    QVERIFY(appBar);
    QCOMPARE(appBar->height(), 56);
    QCOMPARE(appBar->palette().color(QPalette::Window), MaterialTheme::color(Role::inversePrimary));

    const auto *logo = f.form->findChild<QLabel *>(QStringLiteral("loginLogo"));
    QVERIFY(logo);
    QCOMPARE(logo->text(), MaterialTheme::iconGlyph(u"chat"));
    QCOMPARE(logo->size(), QSize(80, 80));
    QCOMPARE(textColor(logo), MaterialTheme::color(Role::primary));

    const auto *greeting = f.form->findChild<QLabel *>(QStringLiteral("loginGreeting"));
    QVERIFY(greeting);
    QCOMPARE(greeting->text(), QStringLiteral("Hi! I'm Tavrin."));
    // A font set in pixels is compared by its pixel size. Otherwise MaterialTheme::pixelSize
    // converts the font's own size for comparison.
    QCOMPARE(greeting->font().pixelSize() > 0 ? qreal(greeting->font().pixelSize())
                                               : MaterialTheme::pixelSize(greeting->font()),
             MaterialTheme::pixelSize(MaterialTheme::font(MaterialTheme::TextRole::headlineSmall)));

    const OutlinedTextField::Props &user = f.form->usernameField()->props();
    QCOMPARE(user.labelText, QStringLiteral("Username"));
    QCOMPARE(user.prefixIconName, QStringLiteral("person"));
    QVERIFY(!user.obscureText);
    QCOMPARE(f.userEdit()->echoMode(), QLineEdit::Normal);
    const OutlinedTextField::Props &password = f.form->passwordField()->props();
    QCOMPARE(password.labelText, QStringLiteral("Password"));
    QCOMPARE(password.prefixIconName, QStringLiteral("lock"));
    QCOMPARE(f.passwordEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(f.passwordEdit()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, f.passwordEdit()),
             0x2022);

    QCOMPARE(f.form->loginButton()->text(), QStringLiteral("Login"));
    QCOMPARE(f.form->loginButton()->height(), 48);
    QCOMPARE(f.form->loginButton()->font().weight(), QFont::DemiBold);
    QVERIFY(f.form->loginButton()->isEnabled());
    QVERIFY(!f.form->loginProgress()->isVisible());

    // The content box is at most 400 wide, padded by 24, centred in the window.
    const QRect button = f.form->loginButton()->geometry();
    // The content box is 400 wide, so the button is 400 - 2 × 24 = 352 pixels wide.
    QCOMPARE(button.width(), 400 - 2 * 24);
    const QPoint centre = f.form->loginButton()->mapTo(f.form.get(), QPoint(button.width() / 2, 0));
    // The window is 800 wide, so the button's centre should fall at x = 400, within one pixel of
    // rounding.
    QVERIFY(qAbs(centre.x() - 400) <= 1);
    const QRect userBox(f.form->usernameField()->mapTo(f.form.get(), QPoint()), f.form->usernameField()->size());
    QCOMPARE(userBox.width(), 352);
    // On a narrow window the box takes the window's width.
    f.form->resize(300, 700);
    // At 300 wide the box shrinks to the window, which leaves 300 - 48 = 252 pixels for the
    // button.
    QCOMPARE(f.form->loginButton()->width(), 300 - 2 * 24);
}

void TestLoginForm::submitting_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::newRow("button") << "button" << "ada" << "secret";
    QTest::newRow("enter in user name") << "username" << "ada" << "secret";
    QTest::newRow("enter in password") << "password" << "ada" << "secret";
    // The form does no validation: empty fields still reach onLogin.
    QTest::newRow("empty fields still submit") << "button" << "" << "";
    QTest::newRow("enter in an empty user name") << "username" << "" << "x";
}

void TestLoginForm::submitting()
{
    QFETCH(QString, trigger);
    QFETCH(QString, username);
    QFETCH(QString, password);
    FormFixture f;
    // Typing goes into the line edits, and the following checks show that each keystroke reaches
    // its controller.
    QTest::keyClicks(f.userEdit(), username);
    QTest::keyClicks(f.passwordEdit(), password);
    QCOMPARE(f.username.text(), username);
    QCOMPARE(f.password.text(), password);
    QCOMPARE(f.logins, 0);

    // Return in either field submits, just like a click on the button.
    if (trigger == QLatin1String("button"))
        QTest::mouseClick(f.form->loginButton(), Qt::LeftButton);
    else
        QTest::keyClick(trigger == QLatin1String("username") ? f.userEdit() : f.passwordEdit(), Qt::Key_Return);
    QCOMPARE(f.logins, 1);
    // The form neither validates nor changes the texts.
    QCOMPARE(f.username.text(), username);
    QCOMPARE(f.password.text(), password);
}

void TestLoginForm::loadingRefusesInputAndPresses()
{
    FormFixture f(true);
    // Text set on the controller from code still reaches the disabled field, unlike typed keys.
    f.username.setText(QStringLiteral("ada"));
    QVERIFY(!f.userEdit()->isEnabled());
    QVERIFY(!f.passwordEdit()->isEnabled());
    QTest::keyClicks(f.userEdit(), QStringLiteral("xyz"));
    QTest::keyClicks(f.passwordEdit(), QStringLiteral("xyz"));
    QCOMPARE(f.username.text(), QStringLiteral("ada"));
    QCOMPARE(f.password.text(), QString());

    QVERIFY(!f.form->loginButton()->isEnabled());
    QVERIFY(f.form->loginProgress()->isVisible());
    QVERIFY(f.form->loginProgress()->isAnimating());
    // The spinner draws in the theme's onPrimary colour with a stroke of 2 pixels.
    QCOMPARE(f.form->loginProgress()->color(), MaterialTheme::color(Role::onPrimary));
    QCOMPARE(f.form->loginProgress()->strokeWidth(), 2.0);
    QTest::mouseClick(f.form->loginButton(), Qt::LeftButton);
    QTest::keyClick(f.userEdit(), Qt::Key_Return);
    QTest::keyClick(f.passwordEdit(), Qt::Key_Return);
    // Neither the disabled button nor Return in a disabled field calls onLogin.
    QCOMPARE(f.logins, 0);

    // The attempt ends: the same widgets take input again and the spinner stops.
    f.form->setProps(f.props(false));
    QVERIFY(f.userEdit()->isEnabled());
    QVERIFY(f.form->loginButton()->isEnabled());
    QVERIFY(!f.form->loginProgress()->isVisible());
    QVERIFY(!f.form->loginProgress()->isAnimating());
    QTest::mouseClick(f.form->loginButton(), Qt::LeftButton);
    QCOMPARE(f.logins, 1);
}

void TestLoginForm::fieldsFollowTheirControllers()
{
    FormFixture f;
    f.username.setText(QStringLiteral("grace"));
    f.password.setText(QStringLiteral("pw"));
    QCOMPARE(f.userEdit()->text(), QStringLiteral("grace"));
    QCOMPARE(f.passwordEdit()->text(), QStringLiteral("pw"));
    // A field holding text floats its label.
    QVERIFY(f.form->usernameField()->isLabelFloating());

    // Edits and caret moves reach the controller, selection included.
    f.userEdit()->setFocus();
    QTest::keyClick(f.userEdit(), Qt::Key_End);
    QTest::keyClick(f.userEdit(), Qt::Key_Left, Qt::ShiftModifier);
    // End puts the caret after the fifth character, and Shift+Left selects back to 4, giving the
    // selection {5, 4}. Typing "x" then replaces the selected "e".
    QCOMPARE(f.username.selection(), (TextSelection{5, 4}));
    QTest::keyClicks(f.userEdit(), QStringLiteral("x"));
    QCOMPARE(f.username.text(), QStringLiteral("gracx"));

    // The owner empties both (as a logout does): the fields show it and the labels rest again.
    f.username.clear();
    f.password.clear();
    QCOMPARE(f.userEdit()->text(), QString());
    QCOMPARE(f.passwordEdit()->text(), QString());
    // A field emptied from code lowers its label again.
    QVERIFY(!f.form->passwordField()->isLabelFloating());

    // A new pair of controllers: the fields show and feed the new ones only.
    TextEditingController otherUser(QStringLiteral("new"));
    TextEditingController otherPassword;
    LoginForm::Props props = f.props(false);
    props.usernameController = &otherUser;
    props.passwordController = &otherPassword;
    // After the controllers are swapped, the fields show and feed only the new ones. The old
    // password controller's later change no longer reaches its field.
    f.form->setProps(props);
    QCOMPARE(f.userEdit()->text(), QStringLiteral("new"));
    QTest::keyClicks(f.passwordEdit(), QStringLiteral("abc"));
    QCOMPARE(otherPassword.text(), QStringLiteral("abc"));
    QCOMPARE(f.password.text(), QString());
    f.password.setText(QStringLiteral("stale"));
    QCOMPARE(f.passwordEdit()->text(), QStringLiteral("abc"));
}

void TestLoginForm::newPropsChangeOnlyWhatDiffers()
{
    FormFixture f;
    // The pointer is kept to prove that setProps keeps the same widget and does not rebuild it.
    QLineEdit *edit = f.userEdit();
    f.username.setText(QStringLiteral("ada lovelace"));
    f.form->activateWindow();
    // The window must be active for setFocus to give the edit real focus.
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    edit->setFocus();
    edit->setSelection(0, 3);
    QVERIFY(edit->hasFocus());

    // A redraw with a new callback and nothing else new keeps focus, selection and widgets.
    int otherLogins = 0;
    LoginForm::Props props = f.props(false);
    props.onLogin = [&otherLogins] { ++otherLogins; };
    // Only the callback differs. Return then calls the new callback and not the fixture's counter.
    f.form->setProps(props);
    QCOMPARE(f.userEdit(), edit);
    QVERIFY(edit->hasFocus());
    QCOMPARE(edit->selectedText(), QStringLiteral("ada"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(otherLogins, 1);
    QCOMPARE(f.logins, 0);

    // The same props again change nothing either.
    f.form->setProps(props);
    QCOMPARE(edit->selectedText(), QStringLiteral("ada"));
}

void TestLoginForm::renderPicture()
{
    // Three fixtures, filled, empty and loading, all at 480×640 so they tile the image.
    FormFixture f;
    f.username.setText(QStringLiteral("ada"));
    f.password.setText(QStringLiteral("hunter2"));
    f.form->resize(480, 640);

    FormFixture loading(true);
    loading.username.setText(QStringLiteral("ada"));
    loading.password.setText(QStringLiteral("hunter2"));
    loading.form->resize(480, 640);

    FormFixture empty;
    empty.form->resize(480, 640);
    f.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    // The filled form's password field holds focus, so its outline is drawn in the primary colour.
    f.passwordEdit()->setFocus();

    // Three 480-pixel forms with two 8-pixel gaps between them, so each form starts at a multiple
    // of 488 = 480 + 8.
    QImage image(3 * 480 + 2 * 8, 640, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    f.form->render(&painter, QPoint(0, 0));
    empty.form->render(&painter, QPoint(488, 0));
    loading.form->render(&painter, QPoint(2 * 488, 0));
    painter.end();
    QVERIFY(keepPicture(image, QStringLiteral("login_form.png")));

    // Filled fields carry their labels in the top line; empty ones show them inside.
    QVERIFY(f.form->usernameField()->isLabelFloating());
    QVERIFY(f.form->passwordField()->isLabelFloating());
    QVERIFY(!empty.form->usernameField()->isLabelFloating());
    QVERIFY(!empty.form->passwordField()->isLabelFloating());

    // The outline's left edge: the primary colour around the focused field, the outline colour
    // around the other, and faint around the fields of the loading form.
    const QColor background = image.pixelColor(240, image.height() - 1);
    // Maps a field's left edge at half its height into form coordinates, then shifts it by
    // `offset`. That offset covers both pixels inside the outline and the loading form's x
    // position in the image.
    auto edge = [&](const FormFixture &fixture, OutlinedTextField *field, int offset) {
        return image.pixelColor(field->mapTo(fixture.form.get(), QPoint(0, field->height() / 2)) + QPoint(offset, 0));
    };
    QVERIFY(f.passwordEdit()->hasFocus());
    QVERIFY(nearColor(edge(f, f.form->passwordField(), 0), MaterialTheme::color(Role::primary)));
    // The focused outline is at least two pixels wide, while the unfocused one is one pixel wide,
    // so its second column already shows the background.
    QVERIFY(nearColor(edge(f, f.form->passwordField(), 1), MaterialTheme::color(Role::primary)));
    QVERIFY(nearColor(edge(f, f.form->usernameField(), 0), MaterialTheme::color(Role::outline)));
    QVERIFY(nearColor(edge(f, f.form->usernameField(), 1), background));
    // The loading form's outline is onSurface at 12% opacity composited over the background.
    QVERIFY(nearColor(edge(loading, loading.form->usernameField(), 2 * 488),
                      paintedOver(MaterialTheme::color(Role::onSurface, 0.12), background)));

    // The loading form's spinner stands in the middle of its button, on the primary fill.
    QVERIFY(loading.form->loginProgress()->isVisible());
    QWidget *button = loading.form->loginButton();
    QVERIFY(!button->isEnabled());
    const QImage buttonShot = button->grab().toImage();
    // At x = 12 and half the height, the grabbed disabled button still shows the primary fill.
    QVERIFY(nearColor(buttonShot.pixelColor(12, button->height() / 2), MaterialTheme::color(Role::primary)));
    CircularProgressIndicator *progress = loading.form->loginProgress();
    const QPoint offset = progress->mapTo(loading.form.get(), progress->rect().center())
        - button->mapTo(loading.form.get(), button->rect().center());
    // The spinner's centre must lie within two pixels (Manhattan distance) of the button's centre.
    QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
}

// The widgets under test need a full application object.
QTEST_MAIN(TestLoginForm)
#include "test_login_form.moc"
