// libFuzzer target over the tool views' formatting: a result's text and a tool's arguments made
// into the markdown their tiles show, with the formatting the chat screen hands the views. The
// first byte wraps the rest in levels of lists (or, with its high bit, of objects): its low bits
// below 64 in steps of 9 up to just past the nesting limit, above that in steps of 256 up to
// 16,384 levels, so that short inputs reach the limit and go far beyond it.
//
//   tool_views_fuzzer -max_len=4096 fuzz/tool_views_corpus

#include "utils/formatting_utils.h"
#include "utils/json_fields.h"
#include "utils/tool_view_markdown.h"
#include "utils/url_utils.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// What the chat screen's formatting delegates do: the formatting functions with its URL test.
void formatObject(const Json &value, QString &buffer, int depth) { formatObjectAsMarkdown(value, buffer, depth, isUrl); }
QString formatArguments(const Json &arguments) { return formatArgumentsAsMarkdown(arguments, isUrl); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t step = data[0] & 0x7f;
    const std::size_t levels = step < 64 ? step * 9 : (step - 63) * 256;
    const bool objects = data[0] & 0x80;
    std::string text;
    for (std::size_t level = 0; level < levels; ++level)
        text += objects ? "{\"k\":" : "[";
    text.append(reinterpret_cast<const char *>(data + 1), size - 1);
    text.append(levels, objects ? '}' : ']');
    // Text reaches the views as the service's UTF-8 decoded, never as broken bytes.
    const QString content = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const std::string utf8 = toStdString(content);

    bool formattedJson = false;
    const QString result = toolResultMarkdown(content, formatObject, &formattedJson);
    if (!formattedJson && result != content)
        __builtin_trap();

    // The text as the argument text of a tool still being built, as an argument's value (which
    // the formatting decodes inside the arguments' own level), and as the arguments themselves.
    toolArgumentsMarkdown(JsonValue(Json(utf8)), formatArguments);
    Json arguments = Json::object();
    arguments["text"] = utf8;
    toolArgumentsMarkdown(JsonValue(arguments), formatArguments);
    try {
        toolArgumentsMarkdown(JsonValue(parseJson(utf8)), formatArguments);
    } catch (const Json::exception &) {
    } catch (const JsonDepthError &) {
    }
    return 0;
}
