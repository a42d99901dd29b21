/*
 * Tests for validate_skin, which returns either success or one error message. The main table test
 * starts every case from the same valid fixture entry, applies one change and compares the first
 * reported fault. Several cases break two things at once, so together they fix the order of
 * checks: the id, then the schema, the image count, each layer's asset and keyframes, the other
 * asset references, and finally the image contents. A second test feeds deeply nested and very
 * long values and expects ordinary errors back.
 */
#include "skins/validate.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/png_check.hpp"
#include "base/uuid.hpp"
#include "skins/skin_fixture.hpp"

namespace {

using nlohmann::json;
using tw::skins::Entry;
using namespace tw::test;

// Folds success and failure into one string, so each case can compare against a single expected
// text.
std::string verdict(const Entry& e) {
  auto r = tw::skins::validate_skin(e);
  return r ? "valid" : r.error();
}

// Builds a frames array of {"offset": o} objects, one per given offset, in the given order.
json frames(std::initializer_list<json> offsets) {
  json f = json::array();
  for (const auto& o : offsets) f.push_back({{"offset", o}});
  return f;
}

// Non-const json operator[] creates missing keys, so these helpers also work on entries that lack
// the path.
json& layers(Entry& e) { return e.bundle["skin"]["cursor"]["layers"]; }
json& images(Entry& e) { return e.bundle["images"]; }

TEST(ValidateSkin, FirstFaultInCheckOrder) {
  const std::string png127 = png_base64(make_png(128, 127));
  const std::string png64 = png_base64(make_png(64, 64));
  const std::string apng = png_base64(animated(make_png(128, 128)));
  const std::string short_data = png_base64(short_image_data(make_png(128, 128)));
  // Takes the expected message from the PNG decoder itself, so the case stays correct whatever
  // wording the decoder uses.
  const std::string decoder_says = [&] {
    auto bytes = tw::base::base64_decode(short_data).value();
    return tw::base::png_decode_all(bytes).error();
  }();
  // Adds n more images, each under a distinct name from assets/x0.png upward, so the count grows
  // by exactly n. Adding 10 passes and adding 11 fails, which places the count limit between those
  // two totals.
  auto with_images = [](int n) {
    return [n](Entry& e) {
      for (int i = 0; i < n; ++i) images(e)["assets/x" + std::to_string(i) + ".png"] = png128_base64();
    };
  };

  // name is only printed when a case fails, to identify it.
  struct Case {
    const char* name;
    std::function<void(Entry&)> change;
    std::string expected;
  } cases[] = {
      {"valid", [](Entry&) {}, "valid"},
      {"id no uuid", [](Entry& e) { e.version.id = "nope"; }, tw::base::parse_uuid("nope").error()},
      {"id with pack prefix", [](Entry& e) { e.version.id = std::string("skin-") + kUuid1; },
       tw::base::parse_uuid(std::string("skin-") + kUuid1).error()},
      {"id checked before the document", [](Entry& e) { e.version.id = "x"; e.bundle = 1; }, tw::base::parse_uuid("x").error()},
      {"id in braces", [](Entry& e) { e.version.id = std::string("{") + kUuid1 + "}"; }, "valid"},
      {"no skin", [](Entry& e) { e.bundle.erase("skin"); }, R"( null is not of type "object")"},
      {"bundle no object", [](Entry& e) { e.bundle = json::array(); }, R"( null is not of type "object")"},
      {"schema", [](Entry& e) { e.bundle["skin"]["name"] = ""; }, R"(/name "" is shorter than 1 character)"},
      {"no images", [](Entry& e) { e.bundle.erase("images"); }, "缺少素材"},
      {"images array", [](Entry& e) { e.bundle["images"] = json::array(); }, "缺少素材"},
      {"12 images", with_images(10), "valid"},
      {"13 images", with_images(11), "素材过多"},
      {"13 images before layers", [&](Entry& e) { with_images(11)(e); layers(e)[0]["asset"] = "assets/none.png"; }, "素材过多"},
      {"layer image missing", [](Entry& e) { layers(e)[0]["asset"] = "assets/none.png"; }, "图层素材不存在"},
      {"offsets not rising", [](Entry& e) { layers(e)[0]["actions"][0]["frames"] = frames({0, 0.5, 0.5, 1}); }, "关键帧时间无效"},
      {"offsets start late", [](Entry& e) { layers(e)[0]["actions"][0]["frames"] = frames({0.1, 1}); }, "关键帧时间无效"},
      {"offsets end early", [](Entry& e) { layers(e)[0]["actions"][0]["frames"] = frames({0, 0.99}); }, "关键帧时间无效"},
      {"offsets integers", [](Entry& e) { layers(e)[0]["actions"][0]["frames"] = frames({0, 1}); }, "valid"},
      {"offset minus zero", [](Entry& e) { layers(e)[0]["actions"][0]["frames"] = frames({-0.0, 1.0}); }, "valid"},
      {"frames of layer 0 before image of layer 1",
       [](Entry& e) {
         // Offsets 0.7 then 0.6 fall back, while layer 1 names a missing image; the keyframe fault
         // is the one reported.
         layers(e)[0]["actions"][0]["frames"] = frames({0, 0.7, 0.6, 1});
         layers(e).push_back({{"asset", "assets/none.png"}});
       },
       "关键帧时间无效"},
      {"layer image before references",
       [](Entry& e) {
         // Both a layer and the click reference are broken; the layer fault wins.
         layers(e)[0]["asset"] = "assets/none.png";
         e.bundle["skin"]["click"]["asset"] = "assets/none.png";
       },
       "图层素材不存在"},
      {"click image missing", [](Entry& e) { e.bundle["skin"]["click"]["asset"] = "assets/none.png"; }, "引用素材不存在"},
      {"trail image missing", [](Entry& e) { e.bundle["skin"]["trail"] = {{"asset", "assets/none.png"}}; }, "引用素材不存在"},
      {"selection without asset", [](Entry& e) { e.bundle["skin"]["selection"] = {{"color", "#aabbcc"}}; }, "valid"},
      {"selection image missing", [](Entry& e) { e.bundle["skin"]["selection"] = {{"color", "#aabbcc"}, {"asset", "assets/none.svg"}}; }, "引用素材不存在"},
      {"references before images",
       [](Entry& e) {
         e.bundle["skin"]["companion"] = {{"asset", "assets/none.png"}};
         // A broken reference and a non-string image together; the reference fault comes first.
         images(e)["assets/a.png"] = 5;
       },
       "引用素材不存在"},
      {"image not text", [](Entry& e) { images(e)["assets/a.png"] = 5; }, "图片无效"},
      {"image too long", [](Entry& e) { images(e)["assets/a.png"] = std::string(120'001, 'A'); }, "图片过大"},
      {"image at length limit is decoded", [](Entry& e) { images(e)["assets/a.png"] = std::string(120'000, 'A'); }, "Invalid PNG signature."},
      {"base64 length", [](Entry& e) { images(e)["assets/a.png"] = "QUJDREVGR0"; }, "invalid length at 8"},
      {"base64 line break", [](Entry& e) { images(e)["assets/a.png"] = "QUJD\nQUJD"; }, "invalid length at 8"},
      {"base64 symbol", [](Entry& e) { images(e)["assets/a.png"] = "QUJD\nQUJ"; }, "invalid symbol at 4"},
      {"data url", [](Entry& e) { images(e)["assets/a.png"] = "data:img;base64," + png128_base64(); }, "invalid symbol at 4"},
      {"not png", [](Entry& e) { images(e)["assets/a.png"] = "aGVsbG8gd29ybGQh"; }, "Invalid PNG signature."},
      {"128 x 127", [&](Entry& e) { images(e)["assets/a.png"] = png127; }, "图片尺寸无效"},
      {"64 x 64", [&](Entry& e) { images(e)["assets/a.png"] = png64; }, "图片尺寸无效"},
      {"animated", [&](Entry& e) { images(e)["assets/a.png"] = apng; }, "图片尺寸无效"},
      {"short image data", [&](Entry& e) { images(e)["assets/a.png"] = short_data; }, decoder_says},
      {"unreferenced image checked", [&](Entry& e) { images(e)["assets/zz.png"] = apng; }, "图片尺寸无效"},
      {"first broken image by name",
       [&](Entry& e) {
         // nlohmann::json objects keep their keys sorted, so a.png is checked before b.png despite
         // the insertion order.
         images(e)["assets/b.png"] = "QUJDREVGR0";
         images(e)["assets/a.png"] = apng;
       },
       "图片尺寸无效"},
  };
  // A fresh entry per case keeps each change isolated from the others.
  for (const auto& c : cases) {
    // Every case mutates this same fixture built from kUuid1; the "valid" case shows the unchanged
    // fixture passes.
    Entry e = valid_entry(kUuid1);
    c.change(e);
    EXPECT_EQ(verdict(e), c.expected) << c.name;
  }
}

TEST(ValidateSkin, NoInputStopsTheProgram) {
  // Deep nesting inside the document only ever reaches the validator through a bounded reader,
  // but the checks themselves must not walk it recursively either.
  Entry e = valid_entry(kUuid1);
  json deep = json::array();
  // Wrapping the empty array 100 times gives 101 levels of nesting.
  for (int i = 0; i < 100; ++i) deep = json::array({deep});
  e.bundle["skin"]["cursor"]["size"] = deep;
  // rfind with position 0 matches only a prefix: the error starts with the schema path and then
  // the nested value.
  EXPECT_EQ(verdict(e).rfind("/cursor/size [[[[", 0), 0u);
  e = valid_entry(kUuid1);
  // A million-character asset name must come back as a pattern mismatch.
  e.bundle["skin"]["trail"] = {{"asset", std::string(1'000'000, 'a')}};
  EXPECT_NE(verdict(e).find("does not match"), std::string::npos);
}

}  // namespace
