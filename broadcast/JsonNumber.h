#pragma once

class QJsonValue;

namespace qln {

// A JSON number read as an int for the schedule and wheel texts: only a whole
// number within the int range counts; anything else (missing, another type,
// a fraction, out of range) gives `fallback`. Any thread.
int jsonWholeNumber(const QJsonValue& value, int fallback);

}  // namespace qln
