/*
 * Turns each ApiService call into one HTTP request and its answer into an ApiResponse. Every call
 * goes through `exchange`, which sends to the current base address plus a path and hands the
 * answer to a per-call lambda; the lambda maps 200 (201 for a new conversation) to ok, 401 to
 * unauthorized and any other status to a failure text. Anything thrown on the way, including a
 * body that fails to parse, is logged and returned as a failure that still carries the HTTP status
 * when one arrived. Creating and saving a note share `putNote`.
 */
#include "api_service.h"

#include "../logger.h"
#include "../server_url.h"
#include "../utils/json_fields.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Where the decode of `utf8` stopped, as "line L, column C" (both counted from 1, columns in
// bytes); `byte` is the parser's count of the bytes it read.
std::string positionText(const std::string &utf8, std::size_t byte)
{
    const std::size_t before = std::min(byte > 0 ? byte - 1 : 0, utf8.size());
    // At position 0 there is nothing before to search; `rfind` with `before - 1` would wrap to
    // npos and search the whole text.
    const std::size_t newline = before == 0 ? std::string::npos : utf8.rfind('\n', before - 1);
    const std::size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
    // Only newlines strictly before the position count, so a newline at the position itself does
    // not start a new line yet.
    const auto line = 1 + std::count(utf8.begin(), utf8.begin() + std::ptrdiff_t(before), '\n');
    return "line " + std::to_string(line) + ", column " + std::to_string(before - lineStart + 1);
}

Json parseBody(const QString &text)
{
    // The same UTF-8 bytes the parser reads, so its byte count indexes this string in
    // `positionText`.
    const std::string utf8 = text.toStdString();
    try {
        // Depth-limited like every frame: reading a tree nested too deep would exhaust the stack.
        return ::parseJson(utf8);
    } catch (const JsonDepthError &e) {
        // Rethrown as HttpError so `exchange` reports it as a failed request with its own wording.
        throw HttpError(std::string("the body is not usable: ") + e.what());
    } catch (const Json::parse_error &e) {
        // In our own words: the parser's texts name its grammar ("syntax error while parsing
        // value - invalid literal; last read: ...").
        if (utf8.find_first_not_of(" \t\r\n") == std::string::npos)
            throw HttpError("the body is empty where JSON was expected");
        throw HttpError("the body is not valid JSON at " + positionText(utf8, e.byte));
    } catch (const Json::exception &) {
        throw HttpError("the body holds a number too large to read");
    }
}

Json parseJsonOf(const QString &text, Json::value_t kind)
{
    Json value = parseBody(text);
    // A body that parses but has the wrong kind fails too: "{}" where an array is expected gives
    // "expected a JSON array, got object".
    if (value.type() != kind)
        throw JsonTypeError(std::string("expected a JSON ") + Json(kind).type_name() + ", got " + value.type_name());
    return value;
}

QString describe(const std::exception &e) { return QString::fromUtf8(e.what()); }

// Sends the request and hands the answer to decide(); a failure anywhere on
// the way is logged with logText and answered as "logText: description".
template<typename T, typename Decide>
QCoro::Task<ApiResponse<T>> exchange(QString logText, QByteArray method, QString path, HttpHeaders headers,
                                     std::optional<Json> body, Decide decide, HttpOptions options = {})
{
    // Declared outside the try so the catch path can still report a status that arrived before
    // `decide` threw (for example a 200 whose body is not JSON).
    QString description;
    std::optional<int> status;
    try {
        // The base address is read per request, so a test override reaches every later call.
        const QUrl url = requestUrl(serverBaseUrl() + path);
        std::optional<QByteArray> bytes;
        if (body)
            bytes = QByteArray::fromStdString(body->dump());
        const HttpAnswer answer = co_await sendHttpRequest(method, url, std::move(headers), std::move(bytes), options);
        status = answer.status;
        // `decide` may throw on a bad body; the status was already recorded above, so the failure
        // below keeps it.
        ApiResponse<T> response = decide(answer);
        response.status = status;
        co_return response;
    } catch (const std::exception &e) {
        description = describe(e);
    } catch (...) {
        description = QStringLiteral("Unknown error");
    }
    AppLogger::severe(logText, description);
    ApiResponse<T> failure = ApiResponse<T>::failure(logText + QStringLiteral(": ") + description);
    failure.status = status;
    co_return failure;
}

// The bare status number, as in "Failed to load notes: 500".
QString code(const HttpAnswer &answer) { return QString::number(answer.status); }

