// Leaving with note changes: closing the window or logging out while note text typed in the raw
// editor is not saved asks first whether to save or drop it. Closing waits for the note writes
// under way, logging out for the saves of typed text (whose failure would otherwise be told to
// whoever logs in next). The notes session says what is not saved; the screen asks and leaves.

#include "chat_screen.h"

#include "logger.h"
#include "material_theme.h"
#include "services/notification_service.h"
#include "widgets/material_button.h"
#include "widgets/material_dialog.h"
#include "widgets/text_color.h"

#include <QCloseEvent>
#include <QLabel>

bool ChatScreen::readyToClose()
{
    // The question asked already is answered first.
    if (_unsavedQuestion)
        return false;
    if (const QStringList unsaved = _notes.unsavedNotes(); !unsaved.isEmpty()) {
        _askAboutUnsaved(Leaving::close, unsaved);
        return false;
    }
    if (!_notes.isWriting())
        return true;
    if (std::exchange(_closePending, true)) {
        AppLogger::warning(QStringLiteral("Closed with note changes still on their way to the service"));
        return true;
    }
    AppLogger::info(QStringLiteral("Closing waits for note changes on their way to the service"));
    NotificationService::showUntilWithdrawn(this, closingText);
    return false;
}

void ChatScreen::closeEvent(QCloseEvent *event)
{
    if (readyToClose())
        event->accept();
    else
        event->ignore();
}

void ChatScreen::_noteWritesOverForClosing(bool failed)
{
    if (!_closePending || (!failed && _notes.isWriting()))
        return;
    _closePending = false;
    NotificationService::withdraw(this, closingText);
    // After the queue's own work, and after the ends it told before. Closing looks again: text
    // typed meanwhile, or kept from a save that failed, is asked about first.
    if (!failed)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!_notes.isWriting())
                    window()->close();
            },
            Qt::QueuedConnection);
}

void ChatScreen::_logout()
{
    if (_unsavedQuestion)
        return;
    if (const QStringList unsaved = _notes.unsavedNotes(); !unsaved.isEmpty() && _session.isLoggedIn()) {
        _askAboutUnsaved(Leaving::logout, unsaved);
        return;
    }
    // Asked again while it waits, it goes at once.
    if (_notes.isSavingTypedText() && !std::exchange(_logoutPending, true)) {
        NotificationService::showUntilWithdrawn(this, loggingOutText);
        return;
    }
    _session.logout();
}

void ChatScreen::_typedSavesOverForLogout(bool allLanded)
{
    if (!std::exchange(_logoutPending, false))
        return;
    NotificationService::withdraw(this, loggingOutText);
    // A failure was told and its text stays, with the login. Otherwise logging out looks again.
    if (allLanded && _session.isLoggedIn())
        _logout();
}

void ChatScreen::_askAboutUnsaved(Leaving leaving, const QStringList &notes)
{
    // Without a login nothing can be saved: the text can only be kept or dropped.
    const bool canSave = _session.isLoggedIn();
    const QString which = notes.size() == 1 ? QStringLiteral("Changes to %1 are not saved.").arg(notes.first())
                                            : QStringLiteral("Changes to these notes are not saved:\n%1")
                                                  .arg(notes.join(QLatin1Char('\n')));
    const QString ask = !canSave                   ? QStringLiteral("Log in again to save them.")
                        : leaving == Leaving::close ? QStringLiteral("Save them before closing?")
                                                    : QStringLiteral("Save them before logging out?");
    auto *dialog = new MaterialDialog(this, QStringLiteral("Unsaved Changes"));
    dialog->setObjectName(QStringLiteral("unsavedQuestion"));
    auto *text = new QLabel(which + QStringLiteral("\n\n") + ask, dialog);
    text->setObjectName(QStringLiteral("unsavedQuestionText"));
    // Note names are shown as they are, never read as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFont(MaterialTheme::font(MaterialTheme::TextRole::bodyMedium));
    setTextColor(text, MaterialTheme::color(MaterialTheme::ColorRole::onSurfaceVariant));
    dialog->setContent(text);

    // What is answered concerns the login asked under.
    const quint64 login = _session.logoutCount();
    const auto stillHere = [this, leaving, login] {
        return leaving == Leaving::close || (_session.isLoggedIn() && _session.logoutCount() == login);
    };
    MaterialButton *cancel = dialog->addAction(QStringLiteral("Cancel"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    MaterialButton *discard = dialog->addAction(QStringLiteral("Discard"));
    connect(discard, &QPushButton::clicked, this, [this, dialog, leaving, stillHere] {
        dialog->accept();
        if (!stillHere())
            return;
        _notes.discardUnsaved();
        if (leaving == Leaving::logout)
            _session.logout();
        else
            QMetaObject::invokeMethod(this, [this] { window()->close(); }, Qt::QueuedConnection);
    });
    if (canSave) {
        MaterialButton *save = dialog->addAction(QStringLiteral("Save"));
        // Enter saves; Escape and a press beside the dialog cancel.
        save->setDefault(true);
        connect(save, &QPushButton::clicked, this, [this, dialog, leaving, stillHere] {
            dialog->accept();
            if (!stillHere())
                return;
            if (leaving == Leaving::close)
                _saveAndClose();
            else
                _saveAndLogOut();
        });
    }
    _unsavedQuestion = dialog;
    // Answered, it is no longer open, before whatever the answer does.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (_unsavedQuestion == dialog)
            _unsavedQuestion = nullptr;
    });
    dialog->present();
}

void ChatScreen::_saveAndClose()
{
    _notes.saveUnsaved();
    // Nothing went out (no login): that was told, and the window stays.
    if (!_notes.isSavingTypedText())
        return;
    // The wait for writes: the window closes once they are over, and stays where one failed.
    _closePending = true;
    NotificationService::showUntilWithdrawn(this, closingText);
}

void ChatScreen::_saveAndLogOut()
{
    _notes.saveUnsaved();
    // Waits for the saves that went, and logs out once every one landed.
    _logout();
}
