// Lookups in a choice's one table of names: {value, name} pairs, each
// value and each name once. Names enter and leave the program here only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

// The name of `value` in `table`, or `missing` when it has none.
template <typename Value, std::size_t N>
const char* nameIn(const std::pair<Value, const char*> (&table)[N],
                   const Value& value, const char* missing = "") {
  for (const auto& [known, name] : table)
    if (known == value) return name;
  return missing;
}

// The value `name` stands for in `table`, or none.
template <typename Value, std::size_t N>
std::optional<Value> valueIn(const std::pair<Value, const char*> (&table)[N],
                             const std::string& name) {
  for (const auto& [value, known] : table)
    if (name == known) return value;
  return std::nullopt;
}

// `value` set to the value `name` stands for in `table`; false, `value`
// untouched, for a name the table does not hold.
template <typename Value, std::size_t N>
bool parseIn(const std::pair<Value, const char*> (&table)[N],
             const std::string& name, Value& value) {
  const std::optional<Value> found = valueIn(table, name);
  if (found) value = *found;
  return found.has_value();
}
