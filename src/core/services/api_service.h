#pragma once

#include "../models/conversation_info.h"
#include "../models/note_tree.h"
#include "../utils/json_text.h"
#include "http_exchange.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The result of every REST call; calls never throw.
template<typename T>
struct ApiResponse {
    bool success = false;
    std::optional<T> data;
    std::optional<QString> error;
    bool isUnauthorized = false;
    // The status of the service's answer; none when no answer came.
    std::optional<int> status = std::nullopt;

    static ApiResponse ok(std::optional<T> payload = std::nullopt) { return {true, std::move(payload), std::nullopt, false}; }
    static ApiResponse failure(QString text) { return {false, std::nullopt, std::move(text), false}; }
    static ApiResponse unauthorized() { return {false, std::nullopt, QStringLiteral("Unauthorized"), true}; }
};

// The payload of operations that answer nothing.
using NoData = std::monostate;

// The service's REST API for conversations and notes: one request per call, all through the
// thread's one network manager (so connections are reused), no other state kept between calls.
class ApiService {
public:
    ApiService() = delete;

    // "Authorization" (Basic, Base64 of the UTF-8 of "user:password") and
    // "Content-Type". Throws std::runtime_error("Not logged in") when either
    // credential is missing.
    static HttpHeaders buildAuthHeaders(const std::optional<QString> &username, const std::optional<QString> &password);

    static QCoro::Task<ApiResponse<QList<ConversationInfo>>> fetchConversations(HttpHeaders headers);
    // Data: the created conversation's JSON object.
    static QCoro::Task<ApiResponse<Json>> createNewConversation(HttpHeaders headers);
    static QCoro::Task<ApiResponse<NoData>> renameConversation(ConversationId conversationId, QString newName,
                                                               HttpHeaders headers);

    // The notes operations' limits run on `clock` (none: Clock::forRequests()).

    // Data: the notes tree, read from the answer's JSON array.
    static QCoro::Task<ApiResponse<NoteTree>> fetchNotesTree(HttpHeaders headers, Clock *clock = nullptr);
    // Data: the note's raw text.
    static QCoro::Task<ApiResponse<QString>> fetchNoteContent(QString notePath, HttpHeaders headers,
                                                              Clock *clock = nullptr);
    static QCoro::Task<ApiResponse<NoData>> createNewNote(QString notePath, QString content, HttpHeaders headers,
                                                          Clock *clock = nullptr);
    static QCoro::Task<ApiResponse<NoData>> saveNoteFile(QString notePath, QString content, HttpHeaders headers,
                                                         Clock *clock = nullptr);
    // Data: the answer's JSON object, which holds "new_path". Sent once only, so a broken
    // connection cannot rename twice.
    static QCoro::Task<ApiResponse<Json>> renameNote(QString oldPath, QString newName, HttpHeaders headers,
                                                     Clock *clock = nullptr);
};
