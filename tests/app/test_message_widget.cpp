/*
 * Tests of the chat message view: each slot builds one or more MessageWidgets from messages shaped
 * as the service sends them, lays them out at a list's width and checks kind, bubble geometry,
 * colours, footer, tool tiles, approval cards, copying and reuse through setProps. The helpers
 * feed one path: message() turns JSON into a ChatMessage, propsFor() wraps it in Props whose
 * callbacks all append to one Calls log, place() sizes and shows the view, and render() paints it
 * into an image that the tests probe pixel by pixel. Calls must outlive every view built from it,
 * since each callback holds it by reference.
 */
#include "../support/pictures.h"
#include "../support/text_point.h"
#include "auto_direction_textfield.h"
#include "chat_screen_formatting.h"
#include "material_theme.h"
#include "selectable_markdown_widget.h"
#include "utils/json_fields.h"
#include "widgets/content_box.h"
#include "widgets/markdown_builders.h"
#include "widgets/material_button.h"
#include "widgets/message_bar_host.h"
#include "widgets/message_footer.h"
#include "widgets/message_widget.h"
#include "widgets/plain_text_view.h"
#include "widgets/tool_approval_card.h"
#include "widgets/tool_result_formatter.h"
#include "widgets/tool_tile.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QtMath>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using Role = MaterialTheme::ColorRole;
using Kind = MessageWidget::Kind;

