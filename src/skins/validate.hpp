// The gate every user skin passes before it is stored or offered: the record's id, the
// document against the skin schema, the references and key-frame timing the schema cannot
// express, and every image decoded in full as a still 128 x 128 PNG.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "skins/version.hpp"

namespace tw::skins {

inline constexpr std::size_t kMaxImages = 12;
inline constexpr std::size_t kMaxImageTextBytes = 120'000;
inline constexpr std::uint32_t kImageSide = 128;

// The version of what a full check of a stored skin file lets through (the reader, the schema
// and validate_skin): kept with the checks between starts, which are trusted only under the
// same version. Raise it with every change that lets through less than before.
inline constexpr int kSkinChecksVersion = 1;

// Success, or the message of the first fault in a fixed order.
std::expected<void, std::string> validate_skin(const Entry& entry);

// "图片无效"
std::string image_invalid_error();

}  // namespace tw::skins
