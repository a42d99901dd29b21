// What a reader accepts, written and read again, writes the same text.
#pragma once

#include <string_view>

template <class Read, class Write>
void check_round_trip(std::string_view text, Read read, Write write) {
  auto value = read(text);
  if (!value) return;
  auto again = read(write(*value));
  if (!again || write(*again) != write(*value)) __builtin_trap();
}