// Status followed by the raw body text, e.g. "500 " plus whatever the service sent.
QString codeAndBody(const HttpAnswer &answer) { return code(answer) + QLatin1Char(' ') + answer.bodyText(); }

// Every value is sent as a JSON string; a key given twice keeps its last value.
Json bodyField(std::initializer_list<std::pair<const char *, QString>> fields)
{
    Json body = Json::object();
    for (const auto &[key, value] : fields)
        body[key] = toStdString(value);
    return body;
}

// Creating and saving a note send the same request; only their texts differ.
QCoro::Task<ApiResponse<NoData>> putNote(QString notePath, QString content, HttpHeaders headers, QString logText,
                                         QString statusFailure, Clock *clock)
{
    using R = ApiResponse<NoData>;
    // Only 200 counts as stored, for both create and save; the clock reaches the request through
    // the options.
    return exchange<NoData>(logText, "PUT", QStringLiteral("/notes/") + encodeNotePath(notePath), std::move(headers),
                            bodyField({{"content", content}}), [statusFailure](const HttpAnswer &answer) {
                                if (answer.status == 200)
                                    return R::ok();
                                if (answer.status == 401)
                                    return R::unauthorized();
                                // The prefix passed in tells create from save: "Failed to save
                                // note: " followed by status and body.
                                return R::failure(statusFailure + codeAndBody(answer));
                            },
                            {.clock = clock});
}

} // namespace

