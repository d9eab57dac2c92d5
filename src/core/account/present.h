// Two field types for wire records whose presence matters:
//
// Listed<T>: a list that is either absent (no key, or null) or present,
// possibly empty ([] counts as present). It is written only when it holds
// items, so what this program writes never carries an empty list.
//
// Indirect<T>: an optional value kept on the heap, for records that hold
// each other (a sync record carries a body, a body carries a sync record).
// The type may be incomplete where the field is declared; copies are deep.
//
// std::shared_ptr<T> fields (records shared by reference, such as an
// account's contacts) are written as the record or null, and read back as a
// fresh record, nullptr for null.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/json.h"

namespace zelvo::core {

template <class T>
struct Listed {
  std::optional<std::vector<T>> items;

  Listed() = default;
  Listed(std::vector<T> v) : items(std::move(v)) {}  // NOLINT: a present list

  bool present() const { return items.has_value(); }
  size_t size() const { return items ? items->size() : 0; }
  bool empty() const { return size() == 0; }
  // The items, empty when absent.
  const std::vector<T>& get() const {
    static const std::vector<T> kNone;
    return items ? *items : kNone;
  }
  bool operator==(const Listed&) const = default;
};

template <class T>
class Indirect {
 public:
  Indirect() = default;
  Indirect(T v) : p_(std::make_shared<T>(std::move(v))), clone_(&cloneOf) {}  // NOLINT: present
  Indirect(const Indirect& o) : p_(o.p_ ? o.clone_(*o.p_) : nullptr), clone_(o.clone_) {}
  Indirect(Indirect&&) noexcept = default;
  Indirect& operator=(const Indirect& o) {
    if (this != &o) *this = Indirect(o);
    return *this;
  }
  Indirect& operator=(Indirect&&) noexcept = default;

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  void reset() { p_.reset(); }

 private:
  static std::shared_ptr<T> cloneOf(const T& v) { return std::make_shared<T>(v); }

  std::shared_ptr<T> p_;  // never shared between two Indirects
  std::shared_ptr<T> (*clone_)(const T&) = nullptr;
};

}  // namespace zelvo::core

namespace zelvo::json {

template <class T>
struct Codec<core::Listed<T>> {
  static void Write(Writer& w, const core::Listed<T>& v, unsigned f) {
    Codec<std::vector<T>>::Write(w, v.get(), f & ~unsigned{kNullWhenEmpty});
  }
  static bool IsEmpty(const core::Listed<T>& v) { return v.empty(); }
  static bool Scan(Reader& r, core::Listed<T>& out, unsigned f) {
    if (r.TryNull()) {
      out.items.reset();
      return true;
    }
    std::vector<T> items;
    if (!ScanValue(r, items, f)) return false;
    out.items = std::move(items);
    return true;
  }
  static Status Read(const Value& v, core::Listed<T>& out, unsigned f) {
    if (v.is_null()) {
      out.items.reset();
      return {};
    }
    std::vector<T> items;
    if (Status s = Codec<std::vector<T>>::Read(v, items, f); !s) return s;
    out.items = std::move(items);
    return {};
  }
};

template <class T>
struct Codec<core::Indirect<T>> {
  static void Write(Writer& w, const core::Indirect<T>& v, unsigned f) {
    if (v) {
      Codec<T>::Write(w, *v, f);
    } else {
      w.Null();
    }
  }
  static bool IsEmpty(const core::Indirect<T>& v) { return !v.has_value(); }
  static bool Scan(Reader& r, core::Indirect<T>& out, unsigned f) {
    if (r.TryNull()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!ScanValue(r, inner, f)) return false;
    out = core::Indirect<T>(std::move(inner));
    return true;
  }
  static Status Read(const Value& v, core::Indirect<T>& out, unsigned f) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    if (Status s = Codec<T>::Read(v, inner, f); !s) return s;
    out = core::Indirect<T>(std::move(inner));
    return {};
  }
};

template <class T>
struct Codec<std::shared_ptr<T>> {
  static void Write(Writer& w, const std::shared_ptr<T>& v, unsigned f) {
    if (v) {
      Codec<T>::Write(w, *v, f);
    } else {
      w.Null();
    }
  }
  static bool IsEmpty(const std::shared_ptr<T>& v) { return v == nullptr; }
  static bool Scan(Reader& r, std::shared_ptr<T>& out, unsigned f) {
    if (r.TryNull()) {
      out.reset();
      return true;
    }
    auto inner = std::make_shared<T>();
    if (!ScanValue(r, *inner, f)) return false;
    out = std::move(inner);
    return true;
  }
  static Status Read(const Value& v, std::shared_ptr<T>& out, unsigned f) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    auto inner = std::make_shared<T>();
    if (Status s = Codec<T>::Read(v, *inner, f); !s) return s;
    out = std::move(inner);
    return {};
  }
};

}  // namespace zelvo::json
