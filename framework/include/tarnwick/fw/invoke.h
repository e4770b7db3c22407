#pragma once
// One call from the page, as the framework hands it to the application's handler.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "tarnwick/base/json.h"

namespace tarnwick::fw {

// The reply channel of one call. Thread-safe; only the first answer counts.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string json_text) = 0;
};

// The window whose page made the call.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // true: dark, false: light, none: follow the system. Returns a failure text.
  virtual std::optional<std::string> set_theme(std::optional<bool> dark) = 0;
};

// Events to the page; callable from any thread, delivered in order on the main thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

// State registered with the framework and looked up by type.
class ManagedState {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    values_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

struct Invoke {
  std::string name;
  Json args;  // the JSON value the page sent
  std::shared_ptr<Reply> reply;
  std::shared_ptr<Window> window;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<const ManagedState> state;
};

// The application's handler: true when the call belongs to it (and will be answered).
using InvokeHandler = std::function<bool(Invoke&)>;

}  // namespace tarnwick::fw
