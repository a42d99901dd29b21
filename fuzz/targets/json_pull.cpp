// The pull API of the JSON reader, driven through any call sequence its contract allows: the
// input picks the next call among those valid where the reader stands.
#include "base/json_reader.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

using tw::base::JsonReader;
using tw::base::RecordForm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // One leading count from 0 to 64 picks how many call bytes to take, and the remaining input
  // becomes the JSON text, so a single input fixes both the calls and the document.
  std::vector<std::uint8_t> calls = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
  std::string text = in.ConsumeRemainingBytesAsString();
  JsonReader r(text, 16);
  // Each container begun pushes one entry; the innermost one decides whether the next step asks
  // for a key or for an element.
  std::vector<bool> open;  // true: an array
  bool value_next = true;  // a value may be read here
  for (std::uint8_t call : calls) {
    bool ok = true;
    // An even byte reads a value where one is allowed; call / 2 % 9 picks the read, so byte 14
    // gives 7, begin_object.
    if (value_next && call % 2 == 0) {
      value_next = false;
      switch (call / 2 % 9) {
        // Peeking consumes nothing, so a value is still due afterwards.
        case 0: ok = r.peek_kind().has_value(), value_next = true; break;
        case 1: ok = r.read_string().has_value(); break;
        case 2: ok = r.read_f64().has_value(); break;
        case 3: ok = r.read_u64().has_value(); break;
        case 4: ok = r.read_bool().has_value(); break;
        case 5: ok = r.read_value(tw::base::DuplicateKeys::reject).has_value(); break;
        case 6: ok = r.skip_value().has_value(); break;
        case 7:
          if ((ok = r.begin_object().has_value())) open.push_back(false);
          break;
        case 8:
          if (auto form = r.begin_record("struct Version"); (ok = form.has_value())) open.push_back(*form == RecordForm::array);
          break;
      }
    } else if (!open.empty() && !open.back()) {
      auto key = r.next_key();
      if ((ok = key.has_value())) {
        // A key means its value comes next; none means the object closed.
        if (*key) {
          value_next = true;
        } else {
          open.pop_back();
        }
      }
    } else if (!open.empty()) {
      // In an array, every third byte tries to close it instead of asking for another element.
      if (call % 3 == 0) {
        if ((ok = r.end_array().has_value())) open.pop_back();
      } else if (auto more = r.next_element(); (ok = more.has_value())) {
        if (*more) {
          value_next = true;
        } else {
          open.pop_back();
        }
      }
    } else {
      ok = r.finish().has_value();
      if (ok && r.offset() > text.size()) __builtin_trap();
      break;
    }
    // A failed call ends the sequence.
    if (!ok) break;
  }
  if (r.offset() > text.size()) __builtin_trap();
  return 0;
}