namespace {

// The list width used by place() and by most geometry checks; a right-aligned bubble is expected
// to end at kWidth - 1, that is at x = 599.
constexpr int kWidth = 600;

// Parses a JSON literal into the Json type the message helpers take; every literal handed to it in
// these tests is well formed.
Json json(const char *text) { return Json::parse(text); }

// An approval as the card may be handed it: members of other kinds than the service sends are
// left out.
ToolApprovalInfo approvalOf(const Json &info)
{
    // Only an object is kept as the arguments; a string such as "x" yields an empty JsonValue,
    // which approvalCardFallbacks expects to show as "*No arguments*".
    const auto arguments = info.find("arguments");
    return {JsonFields::textIfText(info, "tool_call_id"), JsonFields::textIfText(info, "tool_name"),
            arguments != info.end() && arguments->is_object() ? JsonValue(*arguments) : JsonValue()};
}

// A message with its tool info, approval and token usage given as the service sends them.
ChatMessage message(bool isUser, const QString &type, const QString &text, std::optional<QString> timestamp = {},
                    std::optional<Json> toolInfo = {}, std::optional<Json> approvalInfo = {},
                    std::optional<Json> tokenUsage = {}, const QString &id = QStringLiteral("m1"))
{
    // Each optional part is converted only when given, so an absent tool info, approval or usage
    // stays nullopt on the message. The id defaults to "m1", the key tests insert into the
    // expansion states to have a tile start open.
    return ChatMessage(isUser, type, text, id, toolInfo ? std::optional(ToolInfo::fromJson(*toolInfo)) : std::nullopt,
                       approvalInfo ? std::optional(approvalOf(*approvalInfo)) : std::nullopt, std::move(timestamp),
                       tokenUsage ? std::optional(TokenUsage::fromJson(*tokenUsage)) : std::nullopt);
}

// What the views reported, in order.
struct Calls
{
    // Every callback appends one line here, such as "toggle call-1 1" or "link <url>", so a test
    // compares the whole sequence with one QCOMPARE.
    QStringList log;
    // Read by propsFor when the props are built; entries must therefore be inserted before the
    // view is constructed to affect its starting state.
    ExpansionStates expansion;
};

// The screen's formatting, with the time text marked as it came so a footer shows what it was given.
class MarkedTimeFormatting : public ChatScreenFormatting
{
public:
    // Overrides only the timestamp text, so the footer's time text can be compared exactly.
    QString formatTimestampForDisplay(const QString &timestamp) const override
    {
        // For example "2024-03-05 14:07:00" becomes "T<2024-03-05 14:07:00>", which
        // footerShowsTimeAndUsage checks verbatim.
        return QStringLiteral("T<%1>").arg(timestamp);
    }
};

// The props the message list hands over: the screen's formatting and the selectable markdown
// builders, recording every callback.
MessageWidget::Props propsFor(ChatMessage msg, Calls &calls, int index = 0)
{
    // Builds the props a list hands each view. Every lambda captures `calls` by reference, so the
    // Calls object must stay alive as long as the view can fire a callback.
    MessageWidget::Props props;
    props.message = std::move(msg);
    // Passed through to the message markdown builder, which reports it with each selection;
    // linksAndSelectionsReachTheirCallbacks expects "selected 2 …" for index 2.
    props.messageIndex = index;
    props.expansionStates = calls.expansion;
    // Logs the message id and the new state; the bool goes through arg() as a number, so opening
    // logs "1" and closing logs "0".
    props.onToggleToolExpansion = [&calls](const QString &id, bool open) {
        calls.log << QStringLiteral("toggle %1 %2").arg(id).arg(open);
    };
    props.formatting = std::make_shared<const MarkedTimeFormatting>();
    // Markdown outside the message's own text (tool results, tool arguments) reports its
    // selections at a fixed position 0, whatever the message's index.
    props.buildMarkdown = selectableMarkdownBuilder(
        [&calls](const QString &text, QWidget *) { calls.log << QStringLiteral("selected 0 ") + text; });
    // The message's own markdown gets both a link callback and a selection callback that carries
    // the list index, logged as "selected <index> <text>".
    props.buildMessageMarkdown = selectableMessageMarkdownBuilder(
        [&calls](const QString &url) { calls.log << QStringLiteral("link ") + url; },
        [&calls](const QString &text, int i, QWidget *) { calls.log << QStringLiteral("selected %1 %2").arg(i).arg(text); });
    // Link taps from views not built by the builders above land here with the same log format, so
    // a test cannot tell the two paths apart by the log alone.
    props.onTapLink = [&calls](const QString &url) { calls.log << QStringLiteral("link ") + url; };
    // Approve and reject report the approval's tool call id, so "approve call-9" means the card
    // passed the id from its approval info.
    props.onApproveTool = [&calls](const QString &id) { calls.log << QStringLiteral("approve ") + id; };
    props.onRejectTool = [&calls](const QString &id) { calls.log << QStringLiteral("reject ") + id; };
    return props;
}

// Lays the view out at the list's width, shown, as the list would.
void place(MessageWidget &view, int width = kWidth)
{
    // First sizing: the height the view asks for at this width, before it has been shown.
    view.resize(width, view.heightForWidth(width));
    // The view is shown only once; later calls on an already visible view just settle its layout
    // again.
    if (!view.isVisible()) {
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    // Delivers posted layout requests so children finish their geometry; the height for the width
    // is then asked again because it can change once the content has been laid out.
    QCoreApplication::sendPostedEvents();
    view.resize(width, view.heightForWidth(width));
}

// Paints the widget and its children over a filled background without the widget's own window
// background, so a transparent bubble, such as the info one, shows the fill colour.
QImage render(QWidget &widget, const QColor &background = MaterialTheme::color(Role::surface))
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Null when the view's content is not a tool tile, so callers can use it both to find a tile and
// to test that there is one.
ToolTile *tile(MessageWidget &view) { return qobject_cast<ToolTile *>(view.content()); }

MarkdownWidget *messageMarkdown(MessageWidget &view)
{
    // Only a selectable markdown wrapper yields its inner markdown view; any other content gives
    // null.
    auto *selectable = qobject_cast<SelectableMarkdownWidget *>(view.content());
    return selectable ? &selectable->markdownWidget() : nullptr;
}

// Clicks the middle of the first character of `text` in a markdown view.
void clickText(MarkdownWidget &view, const QString &text)
{
    // Finds the first occurrence of `text` in the laid-out document; its selection start is the
    // index of that text's first character, which characterPoint maps to a point in the view.
    const int position = view.document().textDocument()->find(text).selectionStart();
    QTest::mouseClick(&view, Qt::LeftButton, {}, characterPoint(view, position));
}

void clickHeader(ExpansionTile &tile)
{
    // Clicks the centre of the header, then delivers posted events so the toggle's deferred work
    // has run before the test checks the tile.
    QTest::mouseClick(&tile, Qt::LeftButton, {}, tile.headerRect().center());
    QCoreApplication::sendPostedEvents();
}

// A list of views of the messages at `width`, rendered once laid out.
QImage renderList(const std::vector<ChatMessage> &messages, Calls &calls, int width, std::vector<MessageWidget *> &views)
{
    // The list deletes itself, and with it every view, when closed; renderPicture closes both
    // lists at its end.
    auto *list = new QWidget;
    list->setAttribute(Qt::WA_DeleteOnClose);
    list->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(list);
    // These margins are what checkBubbles reads back to expect user bubbles against width - 8 and
    // the others against x = 8.
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(0);
    // Each view is built with propsFor, so every one of them logs into the same Calls.
    for (const ChatMessage &m : messages) {
        auto *view = new MessageWidget(propsFor(m, calls));
        layout->addWidget(view);
        views.push_back(view);
    }
    // The stretch keeps the views packed at the top instead of spreading spare height between
    // them.
    layout->addStretch(1);
    // A provisional height lets the window be shown; the exact total height for the width is set
    // once posted events have settled the children.
    list->resize(width, 1500);
    list->show();
    // A window that never gets exposed yields a null image, which callers check before probing
    // pixels.
    if (!QTest::qWaitForWindowExposed(list))
        return {};
    QCoreApplication::sendPostedEvents();
    list->resize(width, layout->totalHeightForWidth(width));
    QCoreApplication::sendPostedEvents();
    // Forces the layout to apply the new size now, so the height check below sees final geometry.
    layout->activate();
    // Any view whose height differs from what it asks for at its width means the layout has not
    // settled; a null image is returned rather than a misleading picture.
    for (MessageWidget *view : views) {
        if (view->height() != view->heightForWidth(view->width()))
            return {};
    }
    return render(*list);
}

// What a rendered list must show of its bubbles: each in the list's width below the one before,
// user bubbles against the right edge and the others against the left, filled with their colour
// at the edge, and nothing drawn to their right (their texts wrap inside).
void checkBubbles(const QImage &image, const std::vector<MessageWidget *> &views)
{
    // Every view has the list as parent, so bubble rectangles are mapped into the list's
    // coordinates for comparison with the image.
    QWidget *list = views.front()->parentWidget();
    const int margin = list->layout()->contentsMargins().left();
    // The top-left pixel lies inside the list's margin, so it holds the list's own background
    // colour.
    const QColor background = image.pixelColor(0, 0);
    // Starting at -1 lets the first bubble sit at any top from 0 down while each later bubble must
    // start strictly below the previous one's bottom.
    int previousBottom = -1;
    for (MessageWidget *view : views) {
        // Views without a bubble, such as the compression marker, take no part in the stacking or
        // alignment checks.
        if (!view->hasBubble())
            continue;
        // The bubble geometry is in the view's coordinates; only its top-left is mapped, since a
        // mapping keeps the size unchanged.
        const QRect bubble(view->mapTo(list, view->bubbleGeometry().topLeft()), view->bubbleGeometry().size());
        QVERIFY(bubble.top() > previousBottom);
        previousBottom = bubble.bottom();
        QVERIFY(bubble.left() >= margin);
        QVERIFY(bubble.right() < list->width() - margin);
        // A user bubble's last pixel column is width - margin - 1; with the 720 list and margin 8
        // that is column 711.
        if (view->props().message.isUser)
            QCOMPARE(bubble.right(), list->width() - margin - 1);
        else
            QCOMPARE(bubble.left(), margin);
        // (A tool tile paints its own colour over the bubble.)
        const QColor edge = image.pixelColor(bubble.left() + 2, bubble.center().y());
        // Tool tiles paint their own background over the bubble, so only the other kinds are
        // compared against the bubble colour composited over the list background.
        if (view->kind() != Kind::toolCall && view->kind() != Kind::toolResult)
            QVERIFY2(nearColor(edge, paintedOver(view->bubbleColor(), background)),
                     qPrintable(view->props().message.type + QLatin1Char(' ') + edge.name(QColor::HexArgb)));
        // Everything from one pixel right of the bubble to the list's edge, over the bubble's
        // rows, must be free of ink: wrapped text never spills out to the right.
        QCOMPARE(inkBounds(image, QRect(bubble.right() + 1, bubble.top(), list->width(), bubble.height()), background),
                 QRect());
    }
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first.
class TestMessageWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void bubbleByType_data();
    void bubbleByType();
    void messageMarkdownTakesTheSendersColours();
    void bubbleShrinksToItsText();
    void footerShowsTimeAndUsage_data();
    void footerShowsTimeAndUsage();
    void plainTextsFollowTheirDirection();
    void plainTextFitsTheWidthItAsksFor_data();
    void plainTextFitsTheWidthItAsksFor();
    void plainTextBreaksAtLineBreaks();
    void toolCallTitle_data();
    void toolCallTitle();
    void toolCallTileOpensAndReports();
    void toolEntriesShowArguments();
    void tileStartsFromTheStoredState();
    void toolResultColoursAndTitle();
    void toolResultBody_data();
    void toolResultBody();
    void deeplyNestedJsonShowsAsText_data();
    void deeplyNestedJsonShowsAsText();
    void approvalCard();
    void approvalCardFallbacks();
    void compressionMarker();
    void linksAndSelectionsReachTheirCallbacks();
    void copyText_data();
    void copyText();
    void copyThroughTheMenu();
    void copyMenuIsDrawnInTheWindow();
    void copyWithoutContextShowsNoBar();
    void streamingReplyGrows();
    void recycledViewMatchesAFreshOne();
    void recyclingDropsSelectionAndMenu();
    void renderPicture();
};

// Installs the theme on the application once, before any view is built; the expected colours below
// come from the same MaterialTheme.
void TestMessageWidget::initTestCase() { MaterialTheme::install(*qApp); }

// Each row gives a sender and type and the view's expected kind, bubble colour, padding, corner
// radius, side and whether a footer appears.
void TestMessageWidget::bubbleByType_data()
{
    QTest::addColumn<bool>("isUser");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("stamped");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QMargins>("padding");
    QTest::addColumn<qreal>("radius");
    QTest::addColumn<bool>("rightAligned");
    QTest::addColumn<bool>("footer");

    // Text bubbles are padded by 8 on every side; info uses 8 by 4, tool tiles none and the
    // approval card 12.
    const QMargins eight(8, 8, 8, 8);
    // The user and assistant colours are fixed ARGB values rather than theme roles; other kinds
    // use theme colours.
    QTest::newRow("user") << true << "user" << true << int(Kind::markdown) << QColor(0xFFBBDEFB) << eight << 8.0
                          << true << true;
    QTest::newRow("user unstamped") << true << "user" << false << int(Kind::markdown) << QColor(0xFFBBDEFB) << eight
                                    << 8.0 << true << false;
    QTest::newRow("assistant") << false << "assistant" << true << int(Kind::markdown) << QColor(0xFFEEEEEE) << eight
                               << 8.0 << false << true;
    QTest::newRow("streaming") << false << "assistant_streaming" << false << int(Kind::markdown) << QColor(0xFFEEEEEE)
                               << eight << 8.0 << false << false;
    QTest::newRow("unknown type") << false << "summary" << true << int(Kind::markdown) << QColor(0xFFEEEEEE) << eight
                                  << 8.0 << false << true;
    QTest::newRow("error") << false << "error" << true << int(Kind::errorText)
                           << MaterialTheme::color(Role::errorContainer) << eight << 8.0 << false << true;
    // The info bubble is fully transparent, so the list shows through it; its colour cannot be
    // checked by painting and is skipped below.
    QTest::newRow("info") << false << "info" << true << int(Kind::infoText) << QColor::fromRgba(0) << QMargins(8, 4, 8, 4)
                          << 8.0 << false << true;
    // Tool rows expect no footer even when stamped: a tile never gets one.
    QTest::newRow("tool call") << false << "tool_request" << true << int(Kind::toolCall)
                               << MaterialTheme::color(Role::surfaceVariant) << QMargins() << 8.0 << false << false;
    QTest::newRow("tool result") << false << "tool_result" << true << int(Kind::toolResult)
                                 << MaterialTheme::color(Role::surfaceVariant) << QMargins() << 8.0 << false << false;
    // The approval card is the only bubble with square corners, radius 0, which the corner pixel
    // check relies on.
    QTest::newRow("approval") << false << "tool_approval_request" << true << int(Kind::approval)
                              << MaterialTheme::color(Role::surfaceVariant) << QMargins(12, 12, 12, 12) << 0.0 << false
                              << true;
    // A type tested before "user": a user's error is an error bubble, yet on the user's side.
    QTest::newRow("user's error") << true << "error" << false << int(Kind::errorText)
                                  << MaterialTheme::color(Role::errorContainer) << eight << 8.0 << true << false;
}

void TestMessageWidget::bubbleByType()
{
    QFETCH(bool, isUser);
    QFETCH(QString, type);
    QFETCH(bool, stamped);
    QFETCH(int, kind);
    QFETCH(QColor, color);
    QFETCH(QMargins, padding);
    QFETCH(qreal, radius);
    QFETCH(bool, rightAligned);
    QFETCH(bool, footer);

    Calls calls;
    // An unstamped message has no timestamp at all, not an empty one; that is what turns the
    // footer off and widens the bottom margin from 2 to 4.
    const std::optional<QString> timestamp = stamped ? std::optional(QStringLiteral("2024-03-05 14:07:00")) : std::nullopt;
    MessageWidget view(propsFor(message(isUser, type, QStringLiteral("Hello there"), timestamp), calls));
    place(view);

    QCOMPARE(int(view.kind()), kind);
    QVERIFY(view.hasBubble());
    QCOMPARE(view.bubbleColor().rgba(), color.rgba());
    QCOMPARE(view.bubblePadding(), padding);
    QCOMPARE(view.bubbleCornerRadius(), radius);
    // The user's bubble keeps 40 free on its left; for example a stamped user message expects
    // QMargins(40, 4, 0, 2) and an unstamped reply QMargins(0, 4, 0, 4).
    QCOMPARE(view.bubbleMargin(), QMargins(isUser ? 40 : 0, 4, 0, stamped ? 2 : 4));

    const QRect bubble = view.bubbleGeometry();
    // Equals the top margin of 4, since the bubble is the first thing in the view.
    QCOMPARE(bubble.top(), 4);
    // A user bubble ends on the last column; its left edge is whatever its text leaves, but never
    // inside the 40 margin.
    if (rightAligned) {
        QCOMPARE(bubble.right(), kWidth - 1);
        QVERIFY(bubble.left() >= 40);
    } else {
        QCOMPARE(bubble.left(), 0);
    }
    QCOMPARE(view.footer() != nullptr, footer);
    if (footer) {
        // The footer spans the whole view width and starts 2 below the bubble, matching the
        // stamped bottom margin.
        QCOMPARE(view.footer()->geometry(), QRect(0, bubble.bottom() + 1 + 2, kWidth, view.footer()->height()));
        // With a footer the view ends exactly at the footer's bottom, so no extra margin is added
        // under it.
        QCOMPARE(view.height(), view.footer()->geometry().bottom() + 1);
    } else {
        // Without a footer the bubble's bottom margin closes the view: 2 when stamped, 4
        // otherwise.
        QCOMPARE(view.height(), bubble.bottom() + 1 + (stamped ? 2 : 4));
    }

    // The bubble's colour is what is painted in its middle (the info bubble shows the list).
    const QImage image = render(view, Qt::white);
    // Three pixels inside the left edge at mid height lies inside the fill yet clear of the
    // rounded corner.
    const QPoint probe(bubble.left() + 3, bubble.center().y());
    // Only opaque colours are compared, since a translucent one would blend with the white fill,
    // and tool tiles paint their own colour.
    if (color.alpha() == 255 && kind != int(Kind::toolCall) && kind != int(Kind::toolResult))
        QCOMPARE(image.pixelColor(probe).rgb(), color.rgb());
    // Square corners fill the corner pixel; round ones leave it to the background.
    const QColor corner = image.pixelColor(bubble.topLeft());
    // With a radius of 8 the anti-aliased corner leaves the very corner pixel untouched and white;
    // the approval card's radius of 0 paints it.
    if (kind != int(Kind::infoText))
        QCOMPARE(corner == QColor(Qt::white), radius > 0);
}

void TestMessageWidget::messageMarkdownTakesTheSendersColours()
{
    Calls calls;
    MessageWidget user(propsFor(message(true, QStringLiteral("user"), QStringLiteral("see [x](https://a.example)")), calls));
    MessageWidget reply(
        propsFor(message(false, QStringLiteral("assistant"), QStringLiteral("see [x](https://a.example)")), calls));

    // Yields the theme given to the message's markdown wrapper, or nullopt when the content is
    // some other widget, which fails the check below.
    auto themeOf = [](MessageWidget &view) {
        auto *markdown = qobject_cast<SelectableMarkdownWidgetForMessage *>(view.content());
        return markdown ? markdown->props().theme : std::nullopt;
    };
    const std::optional<MarkdownTheme> userTheme = themeOf(user);
    const std::optional<MarkdownTheme> replyTheme = themeOf(reply);
    QVERIFY(userTheme && replyTheme);
    QCOMPARE(userTheme->textStyle.color->rgba(), MaterialTheme::color(Role::onPrimaryContainer).rgba());
    QCOMPARE(userTheme->linkStyle->color->rgba(), MaterialTheme::color(Role::primary).rgba());
    QCOMPARE(replyTheme->textStyle.color->rgba(), MaterialTheme::color(Role::onSecondaryContainer).rgba());
    // A reply's links use a fixed ARGB value while a user's use the primary role, so the two
    // senders' link colours differ.
    QCOMPARE(replyTheme->linkStyle->color->rgba(), QColor(0xFF2196F3).rgba());
    QCOMPARE(userTheme->codeBlockStyle->fontFamily, std::optional(QStringLiteral("monospace")));
    QCOMPARE(replyTheme->horizontalRuleColor->rgba(), MaterialTheme::color(Role::outline).rgba());
    QCOMPARE(*userTheme->textStyle.fontSize, MaterialTheme::typeScale(MaterialTheme::TextRole::bodyMedium).fontSize);

    // The builder is handed the message and its position in the list.
    Calls other;
    // Built with index 7 and a separate Calls, so this view's callbacks do not touch the log
    // above.
    MessageWidget third(propsFor(message(false, QStringLiteral("assistant"), QStringLiteral("x")), other, 7));
    auto *markdown = qobject_cast<SelectableMarkdownWidgetForMessage *>(third.content());
    QVERIFY(markdown);
    QCOMPARE(markdown->messageIndex(), 7);
    // The markdown receives the message text unchanged as its data.
    QCOMPARE(markdown->markdownWidget().props().data, QStringLiteral("x"));
}

void TestMessageWidget::bubbleShrinksToItsText()
{
    Calls calls;
    MessageWidget shortReply(propsFor(message(false, QStringLiteral("assistant"), QStringLiteral("Hi")), calls));
    place(shortReply);
    const QRect small = shortReply.bubbleGeometry();
    // "Hi" fits a bubble far narrower than the list: it shrinks to its text instead of taking the
    // full width.
    QVERIFY2(small.width() < 100, qPrintable(QString::number(small.width())));
    // Wider than 16, the two paddings of 8, so some room is left for the text itself.
    QVERIFY(small.width() > 16);
    // The text sits inside the padding and is not cut.
    QCOMPARE(shortReply.content()->geometry(), QRect(8, 8, small.width() - 16, small.height() - 16));

    // Repeated three times the sentence is about 200 characters, long enough to wrap at 600
    // pixels.
    const QString longText = QStringLiteral("A long reply that runs on and on well past the width of the list ").repeated(3);
    MessageWidget longReply(propsFor(message(false, QStringLiteral("assistant"), longText), calls));
    place(longReply);
    // A wrapped text takes the list's width but for what its longest line leaves.
    QVERIFY(longReply.bubbleGeometry().width() > kWidth - 60);
    QVERIFY(longReply.bubbleGeometry().width() <= kWidth);

    MessageWidget longUser(propsFor(message(true, QStringLiteral("user"), longText), calls));
    place(longUser);
    // A long user message still ends on the right edge and starts at or after the 40 margin; under
    // 100 shows it spreads almost as far as allowed.
    QCOMPARE(longUser.bubbleGeometry().right(), kWidth - 1);
    QVERIFY(longUser.bubbleGeometry().left() >= 40);
    QVERIFY(longUser.bubbleGeometry().left() < 100);

    // A narrower list wraps the text again: the bubble gets taller.
    const int tall = longReply.heightForWidth(300);
    QVERIFY(tall > longReply.height());
    // After place() the view's height equals what it asks for at the list width, so asking twice
    // gives the same answer.
    QCOMPARE(longReply.heightForWidth(kWidth), longReply.height());
}

// Each row gives a sender, type and token usage JSON, and the usage text the footer should show;
// an empty usage string means no usage is attached.
void TestMessageWidget::footerShowsTimeAndUsage_data()
{
    QTest::addColumn<bool>("isUser");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("usage");
    QTest::addColumn<QString>("usageText");

    // Cached tokens are added in brackets only when cache_read_tokens is present; without it the
    // text stops after "new tokens".
    QTest::newRow("reply with cache") << false << "assistant" << R"({"new_tokens": 120, "cache_read_tokens": 4000})"
                                      << QStringLiteral("💰 120 new tokens (4000 cached)");
    QTest::newRow("reply without cache") << false << "assistant" << R"({"new_tokens": 5})"
                                         << QStringLiteral("💰 5 new tokens");
    QTest::newRow("reply without usage") << false << "assistant" << "" << "";
    // A user's message shows no usage text even when usage is attached.
    QTest::newRow("user with usage") << true << "user" << R"({"new_tokens": 5})" << "";
    // Error messages show their usage like replies do.
    QTest::newRow("error with usage") << false << "error" << R"({"new_tokens": 1})" << QStringLiteral("💰 1 new tokens");
}

void TestMessageWidget::footerShowsTimeAndUsage()
{
    QFETCH(bool, isUser);
    QFETCH(QString, type);
    QFETCH(QString, usage);
    QFETCH(QString, usageText);

    Calls calls;
    std::optional<Json> tokenUsage;
    // An empty usage cell leaves tokenUsage as nullopt, so the message carries no usage at all.
    if (!usage.isEmpty())
        tokenUsage = Json::parse(usage.toStdString());
    MessageWidget view(propsFor(message(isUser, type, QStringLiteral("text"), QStringLiteral("2024-03-05 14:07:00"), {},
                                        {}, tokenUsage),
                                calls));
    place(view);
    MessageFooter *footer = view.footer();
    QVERIFY(footer);
    // The footer shows exactly what the formatting returned for the stamp, proving it is taken
    // from props.formatting.
    QCOMPARE(footer->props().timeText, QStringLiteral("T<2024-03-05 14:07:00>"));
    QCOMPARE(footer->props().tokenUsageText.value_or(QString()), usageText);
    // User footers are inset by 40 on the left and 8 on the right; other footers by 8 on the left
    // only; both keep 4 at the bottom.
    QCOMPARE(footer->padding(), isUser ? QMargins(40, 0, 8, 4) : QMargins(8, 0, 0, 4));
    // The time starts at the left padding: 40 for a user, 8 otherwise.
    QCOMPARE(footer->timeRect().left(), isUser ? 40 : 8);
    if (!usageText.isEmpty())
        QCOMPARE(footer->tokenUsageRect().left(), footer->timeRect().right() + 1 + 8);
    else
        QVERIFY(footer->tokenUsageRect().isNull());
    // The menu button ends the row, whoever sent the message.
    QCOMPARE(footer->menuButton()->geometry().right(), kWidth - 1 - (isUser ? 8 : 0));

    // Time and usage are painted in faint on-surface-variant, left to right.
    const QImage image = render(*footer, Qt::white);
    // Scans the time rectangle column by column and stops at the first pixel that is not white.
    bool inked = false;
    const QRect time = footer->timeRect();
    for (int x = time.left(); x <= time.right() && !inked; ++x) {
        for (int y = time.top(); y <= time.bottom() && !inked; ++y)
            inked = image.pixelColor(x, y) != QColor(Qt::white);
    }
    // Only proves something was painted inside the time rectangle; the exact colour is not
    // compared.
    QVERIFY(inked);
}

void TestMessageWidget::plainTextsFollowTheirDirection()
{
    Calls calls;
    // An error message becomes a plain text view, not markdown.
    MessageWidget error(propsFor(message(false, QStringLiteral("error"), QStringLiteral("Connection lost")), calls));
    auto *errorText = qobject_cast<PlainTextView *>(error.content());
    QVERIFY(errorText);
    QCOMPARE(errorText->text(), QStringLiteral("Connection lost"));
    QCOMPARE(errorText->color().rgba(), MaterialTheme::color(Role::error).rgba());
    QCOMPARE(errorText->font().pixelSize(), MaterialTheme::font(MaterialTheme::TextRole::bodyMedium).pixelSize());
    QVERIFY(!errorText->font().italic());
    // Latin text gives left-to-right direction.
    QCOMPARE(errorText->textDirection(), Qt::LeftToRight);

    // The text begins with spaces before its right-to-left letters; the direction must still come
    // out right-to-left.
    MessageWidget info(propsFor(message(false, QStringLiteral("info"), QStringLiteral("  שלום עולם")), calls));
    place(info);
    auto *infoText = qobject_cast<PlainTextView *>(info.content());
    QVERIFY(infoText);
    // Info text is italic in the on-surface-variant colour, unlike the upright error text.
    QVERIFY(infoText->font().italic());
    QCOMPARE(infoText->color().rgba(), MaterialTheme::color(Role::onSurfaceVariant).rgba());
    QCOMPARE(infoText->textDirection(), Qt::RightToLeft);

    // A right-to-left text in a wide view starts at the right edge.
    PlainTextView wide;
    wide.setText(QStringLiteral("שלום"));
    wide.setTextDirection(Qt::RightToLeft);
    wide.resize(300, wide.heightForWidth(300));
    const QImage image = render(wide, Qt::white);
    // Starts at the image width so any inked column lowers it; if nothing were inked it stays at
    // the width and the check still passes.
    int leftmost = image.width();
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y) != QColor(Qt::white))
                leftmost = std::min(leftmost, x);
        }
    }
    // All ink lies right of x = 200, in the last third of the 300 wide view, so the text is set
    // against the right edge.
    QVERIFY2(leftmost > 200, qPrintable(QString::number(leftmost)));
}

