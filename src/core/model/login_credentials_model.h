#pragma once
// One row of `tb_login_credentials`: the web-login of a place for one machine
// family.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model/record.h"

namespace quelt {

struct LoginCredentialsModel {
  std::optional<std::int64_t> id;
  std::optional<std::string> placeId;
  std::optional<std::string> machineType;  // "1" the Orvane family, "2" Antminer
  std::optional<std::string> username;
  std::optional<std::string> password;  // never in a text form or a log line

  static constexpr const char* kTypeName = "LoginCredentialsModel";
  static constexpr auto fields() {
    using namespace record;
    using S = LoginCredentialsModel;
    return std::make_tuple(field("id", &S::id), field("placeId", &S::placeId),
                           field("machineType", &S::machineType), field("username", &S::username),
                           field("password", &S::password, kSecret));
  }

  template <class J>
  static LoginCredentialsModel fromJson(const J& map) {
    return record::readFields<LoginCredentialsModel>(map);
  }
  // The five members in table order; also the row written to the table.
  nlohmann::ordered_json toJson() const { return record::writeFields(*this); }
  std::string toString() const {
    return record::TextForm(kTypeName)
        .add("id", id)
        .add("placeId", placeId)
        .add("username", username)
        .add("machineType", machineType)
        .str();
  }

  bool operator==(const LoginCredentialsModel&) const = default;
};

}  // namespace quelt
