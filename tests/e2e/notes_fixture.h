#pragma once

// The notes panel's end-to-end tests share this: a local service on loopback that knows Ann and
// Bob, a screen logged in through its own form with the panel open on a note, and the user's
// ways into the panel (clicking task boxes and header buttons) and the service's side of it
// (what it holds, what it was sent).
#include "../support/rest_replies.h"
#include "../support/text_point.h"
#include "auto_direction_textfield.h"
#include "chat_screen.h"
#include "chat_screen_fixture.h"
#include "local_service.h"
#include "widgets/material_button.h"
#include "widgets/material_dialog.h"
#include "widgets/message_bar_host.h"
#include "widgets/notes_panel.h"
#include "widgets/notes_panel_content.h"
#include "widgets/slide_over_drawer.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTest>
#include <QTextBlock>

#include <functional>
#include <memory>

class NotesScreenTest : public QObject
{
protected:
    static QStringList namesOf(const NoteListing &items)
    {
        QStringList names;
        for (const NoteNode &node : *items)
            names << node.name.value_or(QString());
        return names;
    }

    std::unique_ptr<LocalService> service;

    static bool logIn(ChatScreen &screen, const QString &name, const QString &password)
    {
        return ChatScreenFixture::logIn(screen, name, password, [&] { return screen.notesDrawer() != nullptr; });
    }

    std::unique_ptr<ChatScreen> loggedIn()
    {
        auto screen = std::make_unique<ChatScreen>();
        screen->resize(900, 700);
        screen->show();
        return logIn(*screen, ChatScreenFixture::annName, ChatScreenFixture::annPassword) ? std::move(screen) : nullptr;
    }

    // Opens the panel on a logged-in screen and waits for the root listing.
    std::unique_ptr<ChatScreen> withPanelOpen()
    {
        auto screen = loggedIn();
        if (!screen)
            return nullptr;
        screen->appBar()->props().onToggleNotesPanel();
        const bool listed = QTest::qWaitFor(
            [&] {
                return !screen->notesPanelProps().isNotesLoading && !screen->notesPanelProps().currentItems->empty();
            },
            5000);
        return listed && screen->notesDrawer()->isOpen() ? std::move(screen) : nullptr;
    }

    qsizetype requestsTo(const QString &path) const
    {
        const auto &requests = service->restRequests();
        return std::count_if(requests.begin(), requests.end(), [&](const RestRequest &request) {
            return request.method == "GET" && request.rawPath == path;
        });
    }

    // A read of the note is on its way.
    static bool isReading(const QString &path)
    {
        const auto replies = RestReplies::open(QStringLiteral("/notes/") + path);
        return std::any_of(replies.begin(), replies.end(), [](const QPointer<QNetworkReply> &reply) {
            return reply && reply->operation() == QNetworkAccessManager::GetOperation;
        });
    }

    static NoteNode itemNamed(ChatScreen &screen, const QString &name)
    {
        for (const NoteNode &node : *screen.notesPanelProps().currentItems)
            if (node.name == name)
                return node;
        return {};
    }

    static NotesPanelContent *panelContent(const ChatScreen &screen)
    {
        auto *panel = qobject_cast<NotesPanel *>(screen.notesDrawer()->content());
        return panel ? qobject_cast<NotesPanelContent *>(panel->props().child) : nullptr;
    }

    static bool noteShown(ChatScreen &screen, const QString &path)
    {
        return screen.notesPanelProps().selectedNotePath == path && !screen.noteViewProps().isNoteContentLoading && screen.noteViewProps().selectedNoteContent;
    }


    LocalUser &ann() const { return *service->user(ChatScreenFixture::annName); }

    void putNote(const QString &path, const QString &content) const
    {
        ann().notes[path] = LocalNote{content, QStringLiteral("2026-01-01T12:00:00")};
    }

    // The note as the service holds it now.
    QString stored(const QString &path) const
    {
        const auto it = ann().notes.find(path);
        return it == ann().notes.end() ? QStringLiteral("<missing>") : it->second.content;
    }

    // The texts the client sent for a note, oldest first.
    QStringList savedTexts(const QString &path) const
    {
        QStringList texts;
        for (const RestRequest &request : service->restRequests()) {
            if (request.method != "PUT" || QUrl::fromPercentEncoding(request.rawPath) != QStringLiteral("/notes/") + path)
                continue;
            // Decoded with a leading byte order mark kept.
            QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
            texts << decoder(QByteArray::fromStdString(Json::parse(request.body.toStdString()).value("content", "")));
        }
        return texts;
    }