void TestMessageWidget::plainTextFitsTheWidthItAsksFor_data()
{
    // Each row is a single-line text with a weight and slant that must never wrap when given the
    // width it asks for.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("italic");
    QTest::newRow("bold tool name") << "List Dir" << int(QFont::Bold) << false;
    // Rows ending in "f" cover a final glyph whose painted shape can reach past its advance in
    // bold or italic.
    QTest::newRow("bold ending in f") << "Read Half" << int(QFont::Bold) << false;
    QTest::newRow("italic info") << "Cannot send while reconnecting" << int(QFont::Normal) << true;
    QTest::newRow("italic ending in f") << "Stuff" << int(QFont::Normal) << true;
    // A right-to-left row checks the same fit when the direction is reversed.
    QTest::newRow("right to left") << "שלום עולם" << int(QFont::Normal) << true;
}

void TestMessageWidget::plainTextFitsTheWidthItAsksFor()
{
    QFETCH(QString, text);
    QFETCH(int, weight);
    QFETCH(bool, italic);
    // Laid out at the width it asks for, a one-line text stays on one line.
    PlainTextView view;
    QFont font = MaterialTheme::font(MaterialTheme::TextRole::bodyMedium);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    view.setTextStyle(font, MaterialTheme::lineHeight(MaterialTheme::TextRole::bodyMedium));
    view.setText(text);
    // The direction is taken from the text itself, as the message views do.
    view.setTextDirection(auto_direction_textfield::_getTextDirection(text));
    // Both the natural width for a 1000 limit and the size hint's width must hold the text on one
    // line.
    QCOMPARE(view.lineCount(view.naturalWidth(1000)), 1);
    QCOMPARE(view.lineCount(view.sizeHint().width()), 1);
}

