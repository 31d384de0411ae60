#pragma once
// The checks of the settings forms. Each gives the text-table key of its
// message when the text fails, else none; rule() makes one a form rule whose
// message is looked up in the current language when the check runs. A field
// runs its rules in order and shows the first failing one's message.

#include <optional>
#include <string>

#include "core/utils/form/form_model.h"

namespace quelt {

inline constexpr const char* kRequiredKey = "该字段为必填项";
inline constexpr const char* kNumberKey = "请输入数字";
inline constexpr const char* kGreaterThanOneKey = "请大于1";
// Worker names, pool addresses and pool passwords are spliced into the pool
// command ("ascset|0,setpool,..."), whose fields these characters separate.
inline constexpr const char* kCommandSeparatorKey = "不能包含逗号、竖线或换行";

using KeyCheck = std::optional<std::string> (*)(const std::string& text);
FieldValidator rule(KeyCheck check);

// Rejects only the empty text (blanks pass).
std::optional<std::string> requiredCheck(const std::string& text);
// The four IP-segment forms ("网段不合法请检查格式").
std::optional<std::string> segmentCheck(const std::string& text);
// A decimal number, blanks around it allowed ("请输入数字").
std::optional<std::string> numberCheck(const std::string& text);
// A decimal number that is finite: no NaN, no infinity ("请输入数字").
std::optional<std::string> finiteNumberCheck(const std::string& text);
// The schedule's machine count: its floor must be at least 1 ("请大于1"); a
// count whose floor cannot be taken fails too, and is logged.
std::optional<std::string> machineCountCheck(const std::string& text);
// No ",", "|", carriage return, line feed or NUL.
std::optional<std::string> commandTextCheck(const std::string& text);

// The text as a decimal number (plain or exponent form, "NaN" and
// "Infinity" included), blanks around it allowed; none otherwise.
std::optional<double> parseDecimalText(const std::string& text);

}  // namespace quelt
