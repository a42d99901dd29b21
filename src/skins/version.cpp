/*
 * Converts the skin service's version records and installed-skin entries to and from JSON text.
 * Writers append fields in a fixed order. Readers pull from a base::JsonReader and accept a record
 * either as an object or as a positional array. They return the first reader error, or a length,
 * duplicate or missing-field error built by error_here. parse_version is shared by the list
 * readers and by read_skin_entry, which pairs it with read_skin_bundle; entry points that take
 * text make their own reader and end with finish().
 */
#include "skins/version.hpp"

#include "base/json_write.hpp"

namespace tw::skins {

using base::JsonError;
using base::JsonReader;

// Appends without clearing, so serialize_entry can embed the record. received is written even at
// 0, e.g. {"id":"a","revision":3,"digest":"d","received":0}.
void serialize_version(const Version& v, std::string& out) {
  out += "{\"id\":";
  base::write_json_string(out, v.id);
  out += ",\"revision\":";
  out += std::to_string(v.revision);
  out += ",\"digest\":";
  base::write_json_string(out, v.digest);
  out += ",\"received\":";
  out += std::to_string(v.received);
  out += '}';
}

std::string serialize_version(const Version& v) {
  std::string out;
  serialize_version(v, out);
  return out;
}

std::expected<Version, JsonError> parse_version(JsonReader& r) {
  auto form = r.begin_record("struct Version");
  if (!form) return std::unexpected(form.error());
  Version v;
  if (*form == base::RecordForm::array) {
    std::size_t count = 0;
    // Advances to the next element and turns an early end into a length error. count is the number
    // of fields already stored, and an end is allowed only at count 3, which makes received
    // optional. For ["a",1] the third call sees the end at count 2 and reports length 2.
    auto element = [&]() -> std::expected<bool, JsonError> {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more && count < 3)
        return std::unexpected(r.error_here(base::invalid_length_message(count, "struct Version with 4 elements")));
      return *more;
    };
    auto more = element();
    if (!more) return std::unexpected(more.error());
    auto id = r.read_string();
    if (!id) return std::unexpected(id.error());
    v.id = std::move(*id);
    ++count;
    if (more = element(); !more) return std::unexpected(more.error());
    auto revision = r.read_u64();
    if (!revision) return std::unexpected(revision.error());
    v.revision = *revision;
    ++count;
    if (more = element(); !more) return std::unexpected(more.error());
    auto digest = r.read_string();
    if (!digest) return std::unexpected(digest.error());
    v.digest = std::move(*digest);
    ++count;
    if (more = element(); !more) return std::unexpected(more.error());
    if (!*more) return v;  // three elements: received 0
    auto received = r.read_u64();
    if (!received) return std::unexpected(received.error());
    v.received = *received;
    // With four elements the end has not been seen yet, so end_array consumes the closing bracket.
    if (auto end = r.end_array(); !end) return std::unexpected(end.error());
    return v;
  }

  // has_received only catches duplicates; an absent received keeps its default 0.
  bool has_id = false, has_revision = false, has_digest = false, has_received = false;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    const std::string& name = **key;
    auto duplicate = [&](bool seen) { return seen ? std::optional(r.error_here(base::duplicate_field_message(name))) : std::nullopt; };
    if (name == "id" || name == "digest") {
      // The two string fields share one branch: seen binds to the matching flag and the
      // conditional picks the matching member, so {"id":"x","id":"y"} fails on the second id. The
      // integer branch below works the same way.
      bool& seen = name == "id" ? has_id : has_digest;
      if (auto d = duplicate(seen)) return std::unexpected(*d);
      auto s = r.read_string();
      if (!s) return std::unexpected(s.error());
      (name == "id" ? v.id : v.digest) = std::move(*s);
      seen = true;
    } else if (name == "revision" || name == "received") {
      bool& seen = name == "revision" ? has_revision : has_received;
      if (auto d = duplicate(seen)) return std::unexpected(*d);
      auto n = r.read_u64();
      if (!n) return std::unexpected(n.error());
      (name == "revision" ? v.revision : v.received) = *n;
      seen = true;
    }
    // Other members are skipped by the next next_key().
  }
  // Checked in this order, so an object lacking both id and digest reports id.
  if (!has_id) return std::unexpected(r.error_here(base::missing_field_message("id")));
  if (!has_revision) return std::unexpected(r.error_here(base::missing_field_message("revision")));
  if (!has_digest) return std::unexpected(r.error_here(base::missing_field_message("digest")));
  return v;
}