void TestMessageWidget::plainTextBreaksAtLineBreaks()
{
    PlainTextView view;
    view.setText(QStringLiteral("first line\nsecond line"));
    // An explicit line break gives two lines even at a width that fits both side by side.
    QCOMPARE(view.lineCount(1000), 2);
    // As wide as its longer line, not as both lines side by side.
    QVERIFY(std::abs(view.naturalWidth(1000) - view.fontMetrics().horizontalAdvance(QStringLiteral("second line"))) <= 2);
    // Breaking at the newline does not alter the stored text.
    QCOMPARE(view.text(), QStringLiteral("first line\nsecond line"));
}

void TestMessageWidget::toolCallTitle_data()
{
    // Each row gives the tool info JSON, or empty for none, and the title the closed tile shows.
    QTest::addColumn<QString>("toolInfo");
    QTest::addColumn<QString>("title");

    // Without tool info, without a tools member, with an empty list or with a non-list, the title
    // falls back to the generic one.
    QTest::newRow("no tool info") << "" << "Using a tool...";
    QTest::newRow("no tools entry") << R"({"other": 1})" << "Using a tool...";
    QTest::newRow("empty list") << R"({"tools": []})" << "Using a tool...";
    QTest::newRow("tools not a list") << R"({"tools": "read_file"})" << "Using a tool...";
    // One tool: its name title-cased, "read_file" becoming "Read File", followed by "...".
    QTest::newRow("one") << R"({"tools": [{"id": "a", "tool": "read_file", "input": ""}]})" << "Read File...";
    // A tool entry with no name shows "Unknown...".
    QTest::newRow("one without name") << R"({"tools": [{"id": "a"}]})" << "Unknown...";
    // Two tools are listed in brackets; from three on only the first two are named and ", ..."
    // stands for the rest.
    QTest::newRow("two") << R"({"tools": [{"tool": "read_file"}, {"tool": "write_file"}]})"
                         << "(Read File, Write File)...";
    QTest::newRow("three") << R"({"tools": [{"tool": "read_file"}, {"tool": "write_file"}, {"tool": "ls"}]})"
                           << "(Read File, Write File, ...)...";
}

void TestMessageWidget::toolCallTitle()
{
    QFETCH(QString, toolInfo);
    QFETCH(QString, title);
    Calls calls;
    std::optional<Json> info;
    // An empty cell leaves the message without tool info rather than with an empty object.
    if (!toolInfo.isEmpty())
        info = Json::parse(toolInfo.toStdString());
    MessageWidget view(propsFor(message(false, QStringLiteral("tool_request"), QString(), {}, info), calls));
    ToolTile *toolTile = tile(view);
    QVERIFY(toolTile);
    QCOMPARE(toolTile->titleView()->text(), title);
    QCOMPARE(toolTile->titleView()->color().rgba(), MaterialTheme::color(Role::onSurfaceVariant).rgba());
    // The title uses the small label size, compared by pixel size only.
    QCOMPARE(toolTile->titleView()->font().pixelSize(), MaterialTheme::font(MaterialTheme::TextRole::labelSmall).pixelSize());
}

void TestMessageWidget::toolCallTileOpensAndReports()
{
    Calls calls;
    // One tool with an object input, under message id "call-1", the id the toggle log must carry.
    const Json info = json(R"({"tools": [{"id": "t1", "tool": "read_file", "input": {"file_path": "/tmp/a.txt"}}]})");
    MessageWidget view(propsFor(message(false, QStringLiteral("tool_request"), QStringLiteral("Reading it"), {}, info, {},
                                        {}, QStringLiteral("call-1")),
                                calls));
    place(view);
    ToolTile *toolTile = tile(view);
    QVERIFY(toolTile);
    // A new tile starts closed, as wide as the list, one compact row high.
    QVERIFY(!toolTile->isExpanded());
    QVERIFY(!toolTile->body());
    // Closed, the tile's bubble spans the full 600 and is exactly one minimum header height tall,
    // 4 from the top.
    QCOMPARE(view.bubbleGeometry(), QRect(0, 4, kWidth, ExpansionTile::minHeaderHeight));
    QCOMPARE(toolTile->arrowColor().rgba(), MaterialTheme::color(Role::onSurfaceVariant).rgba());
    // Kept to show the view returns to this height once closed again.
    const int closedHeight = view.height();

    clickHeader(*toolTile);
    // Exactly one toggle is reported, with the message id and 1 for open.
    QCOMPARE(calls.log, QStringList{QStringLiteral("toggle call-1 1")});
    QVERIFY(toolTile->isExpanded());
    auto *body = qobject_cast<ToolCallBody *>(toolTile->body());
    QVERIFY(body);
    // The tile grows into its full height, the arrow turning to the open colour.
    QVERIFY(toolTile->isAnimating());
    QTRY_VERIFY(view.heightForWidth(kWidth) > closedHeight);
    QTRY_VERIFY(!toolTile->isAnimating());
    // Fully open at the animation's end.
    QCOMPARE(toolTile->openness(), 1.0);
    QCOMPARE(toolTile->arrowColor().rgba(), MaterialTheme::color(Role::primary).rgba());
    QCoreApplication::sendPostedEvents();
    // Lays the view out again at its new, taller height before child geometry is checked.
    place(view);
    // Children: 12 in from both sides, the message's text 4 below the header.
    QCOMPARE(body->geometry().left(), 12);
    QCOMPARE(body->geometry().width(), kWidth - 24);
    QVERIFY(body->textView());
    QCOMPARE(body->textView()->text(), QStringLiteral("Reading it"));
    // The message text sits 4 below the header inside the tile.
    QCOMPARE(body->textView()->mapTo(toolTile, QPoint(0, 0)).y(), ExpansionTile::minHeaderHeight + 4);
    QCOMPARE(int(body->entries().size()), 1);

    // Enter on the focused tile closes it again; the children go with it.
    toolTile->setFocus();
    QTest::keyClick(toolTile, Qt::Key_Return);
    // Closing reports 0 for the same id, appended after the earlier open.
    QCOMPARE(calls.log.last(), QStringLiteral("toggle call-1 0"));
    QVERIFY(!toolTile->isExpanded());
    // The body is removed only after the closing animation, hence the waits.
    QTRY_VERIFY(!toolTile->body());
    QTRY_COMPARE(view.heightForWidth(kWidth), closedHeight);
    QCOMPARE(toolTile->arrowColor().rgba(), MaterialTheme::color(Role::onSurfaceVariant).rgba());
}

void TestMessageWidget::toolEntriesShowArguments()
{
    Calls calls;
    // "m1" is the default message id, so this tile starts open and its body exists right after
    // construction.
    calls.expansion.insert(QStringLiteral("m1"), true);
    Json info = json(R"({"tools": [
        {"id": "a", "tool": "read_file", "input": {"file_path": "/tmp/a.txt"}},
        {"id": "b", "tool": "write_file", "input": ""},
        {"id": "c", "tool": "list_dir"}]})");
    // A tool still being built carries the argument text received so far.
    info["tools"][1]["input"] = std::string("{") + '"' + "path" + '"' + ": " + '"' + "/tm";
    MessageWidget view(propsFor(message(false, QStringLiteral("tool_request"), QString(), {}, info), calls));
    place(view);
    auto *body = qobject_cast<ToolCallBody *>(tile(view)->body());
    QVERIFY(body);
    // The message has no text, so no text view is made above the entries.
    QVERIFY(!body->textView());
    const std::vector<ToolEntryView *> &entries = body->entries();
    QCOMPARE(int(entries.size()), 3);
    QCOMPARE(entries[0]->titleView()->text(), QStringLiteral("Read File"));
    QVERIFY(entries[0]->titleView()->font().bold());
    // Object arguments become bold, title-cased keys followed by their values.
    QCOMPARE(entries[0]->markdown(), QStringLiteral("**File Path:** /tmp/a.txt"));
    // Input that is still a string shows raw inside a code fence.
    QCOMPARE(entries[1]->markdown(), QStringLiteral("```\n{\"path\": \"/tm\n```"));
    // A tool without any input shows "null" in a code fence.
    QCOMPARE(entries[2]->markdown(), QStringLiteral("```\nnull\n```"));
    // Each bold name shows whole on one line ("List Dir", not "List" with "Dir" wrapped away).
    for (ToolEntryView *entry : entries) {
        PlainTextView *title = entry->titleView();
        const qreal bold = QFontMetricsF(title->font()).horizontalAdvance(title->text());
        QVERIFY2(title->width() >= bold, qPrintable(title->text()));
        QCOMPARE(title->lineCount(title->width()), 1);
        QCOMPARE(title->height(), qCeil(title->lineHeight()));
    }
    // Arguments sit in the framed box under the name, 4 below it, as selectable markdown in
    // small on-surface text.
    ContentBox *box = entries[0]->box();
    // The argument box pads its content by 8 and starts 4 below the title's bottom.
    QCOMPARE(box->padding(), 8);
    QCOMPARE(box->y(), entries[0]->titleView()->geometry().bottom() + 1 + 4);
    auto *arguments = qobject_cast<SelectableMarkdownWidget *>(box->content());
    QVERIFY(arguments);
    QCOMPARE(arguments->props().data, entries[0]->markdown());
    QCOMPARE(arguments->props().theme->textStyle.color->rgba(), MaterialTheme::color(Role::onSurface).rgba());
    QCOMPARE(arguments->props().theme->codeBlockStyle->fontFamily, std::optional(QStringLiteral("monospace")));
    // The argument markdown has a link callback set, so links in arguments can be tapped.
    QVERIFY(arguments->props().onTapLink);

    // The argument text grows with each delta; the same views show it.
    Json grown = info;
    // Appends the rest of the path and a closing quote to the partial input, as the next delta
    // would.
    grown["tools"][1]["input"] = info["tools"][1]["input"].get<std::string>() + "p/b" + '"';
    MessageWidget::Props props = view.props();
    props.message.toolInfo = ToolInfo::fromJson(grown);
    view.setProps(props);
    // The update reuses the body and the same entry object; only the entry's markdown changes.
    QCOMPARE(tile(view)->body(), body);
    QCOMPARE(body->entries()[1], entries[1]);
    QCOMPARE(entries[1]->markdown(), QStringLiteral("```\n{\"path\": \"/tmp/b\"\n```"));
    // The markdown shown in the box follows the entry's new text.
    QCOMPARE(qobject_cast<SelectableMarkdownWidget *>(entries[1]->box()->content())->props().data, entries[1]->markdown());

    // The complete request replaces the list: fewer entries, formatted arguments.
    props.message.toolInfo = ToolInfo::fromJson(json(R"({"tools": [{"id": "a", "tool": "read_file", "input": {}}]})"));
    view.setProps(props);
    QCOMPARE(int(body->entries().size()), 1);
    // An empty argument object shows "*No arguments*" rather than an empty block.
    QCOMPARE(body->entries()[0]->markdown(), QStringLiteral("*No arguments*"));
}

