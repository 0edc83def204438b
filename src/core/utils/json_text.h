#pragma once

// Declarations only: headers that pass JSON values by reference include this one, and the
// sources that read or build them include json_fields.h, which brings in the whole library.

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <string>

using Json = nlohmann::ordered_json;

// The text form of a JSON value as the views and messages show it: strings as
// they are, integers in decimal, doubles in their shortest form with at least
// one digit after the point, null as "null", objects as {key: value, key: value}
// and lists as [a, b].
QString jsonTextForm(const Json &value);

// The value as JSON text: compact when indent is 0, else one member or element
// per line, each level indented by indent more spaces. Numbers read as doubles
// are written as in the text form (nlohmann's own dump writes 1e-05 and 1e+16).
QString encodeJson(const Json &value, int indent = 0);

// Conversions between QString and the UTF-8 std::string that nlohmann holds.
inline QString toQString(const std::string &utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }
inline std::string toStdString(const QString &text) { return text.toStdString(); }
