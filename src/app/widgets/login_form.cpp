/*
 * Builds the logged-out page once and afterwards only updates it. The page is a fixed title bar
 * over a width-limited, centred column holding the logo, the greeting, two outlined text fields
 * and a raised login button with a spinner inside it. The constructor creates every widget and
 * then applies the props with no previous set, so every part is set up. setProps compares the old
 * props with the new ones and sends new props only to the widgets whose controller or loading flag
 * changed. The button and both fields' submit callbacks all end in _submit.
 */
#include "login_form.h"

#include "circular_progress_indicator.h"
#include "material_theme.h"
#include "outlined_text_field.h"
#include "text_color.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

using Role = MaterialTheme::ColorRole;
using TextRole = MaterialTheme::TextRole;

constexpr int appBarHeight = 56;
constexpr int maxBoxWidth = 400;
constexpr int boxPadding = 24;
constexpr int logoSize = 80;
constexpr int buttonHeight = 48;
constexpr qreal buttonRadius = 8;
constexpr int buttonSpinnerStroke = 2;

// A plain QWidget paints no Window colour unless autoFillBackground is on, so the palette change
// alone would not show.
void fillBackground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The page body: the content box, at most 400 wide, centred in the space left by the title bar.
class CentredBox final : public QWidget
{
public:
    explicit CentredBox(QWidget *parent) : QWidget(parent)
    {
        _box = new QWidget(this);
    }

    QWidget *box() const { return _box; }

    // The body has no layout of its own, so it passes on the box's hints; that lets the page
    // layout size it by its content.
    QSize sizeHint() const override { return _box->sizeHint(); }
    QSize minimumSizeHint() const override { return _box->minimumSizeHint(); }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The box keeps the full height and is at most 400 wide, centred horizontally: in a body
        // 1000 wide it is 400 wide at x = 300, and in one 300 wide it fills the width at x = 0.
        const int w = std::min(maxBoxWidth, width());
        _box->setGeometry((width() - w) / 2, 0, w, height());
    }

private:
    QWidget *_box;
};