void TestMessageWidget::tileStartsFromTheStoredState()
{
    Calls calls;
    const Json info = json(R"({"tools": [{"tool": "ls", "input": {}}]})");
    // Stored as open before the view is built, so construction opens the tile directly.
    calls.expansion.insert(QStringLiteral("open-one"), true);
    MessageWidget view(propsFor(message(false, QStringLiteral("tool_request"), QString(), {}, info, {}, {},
                                        QStringLiteral("open-one")),
                                calls));
    QVERIFY(tile(view)->isExpanded());
    QVERIFY(tile(view)->body());

    // The same message with a stale stored state: the tile keeps its own.
    MessageWidget::Props same = view.props();
    // Same message id with no stored states: the tile keeps the state it already has rather than
    // closing.
    same.expansionStates.clear();
    view.setProps(same);
    QVERIFY(tile(view)->isExpanded());

    // The view recycled for another tool message starts as that message's state says.
    MessageWidget::Props other = view.props();
    // A different id with no stored entry is read as closed, and the body is dropped.
    other.message.id = QStringLiteral("closed-one");
    view.setProps(other);
    QVERIFY(!tile(view)->isExpanded());
    QVERIFY(!tile(view)->body());
    other.message.id = QStringLiteral("open-one");
    // Back to the open id with the stored states restored, so the tile reopens.
    other.expansionStates = calls.expansion;
    view.setProps(other);
    QVERIFY(tile(view)->isExpanded());
    // None of these state changes came from the user, so no toggle is reported.
    QVERIFY(calls.log.isEmpty());
}

void TestMessageWidget::toolResultColoursAndTitle()
{
    Calls calls;
    // A failed result with a tool name: the title gets " (Error)" and error colours.
    MessageWidget failed(propsFor(message(false, QStringLiteral("tool_result"), QStringLiteral("boom"), {},
                                          json(R"({"tool": "run_command", "is_error": true})")),
                                  calls));
    ToolTile *errorTile = tile(failed);
    QVERIFY(qobject_cast<ToolResultTile *>(errorTile));
    QCOMPARE(errorTile->titleView()->text(), QStringLiteral("Run Command (Error)"));
    QCOMPARE(errorTile->titleView()->color().rgba(), MaterialTheme::color(Role::error).rgba());
    // The tile's background and the view's bubble colour are both errorContainer at 0.3, so they
    // match.
    QCOMPARE(errorTile->backgroundColor().rgba(), MaterialTheme::color(Role::errorContainer, 0.3).rgba());
    QCOMPARE(failed.bubbleColor().rgba(), MaterialTheme::color(Role::errorContainer, 0.3).rgba());

    // A non-boolean is_error counts as success, and the missing tool name shows as "Unknown".
    MessageWidget fine(propsFor(message(false, QStringLiteral("tool_result"), QStringLiteral("ok"), {},
                                        json(R"({"is_error": "yes"})")),
                                calls));
    QCOMPARE(tile(fine)->titleView()->text(), QStringLiteral("Unknown (Success)"));
    QCOMPARE(tile(fine)->titleView()->color().rgba(), MaterialTheme::color(Role::onSurfaceVariant).rgba());
    QCOMPARE(tile(fine)->backgroundColor().rgba(), MaterialTheme::color(Role::surfaceVariant).rgba());

    // Opening shows the result in error text colours, 4 below the header and 12 in.
    place(failed);
    clickHeader(*errorTile);
    // The default id "m1" is reported because this message was built without one.
    QCOMPARE(calls.log, QStringList{QStringLiteral("toggle m1 1")});
    QTRY_VERIFY(!errorTile->isAnimating());
    ToolResultFormatter *formatter = static_cast<ToolResultTile *>(errorTile)->formatter();
    QVERIFY(formatter);
    QCOMPARE(formatter->props().textColor.rgba(), MaterialTheme::color(Role::onErrorContainer).rgba());
    // The formatter starts 12 in and 4 below the header, 576 wide within the 600 tile.
    QCOMPARE(formatter->geometry().topLeft(), QPoint(12, errorTile->headerRect().height() + 4));
    QCOMPARE(formatter->width(), kWidth - 24);
    // The view asks for more height once open; it is then placed again at that height.
    QTRY_VERIFY(failed.heightForWidth(kWidth) > failed.height());
    QCoreApplication::sendPostedEvents();
    place(failed);
    // 12 pixels of padding remain below the formatter inside the tile.
    QCOMPARE(errorTile->height(), formatter->geometry().bottom() + 1 + 12);
}

void TestMessageWidget::toolResultBody_data()
{
    // Each row gives result text, whether it is read as JSON, and the markdown the formatter
    // produces.
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("markdown");

    // An object becomes bold, title-cased keys with their values, entries separated by two blank
    // lines.
    QTest::newRow("object") << R"({"lines": 3, "path": "/tmp/a"})" << true
                            << QStringLiteral("**Lines:** 3\n\n\n**Path:** /tmp/a");
    // Plain text passes through unchanged, its markdown markup included.
    QTest::newRow("plain words") << "All *done* here" << false << "All *done* here";
    QTest::newRow("empty") << "" << false << "";
    // A bare number counts as JSON yet shows as the same number.
    QTest::newRow("number") << "42" << true << "42";
    // Text that does not parse is shown as is and is not treated as JSON.
    QTest::newRow("broken json") << R"({"a": )" << false << R"({"a": )";
}

void TestMessageWidget::toolResultBody()
{
    QFETCH(QString, content);
    QFETCH(bool, json);
    QFETCH(QString, markdown);
    Calls calls;
    // The result message keeps the default id "m1", so it starts open.
    calls.expansion.insert(QStringLiteral("m1"), true);
    // The column named json hides the helper function here, so the helper is reached through the
    // global scope.
    MessageWidget view(propsFor(message(false, QStringLiteral("tool_result"), content, {},
                                        ::json(R"({"tool": "read_file", "is_error": false})")),
                                calls));
    place(view);
    ToolResultFormatter *formatter = static_cast<ToolResultTile *>(tile(view))->formatter();
    QVERIFY(formatter);
    QCOMPARE(formatter->isFormattedJson(), json);
    QCOMPARE(formatter->markdown(), markdown);
    // Formatted JSON is padded by 8 inside its box; other text has no padding.
    QCOMPARE(formatter->padding(), json ? 8 : 0);
    auto *shown = qobject_cast<SelectableMarkdownWidget *>(formatter->content());
    QVERIFY(shown);
    QCOMPARE(shown->props().data, markdown);
    QCOMPARE(shown->props().theme->textStyle.color->rgba(), MaterialTheme::color(Role::onSurfaceVariant).rgba());
    // Border 1 plus the padding from the box's edge.
    QCOMPARE(shown->geometry().topLeft(), QPoint(1 + (json ? 8 : 0), 1 + (json ? 8 : 0)));
}

// JSON nested beyond the one limit for outside text, opened in its tile: the result's text, or
// the argument's, shows as it is; up to the limit it is formatted. An argument's text nests
// inside the arguments object, one level less.
void TestMessageWidget::deeplyNestedJsonShowsAsText_data()
{
    // Each row gives the message type, how many levels of brackets to nest and whether the text
    // should come out formatted.
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("levels");
    QTest::addColumn<bool>("formatted");

    const QString result = QStringLiteral("tool_result");
    const QString request = QStringLiteral("tool_request");
    QTest::newRow("result far beyond") << result << 30000 << false;
    // A result one level beyond the limit is shown as its text; exactly at the limit it is
    // formatted.
    QTest::newRow("result just beyond") << result << kMaxJsonDepth + 1 << false;
    QTest::newRow("result at the limit") << result << kMaxJsonDepth << true;
    QTest::newRow("argument far beyond") << request << 30000 << false;
    // An argument sits inside the arguments object, so it already fails at the limit and is
    // formatted at one level below it.
    QTest::newRow("argument just beyond") << request << kMaxJsonDepth << false;
    QTest::newRow("argument at the limit") << request << kMaxJsonDepth - 1 << true;
}

void TestMessageWidget::deeplyNestedJsonShowsAsText()
{
    QFETCH(QString, type);
    QFETCH(int, levels);
    QFETCH(bool, formatted);
    // For example, 2 levels give "[[1]]": the 1 in the middle of matching brackets.
    const QString nested = QString(levels, QLatin1Char('[')) + QLatin1Char('1') + QString(levels, QLatin1Char(']'));
    const bool isResult = type == QLatin1String("tool_result");
    Json info = json(R"({"tool": "read_file"})");
    if (!isResult) {
        info = json(R"({"tools": [{"id": "a", "tool": "read_file", "input": {}}]})");
        // For a request the nested text is stored as a string under the key "data" of the tool's
        // input.
        info["tools"][0]["input"]["data"] = toStdString(nested);
    }
    Calls calls;
    // A result carries the nested text as its message text; a request has no message text.
    MessageWidget view(propsFor(message(false, type, isResult ? nested : QString(), {}, info), calls));
    place(view);
    // No stored state exists for "m1" here, so the tile is opened by clicking its header.
    clickHeader(*tile(view));
    QVERIFY(tile(view)->isExpanded());

    QString shown;
    if (isResult) {
        ToolResultFormatter *formatter = static_cast<ToolResultTile *>(tile(view))->formatter();
        QVERIFY(formatter);
        QCOMPARE(formatter->isFormattedJson(), formatted);
        QCOMPARE(formatter->padding(), formatted ? 8 : 0);
        shown = formatter->markdown();
        QCOMPARE(qobject_cast<SelectableMarkdownWidget *>(formatter->content())->props().data, shown);
        // Beyond the limit the result shows its text exactly as received.
        if (!formatted)
            QCOMPARE(shown, nested);
    } else {
        auto *body = qobject_cast<ToolCallBody *>(tile(view)->body());
        QVERIFY(body);
        shown = body->entries().at(0)->markdown();
        if (!formatted)
            QCOMPARE(shown, QStringLiteral("**Data:**\n\n\n") + nested);
    }
    if (formatted) {
        // Formatted output is a nested list of "Item 1" entries, one per level.
        QVERIFY(shown.startsWith(isResult ? QStringLiteral("- **Item 1:**\n  - **Item 1:**\n")
                                          : QStringLiteral("**Data:**\n  - **Item 1:**\n")));
        // The innermost value is indented two spaces for each level past the first; at the limit
        // that is 2 × (limit - 1) spaces before "- 1".
        QVERIFY(shown.endsWith(QString(2 * (kMaxJsonDepth - 1), QLatin1Char(' ')) + QStringLiteral("- 1")));
    }
    // The view lays out and paints what it shows.
    place(view);
    QVERIFY(view.height() > ExpansionTile::minHeaderHeight);
    render(view);
}

