#include "core/model/machine_log_model.h"

#include <unordered_map>

#include "core/model/record.h"

namespace quelt {

namespace {

#define QUELT_COLUMN_Text(key) \
  MachineLogModel::Column{#key, MachineLogModel::ColumnKind::Text, &MachineLogModel::key, nullptr},
#define QUELT_COLUMN_Integer(key) \
  MachineLogModel::Column{#key, MachineLogModel::ColumnKind::Integer, nullptr, &MachineLogModel::key},
#define QUELT_COLUMN(kind, key) QUELT_COLUMN_##kind(key)

const std::array<MachineLogModel::Column, MachineLogModel::kColumnCount> kColumns{
    {QUELT_MACHINE_LOG_FIELDS(QUELT_COLUMN)}};

#undef QUELT_COLUMN
#undef QUELT_COLUMN_Integer
#undef QUELT_COLUMN_Text

// The text form lists the first 82 keys in column order, then these.
constexpr std::array<std::string_view, 7> kTextTail{"machineType", "updateAt", "type",     "fanstatus",
                                                    "execType",    "worker",   "worklevel"};
constexpr std::string_view kLastLeadingKey = "cpu";

template <class J>
MachineLogModel readModel(const J& map) {
  if (!map.is_object()) record::typeError(MachineLogModel::kTypeName, "map", map.type());
  // One pass over the members: an ordered map finds a key by walking its
  // members, and a record has over a hundred of them (a scan decodes
  // hundreds of records a second). The columns are then read in their
  // order, as before.
  std::array<const J*, MachineLogModel::kColumnCount> found{};
  for (auto it = map.begin(); it != map.end(); ++it)
    if (auto index = MachineLogModel::columnIndex(it.key())) found[*index] = &it.value();
  MachineLogModel m;
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    const auto& c = kColumns[i];
    if (!found[i] || found[i]->is_null()) continue;
    const auto& v = *found[i];
    if (c.kind == MachineLogModel::ColumnKind::Integer) {
      m.*(c.integer) = record::readValue<std::int64_t>(v, std::string("MachineLogModel.") + std::string(c.name));
    } else {
      if (!v.is_string())
        record::typeError(std::string("MachineLogModel.") + std::string(c.name), "text", v.type());
      m.*(c.text) = v.template get_ref<const std::string&>();
    }
  }
  return m;
}

void appendColumn(std::string& out, const MachineLogModel& m, const MachineLogModel::Column& c) {
  out += c.name;
  out += ": ";
  if (c.kind == MachineLogModel::ColumnKind::Integer) {
    record::appendText(out, m.*(c.integer));
  } else {
    record::appendText(out, m.*(c.text));
  }
}

}  // namespace

const std::array<MachineLogModel::Column, MachineLogModel::kColumnCount>& MachineLogModel::columns() {
  return kColumns;
}

std::optional<std::size_t> MachineLogModel::columnIndex(std::string_view key) {
  static const auto index = [] {
    std::unordered_map<std::string_view, std::size_t> m;
    for (std::size_t i = 0; i < kColumns.size(); ++i) m.emplace(kColumns[i].name, i);
    return m;
  }();
  auto it = index.find(key);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

MachineLogModel MachineLogModel::fromJson(const nlohmann::json& map) { return readModel(map); }
MachineLogModel MachineLogModel::fromJson(const nlohmann::ordered_json& map) { return readModel(map); }

nlohmann::ordered_json MachineLogModel::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Appended in column order: the keys are distinct, and looking each one
  // up first would walk every member already written.
  auto& members = out.get_ref<nlohmann::ordered_json::object_t&>();
  members.reserve(kColumns.size());
  for (const auto& c : kColumns) {
    nlohmann::ordered_json value;
    if (c.kind == ColumnKind::Integer) {
      record::writeValue(value, this->*(c.integer));
    } else {
      record::writeValue(value, this->*(c.text));
    }
    members.emplace_back(std::string(c.name), std::move(value));
  }
  return out;
}

std::string MachineLogModel::toString() const {
  std::string out = "MachineLogModel{";
  bool first = true;
  auto add = [&](const Column& c) {
    if (!first) out += ", ";
    first = false;
    appendColumn(out, *this, c);
  };
  for (const auto& c : kColumns) {
    add(c);
    if (c.name == kLastLeadingKey) break;
  }
  for (auto key : kTextTail) add(kColumns[*columnIndex(key)]);
  out += "}";
  return out;
}

}  // namespace quelt
