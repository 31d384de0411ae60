/*
 * Turns one pools element into a MachinePoolModel by looking up the JSON key of each entry in
 * fields(), with text members converted by scalarText and boolean members read strictly by
 * record::readValue.
 */
#include "core/model/machine_pool_model.h"

namespace quelt {

namespace {

template <class J>
std::string scalarText(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    // Taken out as it is, since dump() would add quotes and escapes.
    case nlohmann::json::value_t::string: return v.template get<std::string>();
    case nlohmann::json::value_t::number_integer: return std::to_string(v.template get<std::int64_t>());
    // Kept apart from the signed case so that values above the int64 maximum, such as
    // 9223372036854775808, keep their digits.
    case nlohmann::json::value_t::number_unsigned: return std::to_string(v.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return record::realToText(v.template get<double>());
    case nlohmann::json::value_t::boolean: return v.template get<bool>() ? "true" : "false";
    default: return v.dump();  // a list or map: its JSON text
  }
}

template <class J>
MachinePoolModel readPool(const J& map) {
  if (!map.is_object()) record::typeError(MachinePoolModel::kTypeName, "map", map.type());
  MachinePoolModel m;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              auto& slot = m.*(f.member);
              auto it = map.find(std::string_view(f.key));
              using T = std::remove_cvref_t<decltype(slot)>;
              // Decided at compile time for each member, because the text branch would not compile
              // for an optional<bool>, which can't take a std::string.
              if constexpr (std::is_same_v<T, std::optional<bool>>) {
                if (it != map.end())
                  slot = record::readValue<std::optional<bool>>(*it, std::string("MachinePoolModel.") + f.key);
              } else {
                slot = it == map.end() ? std::string("null") : scalarText(*it);
              }
            }(),
            ...);
      },
      MachinePoolModel::fields());
  return m;
}

}  // namespace

MachinePoolModel MachinePoolModel::fromJson(const nlohmann::json& map) { return readPool(map); }
MachinePoolModel MachinePoolModel::fromJson(const nlohmann::ordered_json& map) { return readPool(map); }

}  // namespace quelt
