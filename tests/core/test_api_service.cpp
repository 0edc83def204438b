// The REST client against the local service over loopback.
#include "../support/log_capture.h"
#include "../support/manual_clock.h"
#include "local_service.h"
#include "server_url.h"
#include "services/api_service.h"
#include "utils/json_fields.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QTest>
#include <QWebSocket>

namespace {

// Keeps the frames whose "type" field equals type. A frame without the field counts as the empty
// string, so it never matches a named type.
std::vector<Json> framesOf(const std::vector<Json> &frames, const std::string &type)
{
    std::vector<Json> found;
    std::copy_if(frames.begin(), frames.end(), std::back_inserter(found),
                 [&](const Json &frame) { return frame.value("type", std::string()) == type; });
    return found;
}

const QString kUser = QStringLiteral("ann");
// The password holds a colon and non-ASCII letters, so it exercises both the Basic header encoding
// and the percent-encoding of the socket query.
const QString kPassword = QStringLiteral("pässwörd:1");

// What every ApiResponse has, whatever its payload.
struct Outcome {
    bool success = false;
    std::optional<QString> error;
    bool isUnauthorized = false;
    // This stays empty when no HTTP status came back, as with a request aborted at its time limit.
    std::optional<int> status = std::nullopt;
};

template<typename T>
Outcome outcomeOf(const ApiResponse<T> &response)
{
    // Copies only the fields every response has, so calls with different payload types can be
    // checked the same way.
    return {response.success, response.error, response.isUnauthorized, response.status};
}

// Awaits a call from a coroutine of its own, so the test goes on while it is under way; the
// outcome is there once it ended.
template<typename T>
QCoro::Task<void> keepOutcome(QCoro::Task<ApiResponse<T>> call, std::shared_ptr<std::optional<Outcome>> into)
{
    *into = outcomeOf(co_await std::move(call));
}

// Builds an override answering at once with the given status, body and content type, leaving the
// other two fields at 0 and false. The delayed-answer test passes 150 in the second field.
RestOverride answerWith(int status, QByteArray body, QByteArray contentType = "application/json")
{
    return RestOverride{RestAnswer{status, std::move(body), std::move(contentType)}, 0, false};
}

} // namespace

// Each test gets a fresh LocalService on a free port, with user ann, and the client pointed at it.
// Most tests inspect what the service recorded or stored afterwards.
class TestApiService : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;
    // These are Basic auth headers for ann, built in init() and used by every call that should
    // succeed.
    HttpHeaders headers;

    // This dereferences the service's user, so it is valid only between init() and cleanup().
    LocalUser &ann() { return *service->user(kUser); }
    // The front of ann's list; after createNewConversation the new conversation is at the front.
    qint64 firstConversationId() { return ann().conversations.front().id; }

    // One call of the named operation with fixed arguments; the route it takes.
    struct Call {
        QByteArray method;
        QString route;
    };
    // Gives the method and route that run() hits for each operation, so overrides land on the
    // right request. Any name it does not know falls through to the note rename, so it must stay
    // in step with run().
    Call routeOf(const QString &operation)
    {
        if (operation == QLatin1String("fetchConversations"))
            return {"GET", QStringLiteral("/conversations")};
        if (operation == QLatin1String("createNewConversation"))
            return {"POST", QStringLiteral("/conversations")};
        // The route depends on the live service data, so it can only be built after init().
        if (operation == QLatin1String("renameConversation"))
            return {"PUT", QStringLiteral("/conversations/%1/name").arg(firstConversationId())};
        if (operation == QLatin1String("fetchNotesTree"))
            return {"GET", QStringLiteral("/notes/")};
        if (operation == QLatin1String("fetchNoteContent"))
            return {"GET", QStringLiteral("/notes/Welcome.md")};
        // Creating and saving a note both use PUT on the note's path.
        if (operation == QLatin1String("createNewNote") || operation == QLatin1String("saveNoteFile"))
            return {"PUT", QStringLiteral("/notes/Welcome.md")};
        return {"POST", QStringLiteral("/notes/rename")};
    }
    // QCoro::waitFor spins an event loop until the coroutine ends, so each call runs to completion
    // here. Names it does not know run renameNote.
    Outcome run(const QString &operation, const HttpHeaders &with)
    {
        const QString note = QStringLiteral("Welcome.md");
        if (operation == QLatin1String("fetchConversations"))
            return outcomeOf(QCoro::waitFor(ApiService::fetchConversations(with)));
        if (operation == QLatin1String("createNewConversation"))
            return outcomeOf(QCoro::waitFor(ApiService::createNewConversation(with)));
        if (operation == QLatin1String("renameConversation"))
            return outcomeOf(QCoro::waitFor(ApiService::renameConversation(firstConversationId(), QStringLiteral("New"), with)));
        if (operation == QLatin1String("fetchNotesTree"))
            return outcomeOf(QCoro::waitFor(ApiService::fetchNotesTree(with)));
        if (operation == QLatin1String("fetchNoteContent"))
            return outcomeOf(QCoro::waitFor(ApiService::fetchNoteContent(note, with)));
        if (operation == QLatin1String("createNewNote"))
            return outcomeOf(QCoro::waitFor(ApiService::createNewNote(note, QStringLiteral("x"), with)));
        if (operation == QLatin1String("saveNoteFile"))
            return outcomeOf(QCoro::waitFor(ApiService::saveNoteFile(note, QStringLiteral("x"), with)));
        return outcomeOf(QCoro::waitFor(ApiService::renameNote(note, QStringLiteral("Hello.md"), with)));
    }
    // The call started as run() makes it, not awaited.
    std::shared_ptr<std::optional<Outcome>> start(const QString &operation)
    {
        auto into = std::make_shared<std::optional<Outcome>>();
        if (operation == QLatin1String("fetchConversations"))
            keepOutcome(ApiService::fetchConversations(headers), into);
        else if (operation == QLatin1String("fetchNotesTree"))
            keepOutcome(ApiService::fetchNotesTree(headers), into);
        else
            keepOutcome(ApiService::fetchNoteContent(QStringLiteral("Welcome.md"), headers), into);
        return into;
    }
    // Gives one row per operation that run() knows, named after the operation.
    static void addOperationRows()
    {
        QTest::addColumn<QString>("operation");
        for (const char *operation : {"fetchConversations", "createNewConversation", "renameConversation", "fetchNotesTree",
                                      "fetchNoteContent", "createNewNote", "saveNoteFile", "renameNote"})
            QTest::newRow(operation) << QString::fromLatin1(operation);
    }

