#pragma once
// The shared machinery of the records: one list of fields per record drives
// its JSON reader, its JSON writer and its text form.
//
// A record lists its fields once, as a tuple of `field(name, &Record::member)`
// entries returned by a static `fields()` function. The generic functions below
// walk that tuple. The JSON member name of a field is its name; a field marked
// `kSecret` never appears in the text form, a field marked `kNoText` is left
// out of it for other reasons.
//
// Reading is strict: a member that holds a value of the wrong kind (a number
// where a text belongs, a text where an integer belongs) makes the whole read
// fail with `RecordTypeError`. A missing member or a null gives the field's
// "none" (std::nullopt, or the default of a plain field).

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quelt {

// A member of a JSON map holds a value of a kind that the record does not accept.
class RecordTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace record {

enum FieldFlags : unsigned {
  kPlain = 0,
  kSecret = 1u << 0,  // a password: never in a text form
  kNoText = 1u << 1,  // not part of the text form
  kNoJson = 1u << 2,  // not part of the JSON form
  kOmitNull = 1u << 3,  // the JSON form leaves the member out while the field is none
};

template <class R, class T>
struct Field {
  const char* name;  // the field's name, shown in the text form
  const char* key;   // its JSON member name
  T R::*member;
  unsigned flags = kPlain;
};

template <class R, class T>
constexpr Field<R, T> field(const char* name, T R::*member, unsigned flags = kPlain) {
  return Field<R, T>{name, name, member, flags};
}

// A field whose JSON member name differs from its own (machine answers).
template <class R, class T>
constexpr Field<R, T> keyed(const char* name, const char* key, T R::*member, unsigned flags = kPlain) {
  return Field<R, T>{name, key, member, flags};
}

template <class T>
bool isNone(const T&) {
  return false;
}
template <class T>
bool isNone(const std::optional<T>& v) {
  return !v.has_value();
}

// A record type: anything with a static fields() tuple.
template <class R>
concept Described = requires { R::fields(); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

inline const char* kindName(const nlohmann::json::value_t t) {
  switch (t) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::array: return "list";
    case nlohmann::json::value_t::string: return "text";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::number_float: return "real number";
    default: return "other";
  }
}

[[noreturn]] inline void typeError(std::string_view where, std::string_view expected,
                                   nlohmann::json::value_t got) {
  throw RecordTypeError(std::string(where) + ": expected " + std::string(expected) + ", got " +
                        kindName(got));
}

// Shortest text of a real number that reads back to the same value, written
// without regard to the user's locale ("0.2", "1.0", "1e+20").
std::string realToText(double v);

template <class T>
struct Codec;

// Reading a value: `J` is nlohmann::json or nlohmann::ordered_json.
template <class T, class J>
T readValue(const J& v, std::string_view where) {
  return Codec<T>::read(v, where);
}

template <class T>
void writeValue(nlohmann::ordered_json& out, const T& v) {
  Codec<T>::write(out, v);
}

template <class T>
void appendText(std::string& out, const T& v) {
  Codec<T>::text(out, v);
}

template <>
struct Codec<std::string> {
  template <class J>
  static std::string read(const J& v, std::string_view where) {
    if (!v.is_string()) typeError(where, "text", v.type());
    return v.template get_ref<const std::string&>();
  }
  static void write(nlohmann::ordered_json& out, const std::string& v) { out = v; }
  static void text(std::string& out, const std::string& v) { out += v; }
};

template <>
struct Codec<std::int64_t> {
  template <class J>
  static std::int64_t read(const J& v, std::string_view where) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.template get<std::int64_t>();
    if (v.is_number_unsigned()) {
      auto u = v.template get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        typeError(where, "integer in range", v.type());
      return static_cast<std::int64_t>(u);
    }
    typeError(where, "integer", v.type());
  }
  static void write(nlohmann::ordered_json& out, std::int64_t v) { out = v; }
  static void text(std::string& out, std::int64_t v) { out += std::to_string(v); }
};

template <>
struct Codec<int> {
  template <class J>
  static int read(const J& v, std::string_view where) {
    auto x = Codec<std::int64_t>::read(v, where);
    if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max())
      typeError(where, "integer in range", v.type());
    return static_cast<int>(x);
  }
  static void write(nlohmann::ordered_json& out, int v) { out = v; }
  static void text(std::string& out, int v) { out += std::to_string(v); }
};

template <>
struct Codec<bool> {
  template <class J>
  static bool read(const J& v, std::string_view where) {
    if (!v.is_boolean()) typeError(where, "boolean", v.type());
    return v.template get<bool>();
  }
  static void write(nlohmann::ordered_json& out, bool v) { out = v; }
  static void text(std::string& out, bool v) { out += v ? "true" : "false"; }
};

template <>
struct Codec<double> {
  // A real accepts any JSON number: an integer is a real without a fraction.
  template <class J>
  static double read(const J& v, std::string_view where) {
    if (!v.is_number()) typeError(where, "number", v.type());
    return v.template get<double>();
  }
  static void write(nlohmann::ordered_json& out, double v) { out = v; }
  static void text(std::string& out, double v) { out += realToText(v); }
};

// Raw JSON values pass through unchanged.
template <>
struct Codec<nlohmann::ordered_json> {
  template <class J>
  static nlohmann::ordered_json read(const J& v, std::string_view) {
    if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
      return v;
    } else {
      return nlohmann::ordered_json::parse(v.dump());
    }
  }
  static void write(nlohmann::ordered_json& out, const nlohmann::ordered_json& v) { out = v; }
  static void text(std::string& out, const nlohmann::ordered_json& v) {
    if (v.is_string()) {
      out += v.get_ref<const std::string&>();
    } else {
      out += v.dump();
    }
  }
};

