// A stored or downloaded skin: the entry and version-list readers, then the schema and the
// whole validation (images included).
#include "skins/schema.hpp"
#include "skins/validate.hpp"
#include "skins/version.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tw::skins::read_version_list(text);
  auto entry = tw::skins::read_skin_entry(text);
  if (!entry) return 0;
  (void)tw::skins::skin_schema_validator().errors(entry->bundle, 8);
  (void)tw::skins::validate_skin(*entry);
  // What was read is stored in a form that reads back the same.
  auto again = tw::skins::read_skin_entry(tw::skins::serialize_entry(*entry));
  if (!again || again->version != entry->version || again->bundle != entry->bundle) __builtin_trap();
  return 0;
}