void TestMessageWidget::approvalCard()
{
    Calls calls;
    // A complete approval: call id, a tool name and an object with two arguments.
    const Json approval = json(R"({"tool_call_id": "call-9", "tool_name": "Delete File",
                                   "arguments": {"path": "/tmp/x", "force": true}})");
    // The message text "ignored" never appears on the card; the card is built only from the
    // approval info.
    MessageWidget view(propsFor(message(false, QStringLiteral("tool_approval_request"), QStringLiteral("ignored"),
                                        QStringLiteral("2024-03-05 14:07:00"), {}, approval),
                                calls));
    place(view);
    auto *card = qobject_cast<ToolApprovalCard *>(view.content());
    QVERIFY(card);
    QCOMPARE(card->titleView()->text(), QStringLiteral("Tool Approval Required"));
    QVERIFY(card->titleView()->font().bold());
    QCOMPARE(card->nameView()->text(), QStringLiteral("Delete File needs approval to execute."));
    QCOMPARE(card->argumentsLabel()->text(), QStringLiteral("Arguments:"));
    // Arguments are formatted like JSON results: bold title-cased keys and their values.
    QCOMPARE(card->argumentsView()->props().data, QStringLiteral("**Path:** /tmp/x\n\n\n**Force:** true"));
    // A plain markdown view with its own default padding, not a selectable one.
    QVERIFY(!card->argumentsView()->isSelectionEnabled());
    // The arguments view keeps a padding of 16 on every side rather than the box padding used by
    // tool entries.
    QCOMPARE(card->argumentsView()->padding(), QMargins(16, 16, 16, 16));
    // The card fills the bubble's width less its 12 padding; the buttons end the last row.
    QCOMPARE(view.bubbleGeometry().width(), kWidth);
    QCOMPARE(card->width(), kWidth - 24);
    QCOMPARE(card->approveButton()->geometry().right(), card->width() - 1);
    // Reject sits left of Approve with an 8 pixel gap between them.
    QCOMPARE(card->rejectButton()->geometry().right() + 1 + 8, card->approveButton()->x());
    QCOMPARE(card->rejectButton()->foregroundColor().rgba(), MaterialTheme::color(Role::error).rgba());
    QCOMPARE(card->approveButton()->kind(), MaterialButton::Kind::elevated);

    QTest::mouseClick(card->rejectButton(), Qt::LeftButton);
    QTest::mouseClick(card->approveButton(), Qt::LeftButton);
    // Each press reports the approval's tool call id, in the order pressed.
    QCOMPARE(calls.log, (QStringList{QStringLiteral("reject call-9"), QStringLiteral("approve call-9")}));
    // The card stays as it was after a press.
    QVERIFY(card->approveButton()->isEnabled());
}

void TestMessageWidget::approvalCardFallbacks()
{
    Calls calls;
    MessageWidget missing(propsFor(message(false, QStringLiteral("tool_approval_request"), QString(), {}, {},
                                           json(R"({"tool_name": 5, "arguments": "x"})")),
                                   calls));
    auto *card = qobject_cast<ToolApprovalCard *>(missing.content());
    QVERIFY(card);
    // A non-text tool name falls back to "Unknown Tool"; non-object arguments show "*No
    // arguments*".
    QCOMPARE(card->nameView()->text(), QStringLiteral("Unknown Tool needs approval to execute."));
    QCOMPARE(card->argumentsView()->props().data, QStringLiteral("*No arguments*"));
    // Without a tool call id both buttons are disabled, so the click below reports nothing.
    QVERIFY(!card->approveButton()->isEnabled());
    QVERIFY(!card->rejectButton()->isEnabled());
    place(missing);
    QTest::mouseClick(card->approveButton(), Qt::LeftButton);
    QVERIFY(calls.log.isEmpty());

    // The same view given a complete request enables both buttons.
    MessageWidget::Props props = missing.props();
    props.message.approvalInfo = approvalOf(json(R"({"tool_call_id": "c2", "tool_name": "ls", "arguments": {}})"));
    missing.setProps(props);
    // The update keeps the same card object and refreshes its name and buttons in place.
    QCOMPARE(missing.content(), card);
    QVERIFY(card->approveButton()->isEnabled());
    QCOMPARE(card->nameView()->text(), QStringLiteral("ls needs approval to execute."));
}

void TestMessageWidget::compressionMarker()
{
    Calls calls;
    // Stamped, yet the marker shows no footer.
    MessageWidget view(propsFor(message(false, QStringLiteral("compressed_context"), QStringLiteral("summary text"),
                                        QStringLiteral("2024-03-05 14:07:00")),
                                calls));
    place(view);
    QVERIFY(!view.hasBubble());
    QVERIFY(!view.footer());
    // A fixed height of 52: 16 above, 20 for the marker row and 16 below.
    QCOMPARE(view.height(), 16 + 20 + 16);
    // Without a bubble, the bubble geometry is the whole view.
    QCOMPARE(view.bubbleGeometry(), QRect(0, 0, kWidth, view.height()));
    // Two faint lines either side of the centred label; the message's text is not shown.
    const QImage image = render(view, Qt::white);
    // The lines sit at the middle of the 20 pixel row: 16 + 10 = 26.
    const int lineY = 16 + 10;
    // Each line runs from x = 8 to x = 591; the pixels just outside, at 7 and 592, stay white.
    QVERIFY(image.pixelColor(8, lineY) != QColor(Qt::white));
    QCOMPARE(image.pixelColor(7, lineY), QColor(Qt::white));
    QVERIFY(image.pixelColor(kWidth - 9, lineY) != QColor(Qt::white));
    QCOMPARE(image.pixelColor(kWidth - 8, lineY), QColor(Qt::white));
    // Nothing is drawn in the top margin at mid width.
    QCOMPARE(image.pixelColor(kWidth / 2, 4), QColor(Qt::white));
    // No plain text view is created, so the message text cannot appear.
    QVERIFY(view.findChildren<PlainTextView *>().isEmpty());
}

void TestMessageWidget::linksAndSelectionsReachTheirCallbacks()
{
    Calls calls;
    // The result's id "r" is stored as open, so its formatter exists once it is placed.
    calls.expansion.insert(QStringLiteral("r"), true);
    MessageWidget result(propsFor(message(false, QStringLiteral("tool_result"), QStringLiteral("see [docs](https://d.example)"),
                                          {}, json(R"({"tool": "fetch"})"), {}, {}, QStringLiteral("r")),
                                  calls, 4));
    place(result);
    auto *shown = qobject_cast<SelectableMarkdownWidget *>(static_cast<ToolResultTile *>(tile(result))->formatter()->content());
    QVERIFY(shown);
    // Clicking on the link text reports its URL through a link callback.
    clickText(shown->markdownWidget(), QStringLiteral("docs"));
    // Text outside a message's own reports position 0, whatever the bubble's.
    shown->markdownWidget().setSelection(0, 3);
    QCOMPARE(calls.log, (QStringList{QStringLiteral("link https://d.example"), QStringLiteral("selected 0 see")}));

    calls.log.clear();
    MessageWidget approval(propsFor(message(false, QStringLiteral("tool_approval_request"), QString(), {}, {},
                                            json(R"({"tool_call_id": "c", "tool_name": "open", "arguments": {"url": "https://u.example/x"}})")),
                                    calls));
    place(approval);
    auto *card = qobject_cast<ToolApprovalCard *>(approval.content());
    // A link inside the approval card's arguments reaches the same link log.
    clickText(*card->argumentsView(), QStringLiteral("u.example"));
    QCOMPARE(calls.log, QStringList{QStringLiteral("link https://u.example/x")});

    calls.log.clear();
    MessageWidget user(propsFor(message(true, QStringLiteral("user"), QStringLiteral("read [this](https://t.example) now")),
                                calls, 2));
    place(user);
    clickText(*messageMarkdown(user), QStringLiteral("this"));
    // The message's own markdown reports its list index, 2, with the selected "read".
    messageMarkdown(user)->setSelection(0, 4);
    QCOMPARE(calls.log, (QStringList{QStringLiteral("link https://t.example"), QStringLiteral("selected 2 read")}));
}

void TestMessageWidget::copyText_data()
{
    // Each row gives the message type, the approval JSON or empty for none, and the text that
    // copying should produce.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("approval");
    QTest::addColumn<QString>("copied");

    // A reply copies its raw markdown, markup and trailing newline kept.
    QTest::newRow("reply keeps its markup") << "assistant" << "" << "**Bold** and `code`\n";
    // An approval copies the card's texts in order, one per line, with the formatted arguments
    // last.
    QTest::newRow("approval") << "tool_approval_request" << R"({"tool_name": "ls", "arguments": {"path": "/tmp"}})"
                              << "Tool Approval Required\nls needs approval to execute.\nArguments:\n**Path:** /tmp";
    // With no arguments, the "Arguments:" line and the arguments are left out.
    QTest::newRow("approval without arguments") << "tool_approval_request" << R"({"tool_name": "ls", "arguments": {}})"
                                                << "Tool Approval Required\nls needs approval to execute.";
    // Without any approval info the name falls back to "Unknown Tool".
    QTest::newRow("approval without info") << "tool_approval_request" << ""
                                           << "Tool Approval Required\nUnknown Tool needs approval to execute.";
}

void TestMessageWidget::copyText()
{
    QFETCH(QString, type);
    QFETCH(QString, approval);
    QFETCH(QString, copied);
    Calls calls;
    std::optional<Json> approvalInfo;
    if (!approval.isEmpty())
        approvalInfo = Json::parse(approval.toStdString());
    // The same message text is used for every row; for approvals it does not appear in the copied
    // text.
    MessageWidget view(propsFor(message(false, type, QStringLiteral("**Bold** and `code`\n"), QStringLiteral("2024-01-01 10:00:00"),
                                        {}, approvalInfo),
                                calls));
    QCOMPARE(view._extractPlainText(), copied);
}

void TestMessageWidget::copyThroughTheMenu()
{
    Calls calls;
    // Primed with a known text so the test can tell the copy replaced it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QWidget window;
    window.resize(kWidth, 400);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new MessageWidget(propsFor(message(true, QStringLiteral("user"), QStringLiteral("# My *note*"),
                                                    QStringLiteral("2024-01-01 10:00:00")),
                                            calls));
    // Aligned to the top so the view keeps its own height inside the taller window.
    layout->addWidget(view, 0, Qt::AlignTop);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The bar host for this window, watched for the confirmation after copying.
    MessageBarHost *host = MessageBarHost::of(&window);
    QSignalSpy shown(host, &MessageBarHost::messageBarShown);

    MessageFooter *footer = view->footer();
    QVERIFY(footer);
    QTest::mouseClick(footer->menuButton(), Qt::LeftButton);
    // The menu appears after the click, so the test waits until it exists and is visible.
    QTRY_VERIFY(footer->menu() && footer->menu()->isVisible());
    CopyMenu *menu = footer->menu();
    QCOMPARE(menu->itemRect().height(), 28);
    // Clicking the centre of the single item copies the message's raw markdown, not its rendered
    // text.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->itemRect().center());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("# My *note*"));
    // Choosing the item closes the menu.
    QTRY_VERIFY(!footer->menu());
    QTRY_COMPARE(shown.count(), 1);
    QCOMPARE(shown.first().first().toString(), QStringLiteral("Message copied to clipboard"));
    QVERIFY(host->currentMessageBar());
    // The confirmation bar lasts two seconds.
    QCOMPARE(host->currentMessageBar()->duration, std::chrono::milliseconds(2000));
    // Copying goes through the view itself; none of the props callbacks fire.
    QVERIFY(calls.log.isEmpty());

    // Escape closes the menu without copying.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    footer->openMenu();
    QVERIFY(footer->menu());
    // Escape on the open menu closes it and leaves the clipboard as it was.
    QTest::keyClick(footer->menu(), Qt::Key_Escape);
    QTRY_VERIFY(!footer->menu());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));

    // The menu opens over its button, inside the window, and goes with the message's view.
    footer->openMenu();
    QPointer<CopyMenu> open = footer->menu();
    QVERIFY(open);
    // The menu is a child of the window, not of the view, so it may extend beyond the view's
    // bounds.
    QCOMPARE(open->parentWidget(), &window);
    QVERIFY(window.rect().contains(open->geometry()));
    // The menu covers its own button's centre, so it opens over the button.
    QVERIFY(open->geometry().contains(footer->menuButton()->mapTo(&window, footer->menuButton()->rect().center())));
    // Deleting the view also deletes its menu, as the guarded pointer going null shows.
    delete view;
    QVERIFY(!open);
}

