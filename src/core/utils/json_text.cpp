#include "json_text.h"

namespace {

void appendTextForm(const Json &value, QString &out)
{
    switch (value.type()) {
    case Json::value_t::string:
        out += toQString(value.get_ref<const std::string &>());
        return;
    case Json::value_t::object: {
        out += QLatin1Char('{');
        bool first = true;
        for (const auto &[key, member] : value.items()) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            out += toQString(key);
            out += QStringLiteral(": ");
            appendTextForm(member, out);
        }
        out += QLatin1Char('}');
        return;
    }
    case Json::value_t::array: {
        out += QLatin1Char('[');
        bool first = true;
        for (const auto &element : value) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            appendTextForm(element, out);
        }
        out += QLatin1Char(']');
        return;
    }
    case Json::value_t::number_float: {
        // nlohmann prints the shortest round-trip form and keeps ".0" on integral values.
        out += toQString(value.dump());
        return;
    }
    case Json::value_t::discarded:
        return;
    default:
        out += toQString(value.dump());  // integers, booleans, null
        return;
    }
}

} // namespace

QString jsonTextForm(const Json &value)
{
    QString out;
    appendTextForm(value, out);
    return out;
}
