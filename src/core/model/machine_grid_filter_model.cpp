/*
 * Reads a grid filter leniently from either JSON type through one template and counts its
 * non-empty lists, both by walking fields(), so a list entered there is read and counted with no
 * change here.
 */
#include "core/model/machine_grid_filter_model.h"


namespace quelt {

namespace {

std::string trimBlanks(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  // A text of blanks only has to stop here, since npos as the start would make substr throw.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

template <class J>
MachineGridFilterModel readFilter(const J& map) {
  MachineGridFilterModel f;
  if (!map.is_object()) return f;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              auto it = map.find(field.key);
              if (it == map.end() || !it->is_array()) return;
              auto& list = f.*(field.member);
              for (const auto& e : *it)
                if (e.is_string()) list.push_back(e.template get<std::string>());
            }(),
            ...);
      },
      MachineGridFilterModel::fields());
  // Tested after the lists are read, so the keyword also applies when `cpus` was present but held
  // no texts; " " adds nothing, while " a1 " gives the one entry "a1".
  if (f.cpus.empty()) {
    auto it = map.find("cpuKeyword");
    if (it != map.end() && it->is_string()) {
      auto keyword = trimBlanks(it->template get<std::string>());
      if (!keyword.empty()) f.cpus.push_back(keyword);
    }
  }
  return f;
}

}  // namespace

MachineGridFilterModel MachineGridFilterModel::fromJson(const nlohmann::json& map) { return readFilter(map); }
MachineGridFilterModel MachineGridFilterModel::fromJson(const nlohmann::ordered_json& map) {
  return readFilter(map);
}

int MachineGridFilterModel::activeCount() const {
  return std::apply([&](const auto&... f) { return ((!(this->*(f.member)).empty() ? 1 : 0) + ...); },
                    fields());
}

}  // namespace quelt