void TestMessageWidget::copyMenuIsDrawnInTheWindow()
{
    Calls calls;
    QWidget window;
    window.resize(kWidth, 300);
    // A background unlike the menu's surface.
    QPalette palette = window.palette();
    // A window colour unlike the menu's surface, so any square corner painted in another colour
    // would show.
    palette.setColor(QPalette::Window, QColor(0x30, 0x60, 0x90));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *view = new MessageWidget(propsFor(message(false, QStringLiteral("assistant"), QStringLiteral("Hello"),
                                                    QStringLiteral("2024-01-01 10:00:00")),
                                            calls));
    layout->addWidget(view, 0, Qt::AlignTop);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A line edit takes focus before the menu opens, so the test can see focus return to it on
    // closing.
    QPointer<QWidget> focused = new QLineEdit(&window);
    focused->show();
    focused->setFocus();
    QTRY_VERIFY(focused->hasFocus());

    // The window before the menu opens, for comparing what lies under the menu's corners.
    const QImage before = window.grab().toImage();
    MessageFooter *footer = view->footer();
    QTest::mouseClick(footer->menuButton(), Qt::LeftButton);
    QTRY_VERIFY(footer->menu() && footer->menu()->isVisible());
    CopyMenu *menu = footer->menu();
    // The surface with its rounded corners is painted by the window itself: the corners show
    // the window under them (a little shadow at most), never a square of another colour.
    const QRect surface = menu->geometry().adjusted(CopyMenu::shadow, CopyMenu::shadow, -CopyMenu::shadow,
                                                    -CopyMenu::shadow);
    const QImage shot = window.grab().toImage();
    // Two pixels below the surface's top edge, at mid width, the surface colour shows.
    QCOMPARE(shot.pixelColor(surface.center().x(), surface.top() + 2).rgb(),
             MaterialTheme::color(Role::surface).rgb());
    for (const QPoint &corner : {surface.topLeft(), surface.topRight(), surface.bottomLeft(), surface.bottomRight()}) {
        const QColor under = before.pixelColor(corner);
        const QColor shown = shot.pixelColor(corner);
        // The largest difference of the three channels between before and after at each corner.
        const int difference = std::max({qAbs(under.red() - shown.red()), qAbs(under.green() - shown.green()),
                                         qAbs(under.blue() - shown.blue())});
        // Up to 40 per channel allows a faint shadow, but no solid fill where the rounded corner
        // leaves the window.
        QVERIFY2(difference <= 40, qPrintable(QStringLiteral("%1 over %2").arg(shown.name(), under.name())));
    }
    // It has the keyboard while open and hands it back when it closes.
    QVERIFY(menu->hasFocus());
    // A press outside closes it without reaching what is under it.
    auto *barrier = window.findChild<QWidget *>(QStringLiteral("menuBarrier"));
    QVERIFY(barrier);
    QCOMPARE(barrier->geometry(), window.rect());
    // A press near the window's bottom-left corner, away from the menu.
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(4, window.height() - 4));
    QTRY_VERIFY(!footer->menu());
    // Closing gives the keyboard back to the widget that had it.
    QVERIFY(focused->hasFocus());
    // The barrier goes when the menu closes, possibly later, hence the wait.
    QTRY_VERIFY(!window.findChild<QWidget *>(QStringLiteral("menuBarrier")));
}

void TestMessageWidget::copyWithoutContextShowsNoBar()
{
    Calls calls;
    // Never shown; it only provides a bar host to watch.
    auto window = std::make_unique<QWidget>();
    MessageBarHost *host = MessageBarHost::of(window.get());
    QSignalSpy shown(host, &MessageBarHost::messageBarShown);
    MessageWidget view(propsFor(message(false, QStringLiteral("assistant"), QStringLiteral("copied anyway"),
                                        QStringLiteral("2024-01-01 10:00:00")),
                                calls));
    // A context widget deleted at once, so the guarded pointer handed to the copy is null.
    QPointer<QWidget> gone = new QWidget(window.get());
    delete gone.data();
    view._copyToClipboard(gone);
    // The text is still copied without a context widget.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("copied anyway"));
    // Events are processed first so a queued bar would have shown by now; none did.
    QCoreApplication::processEvents();
    QCOMPARE(shown.count(), 0);
}

void TestMessageWidget::streamingReplyGrows()
{
    Calls calls;
    // A streaming reply with no timestamp, so it has no footer.
    MessageWidget view(propsFor(message(false, QStringLiteral("assistant_streaming"), QStringLiteral("Hel")), calls));
    place(view);
    const QRect first = view.bubbleGeometry();
    QWidget *markdown = view.content();

    MessageWidget::Props props = view.props();
    QString text = QStringLiteral("Hello, this reply grows as its tokens arrive. ");
    // The text grows as tokens arrive, and each update goes through setProps.
    props.message.setText(text);
    view.setProps(props);
    // The same markdown widget keeps showing the growing text.
    QCOMPARE(view.content(), markdown);
    QVERIFY(view.bubbleGeometry().width() > first.width());
    props.message.setText(text.repeated(6));
    view.setProps(props);
    // Repeated six times the text wraps, so the view asks for more than the first bubble's height
    // plus 8.
    QVERIFY(view.heightForWidth(kWidth) > first.height() + 8);
    place(view);
    QVERIFY(view.bubbleGeometry().width() > kWidth - 60);
    // Still unstamped, the view ends 4 below the bubble with no footer.
    QCOMPARE(view.height(), view.bubbleGeometry().bottom() + 1 + 4);

    // Finalised and stamped: same view, now with its footer.
    props.message.type = QStringLiteral("assistant");
    props.message.timestamp = QStringLiteral("2024-01-01 10:00:00");
    props.message.tokenUsage = TokenUsage::fromJson(json(R"({"new_tokens": 9})"));
    view.setProps(props);
    QCOMPARE(view.content(), markdown);
    QVERIFY(view.footer());
    QCOMPARE(view.footer()->props().tokenUsageText, std::optional(QStringLiteral("💰 9 new tokens")));
}

