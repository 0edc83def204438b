#include "chat_screen.h"

#include "auto_direction_textfield.h"
#include "services/link_handler_service.h"
#include "utils/formatting_utils.h"
#include "utils/url_utils.h"

QString ChatScreen::_formatToolName(const QString &name)
{
    return formatToolName(name);
}

QString ChatScreen::_formatArgumentsAsMarkdown(const Json &arguments)
{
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

QString ChatScreen::_formatTokenUsageForDisplay(const Json &usage)
{
    return formatTokenUsageForDisplay(usage);
}

bool ChatScreen::_isUrl(const QString &text)
{
    return isUrl(text);
}

Qt::LayoutDirection ChatScreen::_getTextDirection(const QString &text)
{
    return ::_getTextDirection(QStringView(text));
}

void ChatScreen::_handleTapOutsideSelection()
{
    _textSelectionService.handleTapOutsideSelection();
}

void ChatScreen::_hideSelectionOverlay()
{
    _textSelectionService.hideSelectionOverlay();
}

QCoro::Task<void> ChatScreen::_handleLinkTap(QString url)
{
    QPointer<ChatScreen> self = this;
    co_await LinkHandlerService::handleLinkTap(
        std::move(url), &ChatScreen::_isLocalNoteLink,
        // Notes open in the notes panel, which is not on the chat page yet.
        [](QString) -> QCoro::Task<void> { co_return; },
        [self](QString link) -> QCoro::Task<void> {
            if (self)
                co_await self->_handleExternalLink(std::move(link));
        });
}

bool ChatScreen::_isLocalNoteLink(const QString &url)
{
    return isLocalNoteLink(url);
}

QCoro::Task<void> ChatScreen::_handleExternalLink(QString url)
{
    QPointer<ChatScreen> self = this;
    co_await LinkHandlerService::handleExternalLink(
        std::move(url),
        [self](const QString &message) {
            if (self)
                self->_showError(message);
        },
        isMounted());
}
