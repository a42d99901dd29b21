// Long-lived shared objects keyed by their type: one per type, the first registration wins,
// references stay valid for the rest of the run (objects are never destroyed).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tw::shell {

class StateStore {
 public:
  // Registers value unless an object of type T is already there. Returns the registered object.
  template <typename T>
  T& manage(std::unique_ptr<T> value) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = objects_.try_emplace(std::type_index(typeid(T)), nullptr);
    if (inserted) it->second = value.release();  // intentionally never freed
    return *static_cast<T*>(it->second);
  }

  template <typename T, typename... Args>
  T& emplace(Args&&... args) {
    return manage(std::make_unique<T>(std::forward<Args>(args)...));
  }

  template <typename T>
  T* try_get() const {
    std::lock_guard lock(mu_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : static_cast<T*>(it->second);
  }

  // A lookup of a type that was never registered is a programming error.
  template <typename T>
  T& get() const {
    if (T* p = try_get<T>()) return *p;
    std::fprintf(stderr, "state of type %s is not managed\n", typeid(T).name());
    std::abort();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, void*> objects_;
};

}  // namespace tw::shell
