// The REST side of the local service: conversations, notes and the time zone,
// with Basic authentication, and the test hooks that choose or hold answers.
#include "local_service.h"
#include "utils/json_fields.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

namespace {

RestAnswer jsonAnswer(int status, const Json &body)
{
    // The body is serialized with dump(); the content type is always JSON here.
    return {status, QByteArray::fromStdString(body.dump()), "application/json"};
}

RestAnswer detail(int status, const char *text)
{
    // Error answers carry a JSON object with a single detail string.
    Json body = Json::object();
    body["detail"] = text;
    return jsonAnswer(status, body);
}

// UTC in ISO form, used for new conversations and for note modification times.
QString nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate); }

Json conversationJson(const LocalConversation &conversation)
{
    Json json = Json::object();
    json["id"] = conversation.id;
    json["name"] = toStdString(conversation.name);
    json["created_at"] = toStdString(conversation.createdAt);
    json["unread"] = conversation.unread;
    return json;
}

// The JSON object of a request body, or none when the body is no object.
std::optional<Json> bodyObject(const RestRequest &request)
{
    // Parse failures throw and are swallowed. Valid JSON that is not an object, such as [] or "x",
    // also gives none, and callers answer 422.
    try {
        Json body = parseJson(request.body.toStdString());
        if (body.is_object())
            return body;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

std::optional<QString> stringMember(const Json &object, const char *key)
{
    // A missing key, or a value that is a number, null or any other non-string, gives none.
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    // A note may begin with a byte order mark; it is kept like any other character.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return QString(decoder(QByteArrayView(it->get_ref<const std::string &>())));
}

// The user named by a valid Basic Authorization header, or null.
LocalUser *basicUser(LocalService &service, const QByteArray &authorization)
{
    // The scheme prefix must match exactly, including its case and the single space.
    if (!authorization.startsWith("Basic "))
        return nullptr;
    // Malformed base64 aborts rather than decoding part of the value.
    const auto decoded = QByteArray::fromBase64Encoding(authorization.mid(6), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return nullptr;
    const QString credentials = QString::fromUtf8(*decoded);
    // Splitting at the first colon lets a password contain colons.
    const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return nullptr;
    return service.authenticate(credentials.left(colon), credentials.mid(colon + 1));
}

bool isValidName(const QString &name)
{
    // Rejects names that would break joining by slashes or point upward.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'));
}

// A note path from its decoded segments; none when a segment is unusable.
std::optional<QString> notePathOf(const QStringList &segments)
{
    if (segments.isEmpty())
        return std::nullopt;
    // Every segment must pass; "/notes/a//b" yields an empty segment and fails, as does a segment
    // whose %2F decoded to a slash.
    for (const QString &segment : segments)
        if (!isValidName(segment))
            return std::nullopt;
    return segments.join(QLatin1Char('/'));
}

QString parentOf(const QString &path)
{
    // A top-level path has no parent: "a.md" gives a null string and "x/y/z.md" gives "x/y".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

void addFolderChain(LocalUser &user, const QString &folder)
{
    // Walks upward inserting each ancestor: "a/b/c" adds a/b/c, a/b and a. It stops at the empty
    // parent, so the root is never stored; a set ignores duplicates.
    for (QString path = folder; !path.isEmpty(); path = parentOf(path))
        user.folders.insert(path);
}

// The children of a folder ("" for the root) as tree nodes, in path order.
Json treeOf(const LocalUser &user, const QString &folder)
{
    Json nodes = Json::array();
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    // Direct children only: with the prefix "projects/", "projects/ideas.md" matches but
    // "projects/2024/roadmap.md" does not. An empty prefix matches paths with no slash.
    auto isChild = [&](const QString &path) {
        return path.startsWith(prefix) && !path.mid(prefix.size()).contains(QLatin1Char('/'));
    };
    // Folders come first, then notes, each in its container's key order; folders carry their
    // subtree through recursion.
    for (const QString &path : user.folders) {
        if (!isChild(path))
            continue;
        Json node = Json::object();
        node["name"] = toStdString(path.mid(prefix.size()));
        node["type"] = "folder";
        node["path"] = toStdString(path);
        node["children"] = treeOf(user, path);
        nodes.push_back(std::move(node));
    }
    for (const auto &[path, note] : user.notes) {
        if (!isChild(path))
            continue;
        Json node = Json::object();
        node["name"] = toStdString(path.mid(prefix.size()));
        node["type"] = "file";
        node["path"] = toStdString(path);
        node["last_modified"] = toStdString(note.lastModified);
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// The path after renaming the last segment of oldPath.
QString renamedPath(const QString &oldPath, const QString &newName)
{
    const QString parent = parentOf(oldPath);
    // "a/b.md" renamed to "c.md" becomes "a/c.md"; the top-level "b.md" becomes just "c.md".
    return parent.isEmpty() ? newName : parent + QLatin1Char('/') + newName;
}

// True when path is base itself or lies beneath it.
bool isAtOrUnder(const QString &path, const QString &base)
{
    // The appended slash keeps "ab" from counting as beneath "a".
    return path == base || path.startsWith(base + QLatin1Char('/'));
}

// Moves a note or a folder with everything beneath it.
void movePath(LocalUser &user, const QString &from, const QString &to)
{
    // Both containers are rebuilt with swapped prefixes: moving "projects" to "work" turns
    // "projects/2024/roadmap.md" into "work/2024/roadmap.md", while "projects2" stays. Callers
    // check that the target is free first.
    std::map<QString, LocalNote> notes;
    for (auto &[path, note] : user.notes)
        notes[isAtOrUnder(path, from) ? to + path.mid(from.size()) : path] = std::move(note);
    user.notes = std::move(notes);
    std::set<QString> folders;
    for (const QString &path : user.folders)
        folders.insert(isAtOrUnder(path, from) ? to + path.mid(from.size()) : path);
    user.folders = std::move(folders);
}

void writeAnswer(QHttpServerResponder &out, const RestAnswer &answer)
{
    // The integer status is cast straight to the enum. A 401 also gets the Basic challenge, and
    // Content-Length is always written, even for an empty body.
    out.writeStatusLine(QHttpServerResponder::StatusCode(answer.status));
    if (!answer.contentType.isEmpty())
        out.writeHeader("Content-Type", answer.contentType);
    if (answer.status == 401)
        out.writeHeader("WWW-Authenticate", "Basic");
    if (!answer.location.isEmpty())
        out.writeHeader("Location", answer.location);
    out.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
    out.writeBody(answer.body);
}

QByteArray methodName(QHttpServerRequest::Method method)
{
    // Methods outside this list are recorded as "OTHER", and no route accepts that name, so such
    // requests get an error answer.
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    default: return "OTHER";
    }
}

} // namespace

QByteArray RestRequest::header(const QByteArray &name) const
{
    // Names match without regard to case and the first match wins; a missing header gives an empty
    // array.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

void LocalService::setRestOverride(const QByteArray &method, const QString &path, RestOverride override)
{
    // One override per method and decoded path; setting it again replaces the earlier one.
    _overrides[{method, path}] = std::move(override);
}

void LocalService::_onRestRequest(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    RestRequest received;
    received.method = methodName(request.method());
    // The path is kept encoded so that it can be split on real slashes before decoding; an encoded
    // %2F stays inside its segment.
    received.rawPath = request.url().path(QUrl::FullyEncoded).toUtf8();
    received.headers = request.headers();
    received.body = request.body();
    // Every request is logged before overrides apply, including ones that are later dropped or
    // held.
    _restRequests.push_back(received);

    const QString decodedPath = QUrl::fromPercentEncoding(received.rawPath);
    std::optional<RestOverride> chosen;
    // An exact path wins over "*". The override is copied, and a once override is erased, so the
    // next request is answered as usual.
    for (const QString &path : {decodedPath, QStringLiteral("*")}) {
        const auto it = _overrides.find({received.method, path});
        if (it != _overrides.end()) {
            chosen = it->second;
            if (chosen->once)
                _overrides.erase(it);
            break;
        }
    }

    // With takeEffect the route runs now; its answer is used only when the override set none, so a
    // chosen answer replaces the reply while the effects stay.
    if (chosen && chosen->takeEffect) {
        const RestAnswer answer = _answerRest(received);
        if (!chosen->answer)
            chosen->answer = answer;
    }
    // Aborting resets the connection with no response at all.
    if (chosen && chosen->dropAnswer) {
        if (QTcpSocket *socket = responder.socket())
            socket->abort();
        return;
    }
    // Without an override, or with neither a stall nor a positive delay, the answer goes out at
    // once; the route runs here unless an answer is already set.
    if (!chosen || (!chosen->stall && chosen->delayMs <= 0)) {
        writeAnswer(responder, chosen && chosen->answer ? *chosen->answer : _answerRest(received));
        return;
    }
    // Tickets increase, so the map ordered by ticket keeps arrival order for releaseHeldAnswers.
    const quint64 ticket = _nextTicket++;
    // The QPointer turns null if the socket is destroyed while held; the responder moves to the
    // heap so it outlives this call.
    QPointer<QTcpSocket> socket = responder.socket();
    _heldAnswers[ticket] = HeldAnswer{std::make_unique<QHttpServerResponder>(std::move(responder)), socket, received,
                                       chosen->answer, chosen->stall, chosen->evenIfClientLeft};
    // A stall ignores delayMs and waits only for a release; a delay alone gets a timer.
    if (chosen->stall) {
        Q_EMIT restAnswerHeld(received.method, decodedPath);
        return;
    }
    QTimer::singleShot(chosen->delayMs, this, [this, ticket] { _sendHeldAnswer(ticket); });
}

void LocalService::_sendHeldAnswer(quint64 ticket)
{
    // A ticket that was already sent is ignored.
    const auto held = _heldAnswers.find(ticket);
    if (held == _heldAnswers.end())
        return;
    // The entry leaves the map before answering, so each ticket is used at most once.
    HeldAnswer out = std::move(held->second);
    _heldAnswers.erase(held);
    // For a connected client the preset or routed answer is written, and the route runs only now,
    // so a held PUT changes the note at release. For a gone client the route runs only with
    // evenIfClientLeft and no preset answer.
    if (out.socket && out.socket->state() == QAbstractSocket::ConnectedState)
        writeAnswer(*out.responder, out.answer ? *out.answer : _answerRest(out.request));
    else if (out.evenIfClientLeft && !out.answer)
        _answerRest(out.request);
}

int LocalService::releaseHeldAnswers()
{
    // Tickets are collected first because _sendHeldAnswer erases entries; delayed answers that are
    // not stalled are left to their timers.
    std::vector<quint64> tickets;
    for (const auto &[ticket, held] : _heldAnswers)
        if (held.untilReleased)
            tickets.push_back(ticket);
    for (const quint64 ticket : tickets)
        _sendHeldAnswer(ticket);
    return int(tickets.size());
}

RestAnswer LocalService::_answerRest(const RestRequest &request)
{
    QStringList segments;
    // rawPath begins with "/", so element 0 of the split is empty and skipped; "/notes/" yields
    // ["notes", ""], the tree request, and an empty path gives no segments.
    const QList<QByteArray> rawSegments = request.rawPath.split('/');
    for (qsizetype i = 1; i < rawSegments.size(); ++i)
        segments.push_back(QUrl::fromPercentEncoding(rawSegments[i]));
    if (segments.isEmpty())
        return detail(404, "Not Found");

    // The time zone route checks credentials itself, since it also accepts requests without them.
    if (segments == QStringList{QStringLiteral("user"), QStringLiteral("timezone")})
        return _timezoneRoute(request);

    const QString route = segments.front();
    if (route != QLatin1String("conversations") && route != QLatin1String("notes"))
        return detail(404, "Not Found");
    // Unknown routes answer 404 before authentication is checked, so they never give 401.
    LocalUser *user = basicUser(*this, request.header("Authorization"));
    if (!user)
        return detail(401, "Not authenticated");
    // With the route name removed, the handlers see only what follows it.
    segments.pop_front();
    return route == QLatin1String("notes") ? _notesRoute(*user, request, segments)
                                           : _conversationsRoute(*user, request, segments);
}

RestAnswer LocalService::_conversationsRoute(LocalUser &user, const RestRequest &request, const QStringList &segments)
{
    if (segments.isEmpty()) {
        if (request.method == "GET") {
            Json list = Json::array();
            for (const LocalConversation &conversation : user.conversations)
                list.push_back(conversationJson(conversation));
            return jsonAnswer(200, list);
        }
        if (request.method == "POST") {
            LocalConversation conversation;
            conversation.id = _nextConversationId++;
            // The name is built from the id, so id 7 gives "Conversation 7"; inserting at the
            // front keeps the list newest first.
            conversation.name = QStringLiteral("Conversation ") + QString::number(conversation.id);
            conversation.createdAt = nowText();
            user.conversations.insert(user.conversations.begin(), conversation);
            _pushConversationUpdate(user.name, "created", conversation);
            return jsonAnswer(201, conversationJson(conversation));
        }
        return detail(405, "Method Not Allowed");
    }
    bool isNumber = false;
    const qint64 id = segments.front().toLongLong(&isNumber);
    // Only "<id>/name" is handled; toLongLong rejects "12a", so "/conversations/12a/name" answers
    // 404.
    if (segments.size() != 2 || !isNumber || segments[1] != QLatin1String("name"))
        return detail(404, "Not Found");
    if (request.method != "PUT")
        return detail(405, "Method Not Allowed");
    const auto body = bodyObject(request);
    const auto name = body ? stringMember(*body, "name") : std::nullopt;
    if (!name)
        return detail(422, "Field required: name");
    // A name made only of whitespace is rejected, but a valid name is stored untrimmed.
    if (name->trimmed().isEmpty())
        return detail(422, "Name must not be empty");
    for (LocalConversation &conversation : user.conversations) {
        if (conversation.id != id)
            continue;
        conversation.name = *name;
        _pushConversationUpdate(user.name, "renamed", conversation);
        return jsonAnswer(200, conversationJson(conversation));
    }
    // An unknown id with a valid body still answers 404, after the body was checked.
    return detail(404, "Conversation not found");
}

void LocalService::_pushConversationUpdate(const QString &user, const char *action,
                                           const LocalConversation &conversation)
{
    Json frame = Json::object();
    frame["type"] = "conversations_updated";
    frame["action"] = action;
    frame["conversation"] = conversationJson(conversation);
    // Every open session of the user hears of the change, whichever client made the REST call.
    pushToUser(user, frame);
}

RestAnswer LocalService::_notesRoute(LocalUser &user, const RestRequest &request, const QStringList &segments)
{
    // "/notes/" is the tree; "/notes/rename" renames; anything else names a note.
    if (segments == QStringList{QString()}) {
        // Only GET reads the tree.
        if (request.method != "GET")
            return detail(405, "Method Not Allowed");
        return jsonAnswer(200, treeOf(user, QString()));
    }
    // A rename that is not a POST falls through and is treated as a note named "rename".
    if (segments == QStringList{QStringLiteral("rename")} && request.method == "POST") {
        const auto body = bodyObject(request);
        const auto oldPath = body ? stringMember(*body, "old_path") : std::nullopt;
        const auto newName = body ? stringMember(*body, "new_name") : std::nullopt;
        if (!oldPath || !newName)
            return detail(422, "Fields required: old_path, new_name");
        if (!isValidName(*newName))
            return detail(422, "Invalid name");
        // old_path is looked up as given, without validation; a note is checked before a folder
        // with the same path.
        const bool isNote = user.notes.count(*oldPath) != 0;
        if (!isNote && user.folders.count(*oldPath) == 0)
            return detail(404, "Not found");
        const QString newPath = renamedPath(*oldPath, *newName);
        // Renaming to the same name changes nothing and still answers 200 with the path.
        if (newPath != *oldPath) {
            // A clash with either a note or a folder at the target path answers 409.
            if (user.notes.count(newPath) || user.folders.count(newPath))
                return detail(409, "A note or folder of that name exists");
            movePath(user, *oldPath, newPath);
        }
        Json answer = Json::object();
        answer["new_path"] = toStdString(newPath);
        return jsonAnswer(200, answer);
    }

    // Segments are joined with slashes only after each passes isValidName, so ".." or an encoded
    // slash answers 400.
    const auto path = notePathOf(segments);
    if (!path)
        return detail(400, "Invalid note path");
    if (request.method == "GET") {
        const auto note = user.notes.find(*path);
        if (note == user.notes.end())
            return detail(404, "Note not found");
        // Note content goes back as raw UTF-8 markdown, not as JSON.
        return {200, note->second.content.toUtf8(), "text/markdown; charset=utf-8"};
    }
    if (request.method == "PUT") {
        const auto body = bodyObject(request);
        const auto content = body ? stringMember(*body, "content") : std::nullopt;
        if (!content)
            return detail(422, "Field required: content");
        // A note may not take a folder's path, and no ancestor may be a note: with a note "a"
        // present, a PUT to "a/b.md" answers 409.
        if (user.folders.count(*path))
            return detail(409, "A folder of that name exists");
        for (QString folder = parentOf(*path); !folder.isEmpty(); folder = parentOf(folder))
            if (user.notes.count(folder))
                return detail(409, "A note stands where a folder is needed");
        // Missing parent folders are created, so "x/y/z.md" adds x and x/y; an existing note is
        // overwritten.
        addFolderChain(user, parentOf(*path));
        LocalNote &note = user.notes[*path];
        note.content = *content;
        note.lastModified = nowText();
        Json answer = Json::object();
        answer["path"] = toStdString(*path);
        answer["last_modified"] = toStdString(note.lastModified);
        return jsonAnswer(200, answer);
    }
    return detail(405, "Method Not Allowed");
}

RestAnswer LocalService::_timezoneRoute(const RestRequest &request)
{
    if (request.method != "PUT")
        return detail(405, "Method Not Allowed");
    // Sent right after login without credentials; with credentials they must hold.
    const QByteArray authorization = request.header("Authorization");
    LocalUser *user = nullptr;
    // A header that is present but invalid answers 401; without a header the zone is stored as the
    // anonymous one.
    if (!authorization.isEmpty() && !(user = basicUser(*this, authorization)))
        return detail(401, "Not authenticated");
    const auto body = bodyObject(request);
    const auto timezone = body ? stringMember(*body, "timezone") : std::nullopt;
    // An empty string is rejected just like a missing field.
    if (!timezone || timezone->isEmpty())
        return detail(422, "Field required: timezone");
    if (user)
        user->timezone = *timezone;
    else
        _anonymousTimezone = *timezone;
    Json answer = Json::object();
    answer["timezone"] = toStdString(*timezone);
    return jsonAnswer(200, answer);
}

void LocalService::_seedNotes(LocalUser &user)
{
    // Every seeded note gets the same fixed modification time.
    const QString seeded = QStringLiteral("2026-01-01T12:00:00");
    const std::pair<const char *, const char *> notes[] = {
        {"Welcome.md",
         "---\ntitle: Welcome\ntags: [start]\n---\n# Welcome\n\nYour notes live here. See [the reading list](Reading list.md) and "
         "[the ideas](projects/ideas.md).\n\n- [x] Open the notes panel\n- [ ] Write a note\n\n"
         "> Boxes in quotes tick too:\n> - [ ] Quote a note in the chat\n"},
        {"Reading list.md", "# Reading list\n\n- [ ] A book about gardens\n- [x] A paper on caching\n"},
        {"projects/ideas.md",
         "# Ideas\n\nPlans for the year are in [[2024/roadmap]].\n\n- [ ] Sketch the garden shed\n"
         "- [ ] Try the new recipe\n  - [x] Buy flour\n"},
        {"projects/2024/roadmap.md",
         "---\nstatus: draft\n---\n# Roadmap\n\nBack to [[../ideas]].\n\n1. Spring\n2. Summer\n"},
        {"journal/2026-01-01.md", "# New year\n\nÜber den Winter: café, naïve plans, 日本語 notes.\n"},
    };
    for (const auto &[path, content] : notes) {
        const QString notePath = QString::fromUtf8(path);
        // Parent folders come from each note's path, so "projects/2024/roadmap.md" adds projects
        // and projects/2024.
        addFolderChain(user, parentOf(notePath));
        user.notes[notePath] = LocalNote{QString::fromUtf8(content), seeded};
    }
    // Adds a folder that has no notes beneath it.
    addFolderChain(user, QStringLiteral("projects/archive"));
}