// A raised button filled with the primary colour; it shows "Login", or a spinner while a
// login attempt runs (then it is disabled).
class LoginButton final : public QAbstractButton
{
public:
    explicit LoginButton(QWidget *parent) : QAbstractButton(parent)
    {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(buttonHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont font = MaterialTheme::font(TextRole::labelLarge);
        font.setWeight(QFont::DemiBold);
        setFont(font);
        _spinner = new CircularProgressIndicator(this);
        _spinner->setColor(MaterialTheme::color(Role::onPrimary));
        _spinner->setStrokeWidth(buttonSpinnerStroke);
        _spinner->hide();
    }

    CircularProgressIndicator *spinner() const { return _spinner; }

    void setLoading(bool loading)
    {
        // Disabling the button also blocks clicks while loading, and the arrow cursor replaces the
        // pointing hand so the busy button does not look clickable.
        setEnabled(!loading);
        _spinner->setVisible(loading);
        setCursor(loading ? Qt::ArrowCursor : Qt::PointingHandCursor);
        update();
    }

    QSize sizeHint() const override
    {
        // The label's width plus 24 on each side, at the fixed 48 height.
        return {fontMetrics().horizontalAdvance(text()) + 48, buttonHeight};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractButton::resizeEvent(event);
        const QSize s = _spinner->sizeHint();
        // The spinner keeps its own hinted size and is re-centred after every resize.
        _spinner->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool enabled = isEnabled();
        // Room for the shadow below the raised surface.
        const QRectF body = QRectF(rect()).adjusted(1, 0, -1, -3);

        if (enabled) {
            // Elevation 3: a soft shadow, denser near the surface.
            painter.setPen(Qt::NoPen);
            // Each pass is shifted i down, widened by i/3 on each side and rounded by an extra
            // i/2. At i = 3 that is 3 down, 1 wider and radius 9.5. All three layers use alpha 18,
            // so they overlap most just below the body.
            for (int i = 3; i >= 1; --i) {
                QColor shadow(0, 0, 0, 18);
                painter.setBrush(shadow);
                painter.drawRoundedRect(body.translated(0, i).adjusted(-i / 3.0, 0, i / 3.0, 0), buttonRadius + i / 2.0,
                                        buttonRadius + i / 2.0);
            }
        }

        // The spinner is drawn in on-primary, so a running attempt keeps the primary fill.
        const bool primaryFill = enabled || _spinner->isVisible();
        // Disabled with no spinner showing, the button falls back to onSurface at 12 %.
        QColor fill = primaryFill ? MaterialTheme::color(Role::primary) : MaterialTheme::color(Role::onSurface, 0.12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(body, buttonRadius, buttonRadius);
        // The hover or press layer and the separate focus layer can stack, so a focused button
        // under the pointer gets both tints.
        if (enabled && (isDown() || underMouse())) {
            painter.setBrush(MaterialTheme::color(Role::onPrimary, isDown() ? 0.1 : 0.08));
            painter.drawRoundedRect(body, buttonRadius, buttonRadius);
        }
        if (hasFocus() && enabled) {
            painter.setBrush(MaterialTheme::color(Role::onPrimary, 0.1));
            painter.drawRoundedRect(body, buttonRadius, buttonRadius);
        }

        // The label is skipped while the spinner shows, so the two never overlap.
        if (!_spinner->isVisible()) {
            painter.setPen(enabled ? MaterialTheme::color(Role::onPrimary) : MaterialTheme::color(Role::onSurface, 0.38));
            painter.setFont(font());
            painter.drawText(body, Qt::AlignCenter, text());
        }
    }

private:
    CircularProgressIndicator *_spinner;
};

} // namespace

LoginForm::LoginForm(Props props, QWidget *parent) : QWidget(parent), _props(std::move(props))
{
    fillBackground(this, MaterialTheme::color(Role::surface));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto *appBar = new QWidget(this);
    appBar->setObjectName(QStringLiteral("loginAppBar"));
    appBar->setFixedHeight(appBarHeight);
    fillBackground(appBar, MaterialTheme::color(Role::inversePrimary));
    auto *appBarLayout = new QHBoxLayout(appBar);
    appBarLayout->setContentsMargins(16, 0, 16, 0);
    _title = new QLabel(QStringLiteral("Tavrin"), appBar);
    _title->setFont(MaterialTheme::font(TextRole::titleLarge));
    setTextColor(_title, MaterialTheme::color(Role::onSurface));
    _title->setAlignment(Qt::AlignCenter);
    appBarLayout->addWidget(_title);
    page->addWidget(appBar);

    auto *body = new CentredBox(this);
    // Stretch factor 1 gives the body all the height below the 56-high bar.
    page->addWidget(body, 1);

    auto *column = new QVBoxLayout(body->box());
    column->setContentsMargins(boxPadding, boxPadding, boxPadding, boxPadding);
    column->setSpacing(0);
    // This stretch and the one after the button split any spare height equally, which centres the
    // column vertically.
    column->addStretch(1);

    auto *logo = new QLabel(MaterialTheme::iconGlyph(u"chat"), body->box());
    logo->setObjectName(QStringLiteral("loginLogo"));
    logo->setFont(MaterialTheme::iconFont(logoSize));
    logo->setFixedSize(logoSize, logoSize);
    logo->setAlignment(Qt::AlignCenter);
    setTextColor(logo, MaterialTheme::color(Role::primary));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(32);

    auto *greeting = new QLabel(QStringLiteral("Hi! I'm Tavrin."), body->box());
    greeting->setObjectName(QStringLiteral("loginGreeting"));
    greeting->setFont(MaterialTheme::font(TextRole::headlineSmall));
    greeting->setAlignment(Qt::AlignCenter);
    greeting->setWordWrap(true);
    setTextColor(greeting, MaterialTheme::color(Role::onSurface));
    column->addWidget(greeting);
    column->addSpacing(32);

    // The fields start with empty props; _applyProps at the end gives them their controller,
    // label, icon and enabled state.
    _usernameField = new OutlinedTextField({}, body->box());
    _usernameField->setObjectName(QStringLiteral("usernameField"));
    column->addWidget(_usernameField);
    column->addSpacing(16);

    _passwordField = new OutlinedTextField({}, body->box());
    _passwordField->setObjectName(QStringLiteral("passwordField"));
    column->addWidget(_passwordField);
    column->addSpacing(24);

    auto *button = new LoginButton(body->box());
    button->setObjectName(QStringLiteral("loginButton"));
    button->setText(QStringLiteral("Login"));
    _loginButton = button;
    // The spinner belongs to the button, which shows and hides it; the form only keeps a pointer
    // to it.
    _progress = button->spinner();
    connect(button, &QAbstractButton::clicked, this, &LoginForm::_submit);
    column->addWidget(button);
    column->addStretch(1);

    // A null previous makes every branch of _applyProps run, so the constructor needs no separate
    // setup.
    _applyProps(nullptr);
}

void LoginForm::setProps(Props props)
{
    // The old props are moved out before the new ones are stored, so _applyProps can compare the
    // two.
    const Props previous = std::move(_props);
    _props = std::move(props);
    _applyProps(&previous);
}

void LoginForm::_applyProps(const Props *previous)
{
    // Both fields share this lambda. It ignores the submitted text and goes through _submit, so
    // the same loading check applies to Enter.
    const auto submitted = [this](const QString &) { _submit(); };
    // A new onLogin alone re-props neither field, because they reach it through _submit, which
    // reads _props at call time.
    if (!previous || previous->usernameController != _props.usernameController
        || previous->isLoading != _props.isLoading) {
        _usernameField->setProps({.controller = _props.usernameController,
                                   .labelText = QStringLiteral("Username"),
                                   .prefixIconName = QStringLiteral("person"),
                                   .obscureText = false,
                                   .enabled = !_props.isLoading,
                                   .onSubmitted = submitted});
    }
    if (!previous || previous->passwordController != _props.passwordController
        || previous->isLoading != _props.isLoading) {
        _passwordField->setProps({.controller = _props.passwordController,
                                   .labelText = QStringLiteral("Password"),
                                   .prefixIconName = QStringLiteral("lock"),
                                   .obscureText = true,
                                   .enabled = !_props.isLoading,
                                   .onSubmitted = submitted});
    }
    // The cast holds because _loginButton is always the LoginButton made in the constructor.
    if (!previous || previous->isLoading != _props.isLoading)
        static_cast<LoginButton *>(_loginButton)->setLoading(_props.isLoading);
}

// The button and Enter in either field; the form checks nothing itself.
void LoginForm::_submit()
{
    // A running attempt or a missing handler makes a submit do nothing.
    if (_props.isLoading || !_props.onLogin)
        return;
    _props.onLogin();
}