    qsizetype requestsOf(const QByteArray &method) const
    {
        const auto &requests = service->restRequests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const RestRequest &request) { return request.method == method; });
    }

    // A logged-in screen with the panel open on a note the service holds with this text.
    std::unique_ptr<ChatScreen> withNoteOpen(const QString &path, const QString &content)
    {
        putNote(path, content);
        auto screen = withPanelOpen();
        if (!screen)
            return nullptr;
        screen->openNote(path);
        const bool shown = QTest::qWaitFor(
            [&] {
                NotesPanelContent *panel = panelContent(*screen);
                return noteShown(*screen, path) && panel && panel->body() == NotesPanelContent::Body::note
                    && panel->noteView()->body() == SelectedNoteView::Body::note;
            },
            5000);
        return shown ? std::move(screen) : nullptr;
    }

    static MarkdownWidget *noteMarkdown(const ChatScreen &screen)
    {
        NotesPanelContent *panel = panelContent(screen);
        SelectableMarkdownWidget *note = panel && panel->noteView() ? panel->noteView()->noteMarkdown() : nullptr;
        return note ? &note->markdownWidget() : nullptr;
    }

    // The open note's text as the note view draws it; empty while it draws none.
    static QString shownNoteText(const ChatScreen &screen)
    {
        const MarkdownWidget *view = noteMarkdown(screen);
        NotesPanelContent *panel = panelContent(screen);
        if (!view || !panel || panel->noteView()->body() != SelectedNoteView::Body::note)
            return QString();
        return view->document().textDocument()->toPlainText();
    }

    // The task boxes the note view draws, in drawing order: their text, state and place.
    struct DrawnTask
    {
        QString text;
        bool checked = false;
        int position = 0;
    };
    static QList<DrawnTask> drawnTasks(const ChatScreen &screen)
    {
        QList<DrawnTask> tasks;
        const MarkdownWidget *view = noteMarkdown(screen);
        if (!view)
            return tasks;
        const QTextDocument &text = *view->document().textDocument();
        for (QTextBlock block = text.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.objectType() == MarkdownFormat::CheckboxObject)
                    tasks.append({format.stringProperty(MarkdownFormat::TaskText),
                                  format.boolProperty(MarkdownFormat::TaskChecked), it.fragment().position()});
            }
        }
        return tasks;
    }
    static QList<bool> drawnStates(const ChatScreen &screen)
    {
        QList<bool> states;
        for (const DrawnTask &task : drawnTasks(screen))
            states << task.checked;
        return states;
    }

    // Clicks the box of the drawn task with this text, as the user does.
    static bool clickTask(const ChatScreen &screen, const QString &taskText)
    {
        MarkdownWidget *view = noteMarkdown(screen);
        if (!view)
            return false;
        view->heightForWidth(view->width()); // lays the text out at the width shown
        for (const DrawnTask &task : drawnTasks(screen)) {
            if (task.text != taskText)
                continue;
            QTest::mouseClick(view, Qt::LeftButton, {}, characterPoint(*view, task.position));
            return true;
        }
        return false;
    }

    // The header button with this tooltip, when shown.
    static QAbstractButton *headerAction(const ChatScreen &screen, const QString &tooltip)
    {
        NotesPanelContent *panel = panelContent(screen);
        if (!panel)
            return nullptr;
        for (QAbstractButton *button : panel->visibleActions())
            if (button->toolTip() == tooltip)
                return button;
        return nullptr;
    }

    // Clicks the header button with this tooltip once it shows and takes presses, as a user
    // waits for it.
    static bool clickHeader(const ChatScreen &screen, const QString &tooltip)
    {
        if (!QTest::qWaitFor(
                [&] {
                    const QAbstractButton *button = headerAction(screen, tooltip);
                    return button && button->isEnabled();
                },
                5000))
            return false;
        headerAction(screen, tooltip)->click();
        return true;
    }

    static AutoDirectionTextField *dialogField(const ChatScreen &screen)
    {
        auto *dialog = qobject_cast<MaterialDialog *>(screen.noteDialog());
        return dialog ? qobject_cast<AutoDirectionTextField *>(dialog->content()) : nullptr;
    }

    static QStringList dialogButtons(const ChatScreen &screen) { return dialogButtonsOf(screen.noteDialog()); }

    static QStringList dialogButtonsOf(const QDialog *dialog)
    {
        QStringList texts;
        if (dialog)
            for (const MaterialButton *button : dialog->findChildren<MaterialButton *>())
                texts << button->text();
        return texts;
    }

    static MaterialButton *dialogButton(const ChatScreen &screen, const QString &text)
    {
        return buttonIn(screen.noteDialog(), text);
    }

    static MaterialButton *buttonIn(const QDialog *dialog, const QString &text)
    {
        if (!dialog)
            return nullptr;
        for (MaterialButton *button : dialog->findChildren<MaterialButton *>())
            if (button->text() == text)
                return button;
        return nullptr;
    }

    static QStringList barTexts(const QSignalSpy &bars)
    {
        QStringList texts;
        for (const QList<QVariant> &bar : bars)
            texts << bar.at(0).toString();
        return texts;
    }

    // Waits until the bars shown are `texts`, putting each away once it is up so that the next
    // one need not wait its time.
    static bool barsShown(ChatScreen &screen, const QSignalSpy &shown, const QStringList &texts)
    {
        while (shown.size() < texts.size()) {
            const qsizetype now = shown.size();
            if (now > 0)
                MessageBarHost::of(&screen)->hideCurrentMessageBar();
            if (!QTest::qWaitFor([&] { return shown.size() > now; }))
                return false;
        }
        return barTexts(shown) == texts;
    }

    qsizetype requestsFor(const QByteArray &method, const QString &path) const
    {
        const auto &requests = service->restRequests();
        return std::count_if(requests.begin(), requests.end(), [&](const RestRequest &request) {
            return request.method == method && QUrl::fromPercentEncoding(request.rawPath) == path;
        });
    }

    // Opens the raw editor on the open note, types `text` and presses Save, as the user does.
    static bool editAndSave(ChatScreen &screen, const QString &text)
    {
        if (!clickHeader(screen, QStringLiteral("Edit Raw Markdown")))
            return false;
        if (!QTest::qWaitFor([&] { return screen.notesPanelProps().isEditingRawNote; }, 5000))
            return false;
        screen.noteViewProps().rawNoteController->setText(text);
        return clickHeader(screen, QStringLiteral("Save Note"));
    }

    // The raw editor's field while it shows.
    static QPlainTextEdit *rawEditor(const ChatScreen &screen)
    {
        NotesPanelContent *panel = panelContent(screen);
        return panel && panel->noteView() ? panel->noteView()->editor() : nullptr;
    }

    // Presses Edit on the open note and types `typed` key by key at the end of its text, as the
    // user does. The editor's text then.
    static std::optional<QString> editAndType(ChatScreen &screen, const QString &typed)
    {
        if (!clickHeader(screen, QStringLiteral("Edit Raw Markdown")))
            return std::nullopt;
        if (!QTest::qWaitFor([&] { return rawEditor(screen) && rawEditor(screen)->isVisible(); }, 5000))
            return std::nullopt;
        QPlainTextEdit *editor = rawEditor(screen);
        editor->moveCursor(QTextCursor::End);
        // A line break is the Return key.
        const QStringList lines = typed.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(editor, Qt::Key_Return);
            QTest::keyClicks(editor, lines.at(i));
        }
        return screen.noteViewProps().rawNoteController->text();
    }

    // Lets the events posted so far run, and those they post in turn, for `rounds` turns of
    // the event loop: what an ended write set going has happened once it returns true.
    static bool postedEventsRan(int rounds = 3)
    {
        bool ran = false;
        std::function<void(int)> post = [&](int left) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&, left] { left > 1 ? post(left - 1) : void(ran = true); },
                Qt::QueuedConnection);
        };
        post(rounds);
        return QTest::qWaitFor([&] { return ran; }, 5000);
    }

    // The question asked before unsaved note text is dropped: its text while it shows.
    static QString questionText(const ChatScreen &screen)
    {
        const QDialog *question = screen.unsavedQuestion();
        const auto *text = question ? question->findChild<QLabel *>(QStringLiteral("unsavedQuestionText")) : nullptr;
        return text && question->isVisible() ? text->text() : QString();
    }

    // Clicks the question's answer with this text once the question shows, as the user does.
    static bool answerQuestion(const ChatScreen &screen, const QString &answer)
    {
        if (!QTest::qWaitFor([&] { return screen.unsavedQuestion() && screen.unsavedQuestion()->isVisible(); }, 5000))
            return false;
        const QPointer<QDialog> asked = screen.unsavedQuestion();
        MaterialButton *button = buttonIn(asked, answer);
        if (!button)
            return false;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        // Answered, it is put away; another question may follow it.
        return !asked || (!asked->isVisible() && screen.unsavedQuestion() != asked);
    }

};