// An empty optional means the array closed; errors from the reader or from parse_version pass
// through unchanged.
std::expected<std::optional<Version>, JsonError> next_version_in_list(JsonReader& r) {
  auto more = r.next_element();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<Version>();
  auto v = parse_version(r);
  if (!v) return std::unexpected(v.error());
  return std::optional<Version>(std::move(*v));
}

// [] yields an empty vector, elements keep document order, and finish() runs only after the
// closing bracket.
std::expected<std::vector<Version>, JsonError> read_version_list(std::string_view text) {
  JsonReader r(text);
  if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
  std::vector<Version> list;
  for (;;) {
    auto v = next_version_in_list(r);
    if (!v) return std::unexpected(v.error());
    if (!*v) break;
    list.push_back(std::move(**v));
  }
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return list;
}

// peek_kind looks without consuming, so a non-object is still whole for read_value.
std::expected<nlohmann::json, JsonError> read_skin_bundle(JsonReader& r) {
  auto kind = r.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != base::JsonKind::object) return r.read_value();
  if (auto open = r.begin_object(); !open) return std::unexpected(open.error());
  nlohmann::json bundle = nlohmann::json::object();
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    const std::string& name = **key;
    // A repeated skin or images member overwrites the earlier value, since no seen flag is kept
    // here.
    if (name == "skin" || name == "images") {
      auto value = r.read_value();
      if (!value) return std::unexpected(value.error());
      bundle[name] = std::move(*value);
    } else if (auto skipped = r.skip_value(); !skipped) {
      return std::unexpected(skipped.error());
    }
  }
  return bundle;
}

// max_depth goes to the reader; a read error is returned before finish() is reached.
std::expected<nlohmann::json, JsonError> parse_skin_bundle(std::string_view text, std::size_t max_depth) {
  JsonReader r(text, max_depth);
  auto bundle = read_skin_bundle(r);
  if (!bundle) return bundle;
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return bundle;
}

std::expected<Entry, JsonError> read_skin_entry(std::string_view text) {
  JsonReader r(text);
  auto form = r.begin_record("struct Entry");
  if (!form) return std::unexpected(form.error());
  Entry e;
  // Exactly version then bundle: a missing first element reports length 0 and a missing second
  // reports length 1, then end_array is called for the closing bracket.
  if (*form == base::RecordForm::array) {
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(r.error_here(base::invalid_length_message(0, "struct Entry with 2 elements")));
    auto v = parse_version(r);
    if (!v) return std::unexpected(v.error());
    e.version = std::move(*v);
    more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(r.error_here(base::invalid_length_message(1, "struct Entry with 2 elements")));
    auto b = read_skin_bundle(r);
    if (!b) return std::unexpected(b.error());
    e.bundle = std::move(*b);
    if (auto end = r.end_array(); !end) return std::unexpected(end.error());
  } else {
    // Unknown members fall through to the next next_key(), as in parse_version. Each known member
    // may appear once, and both are required, with version reported first.
    bool has_version = false, has_bundle = false;
    for (;;) {
      auto key = r.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      const std::string& name = **key;
      if (name == "version") {
        if (has_version) return std::unexpected(r.error_here(base::duplicate_field_message(name)));
        auto v = parse_version(r);
        if (!v) return std::unexpected(v.error());
        e.version = std::move(*v);
        has_version = true;
      } else if (name == "bundle") {
        if (has_bundle) return std::unexpected(r.error_here(base::duplicate_field_message(name)));
        auto b = read_skin_bundle(r);
        if (!b) return std::unexpected(b.error());
        e.bundle = std::move(*b);
        has_bundle = true;
      }
    }
    if (!has_version) return std::unexpected(r.error_here(base::missing_field_message("version")));
    if (!has_bundle) return std::unexpected(r.error_here(base::missing_field_message("bundle")));
  }
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return e;
}

std::string serialize_entry(const Entry& entry) {
  std::string out;
  // The reserve only spares early reallocations; longer entries still grow normally.
  out.reserve(128);
  out += "{\"version\":";
  serialize_version(entry.version, out);
  out += ",\"bundle\":";
  base::write_json_compact(out, entry.bundle);
  out += '}';
  return out;
}

}  // namespace tw::skins