private Q_SLOTS:
    // listen(0) takes a free port. The headers are built only after the user exists and the base
    // URL is set.
    void init()
    {
        service = std::make_unique<LocalService>();
        service->addUser(kUser, kPassword);
        QVERIFY(service->listen(0));
        setServerBaseUrlForTesting(service->baseUrl().toString());
        headers = ApiService::buildAuthHeaders(kUser, kPassword);
    }
    // Resetting stops the service and closes its port; unreachableService relies on this.
    void cleanup() { service.reset(); }

    // The expected header value is given literally; an empty value means buildAuthHeaders must
    // throw instead.
    void authHeaders_data()
    {
        QTest::addColumn<std::optional<QString>>("username");
        QTest::addColumn<std::optional<QString>>("password");
        QTest::addColumn<QString>("authorization");  // empty: "Not logged in"
        QTest::newRow("ascii") << std::optional<QString>(QStringLiteral("Aladdin"))
                               << std::optional<QString>(QStringLiteral("open sesame"))
                               << QStringLiteral("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
        // UTF-8 bytes, standard alphabet with "+" and "/" and "=" fill.
        QTest::newRow("utf-8 and fill") << std::optional<QString>(QStringLiteral("jö"))
                                        << std::optional<QString>(QStringLiteral("?>~"))
                                        << QStringLiteral("Basic asO2Oj8+fg==");
        // Empty strings are still set optionals and produce a header. Only a missing user name or
        // password throws.
        QTest::newRow("empty texts count as set") << std::optional<QString>(QString(""))
                                                  << std::optional<QString>(QString("")) << QStringLiteral("Basic Og==");
        QTest::newRow("no user name") << std::optional<QString>() << std::optional<QString>(QStringLiteral("p"))
                                      << QString();
        QTest::newRow("no password") << std::optional<QString>(QStringLiteral("u")) << std::optional<QString>()
                                     << QString();
    }
    void authHeaders()
    {
        QFETCH(std::optional<QString>, username);
        QFETCH(std::optional<QString>, password);
        QFETCH(QString, authorization);
        // Without credentials the call must throw std::runtime_error with the text "Not logged
        // in"; returning normally fails the test.
        if (authorization.isEmpty()) {
            try {
                ApiService::buildAuthHeaders(username, password);
                QFAIL("built headers without credentials");
            } catch (const std::runtime_error &e) {
                QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Not logged in"));
            }
            return;
        }
        // HttpHeaders compares as an ordered list: Authorization first, then Content-Type.
        const HttpHeaders expected{{QStringLiteral("Authorization"), authorization},
                                   {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
        QCOMPARE(ApiService::buildAuthHeaders(username, password), expected);
    }

    void conversationsRoundTrip()
    {
        LogCapture log;
        // The name is expected to come back intact through the list call, with no log records.
        ann().conversations.front().name = QStringLiteral("Café ☕ Ünïcode");  // answered without a charset
        const auto list = QCoro::waitFor(ApiService::fetchConversations(headers));
        QVERIFY(list.success);
        QVERIFY(!list.error && !list.isUnauthorized);
        // ann starts with two conversations; the renamed one is listed first and "Welcome" second.
        QCOMPARE(list.data->size(), 2);
        QCOMPARE(list.data->at(0).name, QStringLiteral("Café ☕ Ünïcode"));
        QCOMPARE(list.data->at(1).name, QStringLiteral("Welcome"));

        const auto created = QCoro::waitFor(ApiService::createNewConversation(headers));
        QVERIFY(created.success);
        const qint64 id = created.data->at("id").get<qint64>();
        // The id the service returns must be the one it put at the front of ann's list.
        QCOMPARE(ann().conversations.front().id, id);

        const auto renamed = QCoro::waitFor(ApiService::renameConversation(id, QStringLiteral("Plans & ideas"), headers));
        QVERIFY(renamed.success);
        // A successful rename carries neither data nor an error.
        QVERIFY(!renamed.data && !renamed.error);
        QCOMPARE(ann().conversations.front().name, QStringLiteral("Plans & ideas"));

        // The last recorded request is the rename PUT. The test checks its raw path with the id,
        // the exact compact JSON body, a UTF-8 content type and the Authorization value built in
        // init().
        const RestRequest &put = service->restRequests().back();
        QCOMPARE(put.rawPath, QByteArray("/conversations/") + QByteArray::number(id) + "/name");
        QCOMPARE(put.body, QByteArray(R"({"name":"Plans & ideas"})"));
        QCOMPARE(put.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(put.header("Authorization"), headers.front().second.toLatin1());
        QVERIFY(log.records.empty());
    }

    void notesRoundTrip()
    {
        const auto tree = QCoro::waitFor(ApiService::fetchNotesTree(headers));
        QVERIFY(tree.success);
        QVERIFY(!tree.data->isEmpty());
        QCOMPARE(service->restRequests().back().rawPath, QByteArray("/notes/"));
        bool hasProjects = false;
        // Only the top level is searched for a folder named "projects".
        for (const NoteNode &node : *tree.data->nodes())
            hasProjects = hasProjects || (node.path == QLatin1String("projects") && node.isFolder());
        QVERIFY(hasProjects);

        const auto journal = QCoro::waitFor(ApiService::fetchNoteContent(QStringLiteral("journal/2026-01-01.md"), headers));
        QVERIFY(journal.success);
        // The text read must equal what the service stores for that note.
        QCOMPARE(*journal.data, ann().notes.at(QStringLiteral("journal/2026-01-01.md")).content);

        const auto created = QCoro::waitFor(ApiService::createNewNote(QStringLiteral("projects/fresh.md"), QStringLiteral("# Fresh\nü"), headers));
        QVERIFY(created.success);
        QVERIFY(!created.data);
        QCOMPARE(ann().notes.at(QStringLiteral("projects/fresh.md")).content, QStringLiteral("# Fresh\nü"));
        const auto saved = QCoro::waitFor(ApiService::saveNoteFile(QStringLiteral("projects/fresh.md"), QStringLiteral("v2"), headers));
        QVERIFY(saved.success);
        QCOMPARE(ann().notes.at(QStringLiteral("projects/fresh.md")).content, QStringLiteral("v2"));

        const auto renamed = QCoro::waitFor(ApiService::renameNote(QStringLiteral("projects/fresh.md"), QStringLiteral("old.md"), headers));
        QVERIFY(renamed.success);
        // A bare new name keeps the note in its folder: "projects/fresh.md" renamed to "old.md"
        // becomes "projects/old.md".
        QCOMPARE(jsonTextForm(renamed.data->at("new_path")), QStringLiteral("projects/old.md"));
        QVERIFY(ann().notes.count(QStringLiteral("projects/old.md")));
        // The body keys come in a fixed order, old_path then new_name.
        QCOMPARE(service->restRequests().back().body, QByteArray(R"({"old_path":"projects/fresh.md","new_name":"old.md"})"));
    }

    // Each path segment is percent-encoded on its own and the slashes between segments are kept.
    // In the second row, space, "?", "#", "%", "[" and "]" become %20, %3F, %23, %25, %5B and %5D,
    // while "/" stays.
    void notePathsAreEncodedPerSegment_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("rawPath");
        QTest::newRow("blank") << QStringLiteral("Reading list.md") << QByteArray("/notes/Reading%20list.md");
        QTest::newRow("reserved characters") << QStringLiteral("a b/what?#50% [x].md")
                                             << QByteArray("/notes/a%20b/what%3F%2350%25%20%5Bx%5D.md");
        // Non-ASCII letters are sent as percent-encoded UTF-8 bytes.
        QTest::newRow("non-ascii") << QStringLiteral("journal/Grüße.md") << QByteArray("/notes/journal/Gr%C3%BC%C3%9Fe.md");
    }
    void notePathsAreEncodedPerSegment()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, rawPath);
        // Saving and reading must use the same raw path, and the service must store the note under
        // the unencoded path.
        QVERIFY(QCoro::waitFor(ApiService::saveNoteFile(path, QStringLiteral("text of ") + path, headers)).success);
        QCOMPARE(service->restRequests().back().rawPath, rawPath);
        QVERIFY(ann().notes.count(path));
        const auto read = QCoro::waitFor(ApiService::fetchNoteContent(path, headers));
        QCOMPARE(service->restRequests().back().rawPath, rawPath);
        QCOMPARE(read.data.value_or(QString()), QStringLiteral("text of ") + path);
    }

    void renamingAFolderMovesEverythingBeneath()
    {
        // A top-level folder has no parent, so new_path is just "work"; jsonTextForm shows objects
        // without quotes.
        const auto renamed = QCoro::waitFor(ApiService::renameNote(QStringLiteral("projects"), QStringLiteral("work"), headers));
        QCOMPARE(jsonTextForm(renamed.data.value_or(Json())), QStringLiteral("{new_path: work}"));
        const NoteTree tree = *QCoro::waitFor(ApiService::fetchNotesTree(headers)).data;
        QStringList paths;
        // std::function lets the lambda call itself for each folder's children.
        std::function<void(const NoteListing &)> collect = [&](const NoteListing &nodes) {
            for (const NoteNode &node : *nodes) {
                // A node without a path is collected as an empty string.
                paths.push_back(node.path.value_or(QString()));
                if (node.children)
                    collect(node.children);
            }
        };
        collect(tree.nodes());
        QVERIFY(!paths.contains(QStringLiteral("projects")));
        for (const char *path : {"work", "work/ideas.md", "work/2024", "work/2024/roadmap.md", "work/archive"})
            QVERIFY2(paths.contains(QString::fromLatin1(path)), path);
        QVERIFY(QCoro::waitFor(ApiService::fetchNoteContent(QStringLiteral("work/2024/roadmap.md"), headers)).success);
    }

    // The service's own refusals as the client reports them.
    void serviceRefusals_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("error");
        // Note errors end with the raw body, while conversation errors keep only the detail text,
        // as the rows below show.
        QTest::newRow("rename onto an existing note")
            << "renameNote" << "Welcome.md" << "Reading list.md"
            << R"(Failed to rename note: 409 {"detail":"A note or folder of that name exists"})";
        QTest::newRow("rename a missing note") << "renameNote" << "gone.md" << "x.md"
                                               << R"(Failed to rename note: 404 {"detail":"Not found"})";
        QTest::newRow("new name with a slash") << "renameNote" << "Welcome.md" << "a/b.md"
                                               << R"(Failed to rename note: 422 {"detail":"Invalid name"})";
        // A missing note gets its own message naming the path, with no status.
        QTest::newRow("note missing") << "fetchNoteContent" << "projects/gone.md" << ""
                                      << "Note not found: projects/gone.md";
        QTest::newRow("note where a folder is") << "saveNoteFile" << "projects" << ""
                                                << R"(Failed to save note: 409 {"detail":"A folder of that name exists"})";
        QTest::newRow("folder where a note is")
            << "createNewNote" << "Welcome.md/inner.md" << ""
            << R"(Failed to create note: 409 {"detail":"A note stands where a folder is needed"})";
        QTest::newRow("empty segment") << "saveNoteFile" << "a//b.md" << ""
                                       << R"(Failed to save note: 400 {"detail":"Invalid note path"})";
        QTest::newRow("conversation missing") << "renameConversation" << "999999" << "x"
                                              << "Failed to rename conversation: 404 Conversation not found";
        // An empty path means ann's first conversation; the new name is only blanks.
        QTest::newRow("blank conversation name") << "renameConversation" << "" << "  "
                                                 << "Failed to rename conversation: 422 Name must not be empty";
    }
    void serviceRefusals()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        QFETCH(QString, argument);
        QFETCH(QString, error);
        std::optional<QString> got;
        if (operation == QLatin1String("renameNote"))
            got = QCoro::waitFor(ApiService::renameNote(path, argument, headers)).error;
        else if (operation == QLatin1String("fetchNoteContent"))
            got = QCoro::waitFor(ApiService::fetchNoteContent(path, headers)).error;
        else if (operation == QLatin1String("saveNoteFile"))
            got = QCoro::waitFor(ApiService::saveNoteFile(path, QStringLiteral("x"), headers)).error;
        else if (operation == QLatin1String("createNewNote"))
            got = QCoro::waitFor(ApiService::createNewNote(path, QStringLiteral("x"), headers)).error;
        else
            got = QCoro::waitFor(ApiService::renameConversation(path.isEmpty() ? firstConversationId() : path.toLongLong(),
                                                                argument, headers)).error;
        // A success shows as "(success)", which matches no row's error and so shows up in the
        // failure message.
        QCOMPARE(got.value_or(QStringLiteral("(success)")), error);
    }

    void unauthorized_data() { addOperationRows(); }
    // A wrong password must give exactly "Unauthorized" with isUnauthorized set and nothing
    // logged, and only one request may reach the service, so there is no retry.
    void unauthorized()
    {
        QFETCH(QString, operation);
        LogCapture log;
        const Outcome outcome = run(operation, ApiService::buildAuthHeaders(kUser, QStringLiteral("wrong")));
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.error, std::optional<QString>(QStringLiteral("Unauthorized")));
        QVERIFY(outcome.isUnauthorized);
        QVERIFY(log.records.empty());
        QCOMPARE(service->restRequests().size(), size_t(1));
    }

    // The override replaces the service's answer on the operation's route. The rows show the
    // formats: list reads give only the status, conversation renames add the detail (a string as
    // it is, an object in jsonTextForm, or the whole body when detail is missing or null), and
    // note calls add the body decoded by its charset.
    void statusFailures_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("error");
        const QByteArray json = "application/json";
        QTest::newRow("list 500") << "fetchConversations" << 500 << QByteArray("{}") << json << "Failed to load conversations: 500";
        // Creating counts only on another success status, so even a 200 with a valid id is a
        // failure.
        QTest::newRow("create answered 200") << "createNewConversation" << 200 << QByteArray(R"({"id":9})") << json
                                             << "Failed to create conversation: 200";
        QTest::newRow("rename detail text") << "renameConversation" << 422 << QByteArray(R"({"detail":"Name taken"})") << json
                                            << "Failed to rename conversation: 422 Name taken";
        QTest::newRow("rename detail object") << "renameConversation" << 422
                                              << QByteArray(R"({"detail":{"field":"name","code":7}})") << json
                                              << "Failed to rename conversation: 422 {field: name, code: 7}";
        QTest::newRow("rename without detail") << "renameConversation" << 400 << QByteArray(R"({"message": "no"})") << json
                                               << R"(Failed to rename conversation: 400 {"message": "no"})";
        QTest::newRow("rename null detail") << "renameConversation" << 409 << QByteArray(R"({"detail":null})") << json
                                            << R"(Failed to rename conversation: 409 {"detail":null})";
        QTest::newRow("tree 503") << "fetchNotesTree" << 503 << QByteArray("down") << QByteArray("text/plain")
                                  << "Failed to load notes: 503";
        // A 404 on a note read is reported as the note missing, whatever the body.
        QTest::newRow("note 404") << "fetchNoteContent" << 404 << QByteArray("{}") << json << "Note not found: Welcome.md";
        // Said by the service itself, 407 is a status like any other.
        QTest::newRow("note 407") << "fetchNoteContent" << 407 << QByteArray("proxy") << QByteArray("text/plain")
                                  << "Failed to load note Welcome.md: 407 proxy";
        QTest::newRow("note 500") << "fetchNoteContent" << 500 << QByteArray("disk on fire") << QByteArray("text/plain")
                                  << "Failed to load note Welcome.md: 500 disk on fire";
        // With no content type at all, the body is still added to the message.
        QTest::newRow("create note answered 201") << "createNewNote" << 201 << QByteArray("made") << QByteArray()
                                                  << "Failed to create note: 201 made";
        QTest::newRow("save 409, body in latin-1") << "saveNoteFile" << 409 << QByteArray("caf\xe9")
                                                   << QByteArray("text/plain; charset=ISO-8859-1")
                                                   << QStringLiteral("Failed to save note: 409 café");
        QTest::newRow("save 500, body in utf-8") << "saveNoteFile" << 500 << QByteArray("caf\xc3\xa9")
                                                 << QByteArray("text/plain; charset=\"UTF-8\"")
                                                 << QStringLiteral("Failed to save note: 500 café");
        QTest::newRow("rename note 422") << "renameNote" << 422 << QByteArray(R"({"detail":"Invalid name"})") << json
                                         << R"(Failed to rename note: 422 {"detail":"Invalid name"})";
    }
    // Status failures are reported in the outcome and never logged, unlike the parse failures in
    // exceptionFailures.
    void statusFailures()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, error);
        const Call call = routeOf(operation);
        service->setRestOverride(call.method, call.route, answerWith(status, body, contentType));
        LogCapture log;
        const Outcome outcome = run(operation, headers);
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.error.value_or(QString()), error);
        QVERIFY(!outcome.isUnauthorized);
        QVERIFY(log.records.empty());
    }

    // Bodies the client cannot read. The expected error is the log message, ": ", then the
    // description, and one SEVERE record is logged.
    void exceptionFailures_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logText");
        QTest::addColumn<QString>("description");
        QTest::newRow("list is an object") << "fetchConversations" << 200 << QByteArray(R"({"items":[]})")
                                           << "Error fetching conversations" << "expected a JSON array, got object";
        QTest::newRow("list entry without id") << "fetchConversations" << 200 << QByteArray(R"([{"name":"x"}])")
                                               << "Error fetching conversations"
                                               << "expected an integer for id, got nothing";
        QTest::newRow("list entry not an object") << "fetchConversations" << 200 << QByteArray("[1]")
                                                  << "Error fetching conversations"
                                                  << "expected an object for conversation, got number";
        // The byte 0xff cannot occur in UTF-8.
        QTest::newRow("list not utf-8") << "fetchConversations" << 200 << QByteArray("[{\"id\":1,\"name\":\"\xff\"}]")
                                        << "Error fetching conversations" << "the body is not valid UTF-8";
        QTest::newRow("created not json") << "createNewConversation" << 201 << QByteArray("created!")
                                          << "Error creating conversation"
                                          << "the body is not valid JSON at line 1, column 1";
        QTest::newRow("created broken on a later line")
            << "createNewConversation" << 201 << QByteArray("{\"id\": 1,\n x}") << "Error creating conversation"
            << "the body is not valid JSON at line 2, column 2";
        // 1e999 is beyond the range of a double.
        QTest::newRow("created with a number beyond doubles")
            << "createNewConversation" << 201 << QByteArray("{\"id\": 1e999}") << "Error creating conversation"
            << "the body holds a number too large to read";
        QTest::newRow("created is a list") << "createNewConversation" << 201 << QByteArray("[]")
                                           << "Error creating conversation" << "expected a JSON object, got array";
        // A failed rename still has its body read as JSON for a detail, so an empty body is a
        // parse error here.
        QTest::newRow("rename failure with empty body") << "renameConversation" << 500 << QByteArray()
                                                        << "Error renaming conversation"
                                                        << "the body is empty where JSON was expected";
        QTest::newRow("rename failure with a list") << "renameConversation" << 400 << QByteArray(R"(["a"])")
                                                    << "Error renaming conversation"
                                                    << "expected a JSON object, got array";
        QTest::newRow("tree is an object") << "fetchNotesTree" << 200 << QByteArray("{}") << "Error fetching notes tree"
                                           << "expected a JSON array, got object";
        QTest::newRow("note not utf-8") << "fetchNoteContent" << 200 << QByteArray("caf\xe9")
                                        << "Error fetching note content" << "the body is not valid UTF-8";
        QTest::newRow("renamed not json") << "renameNote" << 200 << QByteArray("ok") << "Error renaming note"
                                          << "the body is not valid JSON at line 1, column 1";
        // 600 nested arrays go past the 512-level limit named in the message.
        QTest::newRow("tree nested too deep") << "fetchNotesTree" << 200 << QByteArray(600, '[') + QByteArray(600, ']')
                                              << "Error fetching notes tree"
                                              << "the body is not usable: JSON nested deeper than 512 levels";
    }
    void exceptionFailures()
    {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, logText);
        QFETCH(QString, description);
        const Call call = routeOf(operation);
        // Every body here is sent with the default application/json content type.
        service->setRestOverride(call.method, call.route, answerWith(status, body));
        LogCapture log;
        const Outcome outcome = run(operation, headers);
        QVERIFY(!outcome.success);
        QVERIFY(!outcome.isUnauthorized);
        const QString prefix = logText + QStringLiteral(": ");
        QCOMPARE(outcome.error, std::optional(prefix + description));
        // The one log line is the level and the message, with nothing more.
        QCOMPARE(log.lines(), QStringList{QStringLiteral("SEVERE ") + logText});
        // The record's error text is the part of the outcome's error after the prefix.
        QCOMPARE(LogCapture::errorText(log.records.front()), outcome.error->mid(prefix.size()));
    }

    void unreachableService_data() { addOperationRows(); }
    void unreachableService()
    {
        QFETCH(QString, operation);
        // The id is read while the service still exists, since ann() dereferences it.
        const qint64 conversation = firstConversationId();
        service.reset();  // the port is closed now
        LogCapture log;
        Outcome outcome;
        // run() would call firstConversationId() for a rename after the service is gone, so the
        // rename is made here with the saved id.
        if (operation == QLatin1String("renameConversation"))
            outcome = outcomeOf(QCoro::waitFor(ApiService::renameConversation(conversation, QStringLiteral("x"), headers)));
        else
            outcome = run(operation, headers);
        QCOMPARE(log.records.size(), size_t(1));
        QCOMPARE(log.records.front().level, LogLevel::SEVERE);
        // The outcome's error is the logged message and its error text joined by ": ".
        QCOMPARE(outcome.error.value_or(QString()),
                 log.records.front().message + QStringLiteral(": ") + LogCapture::errorText(log.records.front()));
        // In our words, not the network library's.
        QCOMPARE(LogCapture::errorText(log.records.front()), QStringLiteral("the service refused the connection"));
    }

    // The body is always sent as UTF-8 bytes, even when the header names Latin-1. The expected
    // text is unchanged, so note text is read as UTF-8 whatever charset is declared.
    void noteTextIsUtf8WhateverTheCharset_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("text");
        const QString text = QStringLiteral("Grüße, café, 日本語");
        QTest::newRow("none") << QByteArray() << text;
        QTest::newRow("utf-8") << QByteArray("text/markdown; charset=utf-8") << text;
        QTest::newRow("latin-1 named") << QByteArray("text/plain; charset=iso-8859-1") << text;
        // A leading byte order mark is part of the note and must survive a save.
        QTest::newRow("byte order mark kept") << QByteArray() << QStringLiteral("\uFEFF# Title");
        QTest::newRow("byte order mark kept, utf-8 named") << QByteArray("text/markdown; charset=utf-8")
                                                           << QStringLiteral("\uFEFF# Title");
    }
    void noteTextIsUtf8WhateverTheCharset()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QString, text);
        service->setRestOverride("GET", QStringLiteral("/notes/Welcome.md"), answerWith(200, text.toUtf8(), contentType));
        const auto read = QCoro::waitFor(ApiService::fetchNoteContent(QStringLiteral("Welcome.md"), headers));
        // On failure the error text is compared, so the mismatch shows what went wrong.
        QCOMPARE(read.data.value_or(read.error.value_or(QString())), text);
    }

    void renamedNotePathIsReadAsLatin1WithoutCharset()
    {
        // The service answers application/json without a charset.
        const auto renamed = QCoro::waitFor(ApiService::renameNote(QStringLiteral("Reading list.md"), QStringLiteral("Bücher.md"), headers));
        QVERIFY(renamed.success);
        QVERIFY(ann().notes.count(QStringLiteral("Bücher.md")));
        // Without a charset the JSON field is read byte by byte as Latin-1. A two-byte "ü"
        // therefore comes back as two characters, which the service still matched to the stored
        // note.
        QCOMPARE(toQString(renamed.data->at("new_path").get<std::string>()),
                 QString::fromLatin1(QStringLiteral("Bücher.md").toUtf8()));
    }

    void createdAndRenamedConversationsArePushedToTheUsersSocket()
    {
        QWebSocket socket;
        std::vector<Json> frames;
        connect(&socket, &QWebSocket::textMessageReceived, this,
                [&](const QString &text) { frames.push_back(Json::parse(text.toStdString())); });
        QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(service->port()));
        // The password goes in as percent-encoded UTF-8, so its colon and non-ASCII letters
        // survive.
        url.setQuery(QStringLiteral("username=ann&password=") + QString::fromLatin1(QUrl::toPercentEncoding(kPassword)));
        socket.open(url);
        QTRY_VERIFY(!frames.empty());

        const auto created = QCoro::waitFor(ApiService::createNewConversation(headers));
        const qint64 id = created.data->at("id").get<qint64>();
        QVERIFY(QCoro::waitFor(ApiService::renameConversation(id, QStringLiteral("Renamed"), headers)).success);
        std::vector<Json> updates;
        // The assignment inside the poll keeps the last filtered list, which must hold the created
        // frame and then the renamed frame.
        QTRY_VERIFY((updates = framesOf(frames, "conversations_updated")).size() == 2);
        QCOMPARE(jsonTextForm(updates[0]["action"]), QStringLiteral("created"));
        QCOMPARE(updates[0]["conversation"]["id"].get<qint64>(), id);
        QCOMPARE(jsonTextForm(updates[1]["action"]), QStringLiteral("renamed"));
        QCOMPARE(jsonTextForm(updates[1]["conversation"]["name"]), QStringLiteral("Renamed"));
        // The pushed conversation must also parse with ConversationInfo::fromJson.
        QCOMPARE(ConversationInfo::fromJson(updates[1]["conversation"]).name, QStringLiteral("Renamed"));
    }

    // Requests share their connections: two in a row reach the service over one.
    void requestsReuseOneConnection()
    {
        // Counts new TCP connections on every listener of the service's HTTP server.
        int connections = 0;
        for (QTcpServer *server : service->httpServer().servers())
            connect(server, &QTcpServer::newConnection, this, [&] { ++connections; });
        QVERIFY(run(QStringLiteral("fetchConversations"), headers).success);
        QVERIFY(run(QStringLiteral("fetchNotesTree"), headers).success);
        // Both requests reached the service, yet only one connection was accepted.
        QCOMPARE(service->restRequests().size(), std::size_t(2));
        QCOMPARE(connections, 1);
    }

    // A request made on another thread goes through that thread's own manager, which goes
    // with the thread; the UI thread's manager serves on.
    void requestsFromAnotherThread()
    {
        // This stays empty if the worker never ran the call.
        std::optional<bool> succeeded;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            succeeded = QCoro::waitFor(ApiService::fetchConversations(headers)).success;
        }));
        worker->start();
        // The poll keeps the main thread's event loop running while the worker waits on its own.
        QTRY_VERIFY(worker->isFinished());
        QCOMPARE(succeeded, std::optional<bool>(true));
        // After the worker's thread ends, a call from the main thread must still work.
        QVERIFY(run(QStringLiteral("fetchConversations"), headers).success);
    }

    // Only reads follow a redirect; a write answered with one fails with its status.
    void onlyReadsFollowRedirects()
    {
        // A 302 pointing at /moved with an empty body and content type.
        RestAnswer moved{302, {}, {}, "/moved"};
        service->setRestOverride("GET", QStringLiteral("/conversations"), RestOverride{moved, 0, false});
        service->setRestOverride("PUT", QStringLiteral("/notes/Welcome.md"), RestOverride{moved, 0, false});
        service->setRestOverride("GET", QStringLiteral("/moved"), answerWith(200, "[]"));
        QVERIFY(run(QStringLiteral("fetchConversations"), headers).success);
        // The empty body leaves nothing after the status but the space.
        QCOMPARE(run(QStringLiteral("saveNoteFile"), headers).error, QStringLiteral("Failed to save note: 302 "));
        QStringList movedTo;
        for (const RestRequest &request : service->restRequests())
            if (request.rawPath == "/moved")
                movedTo << QString::fromLatin1(request.method);
        // Only the GET reached /moved; the PUT never did.
        QCOMPARE(movedTo, QStringList{QStringLiteral("GET")});
    }

    // A read is not redirected to another origin, where the credentials would go along.
    void redirectsStayWithTheService()
    {
        // The same service and port under the host name localhost, so the test can see whether the
        // redirect was followed: nothing may reach /moved.
        const QByteArray elsewhere = "http://localhost:" + QByteArray::number(service->port()) + "/moved";
        service->setRestOverride("GET", QStringLiteral("/conversations"),
                                 RestOverride{RestAnswer{302, {}, {}, elsewhere}, 0, false});
        service->setRestOverride("GET", QStringLiteral("/moved"), answerWith(200, "[]"));
        QVERIFY(!run(QStringLiteral("fetchConversations"), headers).success);
        for (const RestRequest &request : service->restRequests())
            QVERIFY(request.rawPath != "/moved");
    }

    // A request without a shorter limit of its own is aborted once the standard limit has
    // passed since it was sent, and its connection is freed for the next.
    void requestsEndAtTheLimitFromSending_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char *operation : {"fetchConversations", "fetchNotesTree", "fetchNoteContent"})
            QTest::newRow(operation) << QString::fromLatin1(operation);
    }
    // The manual clock drives the request limits, and the held override keeps each answer back
    // until it is released. restAnswerHeld fires once for each request held.
    void requestsEndAtTheLimitFromSending()
    {
        using namespace std::chrono_literals;
        QFETCH(QString, operation);
        ManualRequestClock clock;
        const Call call = routeOf(operation);
        service->setRestOverride(call.method, call.route, RestOverride::held());
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        // A time-limit abort has no status, is not unauthorized and ends with the 30-second text.
        const auto endsAtTheLimit = [](const std::optional<Outcome> &outcome) {
            return outcome && !outcome->success && !outcome->status && !outcome->isUnauthorized
                && outcome->error.value_or(QString()).endsWith(QLatin1String(": no complete answer within 30 seconds"));
        };

        // Time trace: the first request is sent at 0 and the second at limit minus 1 s. Advancing
        // 1 s reaches the first request's limit, which aborts only the first.
        const auto first = start(operation);
        QVERIFY(held.wait());
        clock.advance(standardRequestLimit - 1s);
        const auto second = start(operation);
        QTRY_COMPARE(held.count(), 2);
        clock.advance(1s);
        QTRY_VERIFY(first->has_value());
        QVERIFY2(endsAtTheLimit(*first), qPrintable(first->value().error.value_or(QString())));
        // Sent later, the second has its whole limit: still waiting, it gets its answer.
        clock.advance(standardRequestLimit - 2s);
        QVERIFY(!second->has_value());
        // Two answers were still held, the aborted request's and the pending one's.
        QCOMPARE(service->releaseHeldAnswers(), 2);
        QTRY_VERIFY(second->has_value());
        QVERIFY(second->value().success);
        QCOMPARE(second->value().status, std::optional<int>(200));

        // Each aborted request gives its connection back: more in a row than the six a host
        // gets at once all reach the service.
        for (int i = 0; i < 7; ++i) {
            const auto next = start(operation);
            // Two requests were held earlier, so the i-th request here makes 3 + i; on the first
            // pass that is 3.
            QTRY_COMPARE(held.count(), 3 + i);
            // A full limit aborts the request. If its connection were not freed, the seventh
            // request would never reach the service.
            clock.advance(standardRequestLimit);
            QTRY_VERIFY(next->has_value());
            QVERIFY(endsAtTheLimit(*next));
        }
    }

    void delayedAnswerStillArrives()
    {
        // The answer comes 150 after the request, yet it is read normally.
        service->setRestOverride("GET", QStringLiteral("/notes/"), RestOverride{std::nullopt, 150, false});
        const auto tree = QCoro::waitFor(ApiService::fetchNotesTree(headers));
        QVERIFY(tree.success);
        QVERIFY(!tree.data->isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestApiService)
#include "test_api_service.moc"
