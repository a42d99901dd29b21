// The skin service's version record, the installed-skin entry and their JSON forms.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"

namespace tw::skins {

struct Version {
  std::string id;  // the skin's UUID exactly as the service listed it
  std::uint64_t revision = 0;
  std::string digest;  // SHA-256 of the delivered body, 64 lower-case hex digits
  std::uint64_t received = 0;

  friend bool operator==(const Version&, const Version&) = default;
};

struct Entry {
  Version version;
  nlohmann::json bundle;  // the SkinBundle exactly as it was read
};

// Appends {"id":..,"revision":..,"digest":..,"received":..}.
void serialize_version(const Version& v, std::string& out);
std::string serialize_version(const Version& v);

// One Version as an object (any member order, unknown members skipped, received optional)
// or as an array [id, revision, digest(, received)].
std::expected<Version, base::JsonError> parse_version(base::JsonReader& reader);

// With the reader inside an array: the next element, or nothing after the closing bracket.
std::expected<std::optional<Version>, base::JsonError> next_version_in_list(base::JsonReader& reader);

// A whole list body: exactly one JSON array of version records.
std::expected<std::vector<Version>, base::JsonError> read_version_list(std::string_view text);

// A SkinBundle as the program holds it. Of an object only the members `skin` and `images` are
// kept, the only ones anything reads; the others are checked as JSON and skipped without being
// built, so a bundle padded with other data costs no memory. Any other value is read whole
// (validation refuses it).
std::expected<nlohmann::json, base::JsonError> read_skin_bundle(base::JsonReader& reader);
// A delivered body: one such value with only whitespace around it.
std::expected<nlohmann::json, base::JsonError> parse_skin_bundle(std::string_view text, std::size_t max_depth);

// A whole skin file: {"version": .., "bundle": ..} or [version, bundle], the bundle read by
// read_skin_bundle.
std::expected<Entry, base::JsonError> read_skin_entry(std::string_view text);

// The skin file's content: {"version":<serialize_version>,"bundle":<bundle, compact>}.
std::string serialize_entry(const Entry& entry);

}  // namespace tw::skins