void TestMessageWidget::recycledViewMatchesAFreshOne()
{
    Calls calls;
    // Both tool messages are stored as open, so their tiles start expanded in both the recycled
    // and the fresh view.
    calls.expansion.insert(QStringLiteral("tool-call"), true);
    calls.expansion.insert(QStringLiteral("tool-result"), true);
    const QString stamp = QStringLiteral("2024-01-01 10:00:00");
    // One message of each kind, ending with the same user text as the second message but
    // unstamped, so the footer must go away on recycling.
    const std::vector<ChatMessage> messages = {
        message(false, QStringLiteral("tool_request"), QStringLiteral("Looking"), {},
                json(R"({"tools": [{"tool": "read_file", "input": {"path": "/a"}}]})"), {}, {},
                QStringLiteral("tool-call")),
        message(true, QStringLiteral("user"), QStringLiteral("Hi *there*"), stamp, {}, {}, {}, QStringLiteral("u1")),
        message(false, QStringLiteral("tool_approval_request"), QString(), stamp, {},
                json(R"({"tool_call_id": "c", "tool_name": "rm", "arguments": {"path": "/a"}})"), {},
                QStringLiteral("appr")),
        message(false, QStringLiteral("assistant"), QStringLiteral("A reply\n\n- one\n- two"), stamp, {}, {},
                json(R"({"new_tokens": 3, "cache_read_tokens": 2})"), QStringLiteral("a1")),
        message(false, QStringLiteral("tool_result"), QStringLiteral(R"({"ok": true})"), {},
                json(R"({"tool": "read_file", "is_error": true})"), {}, {}, QStringLiteral("tool-result")),
        message(false, QStringLiteral("info"), QStringLiteral("Not connected"), {}, {}, {}, {}, QStringLiteral("i1")),
        message(false, QStringLiteral("compressed_context"), QString(), stamp, {}, {}, {}, QStringLiteral("cc")),
        message(false, QStringLiteral("error"), QStringLiteral("Failed"), stamp, {}, {}, {}, QStringLiteral("e1")),
        message(false, QStringLiteral("tool_request"), QString(), {}, json(R"({"tools": []})"), {}, {},
                QStringLiteral("closed-call")),
        message(true, QStringLiteral("user"), QStringLiteral("Hi *there*"), {}, {}, {}, {}, QStringLiteral("u2")),
    };
    // The view that is reused for every later message through setProps.
    MessageWidget recycled(propsFor(messages.front(), calls, 0));
    place(recycled);
    for (size_t i = 1; i < messages.size(); ++i) {
        // Each message keeps its list position as index, as a list recycling its views would give.
        recycled.setProps(propsFor(messages[i], calls, int(i)));
        place(recycled);
        // A view built from scratch for the same message, the reference the recycled view must
        // match.
        MessageWidget fresh(propsFor(messages[i], calls, int(i)));
        place(fresh);
        // Names the message in failure output by its type and id.
        const QByteArray name = messages[i].type.toUtf8() + ' ' + messages[i].id->toUtf8();
        QVERIFY2(recycled.size() == fresh.size(), name.constData());
        QVERIFY2(recycled.bubbleGeometry() == fresh.bubbleGeometry(), name.constData());
        // The two renders must be identical pixel for pixel.
        QVERIFY2(render(recycled) == render(fresh), name.constData());
        QVERIFY2((recycled.footer() == nullptr) == (fresh.footer() == nullptr), name.constData());
        // Only when the fresh view holds a tile is the recycled view's expansion compared.
        if (auto *freshTile = tile(fresh))
            QVERIFY2(tile(recycled)->isExpanded() == freshTile->isExpanded(), name.constData());
    }
    // Recycling and placing report no callbacks.
    QVERIFY(calls.log.isEmpty());
}

void TestMessageWidget::recyclingDropsSelectionAndMenu()
{
    Calls calls;
    const QString stamp = QStringLiteral("2024-01-01 10:00:00");
    MessageWidget view(propsFor(message(false, QStringLiteral("assistant"), QStringLiteral("Some words to select"), stamp,
                                        {}, {}, {}, QStringLiteral("a")),
                                calls));
    place(view);
    MarkdownWidget *markdown = messageMarkdown(view);
    QVERIFY(markdown);
    // Selecting the first four characters reports "Some" at index 0.
    markdown->setSelection(0, 4);
    QCOMPARE(markdown->selectedText(), QStringLiteral("Some"));
    QCOMPARE(calls.log, QStringList{QStringLiteral("selected 0 Some")});
    view.footer()->openMenu();
    QVERIFY(view.footer()->menu());

    // The same message again keeps both.
    view.setProps(propsFor(message(false, QStringLiteral("assistant"), QStringLiteral("Some words to select"), stamp, {},
                                   {}, {}, QStringLiteral("a")),
                           calls));
    QCOMPARE(markdown->selectedText(), QStringLiteral("Some"));
    QVERIFY(view.footer()->menu());

    // Another message with the same text: nothing selected, no menu left open.
    view.setProps(propsFor(message(false, QStringLiteral("assistant"), QStringLiteral("Some words to select"), stamp, {},
                                   {}, {}, QStringLiteral("b")),
                           calls, 3));
    // The same markdown widget is reused, yet its selection is cleared.
    QCOMPARE(messageMarkdown(view), markdown);
    QVERIFY(markdown->selectedText().isEmpty());
    // The menu is closed as well, possibly after events, hence the wait.
    QTRY_VERIFY(!view.footer()->menu());
    auto *forMessage = qobject_cast<SelectableMarkdownWidgetForMessage *>(view.content());
    // The reused markdown takes the new index, 3.
    QCOMPARE(forMessage->messageIndex(), 3);
}

void TestMessageWidget::renderPicture()
{
    Calls calls;
    // Only "call" and "result" are stored as open; the failed result with id "closed" stays
    // closed.
    calls.expansion.insert(QStringLiteral("call"), true);
    calls.expansion.insert(QStringLiteral("result"), true);
    // Today's date with a fixed time of day, formatted the way the other tests write stamps.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd 14:07:00"));
    Json partialWrite = json(R"({"tools": [{"id": "t", "tool": "read_file", "input": {"file_path": "/tmp/notes.txt", "max_lines": 10}},
                                           {"id": "t2", "tool": "write_file", "input": ""}]})");
    // The second tool's input is an unterminated argument text, as while it is still being
    // received.
    partialWrite["tools"][1]["input"] = std::string("{") + '"' + "path" + '"' + ": " + '"' + "/tmp/out";
    // One message of each kind, to be drawn together in one list and checked as a whole.
    const std::vector<ChatMessage> messages = {
        message(true, QStringLiteral("user"), QStringLiteral("Can you check **/tmp/notes.txt** for me?"), stamp, {}, {},
                {}, QStringLiteral("u")),
        message(false, QStringLiteral("assistant"),
                QStringLiteral("Sure! Here is what I found:\n\n- The file has *three* lines\n- It mentions "
                               "[the docs](https://example.com/docs)\n\n```\ncat /tmp/notes.txt\n```"),
                stamp, {}, {}, json(R"({"new_tokens": 152, "cache_read_tokens": 4096})"), QStringLiteral("a")),
        message(false, QStringLiteral("tool_request"), QStringLiteral("Let me read it first."), {},
                partialWrite,
                {}, {}, QStringLiteral("call")),
        message(false, QStringLiteral("tool_result"), QStringLiteral(R"({"lines": 3, "content": "alpha\nbeta\ngamma"})"), {},
                json(R"({"tool": "read_file", "is_error": false})"), {}, {}, QStringLiteral("result")),
        message(false, QStringLiteral("tool_result"), QStringLiteral("Permission denied"), {},
                json(R"({"tool": "write_file", "is_error": true})"), {}, {}, QStringLiteral("closed")),
        message(false, QStringLiteral("tool_approval_request"), QString(), stamp, {},
                json(R"({"tool_call_id": "c1", "tool_name": "delete_file", "arguments": {"path": "/tmp/old.txt"}})"), {},
                QStringLiteral("ap")),
        message(false, QStringLiteral("assistant_streaming"), QStringLiteral("Working on the *next* step"), {}, {}, {}, {},
                QStringLiteral("s")),
        message(false, QStringLiteral("error"), QStringLiteral("Error: the connection was lost."), stamp, {}, {}, {},
                QStringLiteral("e")),
        message(false, QStringLiteral("info"), QStringLiteral("Cannot send while reconnecting."), {}, {}, {}, {},
                QStringLiteral("i")),
        message(false, QStringLiteral("compressed_context"), QString(), {}, {}, {}, {}, QStringLiteral("cc")),
    };

    std::vector<MessageWidget *> views;
    {
        // A 720 wide list; a null image means the window was not exposed or the layout did not
        // settle.
        const QImage image = renderList(messages, calls, 720, views);
        QVERIFY(!image.isNull());
        // Keeps the picture as a file named for this widget.
        QVERIFY(keepPicture(image, QStringLiteral("message_widget.png")));
        checkBubbles(image, views);
    }
    // A narrow list, with right-to-left texts: nothing overlaps, texts wrap inside their bubbles.
    std::vector<ChatMessage> narrow(messages.begin(), messages.begin() + 2);
    narrow.push_back(message(false, QStringLiteral("error"), QStringLiteral("שגיאה: החיבור אבד, מנסה שוב בעוד רגע"),
                             stamp, {}, {}, {}, QStringLiteral("rtl-e")));
    narrow.push_back(message(true, QStringLiteral("user"), QStringLiteral("שלום, מה שלומך היום?"), stamp, {}, {}, {},
                             QStringLiteral("rtl-u")));
    narrow.push_back(messages[2]);
    std::vector<MessageWidget *> narrowViews;
    const QImage narrowImage = renderList(narrow, calls, 340, narrowViews);
    QVERIFY(!narrowImage.isNull());
    QVERIFY(keepPicture(narrowImage, QStringLiteral("message_widget_narrow.png")));
    checkBubbles(narrowImage, narrowViews);
    // The user's question wraps to a second line here, and the right-to-left texts run that way.
    QVERIFY(narrowViews[0]->bubbleGeometry().height() > views[0]->bubbleGeometry().height());
    // The right-to-left error is a plain text view set right-to-left.
    QCOMPARE(static_cast<PlainTextView *>(narrowViews[2]->content())->textDirection(), Qt::RightToLeft);
    // The right-to-left user message's markdown is laid out right-to-left.
    QVERIFY(messageMarkdown(*narrowViews[3])->isRtl());
    for (MessageWidget *view : narrowViews) {
        if (MessageFooter *footer = view->footer()) {
            // In every footer, time and usage end before the menu button begins, even this narrow.
            QVERIFY(footer->timeRect().right() < footer->menuButton()->x());
            QVERIFY(footer->tokenUsageRect().right() < footer->menuButton()->x());
        }
    }

    // The Copy menu, highlighted as under the pointer, over the list's colour.
    views[1]->footer()->openMenu();
    CopyMenu *menu = views[1]->footer()->menu();
    QVERIFY(menu);
    // Moving the pointer over the item highlights it for the picture.
    QTest::mouseMove(menu, menu->itemRect().center());
    // Painted at three times the logical size, so every image pixel coordinate below is the
    // logical one times 3.
    QImage menuImage(menu->size() * 3, QImage::Format_ARGB32);
    menuImage.setDevicePixelRatio(3);
    menuImage.fill(MaterialTheme::color(Role::surface));
    menu->render(&menuImage, QPoint(), QRegion(), QWidget::DrawChildren);
    QVERIFY(keepPicture(menuImage, QStringLiteral("message_copy_menu.png")));
    // The item under the pointer is tinted; the menu's surface around it is not.
    const QColor surface = MaterialTheme::color(Role::surface);
    const QRect item = menu->itemRect();
    // At mid width, 2 below the shadow edge, above the item: the untinted surface colour.
    QCOMPARE(menuImage.pixelColor(3 * (menu->width() / 2), 3 * (CopyMenu::shadow + 2)), surface);
    // Two pixels inside the item's top-left: tinted, so unlike the surface.
    QVERIFY(menuImage.pixelColor(3 * (item.left() + 2), 3 * (item.top() + 2)) != surface);
    // Closing each list window deletes it and its views, since the list was made to delete itself
    // on close.
    views.front()->window()->close();
    narrowViews.front()->window()->close();
}

// Creates the application and runs every slot of the test class.
QTEST_MAIN(TestMessageWidget)
#include "test_message_widget.moc"
