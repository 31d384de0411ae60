#pragma once
// The JSON text of every text table, by language code, compiled into the
// program from the files beside this header (en_us.json, zh_cn.json).

#include <string_view>
#include <utility>
#include <vector>

namespace quelt {

const std::vector<std::pair<std::string_view, std::string_view>>& textTableSources();

}  // namespace quelt
