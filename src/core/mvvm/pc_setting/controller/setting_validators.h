#pragma once
// The validators of the settings forms. Each gives the text-table key of its
// message when the text fails, else none; a form runs its field's validators
// in order and shows the first message.

#include <optional>
#include <string>

namespace quelt {

inline constexpr const char* kRequiredKey = "该字段为必填项";
inline constexpr const char* kNumberKey = "请输入数字";
inline constexpr const char* kGreaterThanOneKey = "请大于1";
// Worker names, pool addresses and pool passwords are spliced into the pool
// command ("ascset|0,setpool,..."), whose fields these characters separate.
inline constexpr const char* kCommandSeparatorKey = "不能包含逗号、竖线或换行";

// Rejects only the empty text (blanks pass).
std::optional<std::string> requiredValidator(const std::string& text);
// The four IP-segment forms ("网段不合法请检查格式").
std::optional<std::string> segmentValidator(const std::string& text);
// A decimal number, blanks around it allowed ("请输入数字").
std::optional<std::string> numberValidator(const std::string& text);
// A decimal number that is finite: no NaN, no infinity ("请输入数字").
std::optional<std::string> finiteNumberValidator(const std::string& text);
// The schedule's machine count: its floor must be at least 1 ("请大于1"); a
// count whose floor cannot be taken fails too, and is logged.
std::optional<std::string> machineCountValidator(const std::string& text);
// No ",", "|", carriage return, line feed or NUL.
std::optional<std::string> commandTextValidator(const std::string& text);

// The text as a decimal number (plain or exponent form, "NaN" and
// "Infinity" included), blanks around it allowed; none otherwise.
std::optional<double> parseDecimalText(const std::string& text);

}  // namespace quelt
