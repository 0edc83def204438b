/*
 * Shows a column of chat status rows (history spinner, reconnect, rate limit, server error,
 * ellipsis text) that `setProps` switches on and off. `_place` builds each row only the first time
 * it is needed and inserts it at its fixed place in the column; after that the row stays and is
 * only hidden or shown.
 */
#include "chat_status_bar.h"

#include "circular_progress_indicator.h"
#include "material_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The rows' places in the column, top to bottom.
enum Order { spinnerOrder, reconnectOrder, rateLimitOrder, serverErrorOrder, ellipsisOrder };

} // namespace

ChatStatusBar::ChatStatusBar(const Props &props, QWidget *parent, const QDateTime &now)
    : QWidget(parent), _column(new QVBoxLayout(this))
{
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setProps(props, now);
}

template <typename W, typename Make>
void ChatStatusBar::_place(W *&item, int order, bool shown, Make make)
{
    // A row never shown is never built, so the column holds only rows needed at some point.
    if (!item) {
        if (!shown)
            return;
        // Keep the fixed order whatever order the items are first needed in.
        const QWidget *const items[] = {_spinnerBox, _reconnect, _rateLimit, _serverError, _ellipsis};
        // The insert index counts the rows before `order` that already exist, hidden ones
        // included, since they stay in the layout. Example: rate limit (2) first needed while only
        // ellipsis exists gives index 0, so it lands above the ellipsis.
        int index = 0;
        for (int i = 0; i < order; ++i)
            if (items[i])
                ++index;
        item = make();
        _column->insertWidget(index, item);
    }
    // Changes visibility only when it differs, so a call with the same props leaves the layout
    // alone.
    if (item->isVisibleTo(this) != shown)
        item->setVisible(shown);
}

void ChatStatusBar::setProps(const Props &props, const QDateTime &now)
{
    // The spinner gives way to the reconnect row while reconnecting.
    _place(_spinnerBox, spinnerOrder, props.isLoadingHistory && !props.isReconnecting, [this] {
        auto *box = new QWidget(this);
        auto *layout = new QHBoxLayout(box);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(new CircularProgressIndicator(box), 0, Qt::AlignCenter);
        return box;
    });

    // Reconnect and server error show only when their callback is set, since their rows act on it.
    const bool showReconnect = props.isReconnecting && bool(props.onReconnectNow);
    const ReconnectStatusWidget::Props reconnectProps{props.nextReconnectTime, props.onReconnectNow};
    _place(_reconnect, reconnectOrder, showReconnect,
           [&] { return new ReconnectStatusWidget(reconnectProps, this, now); });
    // `make` runs only on first build, so an existing row gets the new props here.
    if (showReconnect)
        _reconnect->setProps(reconnectProps, now);

    const RateLimitStatusWidget::Props rateLimitProps{props.rateLimitRetryTime, props.rateLimitAttempt,
                                                      props.rateLimitMaxAttempts, props.rateLimitMessage};
    _place(_rateLimit, rateLimitOrder, props.isRateLimited,
           [&] { return new RateLimitStatusWidget(rateLimitProps, this, now); });
    if (props.isRateLimited)
        _rateLimit->setProps(rateLimitProps, now);

    const bool showServerError = props.hasServerError && bool(props.onRetryAfterServerError);
    const ServerErrorStatusWidget::Props serverErrorProps{props.serverErrorMessage, props.onRetryAfterServerError};
    _place(_serverError, serverErrorOrder, showServerError,
           [&] { return new ServerErrorStatusWidget(serverErrorProps, this); });
    if (showServerError)
        _serverError->setProps(serverErrorProps);

    _place(_ellipsis, ellipsisOrder, props.showBottomProgress, [this] {
        auto *label = new QLabel(this);
        label->setFont(MaterialTheme::monospaceFont(MaterialTheme::TextRole::labelLarge));
        label->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
        label->setContentsMargins(12, 0, 12, 0);
        return label;
    });
    if (props.showBottomProgress && _ellipsis->text() != props.ellipsis)
        _ellipsis->setText(props.ellipsis);
}
