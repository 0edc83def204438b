#pragma once

// The chat's title bar: the drawer button at the start, the conversation's name (or "Tavrin")
// centred, and at the end the notes button and the "More options" menu.

#include "models/conversation_info.h"

#include <QWidget>

#include <functional>
#include <optional>

class IconButton;
class QMenu;
class ChatAppBarTitle;

class ChatAppBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int preferredHeight = 56;

    struct Props
    {
        QString title;
        std::optional<ConversationInfo> currentConversation;
        std::optional<ConversationId> currentConversationId;
        std::function<void()> onToggleNotesPanel;
        std::function<void()> onShowLogs;
        std::function<void()> onReload;
        std::function<void()> onLogout;
        std::function<void()> onTitleTap; // only when both the conversation and its id are known
        // The bar's own drawer button: opens the conversations drawer of the screen.
        std::function<void()> onOpenDrawer;
    };

    explicit ChatAppBar(Props props, QWidget *parent = nullptr);
    ~ChatAppBar() override;

    void setProps(Props props);
    const Props &props() const { return _props; }

    QSize sizeHint() const override;

    // The text shown as the title and whether a tap on it does something.
    QString titleText() const;
    bool isTitleTappable() const;
    QWidget *titleView() const;
    IconButton *drawerButton() const { return _drawerButton; }
    IconButton *notesButton() const { return _notesButton; }
    IconButton *moreButton() const { return _moreButton; }
    // The "More options" menu; made on first use.
    QMenu *moreMenu();
    // What choosing a menu entry ("logs", "reload", "logout") does.
    void onMenuSelected(const QString &value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Props _props;
    IconButton *_drawerButton;
    ChatAppBarTitle *_title;
    IconButton *_notesButton;
    IconButton *_moreButton;
    QMenu *_menu = nullptr;
};
