#pragma once

#include "json_text.h"

#include <QString>

#include <optional>
#include <stdexcept>

// Reading typed fields of a decoded frame. A field that is absent or null reads
// as none; a field holding the wrong kind of value throws FrameFieldError,
// which ends the handling of that one frame.

class FrameFieldError : public std::runtime_error {
public:
    FrameFieldError(const char *key, const char *expected);
};

// The frame itself must be a JSON object.
const Json &frameObject(const Json &frame);

std::optional<qint64> frameInteger(const Json &frame, const char *key);
std::optional<bool> frameBool(const Json &frame, const char *key);
std::optional<QString> frameText(const Json &frame, const char *key);
// Any value, taken in its text form.
std::optional<QString> frameTextForm(const Json &frame, const char *key);
