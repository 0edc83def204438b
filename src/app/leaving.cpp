#include "leaving.h"

#include "chat_session.h"
#include "logger.h"
#include "material_theme.h"
#include "services/notification_service.h"
#include "widgets/material_button.h"
#include "widgets/material_dialog.h"
#include "widgets/text_color.h"

#include <QLabel>
#include <QStringList>
#include <QWidget>

Leaving::Leaving(QWidget &screen, ChatSession &session, NotesSession &notes)
    : _screen(screen), _session(session), _notes(notes)
{
    // After the queue's own work and the ends it told before: a save that failed is kept first.
    connect(&_notes, &NotesSession::writesSettled, this, [this] {
        if (_stage == Stage::waiting && _kind == Kind::close)
            _lookAgainSoon();
    });
    connect(&_notes, &NotesSession::typedSavesEnded, this, [this] {
        if (_stage == Stage::waiting && _kind == Kind::logout)
            _lookAgainSoon();
    });
    connect(&_notes, &NotesSession::writeFailed, this, &Leaving::_onWriteFailed);
    // However it came, a logout waited for is over.
    connect(&_session, &ChatSession::loggedOut, this, [this] {
        if (_kind == Kind::logout && _stage != Stage::idle)
            _end();
    });
}

Leaving::~Leaving()
{
    // Put away unanswered: nothing of it may call back into a leaving that is going.
    if (_question) {
        _question->disconnect(this);
        delete _question;
    }
}

std::vector<NotesSession::Unsaved> Leaving::_unsaved() const
{
    if (_kind == Kind::logout && !_session.isLoggedIn())
        return {};
    return _notes.unsavedTexts();
}

bool Leaving::_isWaitedFor() const
{
    return _kind == Kind::close ? _notes.isWriting() : _notes.isSavingTypedText();
}

bool Leaving::request(Kind kind)
{
    // The question asked already is answered first.
    if (_question)
        return false;
    if (_stage != Stage::idle && kind != _kind)
        _end();
    const bool again = _stage != Stage::idle;
    if (!again) {
        _kind = kind;
        _login = _session.logoutCount();
        ++_leaving;
    }
    if (std::vector<NotesSession::Unsaved> unsaved = _unsaved(); !unsaved.empty()) {
        _ask(std::move(unsaved));
        return false;
    }
    if (again) {
        AppLogger::warning(_kind == Kind::close ? QStringLiteral("Closed with note changes still on their way to the service")
                                                : QStringLiteral("Logged out with note changes still on their way to the service"));
        _end();
        return true;
    }
    return _proceed();
}

bool Leaving::_proceed()
{
    if (!_isWaitedFor()) {
        _end();
        return true;
    }
    if (_stage != Stage::waiting)
        AppLogger::info(_kind == Kind::close ? QStringLiteral("Closing waits for note changes on their way to the service")
                                             : QStringLiteral("Logging out waits for note changes on their way to the service"));
    _setStage(Stage::waiting);
    return false;
}

void Leaving::_lookAgain()
{
    if (std::vector<NotesSession::Unsaved> unsaved = _unsaved(); !unsaved.empty()) {
        _ask(std::move(unsaved));
        return;
    }
    if (_proceed())
        _go();
}

void Leaving::_lookAgainSoon()
{
    QMetaObject::invokeMethod(
        this,
        [this, leaving = _leaving] {
            if (leaving == _leaving && _stage == Stage::waiting)
                _lookAgain();
        },
        Qt::QueuedConnection);
}

void Leaving::_go()
{
    if (_kind == Kind::logout) {
        _session.logout();
        return;
    }
    // The window asks again as it closes, and finds nothing to wait for.
    QMetaObject::invokeMethod(
        &_screen,
        [window = QPointer<QWidget>(_screen.window())] {
            if (window)
                window->close();
        },
        Qt::QueuedConnection);
}

void Leaving::_onWriteFailed(quint64 login, bool typedText)
{
    // Logging out waits for typed text only; a write of an earlier login is not this leaving's.
    const bool waitedFor = _kind == Kind::close || typedText;
    if ((_stage == Stage::waiting || _stage == Stage::saving) && login >= _login && waitedFor)
        _end();
}

