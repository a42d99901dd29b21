/*
 * Checks one skin entry in a fixed order and reports the first fault: the record's id, the
 * document against the skin schema, then layer and section references into the images object,
 * key-frame timing, and finally every image decoded in full. The member helper returns a shared
 * null for anything missing, so chained lookups through absent or non-object values fall through
 * to the type checks instead of throwing. Image decoding comes last, after all the cheaper
 * structural checks.
 */
#include "skins/validate.hpp"

#include "base/base64.hpp"
#include "base/png_check.hpp"
#include "base/uuid.hpp"
#include "skins/schema.hpp"

namespace tw::skins {

using nlohmann::json;

namespace {

// Member of an object, or null for a missing member or a value that is no object.
const json& member(const json& value, const char* name) {
  // Static so the returned reference outlives the call; every miss reads as this one null.
  static const json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(name);
  return it == value.end() ? null_value : *it;
}

bool names_image(const json& asset, const json& images) {
  return asset.is_string() && images.contains(asset.get_ref<const std::string&>());
}

bool frames_well_timed(const json& frames) {
  if (!frames.is_array() || frames.empty()) return false;
  double previous = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const json& offset = member(frames[i], "offset");
    if (!offset.is_number()) return false;
    const double v = offset.get<double>();
    // The first offset must be exactly 0 and each later one strictly greater; a NaN fails the
    // comparison. Offsets 0, 0.4, 1 pass; 0, 0.5, 0.5 fail here.
    if (i == 0 ? v != 0.0 : !(previous < v)) return false;
    previous = v;
  }
  // The last offset must land on exactly 1, so a lone frame at 0 fails.
  return previous == 1.0;
}

std::expected<void, std::string> check_image(const json& value) {
  if (!value.is_string()) return std::unexpected(image_invalid_error());
  const auto& text = value.get_ref<const std::string&>();
  // The text length is bounded before the text is decoded.
  if (text.size() > kMaxImageTextBytes) return std::unexpected(std::string("图片过大"));
  auto bytes = base::base64_decode(text);
  if (!bytes) return std::unexpected(bytes.error().message());
  auto header = base::png_read_header(*bytes);
  if (!header) return std::unexpected(header.error());
  // Size and animation come from the header alone, before the full decode.
  if (header->width != kImageSide || header->height != kImageSide || header->animated)
    return std::unexpected(std::string("图片尺寸无效"));
  if (auto decoded = base::png_decode_all(*bytes); !decoded) return std::unexpected(decoded.error());
  return {};
}

}  // namespace

std::string image_invalid_error() { return "图片无效"; }

std::expected<void, std::string> validate_skin(const Entry& entry) {
  if (auto id = base::parse_uuid(entry.version.id); !id) return std::unexpected(id.error());

  const json& doc = member(entry.bundle, "skin");
  if (auto error = skin_schema_validator().first_error(doc))
    return std::unexpected(error->instance_path + " " + error->description);

  const json& layers = member(member(doc, "cursor"), "layers");
  if (!layers.is_array()) return std::unexpected(std::string("缺少图层"));
  const json& images = member(entry.bundle, "images");
  if (!images.is_object()) return std::unexpected(std::string("缺少素材"));
  if (images.size() > kMaxImages) return std::unexpected(std::string("素材过多"));

  for (const json& layer : layers) {
    if (!names_image(member(layer, "asset"), images)) return std::unexpected(std::string("图层素材不存在"));
    const json& actions = member(layer, "actions");
    if (!actions.is_array()) continue;
    for (const json& action : actions) {
      if (!frames_well_timed(member(action, "frames"))) return std::unexpected(std::string("关键帧时间无效"));
    }
  }

  for (const char* section : {"selection", "click", "trail", "companion"}) {
    const json& s = member(doc, section);
    // Absent sections, or ones without an asset, need no image.
    if (!s.is_object() || !s.contains("asset")) continue;
    if (!names_image(s["asset"], images)) return std::unexpected(std::string("引用素材不存在"));
  }

  // Members come in ascending byte order of their names.
  for (const auto& [name, value] : images.items()) {
    if (auto ok = check_image(value); !ok) return ok;
  }
  return {};
}

}  // namespace tw::skins
