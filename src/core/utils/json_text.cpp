/*
 * Turns decoded JSON values into text in two ways: a readable text form for views and messages,
 * and JSON text, compact or indented. Both walk the value recursively, one call per level. They
 * share appendNumberOrScalar, so in either form doubles and unsigned integers too wide for int64
 * come out as the shortest round-trip digits that appendDouble lays out.
 */
#include "json_text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// Shortest round-trip digits of a double, written in fixed notation when the
// decimal point falls within 21 digits to the left or 6 to the right (integral
// values keep ".0"), else as d.ddde+x / d.ddde-x.
void appendDouble(double value, std::string &out)
{
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return;
    }
    char buffer[64];
    // Scientific format without a precision gives the shortest digits that read back as the same
    // double: 0.1 gives "1e-01".
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string_view scientific(buffer, size_t(written - buffer));
    size_t pos = 0;
    if (scientific[pos] == '-') {
        out += '-';
        ++pos;
    }
    const size_t e = scientific.find('e');
    std::string digits;
    for (size_t i = pos; i < e; ++i)
        if (scientific[i] != '.')
            digits += scientific[i];
    // k counts the mantissa digits and n is where the point falls after the first digit: 1234.5
    // gives "1.2345e+03", digits "12345", k 5, n 4.
    const int k = int(digits.size());
    const int n = std::atoi(scientific.data() + e + 1) + 1;  // position of the decimal point

    // Integral values are padded with zeros: 1e+20 gives digits "1" and n 21, so "1" is followed
    // by twenty zeros and ".0".
    if (k <= n && n <= 21) {
        out += digits;
        out.append(size_t(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, size_t(n));
        out += '.';
        out.append(digits, size_t(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(size_t(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += n - 1 >= 0 ? "e+" : "e-";
        out += std::to_string(std::abs(n - 1));
    }
}

// Integers beyond the signed 64-bit range decode as doubles elsewhere.
bool isWideUnsigned(const Json &value)
{
    return value.is_number_unsigned()
        && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max());
}

void appendNumberOrScalar(const Json &value, std::string &out)
{
    if (value.is_number_float())
        appendDouble(value.get<double>(), out);
    else if (isWideUnsigned(value))
        appendDouble(double(value.get<std::uint64_t>()), out);
    else
        out += value.dump();  // integers, booleans, null; strings escaped
}

void appendTextForm(const Json &value, std::string &out)
{
    switch (value.type()) {
    case Json::value_t::string:
        // Strings go in without quotes or escapes, so the text form cannot always be read back as
        // JSON.
        out += value.get_ref<const std::string &>();
        return;
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto &[key, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            // Keys are bare too: {"a":"x"} shows as {a: x}.
            out += key;
            out += ": ";
            appendTextForm(member, out);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto &element : value) {
            if (!first)
                out += ", ";
            first = false;
            appendTextForm(element, out);
        }
        out += ']';
        return;
    }
    // nlohmann's discarded marker adds nothing to the text form.
    case Json::value_t::discarded:
        return;
    default:
        appendNumberOrScalar(value, out);
        return;
    }
}

void appendNewline(std::string &out, int indent, int level)
{
    if (indent > 0) {
        out += '\n';
        // Indent 0 adds no line break and no space, which is how the compact form leaves out white
        // space; otherwise level times indent spaces follow, e.g. 8 at level 2 with indent 4.
        out.append(size_t(indent) * size_t(level), ' ');
    }
}

void appendJson(const Json &value, std::string &out, int indent, int level)
{
    switch (value.type()) {
    case Json::value_t::object: {
        // Empty containers stay on one line even when indenting.
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto &[key, member] : value.items()) {
            if (!first)
                out += ',';
            first = false;
            appendNewline(out, indent, level + 1);
            // Passing the key through dump quotes and escapes it as a JSON string.
            out += Json(key).dump();
            out += indent > 0 ? ": " : ":";
            appendJson(member, out, indent, level + 1);
        }
        // The closing bracket goes on its own line at the parent's level.
        appendNewline(out, indent, level);
        out += '}';
        return;
    }
    case Json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto &element : value) {
            if (!first)
                out += ',';
            first = false;
            appendNewline(out, indent, level + 1);
            appendJson(element, out, indent, level + 1);
        }
        appendNewline(out, indent, level);
        out += ']';
        return;
    }
    default:
        if (value.is_number_float() && !std::isfinite(value.get<double>()))
            out += "null";  // JSON has no spelling for these; decoded text never holds them
        else
            appendNumberOrScalar(value, out);
        return;
    }
}

} // namespace

QString jsonTextForm(const Json &value)
{
    std::string out;
    appendTextForm(value, out);
    return toQString(out);
}

QString encodeJson(const Json &value, int indent)
{
    std::string out;
    appendJson(value, out, indent, 0);
    return toQString(out);
}
