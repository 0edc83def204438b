/*
 * Connects the chat screen to the helpers that format messages and handle taps on links and
 * selected text. The screen's static formatters forward to free functions, and the one shared
 * ChatScreenFormatting forwards each override to those statics, so message views reach the
 * formatting without holding a screen. Link taps go through LinkHandlerService with callbacks for
 * note links, external links and errors; each callback holds a QPointer to the screen and does
 * nothing once the screen is gone, since the awaited work can outlive it. Text selection is handed
 * to the selection service together with a builder for the quote overlay.
 */
#include "chat_screen.h"

#include "auto_direction_textfield.h"
#include "chat_screen_formatting.h"
#include "services/link_handler_service.h"
#include "text_selection_overlay.h"
#include "utils/formatting_utils.h"
#include "material_theme.h"
#include "utils/url_utils.h"
#include "widgets/material_markdown.h"
#include "widgets/slide_over_drawer.h"

QString ChatScreen::_formatToolName(const QString &name)
{
    return formatToolName(name);
}

QString ChatScreen::_formatArgumentsAsMarkdown(const Json &arguments)
{
    // The same URL test is passed here and in _formatObjectAsMarkdown, so arguments and nested
    // objects treat URLs alike.
    return formatArgumentsAsMarkdown(arguments, &ChatScreen::_isUrl);
}

void ChatScreen::_formatObjectAsMarkdown(const Json &value, QString &buffer, int depth)
{
    formatObjectAsMarkdown(value, buffer, depth, &ChatScreen::_isUrl);
}

QString ChatScreen::_formatTimestampForDisplay(const QString &timestamp)
{
    return formatTimestampForDisplay(timestamp);
}

QString ChatScreen::_formatTokenUsageForDisplay(const TokenUsage &usage)
{
    return formatTokenUsageForDisplay(usage);
}

bool ChatScreen::_isUrl(const QString &text)
{
    return isUrl(text);
}

Qt::LayoutDirection ChatScreen::_getTextDirection(const QString &text)
{
    return auto_direction_textfield::_getTextDirection(QStringView(text));
}

const MessageFormattingPtr &ChatScreenFormatting::shared()
{
    // A function-local static is built once, on first call, and the same pointer is returned to
    // every caller after that.
    static const MessageFormattingPtr formatting = std::make_shared<const ChatScreenFormatting>();
    return formatting;
}

QString ChatScreenFormatting::formatToolName(const QString &name) const
{
    return ChatScreen::_formatToolName(name);
}

QString ChatScreenFormatting::formatArgumentsAsMarkdown(const Json &arguments) const
{
    return ChatScreen::_formatArgumentsAsMarkdown(arguments);
}

void ChatScreenFormatting::formatObjectAsMarkdown(const Json &value, QString &buffer, int depth) const
{
    ChatScreen::_formatObjectAsMarkdown(value, buffer, depth);
}

Qt::LayoutDirection ChatScreenFormatting::getTextDirection(const QString &text) const
{
    return ChatScreen::_getTextDirection(text);
}

QString ChatScreenFormatting::formatTimestampForDisplay(const QString &timestamp) const
{
    return ChatScreen::_formatTimestampForDisplay(timestamp);
}

QString ChatScreenFormatting::formatTokenUsageForDisplay(const TokenUsage &usage) const
{
    return ChatScreen::_formatTokenUsageForDisplay(usage);
}

void ChatScreen::_handleTapOutsideSelection()
{
    _textSelectionService.handleTapOutsideSelection();
}

void ChatScreen::_hideSelectionOverlay()
{
    _textSelectionService.hideSelectionOverlay();
}

// The callbacks are named locals: temporaries inside a co_await expression are not kept alive
// reliably by every compiler we build with.
QCoro::Task<void> ChatScreen::_handleLinkTap(QString url)
{
    QPointer<ChatScreen> self = this;
    LinkHandlerService::LinkCallback onNoteLink = [self](QString link) -> QCoro::Task<void> {
        if (self)
            co_await self->_handleNoteLink(std::move(link));
    };
    LinkHandlerService::LinkCallback onExternalLink = [self](QString link) -> QCoro::Task<void> {
        if (self)
            co_await self->_handleExternalLink(std::move(link));
    };
    // _isLocalNoteLink decides which of the two callbacks receives the url.
    co_await LinkHandlerService::handleLinkTap(std::move(url), &ChatScreen::_isLocalNoteLink, std::move(onNoteLink),
                                               std::move(onExternalLink));
}

bool ChatScreen::_isLocalNoteLink(const QString &url)
{
    return isLocalNoteLink(url);
}

QCoro::Task<void> ChatScreen::_handleExternalLink(QString url)
{
    QPointer<ChatScreen> self = this;
    LinkHandlerService::ShowError showError = [self](const QString &message) {
        if (self)
            self->_showError(message);
    };
    // The mounted state is read before the await, so the service is given the state at the time of
    // the tap.
    const bool mounted = isMounted();
    co_await LinkHandlerService::handleExternalLink(std::move(url), std::move(showError), mounted);
}

QCoro::Task<void> ChatScreen::_handleNoteLink(QString link)
{
    QPointer<ChatScreen> self = this;
    std::function<QString(const QString &)> resolve = [self](const QString &target) {
        // Once the screen is gone the target is returned unchanged instead of resolved.
        return self ? self->_resolveNotePath(target) : target;
    };
    std::function<void()> ensurePanelOpen = [self] {
        if (self)
            self->_ensureNotesPanelOpen();
    };
    LinkHandlerService::OpenNote openNote = [self](QString path, bool pushToHistory) -> QCoro::Task<void> {
        if (self)
            co_await self->_fetchAndDisplayNoteContent(std::move(path), pushToHistory);
    };
    LinkHandlerService::ShowError showError = [self](const QString &message) {
        if (self)
            self->_showError(message);
    };
    co_await LinkHandlerService::handleNoteLink(std::move(link), std::move(resolve), std::move(ensurePanelOpen),
                                                std::move(openNote), std::move(showError));
}

void ChatScreen::_ensureNotesPanelOpen()
{
    // Opens only a drawer that exists and is closed, so calling this with the panel already open
    // does nothing.
    if (SlideOverDrawer *drawer = _notesScaffold(); drawer && !drawer->isOpen())
        drawer->open();
}

QString ChatScreen::_resolveNotePath(const QString &link) const
{
    // The result depends on which path and note are current in the notes state when the link is
    // resolved.
    return resolveNotePath(link, _notes.currentPath(), _notes.selectedNotePath());
}

void ChatScreen::_onTextSelectedWithContext(const QString &text, int messageIndex, QWidget *context)
{
    // A fresh overlay builder is made for every selection and given to the service along with the
    // text, message index and context widget.
    _textSelectionService.onTextSelectedWithContext(text, messageIndex, context, _quoteOverlayBuilder());
}

OverlayBuilder ChatScreen::_quoteOverlayBuilder()
{
    QPointer<ChatScreen> self = this;
    // Each call builds a new overlay; the quote action captures the selected text, so the
    // blockquote added is the text as it was when the overlay was built, and dismiss is passed
    // through unchanged.
    return [self](const QString &selected, std::function<void()> dismiss) -> QWidget * {
        return new SelectionOverlayWidget(
            [self, selected] {
                if (self)
                    self->_addSelectedTextAsBlockquoteWithText(selected);
            },
            std::move(dismiss), materialMarkdownAmbient(),
            MaterialTheme::icon(u"format_quote", SelectionOverlayWidget::iconSize,
                                MaterialTheme::color(MaterialTheme::ColorRole::onSurfaceVariant)));
    };
}