HttpHeaders ApiService::buildAuthHeaders(const std::optional<QString> &username, const std::optional<QString> &password)
{
    // Throws rather than returning a failure, since it runs outside `exchange`; callers must catch
    // it.
    if (!username || !password)
        throw std::runtime_error("Not logged in");
    // Basic credentials are base64 of the UTF-8 "username:password"; "a:b" becomes "YTpi".
    const QByteArray credentials = (*username + QLatin1Char(':') + *password).toUtf8().toBase64();
    // The JSON content type goes with every request built from these headers, bodiless GETs
    // included.
    return {{QStringLiteral("Authorization"), QStringLiteral("Basic ") + QString::fromLatin1(credentials)},
            {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

QCoro::Task<ApiResponse<QList<ConversationInfo>>> ApiService::fetchConversations(HttpHeaders headers)
{
    using R = ApiResponse<QList<ConversationInfo>>;
    return exchange<QList<ConversationInfo>>(
        QStringLiteral("Error fetching conversations"), "GET", QStringLiteral("/conversations"), std::move(headers),
        std::nullopt, [](const HttpAnswer &answer) {
            if (answer.status == 200) {
                // A 200 body that is not a JSON array fails the whole call through `exchange`'s
                // catch.
                const Json list = parseJsonOf(answer.bytesAsUtf8(), Json::value_t::array);
                QList<ConversationInfo> conversations;
                // Sized from the array up front; each element is read by
                // `ConversationInfo::fromJson`, and anything it throws fails the whole list.
                conversations.reserve(qsizetype(list.size()));
                for (const Json &item : list)
                    conversations.push_back(ConversationInfo::fromJson(item));
                return R::ok(std::move(conversations));
            }
            if (answer.status == 401)
                return R::unauthorized();
            return R::failure(QStringLiteral("Failed to load conversations: ") + code(answer));
        });
}

QCoro::Task<ApiResponse<Json>> ApiService::createNewConversation(HttpHeaders headers)
{
    using R = ApiResponse<Json>;
    return exchange<Json>(QStringLiteral("Error creating conversation"), "POST", QStringLiteral("/conversations"),
                          std::move(headers), std::nullopt, [](const HttpAnswer &answer) {
                              // Creating a conversation succeeds only on 201 and is sent with
                              // `sendOnce`, unlike the note requests apart from rename.
                              if (answer.status == 201)
                                  return R::ok(parseJsonOf(answer.bodyText(), Json::value_t::object));
                              if (answer.status == 401)
                                  return R::unauthorized();
                              return R::failure(QStringLiteral("Failed to create conversation: ") + code(answer));
                          },
                          {.sendOnce = true});
}

QCoro::Task<ApiResponse<NoData>> ApiService::renameConversation(ConversationId conversationId, QString newName,
                                                                HttpHeaders headers)
{
    using R = ApiResponse<NoData>;
    return exchange<NoData>(
        QStringLiteral("Error renaming conversation"), "PUT",
        QStringLiteral("/conversations/") + QString::number(conversationId) + QStringLiteral("/name"),
        std::move(headers), bodyField({{"name", newName}}), [](const HttpAnswer &answer) {
            if (answer.status == 200)
                return R::ok();
            if (answer.status == 401)
                return R::unauthorized();
            // The error body must itself be a JSON object; if it is not, the parse error replaces
            // this status message, though the status is still recorded.
            const QString body = answer.bodyText();
            const Json error = parseJsonOf(body, Json::value_t::object);
            // The raw body is the fallback detail when "detail" is missing or null; otherwise
            // `jsonTextForm` renders that field, whatever its JSON type.
            QString detail = body;
            const auto it = error.find("detail");
            if (it != error.end() && !it->is_null())
                detail = jsonTextForm(*it);
            return R::failure(QStringLiteral("Failed to rename conversation: ") + code(answer) + QLatin1Char(' ') + detail);
        });
}

QCoro::Task<ApiResponse<NoteTree>> ApiService::fetchNotesTree(HttpHeaders headers, Clock *clock)
{
    using R = ApiResponse<NoteTree>;
    return exchange<NoteTree>(QStringLiteral("Error fetching notes tree"), "GET", QStringLiteral("/notes/"),
                              std::move(headers), std::nullopt, [](const HttpAnswer &answer) {
                                  // The tree must arrive as a JSON array; `NoteTree::fromJson`
                                  // builds it from that array.
                                  if (answer.status == 200)
                                      return R::ok(
                                          NoteTree::fromJson(parseJsonOf(answer.bytesAsUtf8(), Json::value_t::array)));
                                  if (answer.status == 401)
                                      return R::unauthorized();
                                  return R::failure(QStringLiteral("Failed to load notes: ") + code(answer));
                              },
                              {.clock = clock});
}

QCoro::Task<ApiResponse<QString>> ApiService::fetchNoteContent(QString notePath, HttpHeaders headers, Clock *clock)
{
    using R = ApiResponse<QString>;
    return exchange<QString>(QStringLiteral("Error fetching note content"), "GET",
                             QStringLiteral("/notes/") + encodeNotePath(notePath), std::move(headers), std::nullopt,
                             [notePath](const HttpAnswer &answer) {
                                 // The note's raw bytes as UTF-8 text, front matter included;
                                 // nothing is parsed here.
                                 if (answer.status == 200)
                                     return R::ok(answer.bytesAsUtf8());
                                 // A missing note gets a failure naming its path rather than a
                                 // status code.
                                 if (answer.status == 404)
                                     return R::failure(QStringLiteral("Note not found: ") + notePath);
                                 if (answer.status == 401)
                                     return R::unauthorized();
                                 return R::failure(QStringLiteral("Failed to load note ") + notePath
                                                   + QStringLiteral(": ") + codeAndBody(answer));
                             },
                             {.clock = clock});
}

QCoro::Task<ApiResponse<NoData>> ApiService::createNewNote(QString notePath, QString content, HttpHeaders headers,
                                                          Clock *clock)
{
    // Same request as a save; only the log and failure texts differ.
    return putNote(std::move(notePath), std::move(content), std::move(headers), QStringLiteral("Error creating note"),
                   QStringLiteral("Failed to create note: "), clock);
}

QCoro::Task<ApiResponse<NoData>> ApiService::saveNoteFile(QString notePath, QString content, HttpHeaders headers,
                                                         Clock *clock)
{
    return putNote(std::move(notePath), std::move(content), std::move(headers), QStringLiteral("Error saving note"),
                   QStringLiteral("Failed to save note: "), clock);
}

QCoro::Task<ApiResponse<Json>> ApiService::renameNote(QString oldPath, QString newName, HttpHeaders headers,
                                                      Clock *clock)
{
    using R = ApiResponse<Json>;
    return exchange<Json>(QStringLiteral("Error renaming note"), "POST", QStringLiteral("/notes/rename"),
                          std::move(headers), bodyField({{"old_path", oldPath}, {"new_name", newName}}),
                          [](const HttpAnswer &answer) {
                              // A successful rename must return a JSON object, which is handed
                              // back as is; the request goes with `sendOnce` and the caller's
                              // clock.
                              if (answer.status == 200)
                                  return R::ok(parseJsonOf(answer.bodyText(), Json::value_t::object));
                              if (answer.status == 401)
                                  return R::unauthorized();
                              return R::failure(QStringLiteral("Failed to rename note: ") + codeAndBody(answer));
                          },
                          {.clock = clock, .sendOnce = true});
}