void Leaving::_ask(std::vector<NotesSession::Unsaved> texts)
{
    // The bar of an earlier wait goes: the question says what is going on.
    _setStage(Stage::asking);
    QStringList notes;
    for (const NotesSession::Unsaved &text : texts)
        notes << text.path;
    // Without a login nothing can be saved: the text can only be kept or dropped.
    const bool canSave = _session.isLoggedIn();
    const QString which = notes.size() == 1 ? QStringLiteral("Changes to %1 are not saved.").arg(notes.first())
                                            : QStringLiteral("Changes to these notes are not saved:\n%1")
                                                  .arg(notes.join(QLatin1Char('\n')));
    const QString ask = !canSave                  ? QStringLiteral("Log in again to save them.")
                        : _kind == Kind::close ? QStringLiteral("Save them before closing?")
                                               : QStringLiteral("Save them before logging out?");
    auto *dialog = new MaterialDialog(&_screen, QStringLiteral("Unsaved Changes"));
    dialog->setObjectName(QStringLiteral("unsavedQuestion"));
    auto *text = new QLabel(which + QStringLiteral("\n\n") + ask, dialog);
    text->setObjectName(QStringLiteral("unsavedQuestionText"));
    // Note names are shown as they are, never read as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFont(MaterialTheme::font(MaterialTheme::TextRole::bodyMedium));
    setTextColor(text, MaterialTheme::color(MaterialTheme::ColorRole::onSurfaceVariant));
    dialog->setContent(text);

    // An answer concerns the leaving asked about: one that ended meanwhile (a logout waited for
    // came by another way) takes none.
    const quint64 leaving = _leaving;
    MaterialButton *cancel = dialog->addAction(QStringLiteral("Cancel"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    MaterialButton *discard = dialog->addAction(QStringLiteral("Discard"));
    connect(discard, &QPushButton::clicked, this, [this, dialog, texts, leaving] {
        dialog->accept();
        if (leaving != _leaving)
            return;
        // Only what was named goes; a text kept since is asked about.
        _notes.discardUnsaved(texts);
        _lookAgain();
    });
    if (canSave) {
        MaterialButton *save = dialog->addAction(QStringLiteral("Save"));
        // Enter saves; Escape and a press beside the dialog cancel.
        save->setDefault(true);
        connect(save, &QPushButton::clicked, this, [this, dialog, texts, leaving] {
            dialog->accept();
            if (leaving != _leaving)
                return;
            _setStage(Stage::saving);
            _save(texts, leaving);
        });
    }
    // Answered, it is no longer open, before whatever the answer does; Cancel ends the leaving.
    connect(dialog, &QDialog::finished, this, [this, dialog, leaving](int result) {
        if (_question == dialog)
            _question = nullptr;
        if (result == QDialog::Rejected && leaving == _leaving)
            _end();
    });
    _question = dialog;
    dialog->present();
}

QCoro::Task<void> Leaving::_save(std::vector<NotesSession::Unsaved> texts, quint64 leaving)
{
    QPointer<Leaving> self = this;
    const bool landed = co_await _notes.saveUnsaved(std::move(texts));
    if (!self || leaving != _leaving || _stage != Stage::saving)
        co_return;
    // A failure was told and its text stays, and so does the window or the login.
    if (landed)
        _lookAgain();
    else
        _end();
}

void Leaving::_setStage(Stage stage)
{
    // The bar says so while it waits.
    const auto waits = [](Stage stage) { return stage == Stage::waiting || stage == Stage::saving; };
    const QString &bar = _kind == Kind::close ? closingText : loggingOutText;
    if (waits(_stage) && !waits(stage))
        NotificationService::withdraw(&_screen, bar);
    else if (!waits(_stage) && waits(stage))
        NotificationService::showUntilWithdrawn(&_screen, bar);
    _stage = stage;
}

void Leaving::_end()
{
    _setStage(Stage::idle);
    ++_leaving;
}