template <class T>
struct Codec<std::optional<T>> {
  template <class J>
  static std::optional<T> read(const J& v, std::string_view where) {
    if (v.is_null()) return std::nullopt;
    return Codec<T>::read(v, where);
  }
  static void write(nlohmann::ordered_json& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(out, *v);
    } else {
      out = nullptr;
    }
  }
  static void text(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::text(out, *v);
    } else {
      out += "null";
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  template <class J>
  static std::vector<T> read(const J& v, std::string_view where) {
    if (!v.is_array()) typeError(where, "list", v.type());
    std::vector<T> result;
    result.reserve(v.size());
    std::size_t i = 0;
    for (const auto& e : v) {
      result.push_back(Codec<T>::read(e, std::string(where) + "[" + std::to_string(i++) + "]"));
    }
    return result;
  }
  static void write(nlohmann::ordered_json& out, const std::vector<T>& v) {
    out = nlohmann::ordered_json::array();
    for (const auto& e : v) {
      nlohmann::ordered_json item;
      Codec<T>::write(item, e);
      out.push_back(std::move(item));
    }
  }
  static void text(std::string& out, const std::vector<T>& v) {
    out += "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      Codec<T>::text(out, v[i]);
    }
    out += "]";
  }
};

// A nested record: read with its own fromJson, written with its own toJson,
// shown with its own text form.
template <class T>
  requires requires(const T& t) {
    { t.toJson() } -> std::convertible_to<nlohmann::ordered_json>;
    { t.toString() } -> std::convertible_to<std::string>;
  }
struct Codec<T> {
  template <class J>
  static T read(const J& v, std::string_view where) {
    if (!v.is_object()) typeError(where, "map", v.type());
    return T::fromJson(v);
  }
  static void write(nlohmann::ordered_json& out, const T& v) { out = v.toJson(); }
  static void text(std::string& out, const T& v) { out += v.toString(); }
};

template <class J>
const J* member(const J& map, const char* key) {
  // As a view, so the lookup's comparisons need not measure the key again.
  auto it = map.find(std::string_view(key));
  if (it == map.end()) return nullptr;
  return &*it;
}

// The generic reader: every listed field from its member; a missing member or
// null gives none for an optional field and leaves a plain field at the value
// that plain construction gave it.
template <Described R, class J>
R readFields(const J& map, R r = R{}) {
  if (!map.is_object()) typeError(R::kTypeName, "map", map.type());
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (f.flags & kNoJson) return;
              const J* v = member(map, f.key);
              if (!v || v->is_null()) return;
              using T = std::remove_cvref_t<decltype(r.*(f.member))>;
              r.*(f.member) = readValue<T>(*v, std::string(R::kTypeName) + "." + f.key);
            }(),
            ...);
      },
      R::fields());
  return r;
}

template <Described R>
nlohmann::ordered_json writeFields(const R& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (f.flags & kNoJson) return;
              if ((f.flags & kOmitNull) && isNone(r.*(f.member))) return;
              writeValue(out[f.key], r.*(f.member));
            }(),
            ...);
      },
      R::fields());
  return out;
}

// Builds a text form by hand where a record's text order differs from its
// field order: "Name{a: 1, b: x}".
class TextForm {
 public:
  explicit TextForm(std::string_view typeName) : _out(typeName) { _out += "{"; }
  template <class T>
  TextForm& add(std::string_view name, const T& value) {
    if (!_first) _out += ", ";
    _first = false;
    _out += name;
    _out += ": ";
    appendText(_out, value);
    return *this;
  }
  std::string str() const { return _out + "}"; }

 private:
  std::string _out;
  bool _first = true;
};

// "Name{a: 1, b: x}": every field not marked secret or no-text.
template <Described R>
std::string textFields(const R& r) {
  // Appended rather than concatenated: GCC 12 reports a false -Warray-bounds
  // for the temporary of string(...) + "{".
  std::string out(R::kTypeName);
  out += '{';
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (f.flags & (kSecret | kNoText)) return;
              if (!first) out += ", ";
              first = false;
              out += f.name;
              out += ": ";
              appendText(out, r.*(f.member));
            }(),
            ...);
      },
      R::fields());
  out += "}";
  return out;
}

// Field-wise equality over the listed fields.
template <Described R>
bool equalFields(const R& a, const R& b) {
  return std::apply([&](const auto&... f) { return ((a.*(f.member) == b.*(f.member)) && ...); },
                    R::fields());
}

// Reads a JSON list of records, skipping members that cannot be read instead
// of losing the whole list. Each skipped member is reported through `onBad`
// with its index and the reason.
template <class R, class J, class OnBad>
std::vector<R> readListLenient(const J& list, OnBad&& onBad) {
  std::vector<R> out;
  if (!list.is_array()) {
    onBad(std::size_t{0}, std::string("expected a list, got ") + kindName(list.type()));
    return out;
  }
  std::size_t i = 0;
  for (const auto& item : list) {
    try {
      if (!item.is_object()) typeError(R::kTypeName, "map", item.type());
      out.push_back(R::fromJson(item));
    } catch (const std::exception& e) {
      onBad(i, std::string(e.what()));
    }
    ++i;
  }
  return out;
}

}  // namespace record
}  // namespace quelt
