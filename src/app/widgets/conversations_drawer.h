#pragma once

// The start-side drawer of the chat screen: a header, "New Conversation", and the user's
// conversations with their unread counts and the open one marked. It keeps the widgets it made
// and, on each new set of inputs, changes only what differs; rows are drawn by the list, only
// those in view. Every effect goes through a callback; the drawer never closes itself.

#include "models/conversation_info.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QListView;
class QStackedWidget;
class CircularProgressIndicator;
class ConversationListModel;

class ConversationsDrawer : public QWidget
{
    Q_OBJECT

public:
    struct Props
    {
        std::vector<ConversationInfo> conversations = {};
        std::optional<ConversationId> currentConversationId = {};
        QHash<ConversationId, qint64> unreadCounts = {};
        bool isLoadingConversations = false;
        std::function<void()> onNewConversation = {};
        std::function<void(ConversationId id)> onSelectConversation = {};
    };

    // Material's standard drawer width.
    static constexpr int defaultWidth = 360;

    // What one conversation row shows.
    struct Row
    {
        ConversationId id = 0;
        QString text;    // the name, then " (n)" when n unread
        qint64 unread = 0;
        bool selected = false;
        bool operator==(const Row &) const = default;
    };

    explicit ConversationsDrawer(Props props, QWidget *parent = nullptr);
    ~ConversationsDrawer() override;

    void setProps(Props props);
    const Props &props() const { return _props; }

    // What the body shows now.
    enum class Body { loading, empty, list };
    Body body() const;
    int rowCount() const;
    Row row(int index) const;

    QLabel *headerTitle() const { return _headerTitle; }
    QAbstractButton *newConversationTile() const { return _newConversationTile; }
    CircularProgressIndicator *progress() const { return _progress; }
    QLabel *emptyLabel() const { return _emptyLabel; }
    QListView *listView() const { return _listView; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _applyProps(const Props *previous);
    void _selectRow(int index);

    Props _props;
    QWidget *_header = nullptr;
    QLabel *_headerTitle = nullptr;
    QAbstractButton *_newConversationTile = nullptr;
    QStackedWidget *_body = nullptr;
    CircularProgressIndicator *_progress = nullptr;
    QLabel *_emptyLabel = nullptr;
    QListView *_listView = nullptr;
    ConversationListModel *_model = nullptr;
};
